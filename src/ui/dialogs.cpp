#include "ui/dialogs.h"

namespace tamsel::dialogs {

namespace {

Responder& responder() {
  static Responder r;
  return r;
}

QMessageBox::StandardButton ask(Kind kind, QWidget* parent, const QString& title,
                                const QString& text, const QString& detailed_text = {}) {
  if (responder())
    return responder()(Request{kind, parent, title, text, detailed_text});
  if (kind == Kind::Critical && !detailed_text.isEmpty()) {
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDetailedText(detailed_text);
    return static_cast<QMessageBox::StandardButton>(box.exec());
  }
  switch (kind) {
  case Kind::Information:
    return QMessageBox::information(parent, title, text);
  case Kind::Warning:
    return QMessageBox::warning(parent, title, text);
  case Kind::Critical:
    return QMessageBox::critical(parent, title, text);
  case Kind::Question:
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No);
  }
  return QMessageBox::NoButton;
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
QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text) {
  return ask(Kind::Question, parent, title, text);
}

} // namespace tamsel::dialogs
