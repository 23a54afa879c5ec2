#pragma once
// Interface tests: answers the program's message boxes and works its own
// dialogs, so that no test ever waits in a modal loop.

#include "ui/dialogs.h"

#include <QDialog>
#include <QMessageBox>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>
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
    dialogs::set_text_responder([this](const dialogs::TextRequest& r) {
      texts_asked.push_back(r);
      std::optional<QString> entered; // cancelled once they run out
      if (!text_answers.empty()) {
        entered = text_answers.front();
        text_answers.pop_front();
      }
      return entered;
    });
    dialogs::set_dialog_handler([this](QDialog& dialog) {
      ++dialogs_run;
      if (handlers.empty())
        return; // left as it is: Rejected
      const auto handler = std::move(handlers.front());
      handlers.pop_front();
      handler(dialog);
    });
    dialogs::set_file_responder([this](const dialogs::FileRequest& r) {
      files_asked.push_back(r);
      if (file_answers.empty())
        return QStringList(); // cancelled
      QStringList answer = file_answers.front();
      file_answers.pop_front();
      return answer;
    });
  }
  ~DialogRecorder() {
    dialogs::set_responder(nullptr);
    dialogs::set_text_responder(nullptr);
    dialogs::set_dialog_handler(nullptr);
    dialogs::set_file_responder(nullptr);
  }
  DialogRecorder(const DialogRecorder&) = delete;
  DialogRecorder& operator=(const DialogRecorder&) = delete;

  // Every message box shown, in order.
  std::vector<dialogs::Request> asked;
  // The buttons pressed in the next message boxes (Ok once they run out).
  std::deque<QMessageBox::StandardButton> answers;
  // What is done with the next dialogs run, in order; a dialog without a
  // handler is left unfinished (Rejected).
  std::deque<std::function<void(QDialog&)>> handlers;
  int dialogs_run = 0;
  // Every file or folder picker shown, in order, and the paths "chosen" in
  // the next ones (cancelled once they run out).
  std::vector<dialogs::FileRequest> files_asked;
  std::deque<QStringList> file_answers;
  // Every text input shown, in order, and the texts "entered" in the next
  // ones (nullopt: Cancel; cancelled once they run out).
  std::vector<dialogs::TextRequest> texts_asked;
  std::deque<std::optional<QString>> text_answers;
};

} // namespace tamsel::test
