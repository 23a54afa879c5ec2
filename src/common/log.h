#pragma once

#include <spdlog/logger.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

namespace tamsel::log {

// Rotation of "tamsel.log": at most this many bytes per file, this many older files.
inline constexpr std::uintmax_t MAX_LOG_BYTES = 1'000'000;
inline constexpr int LOG_BACKUPS = 5;
inline constexpr const char* LOG_FILE_NAME = "tamsel.log";

// The named logger of an area ("tamsel", "tamsel.config", ...). Every logger
// shares the outputs attached by setup_logging and the one threshold.
std::shared_ptr<spdlog::logger> get(const std::string& name);

// Creates log_dir, attaches the rotating file output, sets the threshold
// (DEBUG with debug, WARNING without) and, with debug, the console output.
// Throws std::filesystem::filesystem_error or std::runtime_error when the
// directory or file cannot be created or opened.
void setup_logging(bool debug, const std::filesystem::path& log_dir);

// The file output of setup_logging, on its own (also for tests of rotation).
std::shared_ptr<spdlog::sinks::sink> rotating_file_sink(const std::filesystem::path& file);

// Extra outputs, for tests that read what was logged.
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);
void set_threshold(spdlog::level::level_enum level);

// Writes out whatever the outputs hold, leaving them attached: the
// immediate-exit path runs while other threads may still be logging.
void flush();

// Level names as written in the log: DEBUG, INFO, WARNING, ERROR, CRITICAL.
const char* level_name(spdlog::level::level_enum level);

// "{message}\n{type}: {text}\n{call stack}" for an entry that carries an error.
std::string with_details(const std::string& message, const std::exception_ptr& error);

} // namespace tamsel::log
