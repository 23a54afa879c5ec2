/*
 * Wraps the credential_server.py helper process: its port comes from the first line the process
 * prints, and state and request logs go through the server's control paths.
 */
#include "support/credential_server.h"

#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace tamsel::test {

CredentialServer::CredentialServer() : _process("credential_server.py") {
  // atoi gives 0 for text that is not a number, so a bad first line fails the check below.
  _port = std::atoi(_process.first_line().c_str());
  if (_port <= 0)
    throw std::runtime_error("credential server did not start");
}

void CredentialServer::set_state(const std::string& json_state) {
  control_request(url() + "/__control/state", "PUT", json_state);
}

std::string CredentialServer::requests() const {
  return control_request(url() + "/__control/requests", "GET", "");
}

// gmtime_r gives UTC, with whole seconds only.
std::string iso8601_from_now(std::chrono::seconds offset) {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + offset);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

} // namespace tamsel::test
