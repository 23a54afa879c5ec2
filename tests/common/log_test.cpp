#include "common/log.h"

#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using test::read_file;

TEST(Log, ThresholdFormatAndDetails) {
  test::TempDir dir;
  log::setup_logging(false, dir.path() / "nested" / "logs");
  const fs::path file = dir.path() / "nested" / "logs" / "tamsel.log";
  auto logger = log::get("tamsel.config");
  logger->info("starting tamsel {}, config dir {}", "0.1.0", "/x");
  logger->debug("hidden");
  logger->warn("config unreadable, starting empty: {}", "bad {braces}");
  std::string text = read_file(file);
  EXPECT_EQ(text.find("starting tamsel"), std::string::npos);
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  std::regex line(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} WARNING tamsel\.config: )"
                  R"(config unreadable, starting empty: bad \{braces\}\n$)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;

  // Lowering the threshold lets DEBUG and INFO through; an entry with an error
  // carries the type and text on the following line.
  log::set_threshold(spdlog::level::debug);
  try {
    throw std::invalid_argument("boom");
  } catch (...) {
    log::get("tamsel")->critical(
        log::with_details("unhandled exception", std::current_exception()));
  }
  text = read_file(file);
  EXPECT_NE(text.find(" CRITICAL tamsel: unhandled exception\ninvalid_argument: boom\n"),
            std::string::npos)
      << text;
  log::set_threshold(spdlog::level::warn);
}

// The immediate exit flushes while background threads still log: they keep
// their outputs, and their entries keep arriving whole.
TEST(Log, FlushLeavesTheOutputsToThreadsStillLogging) {
  test::TempDir dir;
  log::setup_logging(false, dir / "logs");
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&stop, t] {
      auto logger = log::get("tamsel.s3");
      while (!stop) {
        logger->warn("background {}", t);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
  for (int i = 0; i < 200; ++i)
    log::flush();
  log::get("tamsel")->warn("exiting with background requests still running");
  stop = true;
  for (auto& t : threads)
    t.join();
  const std::string text = read_file(dir / "logs" / "tamsel.log");
  EXPECT_NE(text.find(" WARNING tamsel: exiting with background requests still running\n"),
            std::string::npos);
  // Every line whole: a time stamp in front, one known entry behind.
  std::istringstream lines(text);
  for (std::string l; std::getline(lines, l);) {
    ASSERT_TRUE(l.size() > 24 && l[4] == '-' && l[19] == ',') << l;
    ASSERT_TRUE(l.find(" WARNING tamsel.s3: background ") == 23 ||
                l.ends_with("WARNING tamsel: exiting with background requests still running"))
        << l;
  }
}

// An entry that would bring the file to the limit rotates first; five older
// files are kept, .1 the newest.
TEST(Log, RotationReachesButNeverExceedsTheLimit) {
  test::TempDir dir;
  const fs::path file = dir / "tamsel.log";
  auto sink = log::rotating_file_sink(file);
  spdlog::logger logger("tamsel", sink);
  logger.set_level(spdlog::level::debug);

  // Each line is "YYYY-MM-DD HH:MM:SS,mmm WARNING tamsel: " (40 bytes) + payload + "\n".
  const std::size_t prefix = 40;
  const std::size_t line = 1000;
  std::string payload(line - prefix - 1, 'x');
  for (int i = 0; i < 999; ++i)
    logger.warn(payload);
  ASSERT_EQ(fs::file_size(file), 999'000u);
  EXPECT_FALSE(fs::exists(dir / "tamsel.log.1"));

  // 999,000 + 1,000 = exactly the limit: rotate first.
  logger.warn(payload);
  EXPECT_EQ(fs::file_size(dir / "tamsel.log.1"), 999'000u);
  EXPECT_EQ(fs::file_size(file), 1000u);

  // One byte less fits.
  for (int i = 0; i < 998; ++i)
    logger.warn(payload);
  logger.warn(std::string(line - prefix - 2, 'y'));
  EXPECT_EQ(fs::file_size(file), 999'999u);
  EXPECT_FALSE(fs::exists(dir / "tamsel.log.2"));

  // Keep rotating: never more than five backups.
  for (int r = 0; r < 7; ++r)
    logger.warn(std::string(999'000, 'z'));
  for (int i = 1; i <= 5; ++i)
    EXPECT_TRUE(fs::exists(dir / ("tamsel.log." + std::to_string(i))));
  EXPECT_FALSE(fs::exists(dir / "tamsel.log.6"));
}

TEST(Log, UnwritableDirectoryFails) {
  test::TempDir dir;
  test::write_file(dir / "blocker", "x");
  EXPECT_ANY_THROW(log::setup_logging(false, dir / "blocker" / "logs"));
}

} // namespace
} // namespace tamsel
