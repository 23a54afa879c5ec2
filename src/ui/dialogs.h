#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QDialog;
class QWidget;

namespace tamsel::dialogs {

// Every message box of the program goes through here, so that tests can
// answer modal questions offscreen. Box texts are plain text: keys, profile
// names and error texts show as they are, never as markup.
enum class Kind { Information, Warning, Critical, Question, Confirm };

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

// File and folder pickers. A test installs a file responder that sees each
// request and returns the paths "chosen" (none: cancelled); without one the
// standard dialogs are shown.
enum class FileKind { Open, OpenMany, Save, Directory };
struct FileRequest {
  FileKind kind;
  QWidget* parent;
  QString title;
  QString filter; // empty for folders
};
using FileResponder = std::function<QStringList(const FileRequest&)>;
void set_file_responder(FileResponder responder);

// One existing file, or empty when cancelled.
QString open_file_name(QWidget* parent, const QString& title, const QString& filter);
// Several existing files, or none when cancelled.
QStringList open_file_names(QWidget* parent, const QString& title, const QString& filter = {});
// A file name to write, taken as typed (no suffix added), or empty when cancelled.
QString save_file_name(QWidget* parent, const QString& title, const QString& filter);
// An existing folder, or empty when cancelled.
QString existing_directory(QWidget* parent, const QString& title);

} // namespace tamsel::dialogs
