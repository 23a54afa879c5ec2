#pragma once

#include "s3/client.h"
#include "s3/transfers.h"

#include <QDialog>
#include <QString>

#include <memory>
#include <mutex>

class QDialogButtonBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

namespace tamsel {

// The running totals of a count, written by the worker and read by the
// dialog: a plain value behind a lock, so the worker never touches a widget.
struct SummaryRelay {
  void set(const FolderSummary& summary) {
    std::scoped_lock lock(mutex);
    latest = summary;
  }
  FolderSummary get() const {
    std::scoped_lock lock(mutex);
    return latest;
  }
  mutable std::mutex mutex;
  FolderSummary latest;
  TransferControl control;
};

// A folder's properties: objects and bytes under it, in all and per storage
// class, counted while the dialog is open; Cancel stops the count.
class FolderPropertiesDialog : public QDialog {
  Q_OBJECT
public:
  FolderPropertiesDialog(const QString& bucket, const QString& prefix,
                         std::shared_ptr<SummaryRelay> relay, QWidget* parent = nullptr);
  // Shows the totals the relay holds now.
  void _refresh();
  // The count has ended: completed, cancelled or failed (`note` says which).
  void finish(const QString& note);

  QLabel* totals_label = nullptr;
  QLabel* state_label = nullptr;
  QTableWidget* classes_table = nullptr;
  QPushButton* cancel_btn = nullptr;
  QDialogButtonBox* button_box = nullptr;

private:
  std::shared_ptr<SummaryRelay> _relay;
  QTimer* _timer = nullptr;
};

} // namespace tamsel
