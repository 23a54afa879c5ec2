#include "ui/dialogs.h"

namespace tamsel::dialogs {

namespace {

Responder& responder() {
  static Responder r;
  return r;
}

QMessageBox::Icon icon_of(Kind kind) {
  switch (kind) {
  case Kind::Information:
    return QMessageBox::Information;
  case Kind::Warning:
    return QMessageBox::Warning;
  case Kind::Critical:
    return QMessageBox::Critical;
  case Kind::Question:
    return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

QMessageBox::StandardButton ask(Kind kind, QWidget* parent, const QString& title,
                                const QString& text) {
  if (responder())
    return responder()(Request{kind, parent, title, text});
  // The buttons of Qt's static boxes; the text is never read as markup, since
  // it may hold keys, names or error texts from outside.
  QMessageBox box(icon_of(kind), title, text,
                  kind == Kind::Question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                  parent);
  box.setTextFormat(Qt::PlainText);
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
QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text) {
  return ask(Kind::Critical, parent, title, text);
}
QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text) {
  return ask(Kind::Question, parent, title, text);
}

QString plain_tool_tip(const QString& text) {
  if (text.isEmpty())
    return text;
  // Markup for certain, escaped, keeping blanks and line breaks but wrapping.
  return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() +
         QStringLiteral("</p>");
}

} // namespace tamsel::dialogs
