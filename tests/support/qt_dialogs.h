#pragma once
// Interface tests: answers the program's message boxes and works its own
// dialogs, so that no test ever waits in a modal loop.

#include "ui/dialogs.h"

#include <QDialog>
#include <QMessageBox>
#include <QStringList>

#include <deque>
#include <functional>
#include <vector>

namespace tamsel::test {

class DialogRecorder {
public:
  DialogRecorder() {
    dialogs::set_responder([this](const dialogs::Request& r) {
      asked.push_back(r);
      if (answers.empty())
        return QMessageBox::Ok;
      const QMessageBox::StandardButton answer = answers.front();
      answers.pop_front();
      return answer;
    });
    dialogs::set_input_responder([this](const dialogs::InputRequest& r) {
      inputs.push_back(r);
      if (names.empty())
        return QStringList(); // cancelled
      QStringList chosen = names.front();
      names.pop_front();
      return chosen;
    });
    dialogs::set_dialog_handler([this](QDialog& dialog) {
      ++dialogs_run;
      if (handlers.empty())
        return; // left as it is: Rejected
      const auto handler = std::move(handlers.front());
      handlers.pop_front();
      handler(dialog);
    });
  }
  ~DialogRecorder() {
    dialogs::set_responder(nullptr);
    dialogs::set_input_responder(nullptr);
    dialogs::set_dialog_handler(nullptr);
  }
  DialogRecorder(const DialogRecorder&) = delete;
  DialogRecorder& operator=(const DialogRecorder&) = delete;

  // Every message box shown, in order.
  std::vector<dialogs::Request> asked;
  // The buttons pressed in the next message boxes (Ok once they run out).
  std::deque<QMessageBox::StandardButton> answers;
  // Every file picker and text input shown, in order.
  std::vector<dialogs::InputRequest> inputs;
  // The names chosen in the next pickers and text inputs (an empty list
  // cancels; cancelled once they run out).
  std::deque<QStringList> names;
  // What is done with the next dialogs run, in order; a dialog without a
  // handler is left unfinished (Rejected).
  std::deque<std::function<void(QDialog&)>> handlers;
  int dialogs_run = 0;
};

} // namespace tamsel::test
