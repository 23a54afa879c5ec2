/*
 * Drives MainWindow through its real widgets, menus and close events, while a responder records
 * each dialog request instead of showing it. Each test builds a ConfigStore in a fresh temporary
 * directory with an in-memory secret store. The access helpers then reach the window's private
 * parts: the Explorer, the workflows and the status labels. Some tests talk to the test S3
 * endpoint and poll with wait_for until background workers settle. The close tests hold an
 * Explorer operation open with a promise, so the window sees a running thread until the test
 * releases it. The last test runs the exit path in a death-test child and reads the log that child
 * left on disk.
 */
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <future>
#include <thread>

#include "app/app.h"
#include "common/log.h"
#include "config/bookmarks.h"
#include "config/config_store.h"
#include "s3/errors.h"
#include "support/bucket_support.h"
#include "support/explorer_access.h"
#include "support/explorer_rows.h"
#include "support/main_window_access.h"
#include "support/qt_support.h"
#include "support/test_support.h"
#include "support/workflow_access.h"
#include "ui/bookmarks_dialog.h"
#include "ui/bookmarks_menu.h"
#include "ui/dialogs.h"
#include "ui/explorer.h"
#include "ui/profile_dialog.h"
#include "ui/profile_manager.h"
#include "ui/workflow.h"

namespace tamsel {
namespace {

using test::row_at;
using test::row_count;
using test::row_rect;
using test::TreeRow;

// Shared by every test here: a store under a fresh temporary directory, and a dialog responder
// that records each request and answers it with `answer`.
class MainWindowTest : public ::testing::Test {
protected:
  // The responder is installed before any MainWindow exists, because construction, a close event
  // or a workflow run may ask a question; requests pile up in `asked` in the order they were made.
  void SetUp() override {
    store = std::make_unique<ConfigStore>(dir.path(), make_memory_secret_store());
    dialogs::set_responder([this](const dialogs::Request& r) {
      asked.push_back(r);
      return answer;
    });
  }
  // Clears both process-wide hooks, whose lambdas capture this fixture or test locals, so the next
  // test starts without them.
  void TearDown() override {
    dialogs::set_responder(nullptr);
    set_profile_manager_runner(nullptr);
  }

