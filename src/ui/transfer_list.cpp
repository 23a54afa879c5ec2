/*
 * Shows transfers as rows in a panel. A TransferRow starts with a busy bar and "Starting…";
 * update_progress turns each progress snapshot into bar and status text, at most one every
 * MIN_UPDATE_INTERVAL; finish hides the bar and Cancel, sets a coloured status and emits
 * completed. TransferList keeps its rows oldest first in _rows and in a layout. When a row is
 * added or completes, it drops the oldest finished rows beyond MAX_FINISHED_ROWS and hides itself
 * while it has no rows. format_size writes byte counts in binary units for both.
 */
#include "ui/transfer_list.h"

#include "common/errors.h"
#include "common/text.h"
#include "s3/errors.h"
#include "ui/dialogs.h"
#include "ui/theme/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>

namespace tamsel {

// Divides by 1024 until the value is below 1024 or TiB is reached: 1536 gives "1.5 KiB", and sizes
// beyond that go on counting in TiB. A negative size never enters the loop and prints as bytes.
QString format_size(std::int64_t size) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(size);
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  // Plain bytes come from the integer itself, so no decimal point appears: 1023 gives "1023 B".
  if (unit == 0)
    return QStringLiteral("%1 B").arg(size);
  // to_chars rounds the exact binary value half to even (1280 bytes give
  // 1.2 KiB) and, unlike printf, always writes a point, whatever the locale.
  char text[64];
  // The largest int64 is about 8.4 million TiB, far within 64 characters. to_chars writes no
  // terminator, so the length comes from the returned end pointer.
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1).ptr;
  return QString::fromLatin1(text, end - text) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

namespace {

// The file name of a key: its last segment, trailing "/" ignored.
QString display_name(const std::string& key) {
  // "a/b/" loses its slash and becomes "b". A key made only of slashes, such as "/", empties out,
  // so the whole key is shown instead.
  QString name = QString::fromStdString(key);
  while (name.endsWith(QLatin1Char('/')))
    name.chop(1);
  name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
  return name.isEmpty() ? QString::fromStdString(key) : name;
}

} // namespace

TransferRow::TransferRow(const QString& title, std::shared_ptr<TransferControl> control_,
                         QWidget* parent)
    : QWidget(parent), control(std::move(control_)) {
  title_label = new QLabel(this);
  title_label->setObjectName(QStringLiteral("title_label"));
  title_label->setTextFormat(Qt::PlainText);
  title_label->setText(title);
  title_label->setToolTip(dialogs::plain_tool_tip(title));
  // Titles and keys can be long: the labels give way and cut their text rather than
  // widen the window; the tool tips keep it readable in full.
  title_label->setMinimumWidth(1);

  status_label = new QLabel(this);
  status_label->setObjectName(QStringLiteral("status_label"));
  status_label->setTextFormat(Qt::PlainText);
  status_label->setMinimumWidth(1);
  // Set before the role so the row first appears muted with this text. Its tool tip follows every
  // status through _set_status.
  _set_status(tr("Starting\u2026"));
  set_role(status_label, QStringLiteral("muted"));

  bar = new QProgressBar(this);
  bar->setObjectName(QStringLiteral("bar"));
  bar->setTextVisible(false);
  // A range of 0 to 0 makes the bar a busy indicator until a snapshot brings a byte total.
  bar->setRange(0, 0);
  bar->setAccessibleName(title);

  cancel_btn = new QPushButton(tr("Cancel"), this);
  cancel_btn->setObjectName(QStringLiteral("cancel_btn"));
  cancel_btn->setToolTip(tr("Stop this transfer and clean up"));
  cancel_btn->setAccessibleDescription(title);
  connect(cancel_btn, &QPushButton::clicked, this, &TransferRow::_on_cancel);

  auto* top = new QHBoxLayout;
  top->addWidget(title_label);
  top->addStretch();
  top->addWidget(status_label);
  top->addWidget(cancel_btn);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 2, 0, 2);
  layout->addLayout(top);
  layout->addWidget(bar);
}

// Once the row is done or a cancel was asked for, snapshots are dropped, so neither "Cancelling…"
// nor the status from finish is overwritten.
void TransferRow::update_progress(const TransferProgress& p) {
  if (done || (control && control->cancelled()))
    return;
  const auto now = _now();
  // _last_update moves only when a snapshot is shown. With the 100 ms interval, snapshots at 0,
  // 40, 90 and 130 ms show only the first and the last, while a finished snapshot is always shown.
  if (!p.finished && _last_update && now - *_last_update < MIN_UPDATE_INTERVAL)
    return;
  _last_update = now;

  // The counter appears only for transfers of several files, as "3/10 · " before the name.
  const QString counter = p.file_count > 1
                              ? QStringLiteral("%1/%2 \u00b7 ").arg(p.file_index).arg(p.file_count)
                              : QString();
  if (p.phase == "delete") {
    // At least 1, because a range of 0 to 0 would turn the bar back into a busy indicator.
    bar->setRange(0, std::max(p.file_count, 1));
    bar->setValue(static_cast<int>(p.files_deleted));
    _set_status(tr("Deleting sources\u2026 %1 of %2").arg(p.files_deleted).arg(p.file_count));
    return;
  }
  const QString name = display_name(p.key);
  // Without a known total the bar stays busy and only the counter and name are shown.
  if (!p.total_bytes) {
    bar->setRange(0, 0);
    _set_status(counter + name);
    return;
  }
  const std::int64_t total = *p.total_bytes;
  bar->setRange(0, PROGRESS_STEPS);
  // A zero total lands here before the division below, and the bar is shown full.
  if (total == 0 || p.bytes_transferred >= total) {
    bar->setValue(PROGRESS_STEPS);
    _set_status(tr("%1%2 \u00b7 Finishing\u2026").arg(counter, name));
    return;
  }
  // Negative counts are taken as 0. For example, 3 MiB of 12 MiB gives 3·1000/12 = 250 steps.
  const std::int64_t moved = std::max<std::int64_t>(0, p.bytes_transferred);
  // moved < total here, so the product stays far below the int64 limit for
  // any size a service can hold.
  bar->setValue(static_cast<int>(moved * PROGRESS_STEPS / total));
  _set_status(
      tr("%1%2 \u00b7 %3 of %4").arg(counter, name, format_size(moved), format_size(total)));
}

