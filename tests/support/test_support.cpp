/*
 * Shared helpers of the test programs: temporary folders, environment changes undone at scope
 * exit, log capture, the locations of the test environment's S3 server and keyring, whole-file
 * reads and writes, and child processes. run_process and run_python run a command to its end and
 * gather its output, while HelperProcess keeps a Python helper running for the object's lifetime.
 * Settings come from TAMSEL_TEST_* variables first, and from files under the environment folder
 * otherwise.
 */
#include "support/test_support.h"

#include <spdlog/sinks/base_sink.h>

#include "common/log.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tamsel::test {

namespace fs = std::filesystem;

namespace {

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

fs::path env_dir() {
  return env_or("TAMSEL_TEST_ENV_DIR", "build/test-env");
}

// Strips trailing line ends and blanks, so a line read from a CRLF file loses its CR.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
    s.pop_back();
  return s;
}

} // namespace

TempDir::TempDir() {
  std::random_device rd;
  fs::path base = fs::temp_directory_path();
  // create_directory returns false for a name that is taken, so up to 100 random names are tried
  // before throwing.
  for (int i = 0; i < 100; ++i) {
    fs::path p = base / ("tamsel-test-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      _path = p;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner permissions are restored first so remove_all can enter folders a test made read-only;
  // errors are swallowed because a destructor must not throw.
  fs::permissions(_path, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(_path, ec);
}

ScopedEnv::~ScopedEnv() {
  // Reverse order returns a name set twice to its first saved value: X set to a and then to b is
  // undone to a, then to its original value.
  for (auto it = _saved.rbegin(); it != _saved.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
  const char* old = std::getenv(name.c_str());
  _saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

// base_sink calls sink_it_ with mutex_ held, so lines and clear take that same lock while other
// threads may be logging.
class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
public:
  std::vector<std::string> lines() {
    std::scoped_lock lock(mutex_);
    return _lines;
  }
  void clear() {
    std::scoped_lock lock(mutex_);
    _lines.clear();
  }

protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    _lines.push_back(std::string(log::level_name(msg.level)) + " " +
                     std::string(msg.logger_name.data(), msg.logger_name.size()) + ": " +
                     std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}

private:
  std::vector<std::string> _lines;
};

// The threshold is DEBUG while a capture lives and WARNING again afterwards.
LogCapture::LogCapture() : _sink(std::make_shared<Sink>()) {
  log::add_sink(_sink);
  log::set_threshold(spdlog::level::debug);
}
LogCapture::~LogCapture() {
  log::remove_sink(_sink);
  log::set_threshold(spdlog::level::warn);
}
int LogCapture::count(const std::string& prefix) const {
  int n = 0;
  for (const auto& line : lines())
    if (line.rfind(prefix, 0) == 0)
      ++n;
  return n;
}
std::vector<std::string> LogCapture::lines() const {
  return _sink->lines();
}
std::string LogCapture::text() const {
  std::string out;
  for (const auto& line : lines())
    out += line + "\n";
  return out;
}
void LogCapture::clear() {
  _sink->clear();
}

// An explicit endpoint variable wins. A test registered as running without the server fails at
// once. Otherwise the first line of the environment folder's s3-endpoint file is used, and a
// missing file counts as empty.
std::string s3_endpoint() {
  std::string v = env_or("TAMSEL_TEST_S3_ENDPOINT", "");
  if (!v.empty())
    return v;
  // Decided by the list in tests/CMakeLists.txt, not by what happens to run.
  const std::string without = env_or("TAMSEL_TEST_WITHOUT_S3_SERVER", "");
  if (!without.empty())
    throw std::runtime_error("tests/" + without +
                             " runs without the S3 server: add it to "
                             "TAMSEL_TESTS_WITH_S3_SERVER in tests/CMakeLists.txt");
  std::ifstream in(env_dir() / "s3-endpoint");
  std::string url;
  std::getline(in, url);
  if (url.empty())
    throw std::runtime_error("no S3 test server: run the tests through ctest");
  return trimmed(url);
}

// Points D-Bus at the keyring address for this process and for any children started later. It
// returns false, with nothing changed, when the file is missing or its first line is empty.
bool use_test_keyring() {
  std::ifstream in(env_dir() / "keyring-bus");
  std::string address;
  std::getline(in, address);
  if (address.empty())
    return false;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", trimmed(address).c_str(), 1);
  return true;
}

fs::path testdata_dir() {
  return env_or("TAMSEL_TESTDATA_DIR", TAMSEL_TESTDATA_DEFAULT);
}

std::int64_t status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon must follow the name directly, so a longer field that shares the prefix never
    // matches. stoll skips the blanks and stops at " kB", so "VmRSS:   2048 kB" gives 2048.
    if (line.size() > field.size() && line.compare(0, field.size(), field) == 0 &&
        line[field.size()] == ':')
      return std::stoll(line.substr(field.size() + 1));
  }
  return -1;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& data) {
  if (path.has_parent_path())
    fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out)
    throw std::runtime_error("cannot write " + path.string());
}

// The pipes are close-on-exec, but dup2's copies on 0, 1 and 2 are not, so the child holds no
// stray ends that would keep a pipe from reaching end of file.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          const std::map<std::string, std::string>& env) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0)
    throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (const auto& [k, v] : env)
      ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when exec fails, in which case 127 comes back as the exit code.
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  ProcessResult r;
  std::size_t written = 0;
  int in_fd = in_pipe[1];
  // With nothing to send, stdin is closed at once so the child reads end of file instead of
  // waiting.
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  bool out_open = true, err_open = true;
  // Writing input and draining both outputs in one poll keeps a child that fills an output pipe
  // from stalling while input is still being written. The loop ends when both outputs reach end of
  // file.
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    if (out_open)
      fds[n++] = {out_pipe[0], POLLIN, 0};
    if (err_open)
      fds[n++] = {err_pipe[0], POLLIN, 0};
    if (in_fd >= 0)
      fds[n++] = {in_fd, POLLOUT, 0};
    if (poll(fds, n, -1) < 0)
      break;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents)
        continue;
      // Writes as much as the pipe takes and resumes at `written` in the next round; a failed
      // write or the last byte closes stdin.
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, input.data() + written, input.size() - written);
        if (w > 0)
          written += static_cast<std::size_t>(w);
        if (w <= 0 || written == input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      bool is_out = fds[i].fd == out_pipe[0];
      if (got <= 0) {
        (is_out ? out_open : err_open) = false;
      } else {
        (is_out ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
      }
    }
  }
  if (in_fd >= 0)
    close(in_fd);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by signal maps to 128 plus the signal number, as shells do: SIGKILL (9) gives 137.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

