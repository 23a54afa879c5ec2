#pragma once

#include "support/test_support.h"

#include <chrono>
#include <string>

namespace tamsel::test {

// tests/support/credential_server.py on a free loopback port, stopped when
// the object goes: the SSO portal and OIDC, a container credentials endpoint
// and the EC2 instance metadata service in their real formats, configured by
// a JSON state (see the script).
class CredentialServer {
public:
  CredentialServer();
  CredentialServer(const CredentialServer&) = delete;
  CredentialServer& operator=(const CredentialServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(_port); }
  // Also forgets the requests served so far.
  void set_state(const std::string& json_state);
  // The requests served so far, as a JSON array of {method, path, headers, body}.
  std::string requests() const;

private:
  HelperProcess _process;
  int _port = 0;
};

// A UTC time this far from now, as the services write it ("2024-05-01T12:00:00Z").
std::string iso8601_from_now(std::chrono::seconds offset);

} // namespace tamsel::test
