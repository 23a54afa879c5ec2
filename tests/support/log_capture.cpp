/*
 * A Sink joined to the program's log turns entries into a list of lines, guarded by the sink's own
 * mutex. lines and count work on copies taken under that lock, so they may run while other threads
 * still log.
 */
#include "support/log_capture.h"

#include "common/log.h"

#include <spdlog/sinks/base_sink.h>

#include <mutex>

namespace tamsel::test {

struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
  std::vector<std::string> lines;

  std::vector<std::string> copy() {
    std::scoped_lock lock(mutex_);
    return lines;
  }

protected:
  // base_sink calls this with mutex_ held, which is the same lock copy takes.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines.push_back(std::string(log::level_name(msg.level)) + " " +
                    std::string(msg.logger_name.data(), msg.logger_name.size()) + ": " +
                    std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}
};

LogCapture::LogCapture() : _sink(std::make_shared<Sink>()) {
  log::add_sink(_sink);
  log::set_threshold(spdlog::level::debug);
}

LogCapture::~LogCapture() {
  log::remove_sink(_sink);
  log::set_threshold(spdlog::level::warn);
}

std::vector<std::string> LogCapture::lines() const {
  return _sink->copy();
}

int LogCapture::count(const std::string& prefix) const {
  int n = 0;
  // rfind from position 0 is a starts-with test, so an empty prefix counts every line.
  for (const auto& line : lines())
    if (line.rfind(prefix, 0) == 0)
      ++n;
  return n;
}

} // namespace tamsel::test
