#include "app/main_window.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QTabWidget>

#include "app/app.h"
#include "config/config_store.h"
#include "s3/errors.h"
#include "support/qt_text.h"
#include "support/test_support.h"
#include "ui/dialogs.h"
#include "ui/explorer.h"
#include "ui/profile_manager.h"
#include "ui/workflow.h"

namespace tamsel {
namespace {

class MainWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    store = std::make_unique<ConfigStore>(dir.path(), make_memory_secret_store());
    dialogs::set_responder([this](const dialogs::Request& r) {
      asked.push_back(r);
      return answer;
    });
  }
  void TearDown() override {
    dialogs::set_responder(nullptr);
    set_profile_manager_runner(nullptr);
  }

  test::TempDir dir;
  std::unique_ptr<ConfigStore> store;
  std::vector<dialogs::Request> asked;
  QMessageBox::StandardButton answer = QMessageBox::Ok;
};

TEST_F(MainWindowTest, FreshWindowWithoutProfile) {
  MainWindow w(*store);
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Tamsel ") + QString::fromLatin1(version()));
  EXPECT_EQ(w.size(), QSize(960, 640));
  QStringList menus;
  for (QAction* a : w.menuBar()->actions())
    menus << a->text();
  EXPECT_EQ(menus, (QStringList{QStringLiteral("&Object"), QStringLiteral("&Profiles"),
                                QStringLiteral("&Help")}));
  EXPECT_EQ(w.tabs->tabText(0), QStringLiteral("Explorer"));
  EXPECT_EQ(w.tabs->tabText(1), QStringLiteral("Workflows"));
  EXPECT_EQ(w.profile_label->text(), QStringLiteral("Profile: \u2014 [keyring]"));
  EXPECT_EQ(w.connection_label->text(), QStringLiteral("\u25cf No profile"));
  EXPECT_EQ(w.connection_label->property("role").toString(), QStringLiteral("muted"));
  EXPECT_TRUE(w.update_label->text().isEmpty());
  EXPECT_FALSE(w.has_running_threads());
  try {
    w._client_factory();
    ADD_FAILURE() << "no profile, yet a client";
  } catch (const NoProfileError& e) {
    EXPECT_STREQ(e.what(),
                 "No profile configured. Use Profiles \u2192 Manage profiles\u2026 to add one.");
  }
}

TEST_F(MainWindowTest, ConnectionStates) {
  MainWindow w(*store);
  struct Case {
    const char* state;
    const char* text;
    const char* role;
  };
  for (const Case& c : {Case{"connected", "\u25cf Connected", "success"},
                        Case{"checking", "\u25cf Checking\u2026", "muted"},
                        Case{"error", "\u25cf Connection error", "danger"},
                        Case{"no_profile", "\u25cf No profile", "muted"},
                        Case{"weird", "\u25cf No profile", "muted"}}) {
    w.set_connection_state(QString::fromUtf8(c.state), QStringLiteral("detail"));
    EXPECT_EQ(w.connection_label->text(), QString::fromUtf8(c.text)) << c.state;
    EXPECT_EQ(w.connection_label->property("role").toString(), QString::fromUtf8(c.role));
    EXPECT_EQ(test::shown_tool_tip(w.connection_label->toolTip()), QStringLiteral("detail"));
  }
  w.set_connection_state(QStringLiteral("connected"));
  EXPECT_TRUE(w.connection_label->toolTip().isEmpty());
}

// Profile names and error details come from outside: the status bar shows
// them as they are, a tag included.
TEST_F(MainWindowTest, StatusBarShowsOutsideTextLiterally) {
  store->save_profile("<b>dev</b>", "", "", "", "");
  MainWindow w(*store);
  for (QLabel* label : {w.profile_label, w.connection_label, w.update_label})
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(w.profile_label->text(), QStringLiteral("Profile: <b>dev</b> [keyring]"));
  const QString detail = QStringLiteral("Could not list objects in \"<i>b</i>\".");
  w.set_connection_state(QStringLiteral("error"), detail);
  EXPECT_EQ(test::shown_tool_tip(w.connection_label->toolTip()), detail);
}

TEST_F(MainWindowTest, ProfileManagerResetsTheExplorerOnlyOnAChange) {
  store->save_profile("dev", "http://127.0.0.1:9", "", "", "");
  MainWindow w(*store);
  EXPECT_EQ(w.profile_label->text(), QStringLiteral("Profile: dev [keyring]"));
  w.explorer->_clipboard = QStringLiteral("pending");

  set_profile_manager_runner([](ConfigStore&, QWidget*) {});
  w.open_profile_manager();
  EXPECT_EQ(w.explorer->_connection_epoch, 0);
  EXPECT_EQ(w.explorer->_clipboard, QStringLiteral("pending"));

  // Same name, other source: a change.
  set_profile_manager_runner(
      [](ConfigStore& s, QWidget*) { s.set_active("Environment / default chain", "environment"); });
  w.open_profile_manager();
  EXPECT_EQ(w.explorer->_connection_epoch, 1);
  EXPECT_TRUE(w.explorer->_clipboard.isEmpty());
  EXPECT_EQ(w.profile_label->text(),
            QStringLiteral("Profile: Environment / default chain [environment]"));
}

TEST_F(MainWindowTest, CloseIsRefusedWhileAWorkflowRuns) {
  MainWindow w(*store);
  w.workflows->running = true;
  QCloseEvent refused;
  QCoreApplication::sendEvent(&w, &refused);
  EXPECT_FALSE(refused.isAccepted());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].text, QStringLiteral("A workflow is running. Stop it first."));
  EXPECT_EQ(asked[0].title, QStringLiteral("Tamsel"));

  w.workflows->running = false;
  QCloseEvent accepted;
  QCoreApplication::sendEvent(&w, &accepted);
  EXPECT_TRUE(accepted.isAccepted());
}

} // namespace
} // namespace tamsel
