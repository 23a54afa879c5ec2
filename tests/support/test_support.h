#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tamsel::test {

// A fresh directory removed again when the object goes.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return _path; }
  std::filesystem::path operator/(const std::string& name) const { return _path / name; }

private:
  std::filesystem::path _path;
};

// Sets environment variables while it exists, then puts the old values back.
class ScopedEnv {
public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  // nullopt removes the variable.
  void set(const std::string& name, const std::optional<std::string>& value);

private:
  std::vector<std::pair<std::string, std::optional<std::string>>> _saved;
};

// Collects the entries the program's loggers write (at the current threshold)
// while it exists, each as "{LEVEL} {logger}: {message}".
class LogCapture {
public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::vector<std::string> lines() const;
  // All lines, each followed by a line feed (for failure messages).
  std::string text() const;
  // Entries that begin with `prefix` ("WARNING tamsel.updater: unparseable").
  int count(const std::string& prefix) const;
  void clear();

  class Sink;

private:
  std::shared_ptr<Sink> _sink;
};

// The S3/KMS server of this test run ("http://127.0.0.1:PORT"): the variable
// TAMSEL_TEST_S3_ENDPOINT when set, else the one the ctest fixture started.
// Throws for a test program that is not listed as needing it.
std::string s3_endpoint();

// Points this process at the private keyring of the test run. False when the
// fixture is not running.
bool use_test_keyring();

// The shared conformance data (sigv4/, aws-config/).
std::filesystem::path testdata_dir();

// A figure of this process from /proc/self/status in KiB ("VmRSS", "VmHWM"),
// or -1 when the field is missing.
std::int64_t status_kib(const std::string& field);

// Reads and writes whole files.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& data);

struct ProcessResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs a program with arguments (no shell), standard input from `input`, and
// extra environment variables on top of this process's environment.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = {},
                          const std::map<std::string, std::string>& env = {});

// A helper server of tests/support (a Python script run with the test run's
// Python). It prints one line, its port or a JSON description, then serves
// until its standard input closes; the object closes it when it goes and
// waits for the script to end.
class HelperProcess {
public:
  explicit HelperProcess(const std::string& script, const std::vector<std::string>& args = {});
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;
  const std::string& first_line() const { return _line; }

private:
  int _pid = -1;
  int _stdin = -1;
  std::string _line;
};

// One request to a helper server's control address; throws unless it answers 200.
std::string control_request(const std::string& url, const std::string& method,
                            const std::string& body = {});

// Runs Python code in the test environment, where boto3 is available and the
// variables AWS_ACCESS_KEY_ID/SECRET ("testing"), region us-east-1 and, for
// tests with the S3 server, S3_ENDPOINT are set: the reference client to set
// up and check server state.
ProcessResult run_python(const std::string& code, const std::vector<std::string>& args = {},
                         const std::map<std::string, std::string>& env = {},
                         const std::string& input = {});

} // namespace tamsel::test
