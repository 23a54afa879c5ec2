#pragma once

#include "common/version.h"

#include <QApplication>
#include <QIcon>
#include <QTranslator>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tamsel {

// version() (the program version text) comes from common/version.h.

// Every "tamsel-*.png" of the assets directory beside the program.
QIcon app_icon();

struct CommandLine {
  bool debug = false;
  // Set when parsing ends the program: 0 after help, 2 after a usage error.
  std::optional<int> exit_code;
  std::string out; // text for standard output (help)
  std::string err; // text for standard error (usage error)
};
// Accepts --debug (or any unambiguous prefix of a long option) and -h/--help.
CommandLine parse_command_line(const std::vector<std::string>& args);

// Routes errors nothing else caught (escaping a slot or event handler, or
// std::terminate) to the crash hook.
void install_excepthook();

// The crash hook: logs "unhandled exception" at CRITICAL with the details and,
// once the application exists, shows "Tamsel — unexpected error".
void report_unhandled(const std::exception_ptr& error);

// The application object: its notify() passes escaping errors to the hook.
// It also installs the catalogue of the interface's texts: the one of the
// desktop's language when there is one, else the English one, which gives
// counted texts their singular and plural forms.
class TamselApplication : public QApplication {
public:
  TamselApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;

private:
  QTranslator _translator;
};

// Runs `body` within the application's lifetime: an error that escapes it
// reaches the crash hook while the box can still be shown, and the result is
// then 1.
int run_guarded(const std::function<int()>& body);

class MainWindow;

// What follows the event loop: while background threads of the window still
// run (the bounded waits of the close are over), the process ends at once
// with the loop's exit code and the log flushed; otherwise returns the code.
int exit_after_event_loop(const MainWindow& window, int code);

// The whole program; returns the exit status.
int run_main(int argc, char** argv);

} // namespace tamsel
