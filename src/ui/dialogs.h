#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QDialog;
class QWidget;

namespace tamsel::dialogs {

// Every message box of the program goes through here, so that tests can
// answer modal questions offscreen.
enum class Kind { Information, Warning, Critical, Question };

// A button of the program's own wording in a question. `answer` is what
// choosing it returns, so callers and tests name choices by standard buttons.
struct Choice {
  QString text;
  QMessageBox::ButtonRole role;
  QMessageBox::StandardButton answer;
};

struct Request {
  Kind kind;
  QWidget* parent;
  QString title;
  QString text;
  QString detailed_text; // the area a box opens on demand; empty for none
  // The button that Return presses (questions); NoButton leaves it to Qt.
  QMessageBox::StandardButton default_button = QMessageBox::NoButton;
  // A question with buttons of its own (choose()), beside its standard ones.
  QList<Choice> choices = {};
  QMessageBox::StandardButtons standard_buttons = QMessageBox::NoButton;
};

// A test installs a responder: it sees each request and returns the button
// "pressed". Without one, real modal boxes are shown.
using Responder = std::function<QMessageBox::StandardButton(const Request&)>;
void set_responder(Responder responder);

QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text);
QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text);
QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     const QString& detailed_text = {});
// Yes/No question; returns the button chosen.
QMessageBox::StandardButton
question(QWidget* parent, const QString& title, const QString& text,
         QMessageBox::StandardButton default_button = QMessageBox::NoButton);

// A question with buttons of its own before the standard ones. Returns the
// chosen Choice's answer, or the standard button pressed; Escape and closing
// the box give the escape button Qt picks (Cancel when there is one).
QMessageBox::StandardButton
choose(QWidget* parent, Kind kind, const QString& title, const QString& text,
       const QList<Choice>& choices, QMessageBox::StandardButtons standard_buttons,
       QMessageBox::StandardButton default_button = QMessageBox::NoButton);

// File and folder pickers and text input. A test installs a responder that
// sees each request and gives the names "chosen": an empty list cancels; for
// text input the first name is the text entered.
enum class InputKind { OpenFiles, SaveFile, Directory, Text };

struct InputRequest {
  InputKind kind;
  QWidget* parent;
  QString title;    // the caption
  QString label;    // text input: the label above the field
  QString proposed; // the proposed file name, folder or text
};

using InputResponder = std::function<QStringList(const InputRequest&)>;
void set_input_responder(InputResponder responder);

// Several existing files; empty when cancelled.
QStringList open_file_names(QWidget* parent, const QString& caption, const QString& dir = {});
// A file to write (Qt asks before replacing one); empty when cancelled.
QString save_file_name(QWidget* parent, const QString& caption, const QString& proposed = {});
// An existing folder; empty when cancelled.
QString existing_directory(QWidget* parent, const QString& caption, const QString& dir = {});
// One line of text; absent when cancelled.
std::optional<QString> text(QWidget* parent, const QString& title, const QString& label,
                            const QString& value = {});

// The program's own modal dialogs (profile manager, profile editor, ...) run
// through exec() here. A test installs a handler that works the dialog as a
// user would (fills fields, presses buttons) instead of a modal loop; exec()
// then returns the result the dialog was left with (Rejected when the handler
// did not finish it).
using DialogHandler = std::function<void(QDialog&)>;
void set_dialog_handler(DialogHandler handler);
int exec(QDialog& dialog);

} // namespace tamsel::dialogs
