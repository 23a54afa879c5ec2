/*
 * Builds the program's window: status-bar labels for profile, connection and update, the Object,
 * Profiles, Bookmarks and Help menus, and the Explorer and Workflows tabs, whose status messages
 * all end in the status bar. The Explorer gets clients from _client_factory, which reads the
 * active profile on each call. After the profile manager closes, the status and workflows are
 * refreshed and the Explorer either switches profile or reloads. A close passes a chain of checks
 * and then bounded waits for background threads before it is accepted.
 */
#include "app/main_window.h"

#include "app/app.h"
#include "config/config_store.h"
#include "s3/client.h"
#include "s3/errors.h"
#include "s3/journal.h"
#include "ui/bookmarks_menu.h"
#include "ui/dialogs.h"
#include "ui/explorer.h"
#include "ui/profile_manager.h"
#include "ui/theme/theme.h"
#include "ui/worker.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QShortcut>
#include <QStatusBar>
#include <QTabWidget>

#include "ui/workflow.h"

namespace tamsel {

namespace {
// Caption of the information and question boxes shown by this window.
const QString TITLE = QStringLiteral("Tamsel");
} // namespace

// Order matters below: the Explorer is made before the workflow tab, the bookmarks menu and the
// Object menu, which all take it, and its connection_state signal is connected before the first
// reload so that reload's report reaches the label.
MainWindow::MainWindow(ConfigStore& store_, QWidget* parent) : QMainWindow(parent), store(store_) {
  setWindowTitle(tr("Tamsel %1").arg(QString::fromUtf8(version())));
  setWindowIcon(app_icon());
  resize(960, 640);

  // Profile names, versions of the feed and error details are outside text:
  // shown as they are, never as markup.
  profile_label = new QLabel(this);
  update_label = new QLabel(this);
  connection_label = new QLabel(this);
  for (QLabel* label : {profile_label, update_label, connection_label})
    label->setTextFormat(Qt::PlainText);
  // The profile label takes the stretch on the left; permanent widgets go to the right in the
  // order added, so the update label ends up rightmost.
  statusBar()->addWidget(profile_label, 1);
  statusBar()->addPermanentWidget(connection_label);
  statusBar()->addPermanentWidget(update_label);

  QMenu* profiles = menuBar()->addMenu(tr("&Profiles"));
  profiles->addAction(tr("Manage profiles\u2026"), this, &MainWindow::open_profile_manager);
  QMenu* bookmarks_menu = menuBar()->addMenu(tr("&Bookmarks"));
  QMenu* help = menuBar()->addMenu(tr("&Help"));
  help->addAction(tr("Check for updates\u2026"), this, [this] { check_for_updates(false); });

  // A factory instead of a client: each call reads the active profile at that moment, so clients
  // made after a profile change use the new profile, and with no profile the call throws
  // NoProfileError.
  explorer = new ExplorerWidget([this] { return _client_factory(); }, &store, this);
  // One journal for the process: its lock tells other processes that the
  // entries it writes belong to a transfer that still runs.
  explorer->set_journal(std::make_shared<TransferJournal>(TransferJournal::in(store.base_dir())));
  workflows = new WorkflowWidget(explorer, store, this);

  tabs = new QTabWidget(this);
  tabs->addTab(explorer, tr("Explorer"));
  tabs->addTab(workflows, tr("Workflows"));
  setCentralWidget(tabs);

  // Window context: the shortcut works wherever the focus is inside this window.
  auto* to_workflows = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+W")), this);
  to_workflows->setContext(Qt::WindowShortcut);
  connect(to_workflows, &QShortcut::activated, this, [this] { tabs->setCurrentWidget(workflows); });

  // Workflow messages stay until replaced; Explorer and bookmark messages vanish after 8000 ms.
  connect(workflows, &WorkflowWidget::status_message, this,
          [this](const QString& text) { statusBar()->showMessage(text); });
  connect(explorer, &ExplorerWidget::status_message, this,
          [this](const QString& text) { statusBar()->showMessage(text, 8000); });
  connect(explorer, &ExplorerWidget::profile_requested, this, &MainWindow::open_profile_manager);

  bookmarks = new BookmarksMenu(store, *explorer, *bookmarks_menu, this);
  connect(bookmarks, &BookmarksMenu::status_message, this,
          [this](const QString& text) { statusBar()->showMessage(text, 8000); });

  auto* object_menu = new QMenu(tr("&Object"), this);
  explorer->build_object_menu(object_menu);
  // Inserted before the Profiles menu, giving the order Object, Profiles, Bookmarks, Help.
  menuBar()->insertMenu(profiles->menuAction(), object_menu);

  connect(explorer, &ExplorerWidget::connection_state, this,
          [this](ConnectionState state, const QString& detail) {
            set_connection_state(state, detail);
          });

  // Starts as "No profile" until the Explorer reports another state.
  set_connection_state(ConnectionState::no_profile, QString());
  refresh_status();
  explorer->reload();
}

std::shared_ptr<S3Client> MainWindow::_client_factory() {
  std::optional<std::string> name = store.get_active();
  if (!name) {
    // The translated message becomes the error's text, which the Explorer receives when it asks
    // for a client.
    throw NoProfileError(
        tr("No profile configured. Use Profiles \u2192 Manage profiles\u2026 to add one.")
            .toStdString());
  }
  return std::make_shared<S3Client>(store, *name, store.get_active_source());
}

void MainWindow::set_connection_state(ConnectionState state, const QString& detail) {
  // Entry 3 is the no_profile row and stays chosen when no row matches; for
  // ConnectionState::error, row 2 is picked and the label reads "● Connection error" with the role
  // "danger".
  const ConnectionStateInfo* info = &CONNECTION_STATES[3]; // unknown: like "no_profile"
  for (const auto& s : CONNECTION_STATES) {
    if (state == s.state)
      info = &s;
  }
  connection_label->setText(QStringLiteral("\u25cf ") + tr(info->text));
  connection_label->setToolTip(dialogs::plain_tool_tip(detail));
  set_role(connection_label, QString::fromLatin1(info->role));
}

void MainWindow::refresh_status() {
  std::optional<std::string> name = store.get_active();
  // Without an active profile the name shows as an em dash; the source is shown in brackets either
  // way.
  QString shown = name ? QString::fromStdString(*name) : QStringLiteral("\u2014");
  profile_label->setText(
      tr("Profile: %1 [%2]").arg(shown, QString::fromStdString(store.get_active_source())));
}

void MainWindow::open_profile_manager() {
  // Refused while a workflow runs, with the same message a close gets.
  if (workflows->running()) {
    dialogs::information(this, TITLE, tr("A workflow is running. Stop it first."));
    return;
  }
  // The pair of source and profile name is compared across the dialog: a change in either calls
  // switch_profile, an unchanged pair only reloads.
  const auto before = std::make_pair(store.get_active_source(), store.get_active());
  run_profile_manager(store, this);
  const auto after = std::make_pair(store.get_active_source(), store.get_active());
  // Refreshed even when the pair is unchanged, since the manager may have edited the profiles
  // themselves.
  refresh_status();
  workflows->refresh();
  // Both end with the buckets of the active profile listed again.
  if (before != after)
    explorer->switch_profile();
  else
    explorer->reload();
}

// Explorer workers or a still-running update check; exit_after_event_loop uses this to decide
// whether to end the process at once.
bool MainWindow::has_running_threads() const {
  if (explorer->has_workers())
    return true;
  return _update_worker && _update_worker->isRunning();
}

// Checks in order: a running workflow refuses the close outright; then the workflow tab's
// discard() may refuse it; a busy Explorer asks for confirmation; only then come the waits.
void MainWindow::closeEvent(QCloseEvent* event) {
  if (workflows->running()) {
    dialogs::information(this, TITLE, tr("A workflow is running. Stop it first."));
    event->ignore();
    return;
  }
  if (!workflows->discard()) {
    event->ignore();
    return;
  }
  if (explorer->_busy()) {
    auto answer = dialogs::question(this, TITLE,
                                    tr("An operation (e.g. an upload) is still running.\n\n"
                                       "Quit anyway? The operation will be aborted."));
    if (answer != QMessageBox::Yes) {
      event->ignore();
      return;
    }
  }
  // Bounded waits, 2000 ms for Explorer workers and 1000 ms for the update check; either can
  // return with the thread still running, which exit_after_event_loop then handles.
  explorer->wait_for_workers(2000);
  if (_update_worker && _update_worker->isRunning())
    _update_worker->wait(1000);
  event->accept();
  // The window is going: a late answer of the update check opens nothing.
  if (_update_worker)
    disconnect(_update_worker, nullptr, this, nullptr);
  _closed = true;
}

} // namespace tamsel
