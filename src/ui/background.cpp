#include "ui/background.h"

#include "common/errors.h"
#include "common/log.h"
#include "s3/client.h"
#include "s3/errors.h"
#include "ui/error_dialog.h"
#include "ui/transfer_list.h"

#include <QDeadlineTimer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <mutex>
#include <vector>

namespace tamsel {

// How long snapshots gather before the interface thread takes them all at
// once: half the least interval between two shown updates of a row.
constexpr std::chrono::milliseconds PROGRESS_BATCH = MIN_UPDATE_INTERVAL / 2;

// Hands progress snapshots from transfer threads to the interface thread.
// Posting is safe from any thread; the target is read only on the interface
// thread, and it may be gone by then. Snapshots gather for PROGRESS_BATCH and
// are delivered together, in order; while they wait, a newer snapshot of the
// same file replaces an unfinished one before it, so a download that reports
// every 16 KiB wakes the interface thread a few times a second, not thousands.
// A finished snapshot is never replaced, and the operation's completion takes
// whatever still waits before it finishes the row.
struct ProgressRelay : QObject {
  QPointer<Background> target;

  void post(const TransferProgress& progress) {
    bool first = false;
    {
      std::scoped_lock lock(_mutex);
      if (!_pending.empty() && supersedes(progress, _pending.back()))
        _pending.back() = progress;
      else
        _pending.push_back(progress);
      first = !std::exchange(_scheduled, true);
    }
    if (first)
      QMetaObject::invokeMethod(
          this, [this] { QTimer::singleShot(PROGRESS_BATCH, this, [this] { flush(); }); },
          Qt::QueuedConnection);
  }

  // Interface thread: delivers what is waiting now.
  void flush() {
    std::vector<TransferProgress> batch;
    {
      std::scoped_lock lock(_mutex);
      batch.swap(_pending);
      _scheduled = false;
    }
    for (const TransferProgress& progress : batch)
      if (target)
        Q_EMIT target->_transfer_progress(progress);
  }

private:
  static bool supersedes(const TransferProgress& newer, const TransferProgress& older) {
    return !older.finished && newer.phase == older.phase && newer.file_index == older.file_index &&
           newer.key == older.key && newer.bucket == older.bucket;
  }

