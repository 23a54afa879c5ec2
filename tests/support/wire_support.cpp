#include "support/wire_support.h"

#include <cstdlib>
#include <stdexcept>

namespace tamsel::test {

namespace {

std::string python() {
  const char* p = std::getenv("TAMSEL_TEST_PYTHON");
  return p && *p ? p : "python3";
}

} // namespace

ProcessResult run_python_with_input(const std::string& code, const std::string& input,
                                    const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> full{{"AWS_EC2_METADATA_DISABLED", "true"}};
  try {
    full["S3_ENDPOINT"] = s3_endpoint();
    full["AWS_ENDPOINT_URL"] = s3_endpoint();
  } catch (const std::exception&) {
  }
  full["AWS_ACCESS_KEY_ID"] = "testing";
  full["AWS_SECRET_ACCESS_KEY"] = "testing";
  full["AWS_DEFAULT_REGION"] = "us-east-1";
  for (const auto& [k, v] : env)
    full[k] = v;
  // The test environment blanks AWS_PROFILE and friends; boto3 would take the
  // empty AWS_PROFILE for a profile name.
  const std::string prologue =
      "import os\n"
      "for _k in [k for k, v in os.environ.items() if k.startswith('AWS_') and not v]:\n"
      "    del os.environ[_k]\n";
  return run_process({python(), "-c", prologue + code}, input, full);
}

FaultServer::FaultServer() : _process("fault_server.py") {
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
