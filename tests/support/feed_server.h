#pragma once

#include "support/test_support.h"

#include <string>

namespace tamsel::test {

// The loopback servers of feed_server.py, with a certificate authority made
// for this run and trusted by nobody but the test (pass `ca_file`). Stopped
// when the object goes (and by the server itself when this process ends).
class FeedServer {
public:
  FeedServer();
  FeedServer(const FeedServer&) = delete;
  FeedServer& operator=(const FeedServer&) = delete;

  // Publishes `body` as /feeds/NAME and returns its HTTPS address.
  std::string publish(const std::string& name, const std::string& body) const;
  // An address on the trusted HTTPS server ("/status/404", "/hang", ...).
  std::string https(const std::string& path) const;
  // The same path on one of the other servers.
  std::string http(const std::string& path) const;
  std::string untrusted(const std::string& path) const;
  std::string wrong_host(const std::string& path) const;
  std::string silent(const std::string& path) const;

  std::string ca_file;

private:
  TempDir _dir; // before the process, which serves from it
  HelperProcess _process;
  int _https = 0, _http = 0, _untrusted = 0, _wrong_host = 0, _silent = 0;
};

} // namespace tamsel::test