  test::TempDir dir;
  std::unique_ptr<ConfigStore> store;
  std::vector<dialogs::Request> asked;
  // The reply every recorded dialog gets; tests change it before a close to pick Cancel, Discard,
  // No or Yes.
  QMessageBox::StandardButton answer = QMessageBox::Ok;
};

// With nothing saved, the profile label shows a dash and the client factory throws NoProfileError
// instead of building a client.
TEST_F(MainWindowTest, FreshWindowWithoutProfile) {
  MainWindow w(*store);
  test::MainWindowAccess x(w);
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Tamsel ") + QString::fromLatin1(version()));
  EXPECT_EQ(w.size(), QSize(960, 640));
  QStringList menus;
  for (QAction* a : w.menuBar()->actions())
    menus << a->text();
  EXPECT_EQ(menus, (QStringList{QStringLiteral("&Object"), QStringLiteral("&Profiles"),
                                QStringLiteral("&Bookmarks"), QStringLiteral("&Help")}));
  EXPECT_EQ(x.tabs->tabText(0), QStringLiteral("Explorer"));
  EXPECT_EQ(x.tabs->tabText(1), QStringLiteral("Workflows"));
  EXPECT_EQ(x.profile_label->text(), QStringLiteral("Profile: \u2014 [keyring]"));
  EXPECT_EQ(x.connection_label->text(), QStringLiteral("\u25cf No profile"));
  EXPECT_EQ(x.connection_label->property("role").toString(), QStringLiteral("muted"));
  EXPECT_TRUE(x.update_label->text().isEmpty());
  // No worker has started yet, so nothing would hold the window open on close.
  EXPECT_FALSE(w.has_running_threads());
  // The try/catch checks both that the factory throws and the exact message, which points the user
  // to the Profiles menu.
  try {
    w._client_factory();
    ADD_FAILURE() << "no profile, yet a client";
  } catch (const NoProfileError& e) {
    EXPECT_STREQ(e.what(),
                 "No profile configured. Use Profiles \u2192 Manage profiles\u2026 to add one.");
  }
}

// Each ConnectionState maps to a label text and a style role, and the detail argument becomes the
// tool tip.
TEST_F(MainWindowTest, ConnectionStates) {
  MainWindow w(*store);
  test::MainWindowAccess x(w);
  struct Case {
    ConnectionState state;
    const char* text;
    const char* role;
  };
  // A value outside the table reads like no_profile.
  const auto weird = static_cast<ConnectionState>(42);
  // The detail is compared after shown_tool_tip, that is, as the user would see it rather than as
  // stored.
  for (const Case& c : {Case{ConnectionState::connected, "\u25cf Connected", "success"},
                        Case{ConnectionState::checking, "\u25cf Checking\u2026", "muted"},
                        Case{ConnectionState::error, "\u25cf Connection error", "danger"},
                        Case{ConnectionState::no_profile, "\u25cf No profile", "muted"},
                        Case{weird, "\u25cf No profile", "muted"}}) {
    w.set_connection_state(c.state, QStringLiteral("detail"));
    EXPECT_EQ(x.connection_label->text(), QString::fromUtf8(c.text)) << c.text;
    EXPECT_EQ(x.connection_label->property("role").toString(), QString::fromUtf8(c.role));
    EXPECT_EQ(test::shown_tool_tip(x.connection_label->toolTip()), QStringLiteral("detail"));
  }
  // Without a detail argument the tool tip is cleared, not carried over from the previous call.
  w.set_connection_state(ConnectionState::connected);
  EXPECT_TRUE(x.connection_label->toolTip().isEmpty());
}

// Profile names and error details come from outside: the status bar shows
// them as they are, a tag included.
TEST_F(MainWindowTest, StatusBarShowsOutsideTextLiterally) {
  // Saved before the window exists, so the constructor reads it into the profile label.
  store->save_profile("<b>dev</b>", "", "", "", "");
  MainWindow w(*store);
  test::MainWindowAccess x(w);
  for (QLabel* label : {x.profile_label, x.connection_label, x.update_label})
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(x.profile_label->text(), QStringLiteral("Profile: <b>dev</b> [keyring]"));
  const QString detail = QStringLiteral("Could not list objects in \"<i>b</i>\".");
  w.set_connection_state(ConnectionState::error, detail);
  EXPECT_EQ(test::shown_tool_tip(x.connection_label->toolTip()), detail);
}

// Returning from the profile manager bumps the Explorer's connection epoch and drops its clipboard
// only when the active profile's name or source differs.
TEST_F(MainWindowTest, ProfileManagerResetsTheExplorerOnlyOnAChange) {
  store->save_profile("dev", "http://127.0.0.1:9", "", "", "");
  MainWindow w(*store);
  test::MainWindowAccess x(w);
  EXPECT_EQ(x.profile_label->text(), QStringLiteral("Profile: dev [keyring]"));
  test::ExplorerAccess explorer(*x.explorer);
  // An empty clipboard whose pointer identity shows whether the Explorer kept it or dropped it.
  const auto pending = std::make_shared<const ExplorerClipboard>();
  explorer._clipboard = pending;

  // A runner that changes nothing: the epoch stays at 0 and the same clipboard pointer survives.
  set_profile_manager_runner([](ConfigStore&, QWidget*) {});
  w.open_profile_manager();
  EXPECT_EQ(explorer._connection_epoch, 0);
  EXPECT_EQ(explorer._clipboard, pending);

  // Same name, other source: a change.
  set_profile_manager_runner(
      [](ConfigStore& s, QWidget*) { s.set_active("Environment / default chain", "environment"); });
  w.open_profile_manager();
  EXPECT_EQ(explorer._connection_epoch, 1);
  EXPECT_FALSE(explorer._clipboard);
  EXPECT_EQ(x.profile_label->text(),
            QStringLiteral("Profile: Environment / default chain [environment]"));
}

// The menu entry runs the real manager; its editor creates the first profile.
TEST_F(MainWindowTest, ManageProfilesRunsTheManagerAndItsEditor) {
  MainWindow w(*store);
  test::MainWindowAccess x(w);
  test::ExplorerAccess explorer(*x.explorer);
  explorer._clipboard = std::make_shared<const ExplorerClipboard>();
  std::vector<QString> seen;
  // The handler sees each modal dialog in turn. The manager's New button opens the editor, which
  // the second branch fills and saves before the click returns, so the new profile is already item
  // 0 when the manager's list is read. That nesting gives the order Profiles, New profile, list
  // entry.
  dialogs::set_dialog_handler([&](QDialog& dialog) {
    if (auto* manager = qobject_cast<ProfileManagerDialog*>(&dialog)) {
      seen.push_back(manager->windowTitle());
      QTest::mouseClick(manager->new_btn, Qt::LeftButton);
      seen.push_back(manager->list->item(0)->text());
      QTest::mouseClick(manager->close_btn, Qt::LeftButton);
    } else if (auto* editor = qobject_cast<ProfileDialog*>(&dialog)) {
      seen.push_back(editor->windowTitle());
      QTest::keyClicks(editor->name_edit, QStringLiteral("first"));
      QTest::keyClicks(editor->endpoint_edit, QStringLiteral("http://127.0.0.1:9"));
      QTest::mouseClick(editor->save_btn, Qt::LeftButton);
    }
  });
  // Menus are reached by position: index 1 is Profiles, and its first action opens the manager.
  QMenu* profiles = w.menuBar()->actions()[1]->menu();
  profiles->actions()[0]->trigger();
  dialogs::set_dialog_handler(nullptr);

  // The list entry shows the name, the source in brackets, two spaces and the active mark. The
  // first profile becomes active, so the epoch rises to 1 and the clipboard is dropped.
  EXPECT_EQ(seen, (std::vector<QString>{QStringLiteral("Profiles"), QStringLiteral("New profile"),
                                        QStringLiteral("first [keyring]  (active)")}));
  EXPECT_EQ(x.profile_label->text(), QStringLiteral("Profile: first [keyring]"));
  EXPECT_EQ(explorer._connection_epoch, 1);
  EXPECT_FALSE(explorer._clipboard);
  // No message box was needed anywhere along the way.
  EXPECT_TRUE(asked.empty());
}

// The entries of a menu by text, separators as "-".
QStringList menu_entries(const QMenu& menu) {
  QStringList out;
  for (const QAction* a : menu.actions())
    out << (a->isSeparator() ? QStringLiteral("-") : a->text());
  return out;
}

// A bookmark of a folder with a hostile name takes the Explorer back there,
// per profile; one whose bucket is gone says so as a typed location does.
TEST_F(MainWindowTest, BookmarksMenuAddsAndGoesBack) {
  test::TestBucket bucket("mw-bm");
  // An ampersand and non-ASCII UTF-8 bytes in the folder name test escaping and encoding from the
  // bucket through the menu to the store.
  const std::string folder = "R&D/caf\xc3\xa9 \xf0\x9f\x98\x80/";
  bucket.put(folder + "f.txt", "x");
  store->save_profile("dev", test::s3_endpoint(), "us-east-1", "testing", "testing");
  store->set_active("dev");
  MainWindow w(*store);
  w.show();
  w.activateWindow();
  // Keyboard shortcuts reach the window only while it is active, so the test waits for activation
  // before sending Ctrl+D.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  test::MainWindowAccess x(w);
  ExplorerWidget& explorer = *x.explorer;
  const QString name = QString::fromStdString(bucket.name());
  const QString prefix = QString::fromStdString(folder);
  // The bucket list loads in the background; wait_for polls until the new bucket shows up.
  ASSERT_TRUE(test::wait_for([&] { return explorer.bucket_names().contains(name); }));

  QMenu* menu = w.menuBar()->actions()[2]->menu();
  // The menu is rebuilt on aboutToShow, so emitting the signal by hand refreshes the entries
  // without opening the menu.
  Q_EMIT menu->aboutToShow();
  EXPECT_EQ(menu_entries(*menu),
            test::texts({"&Add bookmark", "-", "No bookmarks", "-", "&Edit bookmarks\u2026"}));
  EXPECT_EQ(x.bookmarks->add_action->shortcut(), QKeySequence(QStringLiteral("Ctrl+D")));
  EXPECT_FALSE(x.bookmarks->add_action->isEnabled()); // no bucket yet
  EXPECT_FALSE(x.bookmarks->edit_action->isEnabled());

  explorer.go_to(name, prefix);
  // go_to starts workers; the test waits for them to finish before expecting the add action to be
  // enabled.
  ASSERT_TRUE(test::wait_for([&] { return !explorer.has_workers(); }));
  ASSERT_TRUE(x.bookmarks->add_action->isEnabled());
  QTest::keyClick(&w, Qt::Key_D, Qt::ControlModifier);
  // The default bookmark name is the bucket, a slash and the prefix, stored under the source and
  // profile name.
  const Bookmark added{bucket.name() + "/" + folder, bucket.name(), folder};
  EXPECT_EQ(load_bookmarks(*store, "keyring", "dev"), std::vector<Bookmark>{added});
  EXPECT_EQ(w.statusBar()->currentMessage(),
            QStringLiteral("Bookmarked s3://") + name + QLatin1Char('/') + prefix);
  QTest::keyClick(&w, Qt::Key_D, Qt::ControlModifier); // once per place
  EXPECT_EQ(load_bookmarks(*store, "keyring", "dev").size(), 1u);
  EXPECT_EQ(w.statusBar()->currentMessage(),
            QStringLiteral("s3://%1/%2 is already bookmarked.").arg(name, prefix));

  // A second bookmark to a bucket that doesn't exist is written straight to the store to test the
  // missing-bucket path.
  save_bookmarks(*store, "keyring", "dev", {added, {"gone", "tamsel-no-such-bucket", "a/"}});
  Q_EMIT menu->aboutToShow();
  // Qt reads a single & in action text as a mnemonic marker, so the menu doubles it to show R&D
  // literally.
  EXPECT_EQ(menu_entries(*menu), (QStringList{QStringLiteral("&Add bookmark"), QStringLiteral("-"),
                                              name + QStringLiteral("/R&&D/caf\u00e9 \U0001F600/"),
                                              QStringLiteral("gone"), QStringLiteral("-"),
                                              QStringLiteral("&Edit bookmarks\u2026")}));
  EXPECT_TRUE(x.bookmarks->edit_action->isEnabled());

  // Moving to the bucket root first lets following the bookmark visibly change the prefix.
  explorer.go_to(name, QString());
  ASSERT_TRUE(test::wait_for([&] { return !explorer.has_workers(); }));
  // Entry 2 is the first bookmark, after Add and the separator. Following it restores the prefix,
  // and the tree then holds two rows, the second being the file.
  menu->actions()[2]->trigger();
  EXPECT_EQ(explorer.current_prefix(), prefix);
  test::ExplorerAccess e(explorer);
  ASSERT_TRUE(test::wait_for([&] { return row_count(e.tree) == 2; }));
  EXPECT_EQ(row_at(e.tree, 1)->text(0), QStringLiteral("f.txt"));

  // Entry 3 points at the missing bucket: the status bar says so and the Explorer stays where it
  // was.
  menu->actions()[3]->trigger();
  EXPECT_EQ(w.statusBar()->currentMessage(),
            QStringLiteral("No bucket \"tamsel-no-such-bucket\" in this profile."));
  EXPECT_EQ(explorer.current_prefix(), prefix);

  // Edit bookmarks: the dialog's outcome is stored when accepted.
  dialogs::set_dialog_handler([](QDialog& dialog) {
    auto& d = dynamic_cast<BookmarksDialog&>(dialog);
    // Selecting the second bookmark and moving it up one place before accepting makes "gone" first
    // in the stored list.
    d.bookmark_list->setCurrentRow(1);
    d._move(-1);
    d.accept();
  });
  x.bookmarks->edit_action->trigger();
  dialogs::set_dialog_handler(nullptr);
  EXPECT_EQ(load_bookmarks(*store, "keyring", "dev").front().name, "gone");

  // Another profile has bookmarks of its own.
  store->set_active("Environment / default chain", "environment");
  Q_EMIT menu->aboutToShow();
  EXPECT_EQ(menu->actions()[2]->text(), QStringLiteral("No bookmarks"));
}

// A running workflow blocks both the close and the profile manager with the same message. Once it
// completes, the close goes through without asking.
TEST_F(MainWindowTest, CloseAndProfilesAreRefusedWhileAWorkflowRuns) {
  test::TestBucket bucket("mw-run");
  store->save_profile("dev", test::s3_endpoint(), "us-east-1", "testing", "testing");
  store->set_active("dev");
  MainWindow w(*store);
  test::MainWindowAccess x(w);
  test::WorkflowAccess flows(*x.workflows);
  flows.add_node("List");
  // The List node needs a bucket; its id is read back from the flow JSON because add_node assigns
  // it.
  flows.update_param(flows.flow["nodes"][0]["id"].get<std::string>(), "bucket", bucket.name());
  // Clearing dirty keeps the close from asking about unsaved changes, so only the running-workflow
  // refusal is recorded.
  flows.dirty = false;
  bool manager_ran = false;
  set_profile_manager_runner([&](ConfigStore&, QWidget*) { manager_ran = true; });
  flows.run_or_stop(); // the confirmation is answered Ok
  ASSERT_TRUE(flows.running());

  QCloseEvent refused;
  QCoreApplication::sendEvent(&w, &refused);
  EXPECT_FALSE(refused.isAccepted());
  // asked[0] is the run confirmation, so the refusal is the second request.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].text, QStringLiteral("A workflow is running. Stop it first."));
  EXPECT_EQ(asked[1].title, QStringLiteral("Tamsel"));
  w.open_profile_manager();
  EXPECT_FALSE(manager_ran);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[2].text, QStringLiteral("A workflow is running. Stop it first."));

