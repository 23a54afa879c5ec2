#include "support/credential_server.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace tamsel::test {

namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* p = std::getenv(name);
  return p && *p ? p : fallback;
}

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

std::string control(const std::string& url, const std::string& method, const std::string& body) {
  CURL* h = curl_easy_init();
  std::string out;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  if (method == "PUT") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  if (rc != CURLE_OK || status != 200)
    throw std::runtime_error("credential server control failed");
  return out;
}

} // namespace

CredentialServer::CredentialServer() {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  std::string script = env_or("TAMSEL_TEST_SOURCE_DIR", "tests") + "/support/credential_server.py";
  std::string py = env_or("TAMSEL_TEST_PYTHON", "python3");
  pid_t pid = fork();
  if (pid < 0)
    throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    execlp(py.c_str(), py.c_str(), script.c_str(), nullptr);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  _pid = pid;
  _stdin = in[1];
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n')
    line.push_back(c);
  close(out[0]);
  _port = std::atoi(line.c_str());
  if (_port <= 0) {
    close(_stdin);
    waitpid(_pid, nullptr, 0);
    throw std::runtime_error("credential server did not start");
  }
}

CredentialServer::~CredentialServer() {
  close(_stdin);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(_pid, nullptr, WNOHANG) == _pid)
      return;
    usleep(20000);
  }
  kill(_pid, SIGKILL);
  waitpid(_pid, nullptr, 0);
}

void CredentialServer::set_state(const std::string& json_state) {
  control(url() + "/__control/state", "PUT", json_state);
}

std::string CredentialServer::requests() const {
  return control(url() + "/__control/requests", "GET", "");
}

std::string iso8601_from_now(std::chrono::seconds offset) {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + offset);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

} // namespace tamsel::test
