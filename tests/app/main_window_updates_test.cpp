/*
 * Tests MainWindow's update check against a local HTTPS feed server that serves fixed JSON feeds.
 * Each test points the window's update URL and CA file at that server and starts check_for_updates
 * in startup or manual mode. It then waits for the worker thread to finish and processes events so
 * the queued outcome lands. A responder records message boxes, and a timer firing every 10 ms
 * rejects any modal UpdateDialog after keeping its heading. The tests then compare the label, the
 * boxes, the notices and the log lines for each outcome.
 */
#include "app/main_window.h"

#include <gtest/gtest.h>

#include "common/version.h"
#include "config/config_store.h"
#include "config/secret_store.h"
#include "support/feed_server.h"
#include "support/main_window_access.h"
#include "support/test_support.h"
#include "ui/dialogs.h"
#include "ui/update_dialog.h"
#include "ui/worker.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QLabel>
#include <QThread>
#include <QTimer>

#include <memory>
#include <optional>

namespace tamsel {
namespace {

using test::FeedServer;

// The running version, used in every expected message and heading.
const QString CURRENT = QString::fromUtf8(version());

class UpdateCheck : public testing::Test {
protected:
  // One server for the whole suite. Its feeds cover a newer version, the same version, a two-part
  // version string and a missing version.
  static void SetUpTestSuite() {
    server = std::make_unique<FeedServer>();
    server->publish("newer.json", R"({"version": "99.0.0", "notes": "Big one.",
      "downloads": {"Linux": "https://dl.example.invalid/l", "Old": "http://dl.example.invalid/o"}})");
    // Built from version(), so this feed always matches the running build.
    server->publish("same.json", std::string(R"({"version": ")") + version() + R"("})");
    server->publish("two-part.json", R"({"version": "1.0"})");
    server->publish("no-version.json", R"({"notes": "x"})");
  }
  static void TearDownTestSuite() { server.reset(); }

  void SetUp() override {
    dialogs::set_responder([this](const dialogs::Request& r) {
      boxes.push_back(r);
      return QMessageBox::Ok;
    });
    // Answers the modal notice: remembers its heading and closes it.
    notice_watch.setInterval(10);
    // The notice is modal and runs its own event loop, in which this timer still fires; rejecting
    // the dialog lets the check's caller return instead of waiting on it.
    QObject::connect(&notice_watch, &QTimer::timeout, [this] {
      if (auto* notice = qobject_cast<UpdateDialog*>(QApplication::activeModalWidget())) {
        notices << notice->heading->text();
        notice->reject();
      }
    });
    notice_watch.start();
    window = std::make_unique<MainWindow>(store);
    x.emplace(*window);
    // Points the checker at the server's CA file before any check runs.
    x->_update_ca_file = server->ca_file;
  }

  void TearDown() override {
    // The access helper is reset before the window it refers to.
    x.reset();
    window.reset();
    dialogs::set_responder(nullptr);
  }

  // Starts a check and lets its outcome arrive.
  void check(const std::string& feed_path, bool on_startup) {
    x->_update_url = server->https(feed_path);
    window->check_for_updates(on_startup);
    wait_for_check();
  }

  // Polls for up to 10 s while the worker runs, processing events in between. The last
  // processEvents delivers the outcome queued as the thread finished.
  void wait_for_check() {
    QDeadlineTimer deadline(10000);
    while (x->_update_worker->isRunning() && !deadline.hasExpired()) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(5);
    }
    ASSERT_TRUE(x->_update_worker->isFinished());
    QApplication::processEvents(); // the queued outcome
  }

  static QString notice_heading(const QString& version) {
    return QStringLiteral("<b>Tamsel %1</b> is available (you have %2).").arg(version, CURRENT);
  }

