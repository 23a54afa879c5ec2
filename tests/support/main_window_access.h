#pragma once

// The main window's insides for its tests: MainWindow names this class its
// friend. Members keep their names; the update check's settings are reached
// by reference, so a test can point them at its own feed.
#include "app/main_window.h"

#include <string>

namespace tamsel::test {

class MainWindowAccess {
public:
  explicit MainWindowAccess(MainWindow& window)
      : explorer(window.explorer), workflows(window.workflows), tabs(window.tabs),
        bookmarks(window.bookmarks), profile_label(window.profile_label),
        connection_label(window.connection_label), update_label(window.update_label),
        _update_worker(window._update_worker), _update_url(window._update_url),
        _update_ca_file(window._update_ca_file) {}

  ExplorerWidget* const explorer;
  WorkflowWidget* const workflows;
  QTabWidget* const tabs;
  BookmarksMenu* const bookmarks;
  QLabel* const profile_label;
  QLabel* const connection_label;
  QLabel* const update_label;
  Worker* const& _update_worker; // replaced by each new check
  std::string& _update_url;
  std::string& _update_ca_file;
};

} // namespace tamsel::test
