#pragma once

#include "ui/background.h"
#include "updater/updater.h"

#include <QMainWindow>
#include <QString>

#include <memory>
#include <string>

class QLabel;
class QTabWidget;

namespace tamsel {

class BookmarksMenu;
class ConfigStore;
class ExplorerWidget;
class S3Client;
class WorkflowWidget;
class Worker;

namespace test {
class MainWindowAccess;
}

struct ConnectionStateInfo {
  ConnectionState state;
  const char* text;
  const char* role;
};
// The connection states the Explorer reports, with their label and role.
// The labels are translated in the context "tamsel::MainWindow".
inline constexpr ConnectionStateInfo CONNECTION_STATES[] = {
    {ConnectionState::connected, QT_TRANSLATE_NOOP("tamsel::MainWindow", "Connected"), "success"},
    {ConnectionState::checking, QT_TRANSLATE_NOOP("tamsel::MainWindow", "Checking\u2026"), "muted"},
    {ConnectionState::error, QT_TRANSLATE_NOOP("tamsel::MainWindow", "Connection error"), "danger"},
    {ConnectionState::no_profile, QT_TRANSLATE_NOOP("tamsel::MainWindow", "No profile"), "muted"},
};

// The program's only top-level window.
class MainWindow : public QMainWindow {
  Q_OBJECT
public:
  explicit MainWindow(ConfigStore& store, QWidget* parent = nullptr);

  // A new client for the active profile; NoProfileError when there is none.
  std::shared_ptr<S3Client> _client_factory();
  // Shows the state in the status bar with its detail as tool tip; a value
  // outside the table is shown like no_profile.
  void set_connection_state(ConnectionState state, const QString& detail = {});
  void refresh_status();
  void open_profile_manager();
  void check_for_updates(bool on_startup = false);
  bool has_running_threads() const;

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  friend class test::MainWindowAccess;

  ConfigStore& store;
  ExplorerWidget* explorer = nullptr;
  WorkflowWidget* workflows = nullptr;
  QTabWidget* tabs = nullptr;
  BookmarksMenu* bookmarks = nullptr;
  QLabel* profile_label = nullptr;
  QLabel* connection_label = nullptr;
  QLabel* update_label = nullptr;
  Worker* _update_worker = nullptr;
  // Where update checks look. The program keeps the built-in feed and the
  // system's trust store; tests point these at their own server and authority.
  std::string _update_url = DEFAULT_LATEST_URL;
  std::string _update_ca_file;
  // Set once a close has been accepted: from then on nothing of the update
  // check reaches the screen.
  bool _closed = false;
};

} // namespace tamsel
