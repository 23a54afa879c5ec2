/*
 * Runs message boxes, modal dialogs, file choosers and text prompts behind process-wide hooks.
 * Each request first tests its responder, or the dialog handler for exec. When that hook is set,
 * it answers instead of any widget; otherwise the ordinary Qt dialog runs. Message boxes and
 * labels are plain text, and plain_tool_tip escapes any text that Qt would take for markup.
 */
#include "ui/dialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>

namespace tamsel::dialogs {

namespace {

Responder& responder() {
  // Each hook is a function-local static, created on first use and shared by every caller in the
  // process.
  static Responder r;
  return r;
}

DialogHandler& dialog_handler() {
  static DialogHandler h;
  return h;
}

FileResponder& file_responder() {
  static FileResponder r;
  return r;
}

TextResponder& text_responder() {
  static TextResponder r;
  return r;
}

QMessageBox::StandardButton ask(Kind kind, QWidget* parent, const QString& title,
                                const QString& text, const QString& detailed_text = {},
                                QMessageBox::StandardButton default_button = QMessageBox::NoButton,
                                QMessageBox::StandardButtons offered = QMessageBox::NoButton) {
  if (responder())
    return responder()(
        Request{kind, parent, title, text, detailed_text, default_button, offered, {}});
  // Texts carry outside words (names, keys, error texts): never read them as markup.
  QMessageBox::Icon icon = QMessageBox::Information;
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  // Information, Warning and Critical offer only Ok. Question and Confirm offer Yes and No unless
  // buttons are passed in.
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
  case Kind::Confirm:
    icon = QMessageBox::Question;
    buttons = offered == QMessageBox::NoButton ? QMessageBox::Yes | QMessageBox::No : offered;
    break;
  }
  QMessageBox box(icon, title, text, buttons, parent);
  box.setTextFormat(Qt::PlainText);
  if (!detailed_text.isEmpty()) {
    box.setDetailedText(detailed_text);
    // The field Qt adds for the details has no name of its own.
    for (auto* details : box.findChildren<QTextEdit*>())
      details->setAccessibleName(QMessageBox::tr("Details"));
  }
  if (default_button != QMessageBox::NoButton)
    box.setDefaultButton(default_button);
  // exec returns the clicked standard button's value.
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

QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton default_button) {
  return ask(Kind::Question, parent, title, text, {}, default_button, buttons);
}

QMessageBox::StandardButton ask_choice(QWidget* parent, const QString& title, const QString& text,
                                       const QList<Choice>& choices,
                                       QMessageBox::StandardButtons buttons,
                                       QMessageBox::StandardButton default_button) {
  if (responder()) {
    Request request{Kind::Question, parent, title, text, {}, default_button, buttons, {}};
    request.choices = choices;
    return responder()(request);
  }
  QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
  box.setTextFormat(Qt::PlainText);
  QList<QPair<QAbstractButton*, QMessageBox::StandardButton>> own;
  for (const Choice& choice : choices)
    own.append({box.addButton(choice.text, choice.role), choice.answer});
  box.setStandardButtons(buttons);
  if (default_button != QMessageBox::NoButton)
    box.setDefaultButton(default_button);
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  for (const auto& [button, answer] : own)
    if (button == clicked)
      return answer;
  const QMessageBox::StandardButton standard = box.standardButton(clicked);
  // When neither kind of button was clicked, for example because the window was closed, the answer
  // is Cancel.
  return standard == QMessageBox::NoButton ? QMessageBox::Cancel : standard;
}

std::unique_ptr<QMessageBox> confirm_box(QWidget* parent, const QString& title, const QString& text,
                                         const QString& accept_text) {
  auto box =
      std::make_unique<QMessageBox>(QMessageBox::NoIcon, title, text, QMessageBox::Cancel, parent);
  box->setTextFormat(Qt::PlainText);
  box->addButton(accept_text, QMessageBox::AcceptRole);
  auto* cancel = qobject_cast<QPushButton*>(box->button(QMessageBox::Cancel));
  // Cancel is both the default and the escape button, so neither Enter nor Escape accepts; only
  // the added AcceptRole button does.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  return box;
}

bool confirm(QWidget* parent, const QString& title, const QString& text,
             const QString& accept_text) {
  if (responder()) {
    // A responder sees Kind::Confirm with Ok and Cancel, default Cancel, plus the accept text;
    // answering Ok means accepted.
    Request request{Kind::Confirm,
                    parent,
                    title,
                    text,
                    {},
                    QMessageBox::Cancel,
                    QMessageBox::Ok | QMessageBox::Cancel,
                    accept_text};
    return responder()(request) == QMessageBox::Ok;
  }
  const std::unique_ptr<QMessageBox> box = confirm_box(parent, title, text, accept_text);
  box->exec();
  QAbstractButton* clicked = box->clickedButton();
  // A box closed without a click gives no button and counts as not confirmed.
  return clicked && box->buttonRole(clicked) == QMessageBox::AcceptRole;
}

void set_dialog_handler(DialogHandler handler) {
  dialog_handler() = std::move(handler);
}

int exec(QDialog& dialog) {
  // A copy: the handler may run nested dialogs, or install another handler.
  const DialogHandler handler = dialog_handler();
  if (!handler)
    return dialog.exec();
  // The result is preset to Rejected, so a handler that neither accepts nor rejects yields
  // Rejected.
  dialog.setResult(QDialog::Rejected);
  handler(dialog);
  return dialog.result();
}

void set_file_responder(FileResponder r) {
  file_responder() = std::move(r);
}

namespace {

QStringList choose(FileKind kind, QWidget* parent, const QString& title, const QString& filter,
                   const QString& proposed = {}) {
  if (file_responder())
    return file_responder()(FileRequest{kind, parent, title, filter, proposed});
  QString one;
  switch (kind) {
  case FileKind::Open:
    one = QFileDialog::getOpenFileName(parent, title, QString(), filter);
    break;
  case FileKind::OpenMany:
    // OpenMany returns its list directly; the other kinds wrap their single name.
    return QFileDialog::getOpenFileNames(parent, title, QString(), filter);
  case FileKind::Save:
    one = QFileDialog::getSaveFileName(parent, title, proposed, filter);
    break;
  case FileKind::Directory:
    // A directory chooser takes no filter.
    one = QFileDialog::getExistingDirectory(parent, title);
    break;
  }
  // A cancelled chooser gives an empty list, so value(0) in the callers returns an empty string.
  return one.isEmpty() ? QStringList() : QStringList{one};
}

} // namespace

QString open_file_name(QWidget* parent, const QString& title, const QString& filter) {
  return choose(FileKind::Open, parent, title, filter).value(0);
}
QStringList open_file_names(QWidget* parent, const QString& title, const QString& filter) {
  return choose(FileKind::OpenMany, parent, title, filter);
}
QString save_file_name(QWidget* parent, const QString& title, const QString& filter,
                       const QString& proposed) {
  return choose(FileKind::Save, parent, title, filter, proposed).value(0);
}
QString existing_directory(QWidget* parent, const QString& title) {
  return choose(FileKind::Directory, parent, title, {}).value(0);
}

void set_text_responder(TextResponder r) {
  text_responder() = std::move(r);
}

std::optional<QString> text(QWidget* parent, const QString& title, const QString& label,
                            const QString& value) {
  if (text_responder())
    return text_responder()(TextRequest{parent, title, label, value});
  bool ok = false;
  QString entered = QInputDialog::getText(parent, title, label, QLineEdit::Normal, value, &ok);
  // Cancel gives nullopt, which is distinct from an empty text the user entered.
  if (!ok)
    return std::nullopt;
  return entered;
}

QLabel* plain_label(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

QString plain_tool_tip(const QString& text) {
  // A tool tip is read as markup only when it looks like markup; then it is
  // made markup for certain, escaped, keeping blanks and line breaks.
  if (!Qt::mightBeRichText(text))
    return text;
  return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() +
         QStringLiteral("</p>");
}

} // namespace tamsel::dialogs
