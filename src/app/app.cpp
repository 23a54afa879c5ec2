/*
 * Starts the desktop application: reads the command line, sets up the log, installs a terminate
 * handler, then builds the Qt application and main window and runs the event loop. run_main keeps
 * this order so each step can report through the previous one: argument errors go to the terminal,
 * and later failures go to the log. Exceptions escaping event handlers or start-up go to
 * report_unhandled, which always logs. It shows at most one error box at a time, and only on the
 * interface thread. When background threads still run at exit, the process ends at once instead of
 * returning.
 */
#include "app/app.h"

#include "app/main_window.h"
#include "common/build_info.h"
#include "common/env.h"
#include "common/errors.h"
#include "common/log.h"
#include "config/config_store.h"
#include "config/keychain_secret_store.h"
#include "ui/dialogs.h"
#include "ui/theme/theme.h"

#include <unistd.h>

#include <QDir>
#include <QLocale>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace tamsel {

namespace {

const char* const USAGE = "usage: tamsel [-h] [--debug]\n";
const char* const HELP = "usage: tamsel [-h] [--debug]\n"
                         "\n"
                         "Tamsel, a desktop client for S3-compatible object storage.\n"
                         "\n"
                         "options:\n"
                         "  -h, --help  show this help message and exit\n"
                         "  --debug     log to console\n";

// Atomic because report_unhandled may run on any thread. The exchange lets only one caller show
// the box.
std::atomic<bool> showing_crash_box{false};

} // namespace

// Looks in three candidate directories and uses the first one holding tamsel-*.png files, adding
// every such file in name order. If none matches, the icon is empty.
QIcon app_icon() {
  QIcon icon;
  QString exe_dir;
  if (QCoreApplication::instance()) {
    exe_dir = QCoreApplication::applicationDirPath();
  } else {
    // Without /proc only the source tree's icons are found.
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec)
      exe_dir = QString::fromStdString(exe.parent_path().string());
  }
  // Beside the program (build/bin/assets), under share/ once installed, and the
  // source tree's for programs run from elsewhere in a build tree (tests).
  for (const QString& candidate :
       {exe_dir + QStringLiteral("/assets"), exe_dir + QStringLiteral("/../share/tamsel/assets"),
        QStringLiteral(TAMSEL_ASSETS_SOURCE_DIR)}) {
    QDir dir(candidate);
    const QStringList files =
        dir.entryList({QStringLiteral("tamsel-*.png")}, QDir::Files, QDir::Name);
    if (files.isEmpty())
      continue;
    for (const QString& f : files)
      icon.addFile(dir.filePath(f));
    break;
  }
  return icon;
}

// Long options may be abbreviated: "--de" means --debug, while "--" followed by nothing but "=x"
// matches both options and is ambiguous. Help returns before leftover arguments are checked, so
// ["foo", "-h"] prints help. ["a", "-x"] gives "unrecognized arguments: a -x".
CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine cl;
  std::vector<std::string> unknown;
  auto usage_error = [&](const std::string& message) {
    cl.exit_code = 2;
    cl.err = std::string(USAGE) + "tamsel: error: " + message + "\n";
    return cl;
  };
  bool only_positional = false;
  for (const std::string& arg : args) {
    // A lone "-" is shorter than two characters and counts as positional. Every positional
    // argument is unrecognized.
    if (only_positional || arg.size() < 2 || arg[0] != '-') {
      unknown.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_positional = true;
      continue;
    }
    if (arg == "-h") {
      cl.exit_code = 0;
      cl.out = HELP;
      return cl;
    }
    // Single-dash arguments other than -h, such as -d, are not options here.
    if (arg.rfind("--", 0) != 0) {
      unknown.push_back(arg);
      continue;
    }
    const auto eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    std::vector<std::string> matches;
    for (const char* option : {"--debug", "--help"}) {
      if (std::string(option).rfind(name, 0) == 0)
        matches.emplace_back(option);
    }
    if (matches.size() > 1) {
      return usage_error("ambiguous option: " + name + " could match --debug, --help");
    }
    if (matches.empty()) {
      unknown.push_back(arg);
      continue;
    }
    // Neither option takes a value, so "--debug=1" is a usage error.
    if (eq != std::string::npos) {
      return usage_error("argument " + matches[0] + ": ignored explicit argument '" +
                         arg.substr(eq + 1) + "'");
    }
    if (matches[0] == "--help") {
      cl.exit_code = 0;
      cl.out = HELP;
      return cl;
    }
    cl.debug = true;
  }
  if (!unknown.empty()) {
    std::string joined;
    for (const auto& u : unknown)
      joined += (joined.empty() ? "" : " ") + u;
    return usage_error("unrecognized arguments: " + joined);
  }
  return cl;
}

