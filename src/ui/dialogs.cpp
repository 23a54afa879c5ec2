#include "ui/dialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>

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

InputResponder& input_responder() {
  static InputResponder r;
  return r;
}

QMessageBox::Icon icon_of(Kind kind) {
  switch (kind) {
  case Kind::Information:
    break;
  case Kind::Warning:
    return QMessageBox::Warning;
  case Kind::Critical:
    return QMessageBox::Critical;
  case Kind::Question:
    return QMessageBox::Question;
  }
  return QMessageBox::Information;
}

QMessageBox::StandardButton
ask(Kind kind, QWidget* parent, const QString& title, const QString& text,
    const QString& detailed_text = {},
    QMessageBox::StandardButton default_button = QMessageBox::NoButton) {
  if (responder())
    return responder()(Request{kind, parent, title, text, detailed_text, default_button});
  // Texts carry outside words (names, keys, error texts): never read them as markup.
  const QMessageBox::StandardButtons buttons =
      kind == Kind::Question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok;
  QMessageBox box(icon_of(kind), title, text, buttons, parent);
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

QMessageBox::StandardButton choose(QWidget* parent, Kind kind, const QString& title,
                                   const QString& text, const QList<Choice>& choices,
                                   QMessageBox::StandardButtons standard_buttons,
                                   QMessageBox::StandardButton default_button) {
  if (responder()) {
    Request request{kind, parent, title, text, {}, default_button};
    request.choices = choices;
    request.standard_buttons = standard_buttons;
    return responder()(request);
  }
  QMessageBox box(icon_of(kind), title, text, QMessageBox::NoButton, parent);
  box.setTextFormat(Qt::PlainText);
  QList<QPair<QAbstractButton*, QMessageBox::StandardButton>> own;
  for (const Choice& choice : choices)
    own.append({box.addButton(choice.text, choice.role), choice.answer});
  box.setStandardButtons(standard_buttons);
  if (default_button != QMessageBox::NoButton)
    box.setDefaultButton(default_button);
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  for (const auto& [button, answer] : own)
    if (button == clicked)
      return answer;
  const QMessageBox::StandardButton standard = box.standardButton(clicked);
  return standard == QMessageBox::NoButton ? QMessageBox::Cancel : standard;
}

void set_input_responder(InputResponder r) {
  input_responder() = std::move(r);
}

QStringList open_file_names(QWidget* parent, const QString& caption, const QString& dir) {
  if (input_responder())
    return input_responder()({InputKind::OpenFiles, parent, caption, {}, dir});
  return QFileDialog::getOpenFileNames(parent, caption, dir);
}

QString save_file_name(QWidget* parent, const QString& caption, const QString& proposed) {
  if (input_responder()) {
    const QStringList names =
        input_responder()({InputKind::SaveFile, parent, caption, {}, proposed});
    return names.value(0);
  }
  return QFileDialog::getSaveFileName(parent, caption, proposed);
}

QString existing_directory(QWidget* parent, const QString& caption, const QString& dir) {
  if (input_responder()) {
    const QStringList names = input_responder()({InputKind::Directory, parent, caption, {}, dir});
    return names.value(0);
  }
  return QFileDialog::getExistingDirectory(parent, caption, dir);
}

std::optional<QString> text(QWidget* parent, const QString& title, const QString& label,
                            const QString& value) {
  if (input_responder()) {
    const QStringList names = input_responder()({InputKind::Text, parent, title, label, value});
    if (names.isEmpty())
      return std::nullopt;
    return names.front();
  }
  bool ok = false;
  QString entered = QInputDialog::getText(parent, title, label, QLineEdit::Normal, value, &ok);
  if (!ok)
    return std::nullopt;
  return entered;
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

} // namespace tamsel::dialogs
