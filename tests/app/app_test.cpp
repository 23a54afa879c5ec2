/*
 * Tests the program's entry points: command-line parsing over a table of argument lists, the real
 * binary's early exits, the icon, and the crash hook that reports exceptions escaping slots or a
 * guarded run. Dialogs are answered by a responder installed with dialogs::set_responder and
 * removed before each test's checks, and a LogCapture collects log lines so CRITICAL reports can
 * be counted.
 */
#include "app/app.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/test_support.h"
#include "ui/dialogs.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;

struct ArgsCase {
  std::vector<std::string> args;
  bool debug;
  // Empty when parsing lets the program go on; otherwise the status it should end with.
  std::optional<int> exit_code;
  // Text expected somewhere in the error output when the status is 2.
  const char* err_part;
};

class CommandLineTest : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(CommandLineTest, Parses) {
  const ArgsCase& c = GetParam();
  CommandLine cl = parse_command_line(c.args);
  EXPECT_EQ(cl.debug, c.debug);
  EXPECT_EQ(cl.exit_code, c.exit_code);
  // An empty optional never equals 0, so the help text is checked only for the help cases.
  if (c.exit_code == 0) {
    EXPECT_NE(cl.out.find("--debug     log to console"), std::string::npos);
  }
  if (c.exit_code == 2) {
    EXPECT_EQ(cl.err.rfind("usage: tamsel", 0), 0u) << cl.err;
    EXPECT_NE(cl.err.find(c.err_part), std::string::npos) << cl.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(
        ArgsCase{{}, false, std::nullopt, ""}, ArgsCase{{"--debug"}, true, std::nullopt, ""},
        ArgsCase{{"--deb"}, true, std::nullopt, ""}, ArgsCase{{"--d"}, true, std::nullopt, ""},
        ArgsCase{{"-h"}, false, 0, ""}, ArgsCase{{"--help"}, false, 0, ""},
        ArgsCase{{"--he"}, false, 0, ""},
        ArgsCase{{"--bogus"}, false, 2, "unrecognized arguments: --bogus"},
        ArgsCase{{"-d"}, false, 2, "unrecognized arguments: -d"},
        ArgsCase{{"file.txt"}, false, 2, "unrecognized arguments: file.txt"},
        ArgsCase{{"--debug=1"}, false, 2, "ignored explicit argument '1'"},
        ArgsCase{
            {"-platform", "offscreen"}, false, 2, "unrecognized arguments: -platform offscreen"},
        ArgsCase{{"--debug", "--", "--debug"}, true, 2, "unrecognized arguments: --debug"}));

// The real program: usage errors end it before any file is touched, and an
// unusable log directory ends it with status 1 and no window.
TEST(Program, ExitsEarlyOnBadArgumentsAndUnwritableLogs) {
  // The binary's directory comes from the TAMSEL_TEST_BIN_DIR environment variable.
  const std::string binary = std::string(std::getenv("TAMSEL_TEST_BIN_DIR")) + "/tamsel";
  test::TempDir dir;
  const fs::path config = dir / "config";

  auto r = test::run_process({binary, "--bogus"}, {}, {{"TAMSEL_CONFIG_DIR", config.string()}});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("unrecognized arguments: --bogus"), std::string::npos);
  // The configuration directory not existing shows the program ended before touching any file.
  EXPECT_FALSE(fs::exists(config));

  r = test::run_process({binary, "--help"}, {}, {{"TAMSEL_CONFIG_DIR", config.string()}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("usage: tamsel"), std::string::npos);
  EXPECT_FALSE(fs::exists(config));

  // A plain file named blocker makes blocker/x impossible to create as a directory, so setting up
  // the log fails.
  test::write_file(dir / "blocker", "not a directory");
  r = test::run_process({binary}, {}, {{"TAMSEL_CONFIG_DIR", (dir / "blocker" / "x").string()}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("cannot set up the log"), std::string::npos) << r.err;
}

TEST(Program, IconHasEightSizes) {
  const QIcon icon = app_icon();
  EXPECT_EQ(icon.availableSizes().size(), 8);
}

// An error escaping a slot is logged once at CRITICAL, shown in the crash box,
// and the event loop goes on.
TEST(CrashHook, ErrorInASlotIsReportedAndTheProgramGoesOn) {
  test::LogCapture capture;
  std::vector<dialogs::Request> shown;
  dialogs::set_responder([&](const dialogs::Request& r) {
    shown.push_back(r);
    return QMessageBox::Ok;
  });
  bool later_ran = false;
  // The first timer throws from a slot; the second, 20 ms later, proves the event loop went on and
  // ends it.
  QTimer::singleShot(0, qApp, [] { throw std::invalid_argument("menu action failed"); });
  QTimer::singleShot(20, qApp, [&] {
    later_ran = true;
    QCoreApplication::quit();
  });
  QCoreApplication::exec();
  dialogs::set_responder(nullptr);

  EXPECT_TRUE(later_ran);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, QStringLiteral("Tamsel \u2014 unexpected error"));
  EXPECT_EQ(shown[0].text, QStringLiteral("invalid_argument: menu action failed\n\n"
                                          "Details were written to the log file."));
  // Counting the lines that start with the report proves it was logged exactly once, not just
  // present.
  int critical = 0;
  for (const auto& line : capture.lines())
    if (line.rfind("CRITICAL tamsel: unhandled exception\ninvalid_argument: menu action failed",
                   0) == 0)
      ++critical;
  EXPECT_EQ(critical, 1) << capture.text();
}

// An error that escapes the program after the application exists still gets
// the crash box, caught while the application lives, and the status is 1.
TEST(CrashHook, AnErrorEscapingTheProgramIsShownWhileTheApplicationLives) {
  test::LogCapture capture;
  std::vector<dialogs::Request> shown;
  dialogs::set_responder([&](const dialogs::Request& r) {
    shown.push_back(r);
    return QMessageBox::Ok;
  });
  // run_guarded gives 1 when the callable throws and the callable's own result, here 7, otherwise.
  const int status = run_guarded([]() -> int { throw std::runtime_error("late failure"); });
  const int normal = run_guarded([] { return 7; });
  dialogs::set_responder(nullptr);

  EXPECT_EQ(status, 1);
  EXPECT_EQ(normal, 7);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, QStringLiteral("Tamsel \u2014 unexpected error"));
  EXPECT_EQ(shown[0].text, QStringLiteral("runtime_error: late failure\n\n"
                                          "Details were written to the log file."));
  EXPECT_EQ(capture.count("CRITICAL tamsel: unhandled exception\nruntime_error: late failure"), 1)
      << capture.text();
}

} // namespace
} // namespace tamsel