  static std::unique_ptr<FeedServer> server;
  test::TempDir config_dir;
  // Declared after config_dir and so built after it, since members are initialized in declaration
  // order.
  ConfigStore store{config_dir.path(), make_memory_secret_store()};
  std::unique_ptr<MainWindow> window;
  std::optional<test::MainWindowAccess> x;
  std::vector<dialogs::Request> boxes;
  QStringList notices;
  QTimer notice_watch;
};
std::unique_ptr<FeedServer> UpdateCheck::server;

// The label reads "checking…" as soon as the check starts. A newer version then sets the label and
// opens one notice, with no message box.
TEST_F(UpdateCheck, StartupAnnouncesANewerReleaseInLabelAndNotice) {
  x->_update_url = server->https("/feeds/newer.json");
  window->check_for_updates(true);
  EXPECT_EQ(x->update_label->text(), QStringLiteral("checking\u2026"));
  wait_for_check();
  EXPECT_EQ(notices, QStringList{notice_heading(QStringLiteral("99.0.0"))});
  EXPECT_EQ(x->update_label->text(), QStringLiteral("update: 99.0.0"));
  EXPECT_TRUE(boxes.empty());
}

// At startup, any outcome short of a newer release leaves the label blank and shows nothing.
// Failures go only to the log, where the missing version and the HTTP 500 make two worker
// warnings.
TEST_F(UpdateCheck, StartupStaysSilentWhenUpToDateOrFailing) {
  test::LogCapture logs;
  for (const char* path :
       {"/feeds/same.json", "/feeds/two-part.json", "/feeds/no-version.json", "/status/500"}) {
    check(path, true);
    EXPECT_EQ(x->update_label->text(), QString()) << path;
  }
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(notices.isEmpty());
  EXPECT_EQ(logs.count("WARNING tamsel.updater: unparseable remote version: 1.0"), 1);
  EXPECT_EQ(logs.count("INFO tamsel: startup update check failed: latest.json malformed: no "
                       "\"version\""),
            1);
  EXPECT_EQ(logs.count("INFO tamsel: startup update check failed: could not fetch " +
                       server->https("/status/500") + ": HTTP status 500"),
            1);
  // The worker logs every failure itself, so it reaches the log without --debug.
  EXPECT_EQ(logs.count("WARNING tamsel.ui.worker: worker failed: "), 2);
}

// A manual check answers every outcome in a box, except a newer release, which gets the notice.
// The label keeps the text set beforehand.
TEST_F(UpdateCheck, ManualCheckAlwaysAnswersAndLeavesTheLabel) {
  test::LogCapture logs;
  x->update_label->setText(QStringLiteral("update: 42.0.0"));
  check("/feeds/same.json", false);
  check("/feeds/two-part.json", false);
  check("/feeds/no-version.json", false);
  check("/feeds/missing.json", false);
  check("/feeds/newer.json", false);

  const QString up_to_date = QStringLiteral("You are up to date (version %1).").arg(CURRENT);
  auto failure = [](const QString& error) {
    return QStringLiteral("Could not check for updates.\n\n%1\n\nYou are running version %2.")
        .arg(error, CURRENT);
  };
  // Four boxes for five checks: the newer feed is answered by the notice, not by a box.
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes[0].kind, dialogs::Kind::Information);
  EXPECT_EQ(boxes[0].text, up_to_date);
  // An unparseable version is "up to date", with the warning in the log.
  EXPECT_EQ(boxes[1].kind, dialogs::Kind::Information);
  EXPECT_EQ(boxes[1].text, up_to_date);
  EXPECT_EQ(logs.count("WARNING tamsel.updater: unparseable remote version: 1.0"), 1);
  EXPECT_EQ(boxes[2].kind, dialogs::Kind::Warning);
  EXPECT_EQ(boxes[2].text, failure(QStringLiteral("latest.json malformed: no \"version\"")));
  EXPECT_EQ(boxes[3].kind, dialogs::Kind::Warning);
  EXPECT_EQ(boxes[3].text,
            failure(QStringLiteral("could not fetch %1: HTTP status 404")
                        .arg(QString::fromStdString(server->https("/feeds/missing.json")))));
  for (const auto& box : boxes) {
    EXPECT_EQ(box.title, QStringLiteral("Tamsel"));
    EXPECT_EQ(box.parent, window.get());
  }
  EXPECT_EQ(notices, QStringList{notice_heading(QStringLiteral("99.0.0"))});
  EXPECT_EQ(x->update_label->text(), QStringLiteral("update: 42.0.0"));
  EXPECT_EQ(logs.count("INFO tamsel: startup update check failed"), 0);
}

// A request while a check runs is dropped, whatever its mode; the running
// check keeps its own.
TEST_F(UpdateCheck, OneCheckAtATime) {
  // A slow feed keeps the first check running while two more requests arrive. Both are dropped, so
  // the worker pointer stays the same and the startup outcome for the same version stays silent.
  x->_update_url = server->https("/slow/700/same.json");
  window->check_for_updates(true);
  Worker* running = x->_update_worker;
  x->_update_url = server->https("/feeds/newer.json");
  window->check_for_updates(false);
  window->check_for_updates(true);
  EXPECT_EQ(x->_update_worker, running);
  wait_for_check();
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(notices.isEmpty());
  EXPECT_EQ(x->update_label->text(), QString());

  // Once it has ended, the next check runs.
  window->check_for_updates(false);
  EXPECT_NE(x->_update_worker, running);
  wait_for_check();
  EXPECT_EQ(notices.size(), 1);
}

// The window waits a second for a running check when it closes; an outcome
// that arrives later opens nothing during the shutdown.
TEST_F(UpdateCheck, AnOutcomeAfterTheCloseStaysSilent) {
  // This check outlasts the window's wait on close, so the thread is still running after the close
  // is accepted.
  x->_update_url = server->https("/slow/1600/newer.json");
  window->check_for_updates(false);
  QCloseEvent close;
  QCoreApplication::sendEvent(window.get(), &close);
  ASSERT_TRUE(close.isAccepted());
  ASSERT_TRUE(window->has_running_threads());
  wait_for_check();
  // Gives any late queued outcome 300 ms to arrive before checking that nothing opened.
  QDeadlineTimer settle(300);
  while (!settle.hasExpired())
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(notices.isEmpty());
  EXPECT_TRUE(boxes.empty());
}

// has_running_threads follows the update worker: true while it runs, false once it has finished.
TEST_F(UpdateCheck, HasRunningThreadsWhileTheCheckRuns) {
  x->_update_url = server->https("/slow/300/same.json");
  window->check_for_updates(true);
  EXPECT_TRUE(window->has_running_threads());
  wait_for_check();
  EXPECT_FALSE(window->has_running_threads());
}

} // namespace
} // namespace tamsel