ProcessResult run_python(const std::string& code, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& input) {
  std::vector<std::string> argv{env_or("TAMSEL_TEST_PYTHON", "python3"), "-c", code};
  argv.insert(argv.end(), args.begin(), args.end());
  // Test credentials come first, the endpoint is added only when running with the server, and the
  // caller's `env` goes last, overriding either.
  std::map<std::string, std::string> full{{"AWS_ACCESS_KEY_ID", "testing"},
                                          {"AWS_SECRET_ACCESS_KEY", "testing"},
                                          {"AWS_DEFAULT_REGION", "us-east-1"},
                                          {"AWS_EC2_METADATA_DISABLED", "true"}};
  // Python without the server (pyarrow, botocore's signer) needs no endpoint.
  if (env_or("TAMSEL_TEST_WITHOUT_S3_SERVER", "").empty()) {
    full["S3_ENDPOINT"] = s3_endpoint();
    full["AWS_ENDPOINT_URL"] = s3_endpoint();
  }
  for (const auto& [k, v] : env)
    full[k] = v;
  return run_process(argv, input, full);
}

HelperProcess::HelperProcess(const std::string& script, const std::vector<std::string>& args) {
  const std::string python = env_or("TAMSEL_TEST_PYTHON", "python3");
  const std::string path = env_or("TAMSEL_TEST_SOURCE_DIR", "tests") + "/support/" + script;
  std::vector<char*> argv{const_cast<char*>(python.c_str()), const_cast<char*>(path.c_str())};
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0)
    throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  _pid = pid;
  _stdin = in[1];
  // Reads one byte at a time, so nothing past the first newline is consumed.
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n')
    _line.push_back(c);
  close(out[0]);
  // No line means the helper ended or closed its output before printing one; it is reaped before
  // the throw.
  if (_line.empty()) {
    close(_stdin);
    waitpid(_pid, nullptr, 0);
    throw std::runtime_error(path + " did not start");
  }
}

HelperProcess::~HelperProcess() {
  close(_stdin);
  // After stdin closes, the helper gets 100 checks 20 ms apart, about 2 seconds, to exit before
  // SIGKILL; it is reaped either way.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(_pid, nullptr, WNOHANG) == _pid)
      return;
    usleep(20000);
  }
  kill(_pid, SIGKILL);
  waitpid(_pid, nullptr, 0);
}

namespace {

// Returns the whole byte count, because curl aborts a transfer when a write callback reports fewer
// bytes.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

} // namespace

std::string control_request(const std::string& url, const std::string& method,
                            const std::string& body) {
  CURL* h = curl_easy_init();
  std::string out;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  // Keeps proxy variables in the environment from rerouting requests to the control endpoint.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  if (method == "PUT") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  // Status stays 0 when no response arrived, and that case also throws.
  if (rc != CURLE_OK || status != 200)
    throw std::runtime_error("control request to " + url + " failed");
  return out;
}

} // namespace tamsel::test
