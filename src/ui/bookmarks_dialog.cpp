/*
 * Implements the helpers that turn bookmark names into list and menu text, and a dialog that edits
 * its own copy of a bookmark list. The dialog changes that vector in place. After each reorder or
 * removal, `_fill` rebuilds the list widget from the vector. `_on_current_changed` keeps the name
 * field and the buttons in step with the selected row. Name edits are written into both the vector
 * and the visible item as they are typed.
 */
#include "ui/bookmarks_dialog.h"

#include "ui/dialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace tamsel {

namespace {

// True for control, format and line or paragraph separator characters, which would show nothing or
// break the line in a list row or menu entry.
bool hidden_character(char32_t c) {
  const QChar::Category category = QChar::category(c);
  return category == QChar::Other_Control || category == QChar::Other_Format ||
         category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
}

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

} // namespace

// Hidden characters become U+FFFD, then long names keep their head and tail around an ellipsis.
// For example, with max_chars 10 and 12 code points, head is 4 and tail is 5, so the result is 4 +
// 1 + 5 = 10.
QString bookmark_display_name(const QString& name, int max_chars) {
  // By code point, so an emoji is never cut in half.
  std::u32string chars;
  for (char32_t c : name.toStdU32String())
    chars.push_back(hidden_character(c) ? U'\uFFFD' : c);
  // The limit is at least 3, so head and tail each keep at least one code point.
  const auto limit = static_cast<std::size_t>(std::max(max_chars, 3));
  if (chars.size() > limit) {
    const std::size_t head = (limit - 1) / 2;
    const std::size_t tail = limit - 1 - head;
    chars = chars.substr(0, head) + U"\u2026" + chars.substr(chars.size() - tail);
  }
  return QString::fromStdU32String(chars);
}

// A single `&` in menu text marks a mnemonic, so each one is doubled to show literally.
QString bookmark_menu_text(const QString& name) {
  QString text = bookmark_display_name(name);
  text.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return text;
}

// Bucket "b" and prefix "dir/" give "b/dir/".
QString default_bookmark_name(const QString& bucket, const QString& prefix) {
  return bucket + QLatin1Char('/') + prefix;
}

BookmarksDialog::BookmarksDialog(std::vector<Bookmark> bookmarks, QWidget* parent)
    : QDialog(parent), _bookmarks(std::move(bookmarks)) {
  setWindowTitle(tr("Edit bookmarks"));
  setObjectName(QStringLiteral("bookmarks_dialog"));
  resize(520, 360);

  bookmark_list = new QListWidget(this);
  bookmark_list->setObjectName(QStringLiteral("bookmark_list"));
  bookmark_list->setAccessibleName(tr("Bookmarks"));

  name_edit = new QLineEdit(this);
  name_edit->setObjectName(QStringLiteral("name_edit"));
  name_edit->setAccessibleName(tr("Name"));
  auto* form = new QFormLayout;
  auto* name_label = new QLabel(tr("&Name:"), this);
  name_label->setBuddy(name_edit);
  form->addRow(name_label, name_edit);

  up_btn = new QPushButton(tr("Move &up"), this);
  up_btn->setObjectName(QStringLiteral("up_btn"));
  down_btn = new QPushButton(tr("Move do&wn"), this);
  down_btn->setObjectName(QStringLiteral("down_btn"));
  remove_btn = new QPushButton(tr("&Remove"), this);
  remove_btn->setObjectName(QStringLiteral("remove_btn"));
  // With auto-default off, Enter in the name field does not press these buttons; it goes to the
  // dialog's default button instead.
  for (QPushButton* b : {up_btn, down_btn, remove_btn}) {
    // The accessible name is the visible label without its mnemonic ampersand.
    b->setAccessibleName(b->text().remove(QLatin1Char('&')));
    b->setAutoDefault(false);
  }
  auto* side = new QVBoxLayout;
  side->addWidget(up_btn);
  side->addWidget(down_btn);
  side->addWidget(remove_btn);
  side->addStretch(1);

  buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->setObjectName(QStringLiteral("buttons"));
  for (QAbstractButton* b : buttons->buttons())
    b->setAccessibleName(b->text().remove(QLatin1Char('&')));

  auto* row = new QHBoxLayout;
  row->addWidget(bookmark_list, 1);
  row->addLayout(side);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row, 1);
  layout->addLayout(form);
  layout->addWidget(buttons);

  setTabOrder(bookmark_list, name_edit);
  setTabOrder(name_edit, up_btn);
  setTabOrder(up_btn, down_btn);
  setTabOrder(down_btn, remove_btn);
  setTabOrder(remove_btn, buttons);

  connect(bookmark_list, &QListWidget::currentRowChanged, this,
          &BookmarksDialog::_on_current_changed);
  connect(name_edit, &QLineEdit::textEdited, this, &BookmarksDialog::_on_name_edited);
  connect(up_btn, &QPushButton::clicked, this, [this] { _move(-1); });
  connect(down_btn, &QPushButton::clicked, this, [this] { _move(1); });
  connect(remove_btn, &QPushButton::clicked, this, &BookmarksDialog::_remove);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  // Selects the first bookmark, or no row (-1) when the list is empty, which leaves the editing
  // controls disabled.
  _fill(_bookmarks.empty() ? -1 : 0);
  bookmark_list->setFocus();
}

