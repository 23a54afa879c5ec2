#pragma once

#include <QThread>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

Q_DECLARE_METATYPE(std::exception_ptr)

namespace tamsel {

// One thread that runs one callable once, keeps its outcome and announces it.
// finished_ok/failed are emitted on the worker thread and arrive queued; owners
// that chain work or track a busy state react to QThread::finished instead,
// call wait(), and then read the outcome: `error` here, the result in the
// TypedWorker the worker was made as.
class Worker : public QThread {
  Q_OBJECT
public:
  // Set on the worker thread before it ends; read after finished + wait().
  std::exception_ptr error; // the very error the callable raised

Q_SIGNALS:
  // The callable returned; its result is in place.
  void finished_ok();
  void failed(std::exception_ptr error);

protected:
  explicit Worker(QObject* parent);
  void run() final;

private:
  // Calls the callable and keeps what it returns; throws what it throws.
  virtual void _call() = 0;
};

// A worker whose callable returns T, kept in `result`.
template <typename T> class TypedWorker final : public Worker {
public:
  explicit TypedWorker(std::function<T()> callable, QObject* parent = nullptr)
      : Worker(parent), _callable(std::move(callable)) {}

  // Set on the worker thread before finished_ok; absent after a failure.
  std::optional<T> result;

private:
  void _call() override { result.emplace(_callable()); }
  std::function<T()> _callable;
};

// A worker whose callable returns nothing: success is the absence of an error.
template <> class TypedWorker<void> final : public Worker {
public:
  explicit TypedWorker(std::function<void()> callable, QObject* parent = nullptr)
      : Worker(parent), _callable(std::move(callable)) {}

private:
  void _call() override { _callable(); }
  std::function<void()> _callable;
};

// What a callable without arguments returns, as a worker keeps it.
template <typename Fn> using ResultOf = std::decay_t<std::invoke_result_t<Fn&>>;

// A worker for `callable`, typed by what it returns.
template <typename Fn> TypedWorker<ResultOf<Fn>>* make_worker(Fn callable, QObject* parent) {
  return new TypedWorker<ResultOf<Fn>>(std::move(callable), parent);
}

// Lets a closing owner drop a running worker: receivers are disconnected, the
// parent removed, and the worker is kept alive until its thread ends, then
// deleted. A worker that is not running is left alone.
void detach(Worker* worker);

// Number of detached workers still running (for tests).
int detached_count();

} // namespace tamsel
