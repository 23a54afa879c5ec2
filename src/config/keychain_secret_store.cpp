#include "config/keychain_secret_store.h"

#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <QThread>
#include <qt6keychain/keychain.h>

#include <functional>
#include <future>
#include <mutex>

namespace tamsel {

namespace {

struct Outcome {
  QKeychain::Error error = QKeychain::NoError;
  QString error_text;
  QByteArray data;
};

// Every QtKeychain job of the process runs on this one thread, and the caller
// waits for it there. QtKeychain starts its jobs through a process-wide queue
// that is not thread-safe and belongs to the thread that used it first, so
// jobs started from the interface thread and from workers would race or stall;
// and waiting on a thread of our own needs no event loop from the caller (no
// nested loop on the interface thread, none in workers). The thread ends with
// the application object; the object itself is never freed, as the library's
// queue keeps pointing at the thread.
class KeychainThread {
public:
  static KeychainThread& instance() {
    static auto* thread = new KeychainThread;
    return *thread;
  }

  // Runs the job that `make_job` creates (on the keychain thread) to its end.
  Outcome run(std::function<QKeychain::Job*()> make_job) {
    QObject* context = nullptr;
    {
      std::scoped_lock lock(_mutex);
      if (_closed)
        throw SecretStoreError("the application is shutting down");
      if (!QCoreApplication::instance())
        throw SecretStoreError("no Qt application object");
      if (!_thread)
        start_locked();
      context = _context;
    }
    auto promise = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> result = promise->get_future();
    QMetaObject::invokeMethod(
        context,
        [make_job = std::move(make_job), promise] {
          QKeychain::Job* job = make_job();
          job->setAutoDelete(true);
          job->setInsecureFallback(false); // never a plain-text copy of a secret
          QObject::connect(job, &QKeychain::Job::finished, job, [promise](QKeychain::Job* done) {
            Outcome outcome{done->error(), done->errorString(), {}};
            if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done)) {
              outcome.data = read->binaryData();
            }
            promise->set_value(std::move(outcome));
          });
          job->start();
        },
        Qt::QueuedConnection);
    return result.get();
  }

private:
  void start_locked() {
    _thread = new QThread;
    _thread->setObjectName(QStringLiteral("tamsel-keychain"));
    _context = new QObject;
    _context->moveToThread(_thread);
    _thread->start();
    qAddPostRoutine(&KeychainThread::shut_down);
  }

  static void shut_down() {
    KeychainThread& self = instance();
    std::scoped_lock lock(self._mutex);
    self._closed = true;
    if (!self._thread)
      return;
    self._thread->quit();
    self._thread->wait();
    delete self._context;
    self._context = nullptr;
  }

  std::mutex _mutex;
  QThread* _thread = nullptr;
  QObject* _context = nullptr; // lives on _thread, receives the jobs to start
  bool _closed = false;
};

SecretStoreError failure(const Outcome& outcome) {
  QString detail = outcome.error_text;
  if (detail.isEmpty())
    detail = QStringLiteral("error %1").arg(static_cast<int>(outcome.error));
  return SecretStoreError(detail.toStdString());
}

class KeychainSecretStore final : public SecretStore {
public:
  std::string read(const std::string& service, const std::string& account) override {
    Outcome outcome = KeychainThread::instance().run([=] {
      auto* job = new QKeychain::ReadPasswordJob(QString::fromStdString(service));
      job->setKey(QString::fromStdString(account));
      return job;
    });
    if (outcome.error == QKeychain::EntryNotFound)
      return {};
    if (outcome.error != QKeychain::NoError)
      throw failure(outcome);
    return outcome.data.toStdString();
  }

  void write(const std::string& service, const std::string& account,
             const std::string& value) override {
    Outcome outcome = KeychainThread::instance().run([=] {
      auto* job = new QKeychain::WritePasswordJob(QString::fromStdString(service));
      job->setKey(QString::fromStdString(account));
      job->setTextData(QString::fromStdString(value));
      return job;
    });
    if (outcome.error != QKeychain::NoError)
      throw failure(outcome);
  }

  void remove(const std::string& service, const std::string& account) override {
    Outcome outcome = KeychainThread::instance().run([=] {
      auto* job = new QKeychain::DeletePasswordJob(QString::fromStdString(service));
      job->setKey(QString::fromStdString(account));
      return job;
    });
    if (outcome.error != QKeychain::NoError && outcome.error != QKeychain::EntryNotFound) {
      throw failure(outcome);
    }
  }
};

} // namespace

std::shared_ptr<SecretStore> make_keychain_secret_store() {
  return std::make_shared<KeychainSecretStore>();
}

} // namespace tamsel
