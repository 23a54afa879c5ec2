#include "support/wire_support.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace tamsel::test {

namespace {

std::string python() {
  const char* p = std::getenv("TAMSEL_TEST_PYTHON");
  return p && *p ? p : "python3";
}

std::string source_dir() {
  const char* p = std::getenv("TAMSEL_TEST_SOURCE_DIR");
  return p && *p ? p : "tests";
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
  curl_easy_cleanup(h);
  if (rc != CURLE_OK)
    throw std::runtime_error("fault server control failed");
  return out;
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

FaultServer::FaultServer() {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  std::string script = source_dir() + "/support/fault_server.py";
  std::string py = python();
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
    throw std::runtime_error("fault server did not start");
  }
}

FaultServer::~FaultServer() {
  close(_stdin);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(_pid, nullptr, WNOHANG) == _pid)
      return;
    usleep(20000);
  }
  kill(_pid, SIGKILL);
  waitpid(_pid, nullptr, 0);
}

void FaultServer::script(const std::string& json_actions) {
  control(url() + "/__control/script", "PUT", json_actions);
}

void FaultServer::upstream(const std::string& url) {
  control(this->url() + "/__control/upstream", "PUT", url);
}

std::string FaultServer::requests() const {
  return control(url() + "/__control/requests", "GET", "");
}

} // namespace tamsel::test
