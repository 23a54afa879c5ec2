/*
 * Logging on spdlog: one process-wide registry holds named loggers that all write into a single
 * distributing sink, to which setup_logging attaches a size-rotated log file and, in debug mode,
 * standard error. The threshold lives in the registry and is applied to every existing logger and
 * to each one get makes later. Sinks can be added and removed at any time without touching the
 * loggers. with_details builds a message from an error's type and text plus the current call
 * stack.
 */
#include "common/log.h"

#include "common/errors.h"

#include <execinfo.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <vector>

namespace tamsel::log {

namespace fs = std::filesystem;

namespace {

// Local time to the millisecond: the milliseconds are the remainder after truncating to whole
// seconds, so 12.345 s past the minute gives "12,345".
std::string time_stamp(spdlog::log_clock::time_point when) {
  using namespace std::chrono;
  const auto secs = time_point_cast<seconds>(when);
  const auto ms = duration_cast<milliseconds>(when - secs).count();
  std::time_t t = spdlog::log_clock::to_time_t(secs);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[40];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  // The ",mmm" part goes right after the characters strftime wrote.
  std::snprintf(buf + n, sizeof buf - n, ",%03d", static_cast<int>(ms));
  return buf;
}

// "{time} {level} {logger}: {message}", rotated by size: an entry that would
// bring the file to the limit or past it rotates first, so the limit is reached,
// never exceeded (unless a single entry is larger than the limit).
class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
  explicit RotatingFileSink(fs::path path) : _path(std::move(path)) { _open(); }

protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string line = time_stamp(msg.time);
    line += ' ';
    line += level_name(msg.level);
    line += ' ';
    line.append(msg.logger_name.data(), msg.logger_name.size());
    line += ": ";
    line.append(msg.payload.data(), msg.payload.size());
    line += '\n';
    // An empty file never rotates, so a first entry larger than the limit is still written; with
    // 10 bytes left below the limit, a 10-byte line reaches it and rotates first.
    if (_size > 0 && _size + line.size() >= MAX_LOG_BYTES)
      _rotate();
    _out.write(line.data(), static_cast<std::streamsize>(line.size()));
    // Flushed after every entry, so the file is complete even if the process ends abruptly.
    _out.flush();
    _size += line.size();
  }
  void flush_() override { _out.flush(); }

private:
  void _open() {
    _out.close();
    _out.clear();
    // Opened for appending so an existing log continues; its size seeds the rotation count, and an
    // unreadable size counts as 0.
    _out.open(_path, std::ios::binary | std::ios::app);
    if (!_out)
      throw std::runtime_error("cannot open log file " + _path.string());
    std::error_code ec;
    auto size = fs::file_size(_path, ec);
    _size = ec ? 0 : size;
  }
  void _rotate() {
    _out.close();
    auto numbered = [this](int i) {
      fs::path p = _path;
      p += "." + std::to_string(i);
      return p;
    };
    std::error_code ec;
    // Rotation drops the oldest backup, then shifts backups upward from the highest number down so
    // none is overwritten, then moves the current file to ".1" and reopens an empty file; with
    // LOG_BACKUPS at 3, ".3" goes, ".2" becomes ".3", ".1" becomes ".2". Errors of these steps are
    // ignored.
    fs::remove(numbered(LOG_BACKUPS), ec);
    for (int i = LOG_BACKUPS - 1; i >= 1; --i) {
      if (fs::exists(numbered(i), ec))
        fs::rename(numbered(i), numbered(i + 1), ec);
    }
    fs::rename(_path, numbered(1), ec);
    _open();
  }

  fs::path _path;
  std::ofstream _out;
  std::uintmax_t _size = 0;
};

// "{level} {logger}: {message}" on standard error.
class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // Unlike the file, console lines carry no time stamp.
    std::string line = level_name(msg.level);
    line += ' ';
    line.append(msg.logger_name.data(), msg.logger_name.size());
    line += ": ";
    line.append(msg.payload.data(), msg.payload.size());
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  void flush_() override { std::fflush(stderr); }
};