  ASSERT_TRUE(test::wait_for([&] { return !flows.running(); }));
  EXPECT_EQ(flows.status->text(), QStringLiteral("Completed"));
  // The Explorer's workers must also be done; otherwise the close would ask about a running
  // operation and add a request.
  ASSERT_TRUE(test::wait_for([&] { return !x.explorer->has_workers(); }));
  QCloseEvent accepted;
  QCoreApplication::sendEvent(&w, &accepted);
  EXPECT_TRUE(accepted.isAccepted());
  // No further question: the count stays at 3.
  EXPECT_EQ(asked.size(), 3u);
}

// Ctrl+Shift+W switches to the Workflows tab. A close with unsaved workflow changes then asks
// once, and Cancel keeps the window.
TEST_F(MainWindowTest, WorkflowsShortcutAndUnsavedChangesOnClose) {
  MainWindow w(*store);
  test::MainWindowAccess x(w);
  w.show();
  QApplication::setActiveWindow(&w);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  QTest::keyClick(&w, Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(x.tabs->currentWidget(), x.workflows);

  // Kept changes: the window stays, and nothing is asked about the Explorer's operation.
  test::WorkflowAccess(*x.workflows).add_node("List");
  std::promise<void> release;
  // The lambda blocks on the shared future until release is set, keeping an Explorer worker alive
  // during the first close.
  ASSERT_TRUE(x.explorer->background()._run_op([f = release.get_future().share()] { f.wait(); }));
  answer = QMessageBox::Cancel;
  QCloseEvent kept;
  QCoreApplication::sendEvent(&w, &kept);
  EXPECT_FALSE(kept.isAccepted());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, QStringLiteral("Unsaved workflow"));
  EXPECT_EQ(asked[0].text, QStringLiteral("Discard unsaved changes?"));

  // After the release, the test waits for the workers to end so the second close asks only about
  // unsaved changes; Discard lets it through.
  release.set_value();
  ASSERT_TRUE(test::wait_for([&] { return !x.explorer->has_workers(); }));
  answer = QMessageBox::Discard;
  QCloseEvent accepted;
  QCoreApplication::sendEvent(&w, &accepted);
  EXPECT_TRUE(accepted.isAccepted());
  EXPECT_EQ(asked.size(), 2u);
}

// An operation in the Explorer's slot that ends only when the test says so.
struct HeldOperation {
  // Held through a shared_ptr, so another thread can own a copy and set it while the test body is
  // blocked inside a close event.
  std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
  // ASSERT_TRUE fails the current test if _run_op returns false.
  void start(ExplorerWidget& explorer) {
    ASSERT_TRUE(explorer.background()._run_op([f = release->get_future().share()] { f.wait(); }));
  }
};

// The close asks before waiting: No keeps the window and leaves the operation running, and Yes
// waits for it.
TEST_F(MainWindowTest, CloseWhileAnOperationRunsAsksBeforeWaiting) {
  MainWindow w(*store);
  test::MainWindowAccess x(w);
  HeldOperation op;
  op.start(*x.explorer);
  EXPECT_TRUE(w.has_running_threads());

  answer = QMessageBox::No;
  QCloseEvent kept;
  QCoreApplication::sendEvent(&w, &kept);
  EXPECT_FALSE(kept.isAccepted());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, dialogs::Kind::Question);
  EXPECT_EQ(asked[0].title, QStringLiteral("Tamsel"));
  EXPECT_EQ(asked[0].text, QStringLiteral("An operation (e.g. an upload) is still running.\n\n"
                                          "Quit anyway? The operation will be aborted."));
  EXPECT_TRUE(x.explorer->_busy()); // nothing was cancelled

