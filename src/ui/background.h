#pragma once

// The machinery every storage call of the interface runs through: workers and
// their reaping, view reads with a generation per kind, the single operation
// slot and its busy state, transfers with their row and progress, and the
// connection state each outcome is reported as. The Explorer owns one; the
// Workflows tab runs its workflows through the same one.

#include "s3/transfers.h"
#include "ui/worker.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <array>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

class QWidget;

namespace tamsel {

class S3Client;
class TransferList;
class TransferRow;
struct ProgressRelay;

namespace test {
class ExplorerAccess;
}

// Builds a new client for the active profile, or raises (NoProfileError when
// there is none). Called on the interface thread each time a client is needed.
using ClientFactory = std::function<std::shared_ptr<S3Client>()>;

// What the outcome of the last storage call says about the connection.
enum class ConnectionState { connected, checking, error, no_profile };

// The state's name: "connected", "checking", "error", "no_profile".
QString connection_state_name(ConnectionState state);

// Error codes for which a failed call counts as a connection problem.
inline constexpr std::array<std::string_view, 11> CONNECTION_ERROR_CODES = {
    "AccessDenied",
    "ExpiredToken",
    "InvalidToken",
    "RequestExpired",
    "SSOTokenLoadError",
    "InvalidAccessKeyId",
    "TokenRetrievalError",
    "ExpiredTokenException",
    "SignatureDoesNotMatch",
    "CredentialRetrievalError",
    "UnauthorizedSSOTokenError"};

// The connection state (connected, error or no_profile) and its detail for
// the outcome of a storage call; a null error is a success.
std::pair<ConnectionState, QString> connection_state_for(const std::exception_ptr& error);

// The kinds of view read; each kind applies only its newest read.
enum class ReadKind { buckets, objects, encryption, journal, versioning };
inline constexpr std::array<ReadKind, 5> READ_KINDS = {ReadKind::buckets, ReadKind::objects,
                                                       ReadKind::encryption, ReadKind::journal,
                                                       ReadKind::versioning};

// The completion of a worker whose callable returns T: called with the result
// (with nothing for void) on the interface thread, after the thread has ended.
template <typename T> struct Completion { using type = std::function<void(const T& result)>; };
template <> struct Completion<void> { using type = std::function<void()>; };
template <typename T> using OnOk = typename Completion<T>::type;
// The very error the callable threw, its type kept (see error_is<>).
using OnError = std::function<void(const std::exception_ptr& error)>;

// What a transfer function returns. A transfer function is called on the
// worker with the progress callback (callable from any thread) and the
// transfer's control.
template <typename Fn>
using TransferResultOf =
    std::decay_t<std::invoke_result_t<Fn&, const ProgressCallback&, TransferControl*>>;

class Background : public QObject {
  Q_OBJECT
public:
  // Errors are shown with `owner` as parent; transfers get their rows in
  // `transfers`. Both outlive this object, which is a child of `owner`.
  Background(ClientFactory get_client, TransferList* transfers, QWidget* owner);
  // Running workers are detached: their results are dropped, their threads
  // run to their end.
  ~Background() override;

  // ---- clients and errors --------------------------------------------------------
  // The client factory's result; raises what the factory raises.
  std::shared_ptr<S3Client> client();
  // A client, or null after the error has been reported (connection state and
  // error dialog).
  std::shared_ptr<S3Client> _client_or_error();
  // The error dialog of the Explorer and of the Workflows tab.
  void _show_error(const std::exception_ptr& error);
  // Reports the outcome of a storage call as a connection state.
  void _emit_connection_state(const std::exception_ptr& error);

  // ---- view reads --------------------------------------------------------------------
  // A view read of `kind`. Callables capture their inputs by value (a client,
  // bucket, keys: never a widget or `this`) and report failure by throwing.
  // Any number run at once; a completion is applied only while no newer read
  // of its kind was started and the kind was not invalidated, else it is
  // dropped without a trace. Without on_error the error dialog is shown.
  template <typename Fn>
  void _read(ReadKind kind, Fn fn, OnOk<ResultOf<Fn>> on_ok, OnError on_error = nullptr);
  // Drops the results of the reads of these kinds that are in flight.
  void _invalidate(std::initializer_list<ReadKind> kinds);

  // ---- the operation slot ------------------------------------------------------------
  // Runs `fn` in the single operation slot. Returns false, logging only, when
  // another operation holds it. On completion: the connection state (only if
  // started under the current connection epoch), the slot freed and the busy
  // state cleared, the transfer row finished, then on_ok / on_error (or the
  // error dialog; a cancellation posts "Transfer cancelled" and never opens
  // the dialog), then, when refresh_view, refresh_requested. A callback may
  // start the next operation.
  template <typename Fn>
  bool _run_op(Fn fn, OnOk<ResultOf<Fn>> on_ok = nullptr, OnError on_error = nullptr,
               bool refresh_view = true);
  // _run_op for a transfer function, with a row in the transfer panel whose
  // Cancel reaches `fn` through its control. False, and nothing shown or
  // logged, when the slot is taken.
  template <typename Fn>
  bool _run_transfer(const QString& title, Fn fn, OnOk<TransferResultOf<Fn>> on_ok = nullptr,
                     OnError on_error = nullptr, bool refresh_view = true);
  // True while an operation holds the slot.
  bool _busy() const;

