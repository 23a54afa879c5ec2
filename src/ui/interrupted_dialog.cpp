/*
 * Offers transfers the journal holds as interrupted and lets the user resume or discard the
 * selected rows or all of them. _entries is the one list: _fill() rebuilds every row from it in
 * order, so row i stands for _entries[i], which _selected() relies on. The buttons only emit
 * resume_requested or discard_requested. The receiver does the work and calls settle() with the
 * finished ids, which removes those rows and closes the dialog once none remain. The free helpers
 * word an entry's kind, its description and the discard question, and fit_columns widens the
 * dialog.
 */
#include "ui/interrupted_dialog.h"

#include "common/text.h"
#include "ui/dialogs.h"
#include "ui/transfer_list.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace tamsel {

namespace {

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

QString uri(const std::string& bucket, const std::string& key) {
  return QStringLiteral("s3://") + qs(bucket) + QLatin1Char('/') + qs(key);
}

QString path_text(const std::filesystem::path& path) {
  return qs(path.string());
}

// The entry's start in the local time zone; the journal keeps UTC.
QString started_text(const JournalEntry& e) {
  // If the stored text does not parse as an ISO date, it is shown as it stands.
  const QDateTime utc = QDateTime::fromString(qs(e.started), Qt::ISODate);
  if (!utc.isValid())
    return qs(e.started);
  return QLocale().toString(utc.toLocalTime(), QLocale::ShortFormat);
}

} // namespace

void fit_columns(QDialog& dialog, QTreeWidget& list) {
  // Worked example: frame 1, scroll bar 15 and columns 100+300+200+80+120 give 817, plus margins
  // 9+9 = 835.
  int wanted = 2 * list.frameWidth() + list.verticalScrollBar()->sizeHint().width();
  for (int c = 0; c < list.columnCount(); ++c)
    wanted += list.columnWidth(c);
  const QMargins margins = dialog.layout()->contentsMargins();
  wanted += margins.left() + margins.right();
  // Integer math: a 1920-pixel screen gives 1728 of room, so 835 stays 835, and a dialog 640 wide
  // grows to 835.
  const int room = dialog.screen()->availableGeometry().width() * 9 / 10;
  dialog.resize(std::max(dialog.width(), std::min(wanted, room)), dialog.height());
}

QString entry_kind_text(const JournalEntry& e) {
  if (e.kind == JOURNAL_DOWNLOAD)
    return InterruptedTransfersDialog::tr("Download");
  if (e.kind == JOURNAL_COPY)
    return InterruptedTransfersDialog::tr("Copy");
  // Any kind other than download or copy reads as Upload.
  return InterruptedTransfersDialog::tr("Upload");
}

QString describe_entry(const JournalEntry& e) {
  if (e.kind == JOURNAL_DOWNLOAD)
    return InterruptedTransfersDialog::tr("download of %1 to \"%2\"")
        .arg(uri(e.bucket, e.key), path_text(e.local_path));
  if (e.kind == JOURNAL_COPY)
    return InterruptedTransfersDialog::tr("copy of %1 to %2")
        .arg(uri(e.source_bucket, e.source_key), uri(e.bucket, e.key));
  return InterruptedTransfersDialog::tr("upload of \"%1\" to %2")
      .arg(path_text(e.local_path), uri(e.bucket, e.key));
}

QString discard_question(const std::vector<JournalEntry>& entries) {
  QStringList lines;
  for (const JournalEntry& e : entries) {
    const QString done = format_size(e.bytes_done());
    // Downloads leave a partial local file; every other kind, copies included, is worded as an
    // unfinished upload on the server.
    if (e.kind == JOURNAL_DOWNLOAD)
      lines << InterruptedTransfersDialog::tr("The %1: its partial file (%2 written) is deleted.")
                   .arg(describe_entry(e), done);
    else
      lines << InterruptedTransfersDialog::tr(
                   "The %1: its unfinished upload (%2 stored) is aborted on the server.")
                   .arg(describe_entry(e), done);
  }
  // The %n count heads the text, then a blank line, then one line per entry.
  return InterruptedTransfersDialog::tr(
             "Discard %n interrupted transfer(s)? This cannot be undone.", nullptr,
             numerus(entries.size())) +
         QStringLiteral("\n\n") + lines.join(QLatin1Char('\n'));
}

