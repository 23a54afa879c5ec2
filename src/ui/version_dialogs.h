#pragma once

// The dialogs of a folder seen at a moment: the moment to show it at, and
// the changes that restoring it to that moment makes, listed before any of
// them is made.

#include "s3/versions.h"

#include <QDateTime>
#include <QDialog>
#include <QString>

#include <chrono>

class QCheckBox;
class QDateTimeEdit;
class QDialogButtonBox;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace tamsel {

// "UTC+01:00", "UTC-05:30", "UTC+00:00": the offset of local time at `at`.
QString utc_offset_text(const QDateTime& at);

// "2024-03-05 14:07:09 UTC+01:00": a moment in local time with its offset.
QString local_moment_text(std::chrono::system_clock::time_point moment);

// Asks for the moment a folder is shown at, in local time, its offset from
// UTC shown beside it.
class AsOfDialog : public QDialog {
  Q_OBJECT
public:
  AsOfDialog(const QString& folder, const QDateTime& initial, QWidget* parent = nullptr);
  // The moment chosen, to the second.
  std::chrono::system_clock::time_point moment() const;

  QDateTimeEdit* moment_edit = nullptr;
  QLabel* offset_label = nullptr;
  QDialogButtonBox* button_box = nullptr;
  QPushButton* show_btn = nullptr;

private:
  void _update_offset();
};

// The dry run of restoring a folder to a moment: every change listed, the
// keys created later kept unless the user asks to delete them. Changes
// nothing itself. On a bucket whose versioning is `suspended`, Restore asks
// first if the changes would replace versions "null" for good.
class RestorePlanDialog : public QDialog {
  Q_OBJECT
public:
  RestorePlanDialog(const QString& folder, std::chrono::system_clock::time_point moment,
                    RestorePlan plan, bool suspended, QWidget* parent = nullptr);
  bool delete_later() const;
  const RestorePlan& plan() const { return _plan; }
  void accept() override;

  QLabel* summary_label = nullptr;
  QTreeWidget* changes_list = nullptr;
  QCheckBox* delete_later_check = nullptr;
  QDialogButtonBox* button_box = nullptr;
  QPushButton* restore_btn = nullptr;

private:
  void _fill();

  RestorePlan _plan;
  QString _folder;
  bool _suspended = false;
};

} // namespace tamsel
