/*
 * Builds the two dialogs for a folder seen at a moment, plus text helpers that show local times
 * with their UTC offset. AsOfDialog edits a moment in local time and refreshes its offset label on
 * every edit. It returns the moment as a system_clock time point in whole seconds.
 * RestorePlanDialog takes ownership of a RestorePlan and lists the changes the plan yields for the
 * current state of the delete-later checkbox, rebuilding the list each time that box toggles.
 * Neither dialog changes anything itself; on a suspended bucket, accepting first asks for
 * confirmation when versions "null" would be replaced.
 */
#include "ui/version_dialogs.h"

#include "common/text.h"
#include "ui/dialogs.h"
#include "ui/explorer_commands.h"
#include "ui/transfer_list.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdlib>

namespace tamsel {

namespace {

QDateTime local(std::chrono::system_clock::time_point moment) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(moment.time_since_epoch()).count();
  return QDateTime::fromSecsSinceEpoch(seconds).toLocalTime();
}

} // namespace

QString utc_offset_text(const QDateTime& at) {
  // offsetFromUtc gives seconds east of UTC. The sign is written on its own and the magnitude is
  // split into hours and minutes, so -19800 becomes 330 minutes and prints as UTC-05:30.
  const int offset = at.offsetFromUtc();
  const int minutes = std::abs(offset) / 60;
  return QStringLiteral("UTC%1%2:%3")
      .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
      .arg(minutes / 60, 2, 10, QLatin1Char('0'))
      .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString local_moment_text(std::chrono::system_clock::time_point moment) {
  const QDateTime at = local(moment);
  // The offset is taken at the moment itself, so a summer moment shows the summer offset even when
  // it is read in winter.
  return at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + utc_offset_text(at);
}

// ---- the moment ------------------------------------------------------------------

AsOfDialog::AsOfDialog(const QString& folder, const QDateTime& initial, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("as_of_dialog"));
  setWindowTitle(tr("Show as of"));
  setMinimumWidth(420);
  auto* layout = new QVBoxLayout(this);
  auto* prompt =
      dialogs::plain_label(tr("Show \"%1\" as it was at this moment. The view is read-only; "
                              "leaving the folder ends it.")
                               .arg(folder),
                           this);
  layout->addWidget(prompt);
  // Converted to local time so the editor, which works in local time, shows the same instant the
  // caller passed.
  moment_edit = new QDateTimeEdit(initial.toLocalTime(), this);
  moment_edit->setObjectName(QStringLiteral("moment_edit"));
  moment_edit->setAccessibleName(tr("Moment, local time"));
  moment_edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  moment_edit->setCalendarPopup(true);
  // Keeps the edited value in local time, which moment() relies on when it converts back to
  // seconds since the epoch.
  moment_edit->setTimeSpec(Qt::LocalTime);
  layout->addWidget(moment_edit);
  offset_label = new QLabel(this);
  offset_label->setObjectName(QStringLiteral("offset_label"));
  offset_label->setTextFormat(Qt::PlainText);
  layout->addWidget(offset_label);
  button_box = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  show_btn = button_box->addButton(tr("Show"), QDialogButtonBox::AcceptRole);
  show_btn->setObjectName(QStringLiteral("show_btn"));
  show_btn->setDefault(true);
  layout->addWidget(button_box);
  connect(button_box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(moment_edit, &QDateTimeEdit::dateTimeChanged, this, &AsOfDialog::_update_offset);
  // Runs once here because dateTimeChanged fires only on later edits; without this call the label
  // would start empty.
  _update_offset();
  moment_edit->setFocus();
}

void AsOfDialog::_update_offset() {
  // The offset is recomputed for the edited date, so moving the date across a daylight-saving
  // change updates the label.
  const QString text = tr("Local time, %1").arg(utc_offset_text(moment_edit->dateTime()));
  offset_label->setText(text);
  moment_edit->setAccessibleDescription(text);
}

std::chrono::system_clock::time_point AsOfDialog::moment() const {
  // toSecsSinceEpoch drops milliseconds, matching the whole seconds the display format shows.
  return std::chrono::system_clock::time_point(
      std::chrono::seconds(moment_edit->dateTime().toSecsSinceEpoch()));
}

// ---- the dry run ------------------------------------------------------------------

RestorePlanDialog::RestorePlanDialog(const QString& folder,
                                     std::chrono::system_clock::time_point moment, RestorePlan plan,
                                     bool suspended, QWidget* parent)
    : QDialog(parent), _plan(std::move(plan)), _folder(folder), _suspended(suspended) {
  setObjectName(QStringLiteral("restore_plan_dialog"));
  setWindowTitle(tr("Restore folder to this time"));
  resize(720, 420);
  auto* layout = new QVBoxLayout(this);
  // With versioning suspended, a copy or a delete marker takes the ID "null"
  // and so replaces the key's version "null", older or not.
  const QString stays =
      suspended ? tr("Nothing has changed yet; every older version stays, except a version "
                     "\"null\", which is replaced while versioning is suspended.")
                : tr("Nothing has changed yet; every older version stays.");
  layout->addWidget(dialogs::plain_label(tr("Restoring \"%1\" to %2 makes these changes. %3")
                                             .arg(folder, local_moment_text(moment), stays),
                                         this));
  summary_label = dialogs::plain_label(QString(), this);
  summary_label->setObjectName(QStringLiteral("summary_label"));
  layout->addWidget(summary_label);
  changes_list = new QTreeWidget(this);
  changes_list->setObjectName(QStringLiteral("changes_list"));
  changes_list->setAccessibleName(tr("Changes"));
  changes_list->setRootIsDecorated(false);
  changes_list->setHeaderLabels({tr("Change"), tr("Key"), tr("Version"), tr("Size")});
  layout->addWidget(changes_list, 1);
  delete_later_check = new QCheckBox(
      suspended ? tr("Also delete the keys created later (each gets a delete marker; its "
                     "versions stay, except a version \"null\")")
                : tr("Also delete the keys created later (each gets a delete marker; its "
                     "versions stay)"),
      this);
  delete_later_check->setObjectName(QStringLiteral("delete_later_check"));
  layout->addWidget(delete_later_check);
  button_box = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  restore_btn = button_box->addButton(tr("Restore"), QDialogButtonBox::AcceptRole);
  restore_btn->setObjectName(QStringLiteral("restore_btn"));
  layout->addWidget(button_box);
  connect(button_box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // _fill reads the checkbox itself, so the bool the signal carries is not needed.
  connect(delete_later_check, &QCheckBox::toggled, this, &RestorePlanDialog::_fill);
  // The first fill shows the plan with the box unchecked, that is, with keys created later kept.
  _fill();
}

void RestorePlanDialog::accept() {
  // Only a suspended bucket can lose versions "null". The count depends on the checkbox, because
  // deleting later keys adds delete markers as well.
  const std::size_t lost = _suspended ? _plan.replacing_null(delete_later()).size() : 0;
  // Any answer but Yes returns without accepting, so the dialog stays open with its plan and
  // checkbox as they were.
  if (lost > 0 &&
      dialogs::question(this, tr("Restore folder to this time"),
                        replace_null_folder_question(_folder, static_cast<std::int64_t>(lost)),
                        QMessageBox::No) != QMessageBox::Yes)
    return;
  QDialog::accept();
}

bool RestorePlanDialog::delete_later() const {
  return delete_later_check->isChecked();
}

void RestorePlanDialog::_fill() {
  changes_list->clear();
  // The plan is asked afresh for the current checkbox state on each fill, so the list always
  // matches the box.
  const std::vector<RestoreChange> changes = _plan.changes(delete_later());
  // Counts real changes only: restores and deletes. With 3 restores, 1 delete and 2 keeps, the
  // summary reads "Changes: 4. Kept as they are: 2."
  std::size_t made = 0;
  for (const RestoreChange& change : changes) {
    QString what;
    switch (change.kind) {
    case RestoreChange::Kind::restore:
      what = tr("Restore");
      ++made;
      break;
    case RestoreChange::Kind::delete_key:
      what = tr("Delete (created later)");
      ++made;
      break;
    case RestoreChange::Kind::keep:
      what = tr("Keep (created later)");
      break;
    }
    auto* item = new QTreeWidgetItem(changes_list);
    item->setText(0, what);
    item->setText(1, QString::fromStdString(change.key));
    item->setText(2, QString::fromStdString(change.version_id));
    item->setText(3, format_size(change.size));
  }
  changes_list->resizeColumnToContents(0);
  changes_list->resizeColumnToContents(1);
  summary_label->setText(tr("Changes: %1. Kept as they are: %2. Already as they were: %3.")
                             .arg(made)
                             .arg(changes.size() - made)
                             .arg(_plan.unchanged));
  // Disabled when nothing would change, for instance when every listed row is a keep because
  // delete-later is unchecked.
  restore_btn->setEnabled(made > 0);
}

} // namespace tamsel