  // Yes: the close waits for the operation, which ends within the wait.
  answer = QMessageBox::Yes;
  // The finisher releases the operation after 100 ms, while sendEvent below is blocked waiting, so
  // the operation ends within the close's wait and the close is accepted.
  std::thread finisher([release = op.release] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release->set_value();
  });
  QCloseEvent accepted;
  QCoreApplication::sendEvent(&w, &accepted);
  finisher.join();
  EXPECT_TRUE(accepted.isAccepted());
  EXPECT_EQ(asked.size(), 2u);
  // A zero wait succeeds, showing that no worker is left.
  EXPECT_TRUE(x.explorer->wait_for_workers(0));
}

// The exit path after the loop: when a worker still runs once the bounded
// waits are over, the process ends at once with the loop's code and the log
// on disk.
TEST_F(MainWindowTest, ExitsAtOnceWithTheLoopsCodeWhileAWorkerStillRuns) {
  // The threadsafe style re-executes the test binary for the child instead of only forking, which
  // matters with Qt and worker threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this test again from the start: it finds the directory of
  // the parent in its environment.
  test::TempDir dir;
  test::ScopedEnv env;
  // In the child the variable is already set, so the child logs into the parent's directory, which
  // the parent then reads.
  const char* inherited = std::getenv("TAMSEL_TEST_EXIT_LOGS");
  const std::filesystem::path logs = inherited ? std::filesystem::path(inherited) : dir.path();
  env.set("TAMSEL_TEST_EXIT_LOGS", logs.string());
  // Yes lets the close go through despite the held operation.
  answer = QMessageBox::Yes;
  EXPECT_EXIT(
      {
        log::setup_logging(false, logs);
        MainWindow w(*store);
        test::MainWindowAccess x(w);
        HeldOperation op;
        op.start(*x.explorer);
        QTimer::singleShot(0, &w, [&w] {
          // The window closes and the loop is told to exit with 3, and the held worker never
          // finishes. If exit_after_event_loop returned instead of ending the process, the child
          // would print "returned" and exit 0, failing the expected code.
          w.close();
          QCoreApplication::exit(3);
        });
        exit_after_event_loop(w, QCoreApplication::exec());
        std::fprintf(stderr, "returned\n");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(3), "");
  // The warning has to be on disk, because the child ended without any normal teardown.
  const std::string logged = test::read_file(logs / log::LOG_FILE_NAME);
  EXPECT_NE(logged.find("WARNING tamsel: exiting with background requests still running"),
            std::string::npos)
      << logged;
}

} // namespace
} // namespace tamsel