void BookmarksDialog::_fill(int current) {
  // Signals are blocked so that clearing and reselecting do not report intermediate rows; the
  // final row is applied once, by the explicit call at the end.
  const QSignalBlocker block(bookmark_list);
  bookmark_list->clear();
  for (const Bookmark& b : _bookmarks) {
    auto* item = new QListWidgetItem(bookmark_display_name(qs(b.name)), bookmark_list);
    item->setToolTip(dialogs::plain_tool_tip(QStringLiteral("s3://") + qs(b.bucket) +
                                             QLatin1Char('/') + qs(b.prefix)));
  }
  bookmark_list->setCurrentRow(current);
  _on_current_changed(current);
}

void BookmarksDialog::_on_current_changed(int row) {
  const int n = static_cast<int>(_bookmarks.size());
  // An out-of-range row, including -1, disables every control and empties the name field.
  const bool valid = row >= 0 && row < n;
  name_edit->setEnabled(valid);
  name_edit->setText(valid ? qs(_bookmarks[static_cast<std::size_t>(row)].name) : QString());
  up_btn->setEnabled(valid && row > 0);
  down_btn->setEnabled(valid && row < n - 1);
  remove_btn->setEnabled(valid);
}

void BookmarksDialog::_on_name_edited(const QString& text) {
  const int row = bookmark_list->currentRow();
  if (row < 0 || row >= static_cast<int>(_bookmarks.size()))
    return;
  Bookmark& b = _bookmarks[static_cast<std::size_t>(row)];
  // A name left empty reads as the place itself.
  b.name = text.trimmed().isEmpty()
               ? default_bookmark_name(qs(b.bucket), qs(b.prefix)).toStdString()
               : text.toStdString();
  bookmark_list->item(row)->setText(bookmark_display_name(qs(b.name)));
}

void BookmarksDialog::_move(int by) {
  const int row = bookmark_list->currentRow();
  const int to = row + by;
  if (row < 0 || to < 0 || to >= static_cast<int>(_bookmarks.size()))
    return;
  // After the swap, the rebuild selects the destination row, so the selection follows the moved
  // bookmark.
  std::swap(_bookmarks[static_cast<std::size_t>(row)], _bookmarks[static_cast<std::size_t>(to)]);
  _fill(to);
}

void BookmarksDialog::_remove() {
  const int row = bookmark_list->currentRow();
  if (row < 0 || row >= static_cast<int>(_bookmarks.size()))
    return;
  const Bookmark& b = _bookmarks[static_cast<std::size_t>(row)];
  // The question defaults to No, so only an explicit Yes removes the bookmark.
  if (dialogs::question(this, tr("Remove bookmark"),
                        tr("Remove the bookmark \"%1\" (s3://%2/%3)?")
                            .arg(bookmark_display_name(qs(b.name)), qs(b.bucket), qs(b.prefix)),
                        QMessageBox::No) != QMessageBox::Yes)
    return;
  _bookmarks.erase(_bookmarks.begin() + row);
  // Selects the bookmark that moved into the removed slot, or the new last one. Once the list is
  // empty this is -1, which selects nothing.
  _fill(std::min(row, static_cast<int>(_bookmarks.size()) - 1));
}

} // namespace tamsel
