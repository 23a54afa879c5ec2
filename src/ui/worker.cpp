#include "ui/worker.h"

#include "common/errors.h"
#include "common/log.h"

#include <QCoreApplication>
#include <QSet>

namespace tamsel {

namespace {

QSet<Worker*>& detached_workers() {
  static QSet<Worker*> set; // touched on the interface thread only
  return set;
}

const int registered = [] {
  qRegisterMetaType<std::exception_ptr>("std::exception_ptr");
  return 0;
}();

} // namespace

Worker::Worker(QObject* parent) : QThread(parent) {
  (void)registered;
}

void Worker::run() {
  try {
    _call();
  } catch (...) {
    error = std::current_exception();
    log::get("tamsel.ui.worker")
        ->warn(log::with_details("worker failed: " + error_text(error), error));
    Q_EMIT failed(error);
    return;
  }
  Q_EMIT finished_ok();
}

void detach(Worker* worker) {
  if (!worker || !worker->isRunning())
    return;
  QObject::disconnect(worker, &Worker::finished_ok, nullptr, nullptr);
  QObject::disconnect(worker, &Worker::failed, nullptr, nullptr);
  QObject::disconnect(worker, &QThread::finished, nullptr, nullptr);
  worker->setParent(nullptr);
  detached_workers().insert(worker);
  // The release runs on the interface thread: the receiver context is an object
  // living there (the application), not the worker, whose own thread affinity
  // is wherever it was created.
  auto release = [worker] {
    if (!detached_workers().remove(worker))
      return; // released already
    worker->wait();
    worker->deleteLater();
  };
  QObject::connect(worker, &QThread::finished, QCoreApplication::instance(), release,
                   Qt::QueuedConnection);
  // The thread may have ended between the check above and the connection.
  if (worker->isFinished())
    QMetaObject::invokeMethod(QCoreApplication::instance(), release, Qt::QueuedConnection);
}

int detached_count() {
  return static_cast<int>(detached_workers().size());
}

} // namespace tamsel
