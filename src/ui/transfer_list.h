#pragma once

#include "s3/transfers.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace tamsel {

// Finished rows kept in the panel.
inline constexpr int MAX_FINISHED_ROWS = 5;
// Least time between two shown updates of a row, unless the snapshot is the finished one.
inline constexpr std::chrono::milliseconds MIN_UPDATE_INTERVAL{100};
// Range of the progress bar for byte progress.
inline constexpr int PROGRESS_STEPS = 1000;

// "0 B", "1023 B", "1.0 KiB", "1.5 MiB", ... up to TiB.
QString format_size(std::int64_t size);

// One transfer in the panel: title, status text, progress bar and Cancel.
class TransferRow : public QWidget {
  Q_OBJECT
public:
  TransferRow(const QString& title, std::shared_ptr<TransferControl> control,
              QWidget* parent = nullptr);

  // Shows one snapshot; at most ten redraws a second, the finished one always.
  void update_progress(const TransferProgress& snapshot);
  // Ends the row; `error` is null on success.
  void finish(const std::exception_ptr& error);

  std::shared_ptr<TransferControl> control;
  bool done = false;
  QLabel* title_label = nullptr;
  QLabel* status_label = nullptr;
  QProgressBar* bar = nullptr;
  QPushButton* cancel_btn = nullptr;

  // The monotonic clock; tests replace it.
  std::function<std::chrono::steady_clock::time_point()> _now = std::chrono::steady_clock::now;

Q_SIGNALS:
  void completed();

private:
  void _on_cancel();
  void _set_status(const QString& text);
  std::optional<std::chrono::steady_clock::time_point> _last_update;
};

// The panel of running and finished transfers, hidden until the first one.
class TransferList : public QWidget {
  Q_OBJECT
public:
  explicit TransferList(QWidget* parent = nullptr);

  TransferRow* add(const QString& title, std::shared_ptr<TransferControl> control);
  void clear_finished();
  // Oldest first.
  QList<TransferRow*> rows() const { return _rows; }

  QPushButton* clear_btn = nullptr;

private:
  void _remove(TransferRow* row);
  void _trim();
  void _refresh();

  QList<TransferRow*> _rows;
  QVBoxLayout* _rows_layout = nullptr;
};

} // namespace tamsel