// The row is marked done first, so any later snapshot is ignored. On success the status is "Done"
// with the success role.
void TransferRow::finish(const std::exception_ptr& error) {
  done = true;
  cancel_btn->hide();
  bar->hide();
  QString text = tr("Done");
  QString role = QStringLiteral("success");
  if (error) {
    text = tr("Failed");
    role = QStringLiteral("danger");
    // Rethrowing is how the exception's type is tested. Any other exception leaves "Failed" with
    // the danger role.
    try {
      std::rethrow_exception(error);
    } catch (const TransferCancelled& e) {
      role = QStringLiteral("warning");
      // The plural follows the total number of sources: 2 deleted and 3 remaining gives "Cancelled
      // – 2 of 5 sources deleted".
      text = e.deleted || e.remaining ? tr("Cancelled \u2013 %1 of %n sources deleted", nullptr,
                                           numerus(e.deleted + e.remaining))
                                            .arg(e.deleted)
                                      : tr("Cancelled");
    } catch (...) {
    }
  }
  _set_status(text);
  set_role(status_label, role);
  // TransferList listens to this signal to trim finished rows and update its Clear button.
  Q_EMIT completed();
}

void TransferRow::_set_status(const QString& text) {
  status_label->setText(text);
  status_label->setToolTip(dialogs::plain_tool_tip(text));
}

// Only asks the control to stop. The row stays running until finish is called, and disabling the
// button keeps it from being asked twice.
void TransferRow::_on_cancel() {
  if (control)
    control->cancel();
  cancel_btn->setEnabled(false);
  _set_status(tr("Cancelling\u2026"));
}

// The panel starts hidden; _refresh shows it once there are rows.
TransferList::TransferList(QWidget* parent) : QWidget(parent) {
  auto* heading = new QLabel(tr("Transfers"), this);
  set_role(heading, QStringLiteral("muted"));
  clear_btn = new QPushButton(tr("Clear"), this);
  clear_btn->setObjectName(QStringLiteral("clear_btn"));
  clear_btn->setToolTip(tr("Remove finished transfers from the list"));
  connect(clear_btn, &QPushButton::clicked, this, &TransferList::clear_finished);

  auto* head = new QHBoxLayout;
  head->addWidget(heading);
  head->addStretch();
  head->addWidget(clear_btn);
  _rows_layout = new QVBoxLayout;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->addLayout(head);
  layout->addLayout(_rows_layout);
  hide();
}

// The row is parented to the list, which deletes it in _remove. Trimming also runs here, since the
// count of finished rows may already be over the limit.
TransferRow* TransferList::add(const QString& title, std::shared_ptr<TransferControl> control) {
  auto* row = new TransferRow(title, std::move(control), this);
  connect(row, &TransferRow::completed, this, [this] {
    _trim();
    _refresh();
  });
  _rows.append(row);
  _rows_layout->addWidget(row);
  _trim();
  _refresh();
  return row;
}

void TransferList::clear_finished() {
  // Iterates a copy because _remove takes rows out of _rows.
  for (TransferRow* row : QList<TransferRow*>(_rows)) {
    if (row->done)
      _remove(row);
  }
  _refresh();
}

// The row may be the one whose completed signal is being handled, so it is deleted only when
// control returns to the event loop, not at once.
void TransferList::_remove(TransferRow* row) {
  _rows.removeOne(row);
  _rows_layout->removeWidget(row);
  row->hide();
  row->deleteLater();
}

// Walks oldest first and removes finished rows until at most MAX_FINISHED_ROWS remain, so with 7
// finished rows the two oldest go. Running rows are never removed here.
void TransferList::_trim() {
  auto finished = std::count_if(_rows.begin(), _rows.end(), [](auto* r) { return r->done; });
  for (TransferRow* row : QList<TransferRow*>(_rows)) {
    if (finished <= MAX_FINISHED_ROWS)
      break;
    if (row->done) {
      _remove(row);
      --finished;
    }
  }
}

void TransferList::_refresh() {
  setVisible(!_rows.isEmpty());
  // Clear is enabled only when at least one row has finished.
  clear_btn->setEnabled(std::any_of(_rows.begin(), _rows.end(), [](auto* r) { return r->done; }));
}

} // namespace tamsel
