#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QDialog;
class QWidget;

namespace tamsel::dialogs {

// Every message box of the program goes through here, so that tests can
// answer modal questions offscreen. Box texts are plain text: keys, profile
// names and error texts show as they are, never as markup.
enum class Kind { Information, Warning, Critical, Question };

struct Request {
  Kind kind;
  QWidget* parent;
  QString title;
  QString text;
  QString detailed_text; // the area a box opens on demand; empty for none
  // The button that Return presses (questions); NoButton leaves it to Qt.
  QMessageBox::StandardButton default_button = QMessageBox::NoButton;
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

} // namespace tamsel::dialogs
