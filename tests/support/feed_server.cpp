#include "support/feed_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <stdexcept>

namespace tamsel::test {

namespace {

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

std::string loopback(int port, const char* scheme, const std::string& path) {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + path;
}

} // namespace

FeedServer::FeedServer() {
  const std::string python = env_or("TAMSEL_TEST_PYTHON", "python3");
  const std::string script = env_or("TAMSEL_TEST_SOURCE_DIR", "tests") + "/support/feed_server.py";
  const std::string workdir = _dir.path().string();

  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  _pid = fork();
  if (_pid < 0)
    throw std::runtime_error("fork failed");
  if (_pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    execlp(python.c_str(), python.c_str(), script.c_str(), workdir.c_str(), nullptr);
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  _stdin = in_pipe[1];

  std::string line;
  char c;
  while (read(out_pipe[0], &c, 1) == 1 && c != '\n')
    line += c;
  close(out_pipe[0]);
  if (line.empty()) {
    close(_stdin);
    waitpid(_pid, nullptr, 0);
    throw std::runtime_error("the feed server did not start (" + script + ")");
  }
  auto info = nlohmann::json::parse(line);
  ca_file = info.at("ca_file").get<std::string>();
  _https = info.at("https").get<int>();
  _http = info.at("http").get<int>();
  _untrusted = info.at("untrusted").get<int>();
  _wrong_host = info.at("wrong_host").get<int>();
  _silent = info.at("silent").get<int>();
}

FeedServer::~FeedServer() {
  if (_stdin >= 0)
    close(_stdin);
  if (_pid > 0) {
    kill(_pid, SIGTERM);
    int status = 0;
    waitpid(_pid, &status, 0);
  }
}

std::string FeedServer::publish(const std::string& name, const std::string& body) const {
  write_file(_dir / "feeds" / name, body);
  return https("/feeds/" + name);
}

std::string FeedServer::https(const std::string& path) const {
  return loopback(_https, "https", path);
}
std::string FeedServer::http(const std::string& path) const {
  return loopback(_http, "http", path);
}
std::string FeedServer::untrusted(const std::string& path) const {
  return loopback(_untrusted, "https", path);
}
std::string FeedServer::wrong_host(const std::string& path) const {
  return loopback(_wrong_host, "https", path);
}
std::string FeedServer::silent(const std::string& path) const {
  return loopback(_silent, "https", path);
}

} // namespace tamsel::test