InterruptedTransfersDialog::InterruptedTransfersDialog(std::vector<JournalEntry> entries,
                                                       QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("interrupted_dialog"));
  setWindowTitle(tr("Interrupted transfers"));
  auto* layout = new QVBoxLayout(this);
  auto* intro = new QLabel(tr("These transfers were cut off before they finished. Resume them "
                              "where they stopped, or discard what they left behind."),
                           this);
  intro->setWordWrap(true);
  layout->addWidget(intro);

  list = new QTreeWidget(this);
  list->setObjectName(QStringLiteral("interrupted_list"));
  list->setAccessibleName(tr("Interrupted transfers"));
  list->setRootIsDecorated(false);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setHeaderLabels({tr("Kind"), tr("Object"), tr("Local file"), tr("Done"), tr("Started")});
  list->header()->setStretchLastSection(false);
  layout->addWidget(list, 1);

  auto* box = new QDialogButtonBox(this);
  // The action buttons are not auto-default, so Return reaches only the default "Decide later".
  auto button = [this, box](const QString& text, const char* name, const QString& accessible) {
    auto* b = box->addButton(text, QDialogButtonBox::ActionRole);
    b->setObjectName(QString::fromLatin1(name));
    b->setAccessibleName(accessible);
    b->setAutoDefault(false);
    return b;
  };
  resume_btn = button(tr("&Resume"), "resume_btn", tr("Resume the selected transfers"));
  resume_all_btn = button(tr("Resume &all"), "resume_all_btn", tr("Resume all transfers"));
  discard_btn = button(tr("&Discard\u2026"), "discard_btn", tr("Discard the selected transfers"));
  discard_all_btn =
      button(tr("Discard a&ll\u2026"), "discard_all_btn", tr("Discard all transfers"));
  later_btn = box->addButton(tr("Decide &later"), QDialogButtonBox::RejectRole);
  later_btn->setObjectName(QStringLiteral("later_btn"));
  later_btn->setAccessibleName(tr("Decide later"));
  // Return must never discard: it only closes, and the entries stay.
  later_btn->setDefault(true);
  layout->addWidget(box);

  connect(later_btn, &QPushButton::clicked, this, &QDialog::reject);
  connect(resume_btn, &QPushButton::clicked, this,
          [this] { Q_EMIT resume_requested(_selected()); });
  // The "all" buttons send every entry still offered, rows selected or not.
  connect(resume_all_btn, &QPushButton::clicked, this,
          [this] { Q_EMIT resume_requested(_entries); });
  connect(discard_btn, &QPushButton::clicked, this,
          [this] { Q_EMIT discard_requested(_selected()); });
  connect(discard_all_btn, &QPushButton::clicked, this,
          [this] { Q_EMIT discard_requested(_entries); });
  connect(list, &QTreeWidget::itemSelectionChanged, this,
          &InterruptedTransfersDialog::_update_buttons);

  // The entries are stored before _fill(), which draws the rows and sets the buttons from them.
  _entries = std::move(entries);
  resize(640, 360);
  _fill();
}

void InterruptedTransfersDialog::add(const std::vector<JournalEntry>& entries) {
  // The check runs against _entries as it grows, so a repeated id within the same batch is also
  // skipped; new entries go to the end.
  for (const JournalEntry& e : entries)
    if (std::none_of(_entries.begin(), _entries.end(),
                     [&](const JournalEntry& o) { return o.id == e.id; }))
      _entries.push_back(e);
  _fill();
}

void InterruptedTransfersDialog::settle(const std::vector<std::string>& ids) {
  // Ids that match no entry are ignored.
  std::erase_if(_entries, [&](const JournalEntry& e) {
    return std::find(ids.begin(), ids.end(), e.id) != ids.end();
  });
  _fill();
  if (_entries.empty())
    close();
}

std::vector<JournalEntry> InterruptedTransfersDialog::_selected() const {
  std::vector<JournalEntry> out;
  // The rows are never sorted here, so row index i picks _entries[i].
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->isSelected())
      out.push_back(_entries[static_cast<std::size_t>(i)]);
  return out;
}

void InterruptedTransfersDialog::_fill() {
  // Clearing also drops the selection; the first row is made current again below.
  list->clear();
  for (const JournalEntry& e : _entries) {
    auto* item = new QTreeWidgetItem(list);
    item->setText(0, entry_kind_text(e));
    item->setText(1, e.kind == JOURNAL_COPY ? uri(e.source_bucket, e.source_key) +
                                                  QStringLiteral(" \u2192 ") + uri(e.bucket, e.key)
                                            : uri(e.bucket, e.key));
    item->setText(2, e.kind == JOURNAL_COPY ? QString() : path_text(e.local_path));
    item->setText(3, tr("%1 of %2").arg(format_size(e.bytes_done()), format_size(e.size())));
    item->setText(4, started_text(e));
    // Tool tips go on Kind, Object and Local file only, whose text can be too long for the column.
    for (int c = 0; c < 3; ++c)
      item->setToolTip(c, dialogs::plain_tool_tip(item->text(c)));
  }
  for (int c = 0; c < list->columnCount(); ++c)
    list->resizeColumnToContents(c);
  if (list->topLevelItemCount() > 0)
    list->setCurrentItem(list->topLevelItem(0));
  fit_columns(*this, *list);
  _update_buttons();
}

void InterruptedTransfersDialog::_update_buttons() {
  // The "all" buttons depend on there being entries, the others on a selection.
  const bool any = !_entries.empty();
  const bool selected = !list->selectedItems().isEmpty();
  resume_btn->setEnabled(selected);
  discard_btn->setEnabled(selected);
  resume_all_btn->setEnabled(any);
  discard_all_btn->setEnabled(any);
}

} // namespace tamsel
