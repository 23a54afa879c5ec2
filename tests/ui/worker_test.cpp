/*
 * Tests the worker threads of the interface: TypedWorker runs a callable on its own QThread and
 * reports through finished_ok or failed, keeping the value in result or the exception in error.
 * make_worker, detach and detached_count cover a worker that has to outlive the object that owns
 * it. The signals arrive queued on the test thread, so spin_until drives that thread's event loop
 * while waiting for them. The cases check a returned value, a thrown exception and its log line,
 * detaching a finished worker, and a detached worker whose owner is deleted while it still runs.
 */
#include "ui/worker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>

#include <atomic>
#include <stdexcept>

#include "common/errors.h"
#include "support/test_support.h"

namespace tamsel {
namespace {

// Runs the event loop until `done` holds or two seconds pass.
template <typename Pred> bool spin_until(Pred done) {
  // 400 rounds, each with a 5 ms sleep, bound the wait at about two seconds.
  for (int i = 0; i < 400 && !done(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // processEvents does not run deferred deletions, so they are sent here; the last test waits
    // for a worker that deletes itself this way.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThread::msleep(5);
  }
  // Checked once more after the loop, so a condition that became true in the last round still
  // counts.
  return done();
}

// The outcome crosses to the interface thread through a queued connection
// (the receiver lives there), and arrives before the thread's end.
TEST(Worker, ReturnValueArrivesQueuedBeforeFinished) {
  QObject receiver;
  TypedWorker<int> w([] { return 42; });
  std::vector<std::string> order;
  // The receiver lives on the test thread, so the lambda runs queued there, as the check inside
  // confirms.
  QObject::connect(&w, &Worker::finished_ok, &receiver, [&] {
    EXPECT_EQ(QThread::currentThread(), receiver.thread());
    // result is read inside the slot, so the worker must store it before finished_ok is emitted.
    order.push_back("ok:" + std::to_string(*w.result));
  });
  QObject::connect(&w, &QThread::finished, &receiver, [&] {
    EXPECT_EQ(QThread::currentThread(), receiver.thread());
    order.push_back("finished");
  });
  w.start();
  ASSERT_TRUE(spin_until([&] { return order.size() == 2; }));
  // Joins the thread before result and error are read outside the slots.
  w.wait();
  EXPECT_EQ(order, (std::vector<std::string>{"ok:42", "finished"}));
  EXPECT_EQ(w.result, 42);
  // On success error holds an empty exception_ptr.
  EXPECT_FALSE(w.error);
}

TEST(Worker, RaisedErrorIsKeptWithItsTypeAndLoggedOnce) {
  test::LogCapture capture;
  QObject receiver;
  // The explicit return type makes the throwing lambda fit TypedWorker<int>.
  TypedWorker<int> w([]() -> int { throw std::out_of_range("boom"); });
  std::exception_ptr signalled;
  QObject::connect(&w, &Worker::failed, &receiver, [&](std::exception_ptr e) { signalled = e; });
  w.start();
  ASSERT_TRUE(spin_until([&] { return bool(signalled); }));
  w.wait();
  // Equal exception_ptr values mean the signal carried the same stored object, not a copy.
  EXPECT_EQ(signalled, w.error); // the very error object
  EXPECT_FALSE(w.result.has_value());
  EXPECT_TRUE(error_is<std::out_of_range>(w.error));
  int warnings = 0;
  for (const auto& line : capture.lines()) {
    // rfind from position 0 is a prefix test; any text after "boom" on the line is allowed.
    if (line.rfind("WARNING tamsel.ui.worker: worker failed: boom", 0) == 0)
      ++warnings;
  }
  // Exactly one warning, although the error is both signalled and stored.
  EXPECT_EQ(warnings, 1) << capture.text();
}

TEST(Worker, DetachFinishedWorkerChangesNothing) {
  QObject owner;
  auto* w = make_worker([] {}, &owner);
  w->start();
  w->wait();
  // Detaching a worker whose thread has already finished leaves its parent and the counter as they
  // were.
  detach(w);
  EXPECT_EQ(w->parent(), &owner);
  EXPECT_EQ(detached_count(), 0);
}

TEST(Worker, DetachedWorkerOutlivesItsOwnerSilently) {
  // Polled by the worker thread and set by the test thread, hence atomic.
  std::atomic<bool> release{false};
  QObject receiver; // outlives the owner: only detach() keeps the outcome from it
  bool received = false;
  // QPointer turns null when the worker is deleted, the only way to see it delete itself.
  QPointer<Worker> handle;
  // Any Qt message above debug level fails the test, such as a warning about a QThread destroyed
  // while running.
  QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
        if (type != QtDebugMsg)
          ADD_FAILURE() << "Qt warned: " << msg.toStdString();
      });
  {
    auto* owner = new QObject;
    auto* w = make_worker(
        [&release] {
          while (!release)
            QThread::msleep(2);
          return 1;
        },
        owner);
    handle = w;
    QObject::connect(w, &Worker::finished_ok, &receiver, [&] { received = true; });
    w->start();
    // Detaching a running worker clears its parent and counts it.
    detach(w);
    EXPECT_EQ(w->parent(), nullptr);
    EXPECT_EQ(detached_count(), 1);
    // The worker is no longer a child, so deleting the owner does not delete it.
    delete owner; // would abort the process if the running thread were destroyed
  }
  // Lets the callable return 1 and the thread finish.
  release = true;
  // Once finished, a detached worker deletes itself through a deferred delete, which spin_until
  // delivers.
  ASSERT_TRUE(spin_until([&] { return handle.isNull(); }));
  // The receiver stays connected and alive, yet never sees the outcome of a detached worker.
  EXPECT_FALSE(received);
  // The count falls back to zero when the detached worker is gone.
  EXPECT_EQ(detached_count(), 0);
  qInstallMessageHandler(previous);
}

} // namespace
} // namespace tamsel