// Every logger writes to the one distributing output, whose own lock guards
// the list of outputs: attaching or detaching one never touches a logger
// that another thread is using at that moment.
struct Registry {
  std::mutex mutex; // the list of loggers and the threshold
  std::shared_ptr<spdlog::sinks::dist_sink_mt> outputs =
      std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::vector<std::shared_ptr<spdlog::logger>> loggers;
  spdlog::level::level_enum threshold = spdlog::level::warn;
};

Registry& registry() {
  static auto* r = new Registry; // never destroyed: loggers are used until exit
  return *r;
}

void set_threshold_locked(Registry& r, spdlog::level::level_enum level) {
  r.threshold = level;
  for (auto& logger : r.loggers)
    logger->set_level(level); // an atomic store: safe while the logger is used
}

} // namespace

const char* level_name(spdlog::level::level_enum level) {
  // trace and debug share the name DEBUG; any level without a case, such as off, is NOTSET.
  switch (level) {
  case spdlog::level::trace:
  case spdlog::level::debug:
    return "DEBUG";
  case spdlog::level::info:
    return "INFO";
  case spdlog::level::warn:
    return "WARNING";
  case spdlog::level::err:
    return "ERROR";
  case spdlog::level::critical:
    return "CRITICAL";
  default:
    return "NOTSET";
  }
}

std::shared_ptr<spdlog::logger> get(const std::string& name) {
  Registry& r = registry();
  // A name already registered returns the same logger; a new one takes the current threshold and
  // flushes on every level, since trace is the lowest.
  std::scoped_lock lock(r.mutex);
  for (auto& logger : r.loggers) {
    if (logger->name() == name)
      return logger;
  }
  auto logger = std::make_shared<spdlog::logger>(name, r.outputs);
  logger->set_level(r.threshold);
  logger->flush_on(spdlog::level::trace);
  r.loggers.push_back(logger);
  return logger;
}

std::shared_ptr<spdlog::sinks::sink> rotating_file_sink(const fs::path& file) {
  return std::make_shared<RotatingFileSink>(file);
}

void setup_logging(bool debug, const fs::path& log_dir) {
  // Throws when the directory cannot be made, before any sink is attached.
  fs::create_directories(log_dir);
  auto file = rotating_file_sink(log_dir / LOG_FILE_NAME);
  Registry& r = registry();
  // Added without the registry mutex: the distributing sink guards its own list.
  r.outputs->add_sink(file);
  if (debug)
    r.outputs->add_sink(std::make_shared<ConsoleSink>());
  std::scoped_lock lock(r.mutex);
  // Debug shows debug messages and above; otherwise only warnings and above pass.
  set_threshold_locked(r, debug ? spdlog::level::debug : spdlog::level::warn);
}

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
  registry().outputs->add_sink(std::move(sink));
}

void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
  registry().outputs->remove_sink(sink);
}

void set_threshold(spdlog::level::level_enum level) {
  Registry& r = registry();
  std::scoped_lock lock(r.mutex);
  set_threshold_locked(r, level);
}

void flush() {
  registry().outputs->flush();
}

std::string with_details(const std::string& message, const std::exception_ptr& error) {
  std::string out = message;
  if (error) {
    out += '\n';
    out += error_type_name(error);
    out += ": ";
    out += error_text(error);
  }
  void* frames[64];
  // Up to 64 frames; frame 0 is with_details itself and is left out, and the rest print from the
  // outermost call inward to match "most recent call last".
  int n = ::backtrace(frames, 64);
  if (n > 1) {
    char** symbols = ::backtrace_symbols(frames, n);
    if (symbols) {
      out += "\nCall stack (most recent call last):";
      for (int i = n - 1; i >= 1; --i) {
        out += "\n  ";
        out += symbols[i];
      }
      // backtrace_symbols returns one allocated block, released here with free.
      std::free(symbols);
    }
  }
  return out;
}

} // namespace tamsel::log