  std::mutex _mutex;
  std::vector<TransferProgress> _pending;
  bool _scheduled = false;
};

namespace {

auto logger() {
  return log::get("tamsel.ui.explorer");
}

std::size_t slot_of(ReadKind kind) {
  return static_cast<std::size_t>(kind);
}

} // namespace

QString connection_state_name(ConnectionState state) {
  switch (state) {
  case ConnectionState::connected:
    return QStringLiteral("connected");
  case ConnectionState::checking:
    return QStringLiteral("checking");
  case ConnectionState::error:
    return QStringLiteral("error");
  case ConnectionState::no_profile:
    break;
  }
  return QStringLiteral("no_profile");
}

std::pair<ConnectionState, QString> connection_state_for(const std::exception_ptr& error) {
  if (!error)
    return {ConnectionState::connected, QString()};
  try {
    std::rethrow_exception(error);
  } catch (const NoProfileError& e) {
    return {ConnectionState::no_profile, QString::fromStdString(e.what())};
  } catch (const TamselError& e) {
    const bool connection =
        e.code.empty() || std::find(CONNECTION_ERROR_CODES.begin(), CONNECTION_ERROR_CODES.end(),
                                    e.code) != CONNECTION_ERROR_CODES.end();
    // The service answered: the failure concerns the request, not the connection.
    if (!connection)
      return {ConnectionState::connected, QString()};
    return {ConnectionState::error, QString::fromStdString(e.message)};
  } catch (...) {
    return {ConnectionState::error, QString::fromStdString(error_text(error))};
  }
}

Background::Background(ClientFactory get_client, TransferList* transfers, QWidget* owner)
    : QObject(owner), _get_client(std::move(get_client)), _transfers(transfers), _owner(owner),
      _progress_relay(new ProgressRelay, [](ProgressRelay* relay) { relay->deleteLater(); }) {
  _progress_relay->target = this;
  connect(this, &Background::_transfer_progress, this, &Background::_on_transfer_progress);
}

Background::~Background() {
  // A running thread must not be destroyed with its parent.
  for (Worker* worker : QSet<Worker*>(_workers))
    detach(worker);
}

// ---- clients and errors -------------------------------------------------------

std::shared_ptr<S3Client> Background::client() {
  return _get_client();
}

std::shared_ptr<S3Client> Background::_client_or_error() {
  try {
    return client();
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    _emit_connection_state(error);
    _show_error(error);
    return nullptr;
  }
}

void Background::_show_error(const std::exception_ptr& error) {
  show_error(_owner, tr("Tamsel \u2014 S3 operation failed"), error);
}

void Background::_emit_connection_state(const std::exception_ptr& error) {
  const auto [state, detail] = connection_state_for(error);
  Q_EMIT connection_state(state, detail);
}

// ---- workers --------------------------------------------------------------------

Worker* Background::_start(Worker* worker, Done on_done) {
  _workers.insert(worker);
  connect(worker, &QThread::finished, this,
          [this, worker, on_done = std::move(on_done)] { _reap(worker, on_done); });
  Q_EMIT connection_state(ConnectionState::checking, QString());
  worker->start();
  return worker;
}

void Background::_reap(Worker* worker, const Done& on_done) {
  worker->wait();
  _workers.remove(worker);
  // Deferred: the callback below still reads the outcome.
  worker->deleteLater();
  on_done(*worker);
}

bool Background::wait_for_workers(int timeout_ms) {
  const QDeadlineTimer deadline(std::max(timeout_ms, 0));
  for (Worker* worker : QSet<Worker*>(_workers))
    worker->wait(deadline);
  return std::none_of(_workers.begin(), _workers.end(),
                      [](const Worker* worker) { return worker->isRunning(); });
}

bool Background::has_workers() const {
  return !_workers.isEmpty();
}

void Background::_raise_connection_epoch() {
  _connection_epoch += 1;
}

// ---- view reads -------------------------------------------------------------------

void Background::_start_read(ReadKind kind, Worker* worker, Done on_ok, OnError on_error) {
  const int generation = ++_read_gen[slot_of(kind)];
  _start(worker, [this, kind, generation, on_ok = std::move(on_ok),
                  on_error = std::move(on_error)](Worker& done) {
    if (_read_gen[slot_of(kind)] != generation)
      return; // superseded or invalidated
    const std::exception_ptr error = done.error;
    _emit_connection_state(error);
    if (!error)
      on_ok(done);
    else if (on_error)
      on_error(error);
    else
      _show_error(error);
  });
}

void Background::_invalidate(std::initializer_list<ReadKind> kinds) {
  for (ReadKind kind : kinds)
    ++_read_gen[slot_of(kind)];
}

// ---- the operation slot --------------------------------------------------------

bool Background::_refused() const {
  if (!_op)
    return false;
  logger()->info("operation ignored: another operation is still running");
  return true;
}

void Background::_take_slot(Worker* worker, Done on_ok, OnError on_error, bool refresh_view) {
  // The profile this operation was started under.
  const int epoch = _connection_epoch;
  _op = _start(worker, [this, epoch, on_ok = std::move(on_ok), on_error = std::move(on_error),
                        refresh_view](Worker& done) {
    const std::exception_ptr error = done.error;
    if (epoch == _connection_epoch)
      _emit_connection_state(error);
    _op = nullptr;
    _set_busy(false);
    _progress_relay->flush(); // the last snapshots reach the row before its outcome
    if (TransferRow* row = _transfer_row) {
      _transfer_row = nullptr;
      row->finish(error);
    }
    if (error_is<TransferCancelled>(error)) {
      Q_EMIT status_message(tr("Transfer cancelled"));
      if (on_error)
        on_error(error);
    } else if (error) {
      if (on_error)
        on_error(error);
      else
        _show_error(error);
    } else {
      on_ok(done);
    }
    if (refresh_view)
      Q_EMIT refresh_requested();
  });
  _set_busy(true);
}

std::pair<ProgressCallback, std::shared_ptr<TransferControl>>
Background::_open_transfer_row(const QString& title) {
  auto control = std::make_shared<TransferControl>();
  _transfer_row = _transfers->add(title, control);
  ProgressCallback progress = [relay = _progress_relay](const TransferProgress& snapshot) {
    relay->post(snapshot);
  };
  return {std::move(progress), std::move(control)};
}

void Background::_on_transfer_progress(const TransferProgress& progress) {
  if (_transfer_row)
    _transfer_row->update_progress(progress);
}

bool Background::_busy() const {
  return _op != nullptr;
}

void Background::_set_busy(bool busy) {
  Q_EMIT busy_changed(busy);
}

} // namespace tamsel