  // ---- workers -------------------------------------------------------------------------
  // Blocks until every worker has finished or `timeout_ms` are used up; true
  // when none is still running. Reaping happens later, in the event loop.
  bool wait_for_workers(int timeout_ms);
  // True until every worker started has been reaped.
  bool has_workers() const;
  // Operations started before this call leave the connection state alone when
  // they complete (a new profile has been chosen meanwhile).
  void _raise_connection_epoch();

Q_SIGNALS:
  // The operation slot was taken (true) or released (false).
  void busy_changed(bool busy);
  void status_message(const QString& text);
  // Carries snapshots from transfer threads, gathered, to the interface thread.
  void _transfer_progress(const tamsel::TransferProgress& progress);
  void connection_state(tamsel::ConnectionState state, const QString& detail);
  // An operation that asked for it has completed: the view lists its folder again.
  void refresh_requested();

private:
  friend class test::ExplorerAccess;

  // Runs on the interface thread once the worker has been reaped; reads its
  // outcome.
  using Done = std::function<void(Worker& worker)>;
  // Hands a typed worker's result to on_ok (nothing when on_ok is empty).
  template <typename T> static Done _deliver(OnOk<T> on_ok);

  // Starts `worker`; on_done runs once its thread has ended and it has been
  // reaped (waited for, out of _workers, deletion scheduled).
  Worker* _start(Worker* worker, Done on_done);
  void _reap(Worker* worker, const Done& on_done);
  void _start_read(ReadKind kind, Worker* worker, Done on_ok, OnError on_error);
  // True, after the log line, when the slot is taken.
  bool _refused() const;
  void _take_slot(Worker* worker, Done on_ok, OnError on_error, bool refresh_view);
  // Adds the row of a transfer; the callback that feeds it and its control.
  std::pair<ProgressCallback, std::shared_ptr<TransferControl>>
  _open_transfer_row(const QString& title);
  void _on_transfer_progress(const TransferProgress& progress);
  void _set_busy(bool busy);

  ClientFactory _get_client;
  TransferList* _transfers;
  QWidget* _owner;
  int _connection_epoch = 0;
  Worker* _op = nullptr;
  QPointer<TransferRow> _transfer_row;
  QSet<Worker*> _workers;
  std::array<int, READ_KINDS.size()> _read_gen{}; // newest generation per kind
  // Carries snapshots from transfer threads; outlives this object while a
  // detached transfer still reports.
  std::shared_ptr<ProgressRelay> _progress_relay;
};

// ---- templates ------------------------------------------------------------------------

template <typename T> Background::Done Background::_deliver(OnOk<T> on_ok) {
  return [on_ok = std::move(on_ok)](Worker& worker) {
    if (!on_ok)
      return;
    if constexpr (std::is_void_v<T>) {
      on_ok();
    } else {
      // Read in place: the worker's deletion is deferred until control is
      // back in the event loop it was scheduled from (a modal dialog that
      // on_ok opens runs a loop of its own), so the result stays until then
      // and goes with the worker, after the completion.
      on_ok(*static_cast<TypedWorker<T>&>(worker).result);
    }
  };
}

template <typename Fn>
void Background::_read(ReadKind kind, Fn fn, OnOk<ResultOf<Fn>> on_ok, OnError on_error) {
  _start_read(kind, make_worker(std::move(fn), this), _deliver<ResultOf<Fn>>(std::move(on_ok)),
              std::move(on_error));
}

template <typename Fn>
bool Background::_run_op(Fn fn, OnOk<ResultOf<Fn>> on_ok, OnError on_error, bool refresh_view) {
  if (_refused())
    return false;
  _take_slot(make_worker(std::move(fn), this), _deliver<ResultOf<Fn>>(std::move(on_ok)),
             std::move(on_error), refresh_view);
  return true;
}

template <typename Fn>
bool Background::_run_transfer(const QString& title, Fn fn, OnOk<TransferResultOf<Fn>> on_ok,
                               OnError on_error, bool refresh_view) {
  if (_busy())
    return false;
  auto [progress, control] = _open_transfer_row(title);
  return _run_op([fn = std::move(fn), progress = std::move(progress),
                  control = std::move(control)] { return fn(progress, control.get()); },
                 std::move(on_ok), std::move(on_error), refresh_view);
}

} // namespace tamsel

Q_DECLARE_METATYPE(tamsel::ConnectionState)
