#pragma once

#include <QThread>

#include <any>
#include <exception>
#include <functional>

Q_DECLARE_METATYPE(std::any)
Q_DECLARE_METATYPE(std::exception_ptr)

namespace tamsel {

// One thread that runs one callable once, keeps its outcome and announces it.
// finished_ok/failed are emitted on the worker thread and arrive queued; owners
// that chain work or track a busy state react to QThread::finished instead,
// call wait(), and then read `result` or `error`.
class Worker : public QThread {
  Q_OBJECT
public:
  using Callable = std::function<std::any()>;

  explicit Worker(Callable callable, QObject* parent = nullptr);

  // Set on the worker thread before it ends; read after finished + wait().
  std::any result;          // empty when the callable returned nothing
  std::exception_ptr error; // the very error the callable raised

Q_SIGNALS:
  void finished_ok(std::any result);
  void failed(std::exception_ptr error);

protected:
  void run() override;

private:
  Callable _callable;
};

// Lets a closing owner drop a running worker: receivers are disconnected, the
// parent removed, and the worker is kept alive until its thread ends, then
// deleted. A worker that is not running is left alone.
void detach(Worker* worker);

// Number of detached workers still running (for tests).
int detached_count();

} // namespace tamsel
