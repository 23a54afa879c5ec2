#pragma once

#include "support/test_support.h"

#include <map>
#include <string>
#include <vector>

namespace tamsel::test {

// run_python with a standard input: for passing tables of cases as JSON.
ProcessResult run_python_with_input(const std::string& code, const std::string& input,
                                    const std::map<std::string, std::string>& env = {});

// The scripted HTTP server of tests/support/fault_server.py on a free loopback
// port, stopped when the object goes. Each request is answered by the next
// entry of the script given to script(); see the server for the actions.
class FaultServer {
public:
  FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(_port); }
  int port() const { return _port; }
  // Replaces the script: a JSON array of actions.
  void script(const std::string& json_actions);
  // Forwards every request that no action takes to this server ("" stops it).
  void upstream(const std::string& url);
  // The requests served so far, as a JSON array of {method, path, headers, body_size}.
  std::string requests() const;

private:
  HelperProcess _process;
  int _port = 0;
};

} // namespace tamsel::test
