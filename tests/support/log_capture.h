#pragma once

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"

namespace tamsel::test {

// Collects "LEVEL logger: message" lines while it lives.
class LogCapture {
 public:
  LogCapture() : _sink(std::make_shared<Sink>()) { log::add_sink(_sink); }
  ~LogCapture() { log::remove_sink(_sink); }
  std::vector<std::string> lines() const {
    std::scoped_lock lock(_sink->lines_mutex);
    return _sink->lines;
  }
  std::string text() const {
    std::string out;
    for (const auto& l : lines()) out += l + "\n";
    return out;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    mutable std::mutex lines_mutex;
    std::vector<std::string> lines;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::string line = log::level_name(msg.level);
      line += ' ';
      line.append(msg.logger_name.data(), msg.logger_name.size());
      line += ": ";
      line.append(msg.payload.data(), msg.payload.size());
      std::scoped_lock lock(lines_mutex);
      lines.push_back(std::move(line));
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> _sink;
};

}  // namespace tamsel::test