// Always logs. The box needs the application and its thread, so elsewhere the error is only
// logged.
void report_unhandled(const std::exception_ptr& error) {
  log::get("tamsel")->critical(log::with_details("unhandled exception", error));
  auto* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread())
    return;
  // A second error while the box is up is logged only.
  if (showing_crash_box.exchange(true))
    return;
  // Any failure while building or showing the box is swallowed, because nothing above this handler
  // could report it.
  try {
    const QString text =
        QCoreApplication::translate("tamsel", "%1: %2\n\nDetails were written to the log file.")
            .arg(QString::fromStdString(error_type_name(error)),
                 QString::fromStdString(error_text(error)));
    dialogs::critical(
        nullptr, QCoreApplication::translate("tamsel", "Tamsel \u2014 unexpected error"), text);
  } catch (...) {
  }
  // Cleared afterwards so a later error can show a box again.
  showing_crash_box = false;
}

void install_excepthook() {
  // A terminate handler must not return. The log is flushed first so the entry reaches the file
  // before abort.
  std::set_terminate([] {
    // Reached for errors thrown where nothing can catch them (a noexcept
    // boundary, a thread without a handler): log, then end as terminate must.
    std::exception_ptr error = std::current_exception();
    try {
      log::get("tamsel")->critical(log::with_details("unhandled exception", error));
      log::flush();
    } catch (...) {
    }
    std::abort();
  });
}

TamselApplication::TamselApplication(int& argc, char** argv) : QApplication(argc, argv) {
  keep_c_numbers();
  const QString catalogues = QStringLiteral(":/i18n");
  // Tries the catalogue for the system locale first, then the English one. If both are missing,
  // the interface keeps its source texts.
  if (_translator.load(QLocale(), QStringLiteral("tamsel"), QStringLiteral("_"), catalogues) ||
      _translator.load(QStringLiteral("tamsel_en"), catalogues))
    installTranslator(&_translator);
  else
    log::get("tamsel")->warn("the catalogue of the interface's texts is missing");
}

// Catching here keeps exceptions from unwinding through Qt's event dispatch. The event then counts
// as not handled.
bool TamselApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    report_unhandled(std::current_exception());
    return false;
  }
}

int run_guarded(const std::function<int()>& body) {
  try {
    return body();
  } catch (...) {
    report_unhandled(std::current_exception());
    return 1;
  }
}

// _exit skips destructors and atexit handlers, so objects the running threads still use are left
// intact. It does not flush stdio either, hence the explicit flushes.
int exit_after_event_loop(const MainWindow& window, int code) {
  if (window.has_running_threads()) {
    // Threads that cannot be interrupted still run: end at once, without
    // destroying what they use. The log is flushed, its outputs left to them.
    log::get("tamsel")->warn("exiting with background requests still running");
    log::flush();
    std::fflush(nullptr);
    ::_exit(code);
  }
  return code;
}

namespace {

// Start-up from the window on, and the end of the program.
int run_window(TamselApplication& app, ConfigStore& store) {
  QCoreApplication::setApplicationName(QStringLiteral("tamsel"));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(version()));
  app.setWindowIcon(app_icon());
  theme::apply_theme(app);
  set_default_secret_store(make_keychain_secret_store());

  std::unique_ptr<MainWindow> window;
  try {
    // A failure here gets its own message and exit code 1 instead of the crash box.
    window = std::make_unique<MainWindow>(store);
  } catch (...) {
    log::get("tamsel")->error(
        log::with_details("failed to initialize main window", std::current_exception()));
    dialogs::critical(
        nullptr, QStringLiteral("Tamsel"),
        QCoreApplication::translate("tamsel", "Failed to initialize. See log file for details."));
    return 1;
  }
  window->show();
  window->check_for_updates(true);
  return exit_after_event_loop(*window, app.exec());
}

} // namespace

int run_main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // exit_code is set only for help (0) or a usage error (2). Testing whether it is set, rather
  // than its value, lets help exit with 0 too.
  CommandLine cl = parse_command_line(args);
  if (cl.exit_code) {
    std::fputs(cl.out.c_str(), stdout);
    std::fputs(cl.err.c_str(), stderr);
    return *cl.exit_code;
  }

  // The store comes before logging because the log directory lies under its base directory.
  // Logging comes before the hook, which writes to the log.
  ConfigStore store;
  try {
    log::setup_logging(cl.debug, store.base_dir() / "logs");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tamsel: error: cannot set up the log in %s: %s\n",
                 (store.base_dir() / "logs").c_str(), e.what());
    return 1;
  }
  install_excepthook();
  auto logger = log::get("tamsel");
  logger->info("starting tamsel {}, config dir {}", version(), store.base_dir().string());

  try {
    // If constructing the application throws, the catch below runs after no application exists, so
    // report_unhandled only logs.
    TamselApplication app(argc, argv);
    // Errors caught while the application exists get the crash box.
    return run_guarded([&] { return run_window(app, store); });
  } catch (...) {
    // The application could not even be made: the hook only logs.
    report_unhandled(std::current_exception());
    return 1;
  }
}

} // namespace tamsel
