#include "ui/dialogs.h"

#include <QDialog>

namespace tamsel::dialogs {

namespace {

Responder& responder() {
  static Responder r;
  return r;
}

DialogHandler& dialog_handler() {
  static DialogHandler h;
  return h;
}

QMessageBox::StandardButton
ask(Kind kind, QWidget* parent, const QString& title, const QString& text,
    const QString& detailed_text = {},
    QMessageBox::StandardButton default_button = QMessageBox::NoButton) {
  if (responder())
    return responder()(Request{kind, parent, title, text, detailed_text, default_button});
  // Texts carry outside words (names, keys, error texts): never read them as markup.
  QMessageBox::Icon icon = QMessageBox::Information;
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  switch (kind) {
  case Kind::Information:
    break;
  case Kind::Warning:
    icon = QMessageBox::Warning;
    break;
  case Kind::Critical:
    icon = QMessageBox::Critical;
    break;
  case Kind::Question:
    icon = QMessageBox::Question;
    buttons = QMessageBox::Yes | QMessageBox::No;
    break;
  }
  QMessageBox box(icon, title, text, buttons, parent);
  box.setTextFormat(Qt::PlainText);
  if (!detailed_text.isEmpty())
    box.setDetailedText(detailed_text);
  if (default_button != QMessageBox::NoButton)
    box.setDefaultButton(default_button);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace

void set_responder(Responder r) {
  responder() = std::move(r);
}

QMessageBox::StandardButton information(QWidget* parent, const QString& title,
                                        const QString& text) {
  return ask(Kind::Information, parent, title, text);
}
QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text) {
  return ask(Kind::Warning, parent, title, text);
}
QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     const QString& detailed_text) {
  return ask(Kind::Critical, parent, title, text, detailed_text);
}
QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButton default_button) {
  return ask(Kind::Question, parent, title, text, {}, default_button);
}

void set_dialog_handler(DialogHandler handler) {
  dialog_handler() = std::move(handler);
}

int exec(QDialog& dialog) {
  // A copy: the handler may run nested dialogs, or install another handler.
  const DialogHandler handler = dialog_handler();
  if (!handler)
    return dialog.exec();
  dialog.setResult(QDialog::Rejected);
  handler(dialog);
  return dialog.result();
}

QString plain_tool_tip(const QString& text) {
  if (text.isEmpty())
    return text;
  // Markup for certain, escaped, keeping blanks and line breaks but wrapping.
  return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() +
         QStringLiteral("</p>");
}

} // namespace tamsel::dialogs
