/*
 * Wraps the Python reference client and the fault server's control address. FaultServer starts the
 * helper script and reads its port from the first line it prints. Each member then sends one
 * control request to that port.
 */
#include "support/wire_support.h"

#include <cstdlib>
#include <stdexcept>

namespace tamsel::test {

ProcessResult run_python_with_input(const std::string& code, const std::string& input,
                                    const std::map<std::string, std::string>& env) {
  // The test environment blanks AWS_PROFILE and friends; boto3 would take the
  // empty AWS_PROFILE for a profile name.
  const std::string prologue =
      "import os\n"
      "for _k in [k for k, v in os.environ.items() if k.startswith('AWS_') and not v]:\n"
      "    del os.environ[_k]\n";
  return run_python(prologue + code, {}, env, input);
}

FaultServer::FaultServer() : _process("fault_server.py") {
  // atoi gives 0 for a line that does not start with a number, so a JSON description or empty
  // output fails the check below.
  _port = std::atoi(_process.first_line().c_str());
  if (_port <= 0)
    throw std::runtime_error("fault server did not start");
}

void FaultServer::script(const std::string& json_actions) {
  control_request(url() + "/__control/script", "PUT", json_actions);
}

void FaultServer::upstream(const std::string& url) {
  control_request(this->url() + "/__control/upstream", "PUT", url);
}

std::string FaultServer::requests() const {
  return control_request(url() + "/__control/requests", "GET", "");
}

} // namespace tamsel::test
