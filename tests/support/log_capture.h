#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tamsel::test {

// Records every log entry, as "{LEVEL} {logger}: {message}", while it lives;
// the threshold is DEBUG meanwhile and WARNING again afterwards.
class LogCapture {
public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  // Entries that begin with `prefix` ("WARNING tamsel.updater: unparseable").
  int count(const std::string& prefix) const;

  struct Sink;

private:
  std::shared_ptr<Sink> _sink;
};

} // namespace tamsel::test
