#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <QList>

#include <functional>
#include <memory>
#include <optional>

class QDialog;
class QLabel;
class QWidget;

namespace tamsel::dialogs {

// Every message box of the program goes through here, so that tests can
// answer modal questions offscreen. Box texts are plain text: keys, profile
// names and error texts show as they are, never as markup.
enum class Kind { Information, Warning, Critical, Question, Confirm };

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
  // The buttons offered (questions); NoButton: Yes and No.
  QMessageBox::StandardButtons buttons = QMessageBox::NoButton;
  // Confirm: the text of the accepting button.
  QString accept_text;
  // ask_choice(): the buttons of its own, shown before the standard ones.
  QList<Choice> choices = {};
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

// A question with the given standard buttons (Discard | Cancel, ...); returns
// the button chosen, Escape and closing the box give Cancel when offered.
QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton default_button);

// A question with buttons of its own (Replace, Skip existing) besides the
// standard ones; returns the chosen Choice's answer or the standard button
// pressed. Escape and closing the box give Cancel when it is offered.
QMessageBox::StandardButton ask_choice(QWidget* parent, const QString& title, const QString& text,
                                       const QList<Choice>& choices,
                                       QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton default_button);

// A confirmation without icon: a button reading `accept_text` and the standard
// Cancel, which is the default (Return alone cancels) and the answer of Escape.
// True only when the accepting button was clicked. A responder sees the kind
// Confirm and accepts by answering Ok.
bool confirm(QWidget* parent, const QString& title, const QString& text,
             const QString& accept_text);
// The box confirm() shows, not yet run.
std::unique_ptr<QMessageBox> confirm_box(QWidget* parent, const QString& title, const QString& text,
                                         const QString& accept_text);

// The program's own modal dialogs (profile manager, profile editor, ...) run
// through exec() here. A test installs a handler that works the dialog as a
// user would (fills fields, presses buttons) instead of a modal loop; exec()
// then returns the result the dialog was left with (Rejected when the handler
// did not finish it).
using DialogHandler = std::function<void(QDialog&)>;
void set_dialog_handler(DialogHandler handler);
int exec(QDialog& dialog);

// A tool tip that shows `text` literally. Qt guesses whether a tool tip is
// markup; this one is markup that displays exactly the given text.
QString plain_tool_tip(const QString& text);

// A label that shows `text` literally, wrapped at words.
QLabel* plain_label(const QString& text, QWidget* parent);

// File and folder pickers. A test installs a file responder that sees each
// request and returns the paths "chosen" (none: cancelled); without one the
// standard dialogs are shown.
enum class FileKind { Open, OpenMany, Save, Directory };
struct FileRequest {
  FileKind kind;
  QWidget* parent;
  QString title;
  QString filter;        // empty for folders
  QString proposed = {}; // Save: the file name proposed
};
using FileResponder = std::function<QStringList(const FileRequest&)>;
void set_file_responder(FileResponder responder);

// One existing file, or empty when cancelled.
QString open_file_name(QWidget* parent, const QString& title, const QString& filter);
// Several existing files, or none when cancelled.
QStringList open_file_names(QWidget* parent, const QString& title, const QString& filter = {});
// A file name to write, taken as typed (no suffix added), or empty when
// cancelled; `proposed` is filled in as the name to start from.
QString save_file_name(QWidget* parent, const QString& title, const QString& filter,
                       const QString& proposed = {});
// An existing folder, or empty when cancelled.
QString existing_directory(QWidget* parent, const QString& title);

// One line of text. A test installs a text responder that sees each request
// and returns the text "entered", or nothing for Cancel.
struct TextRequest {
  QWidget* parent;
  QString title;
  QString label;
  QString value; // the text the field starts with
};
using TextResponder = std::function<std::optional<QString>(const TextRequest&)>;
void set_text_responder(TextResponder responder);

// The text entered, or absent when cancelled.
std::optional<QString> text(QWidget* parent, const QString& title, const QString& label,
                            const QString& value = {});

} // namespace tamsel::dialogs
