#pragma once

#include "config/bookmarks.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QMenu;

namespace tamsel {

class ConfigStore;
class ExplorerWidget;

// The main window's Bookmarks menu: "Add bookmark" for the Explorer's current
// bucket and folder, the active profile's bookmarks to go to, and "Edit
// bookmarks…". The entries are read from the store each time the menu opens.
class BookmarksMenu : public QObject {
  Q_OBJECT
public:
  BookmarksMenu(ConfigStore& store, ExplorerWidget& explorer, QMenu& menu,
                QObject* parent = nullptr);

  // Fills the menu with the active profile's bookmarks.
  void rebuild();
  // Bookmarks the Explorer's current location (once per location).
  void add_current();
  // Opens the edit dialog and stores what it was left with.
  void edit();

  QAction* add_action = nullptr;
  QAction* edit_action = nullptr;

Q_SIGNALS:
  void status_message(const QString& text);

private:
  // (source, profile) of the active profile, absent without one.
  std::optional<std::pair<std::string, std::string>> _profile() const;
  void _update_add_action();

  ConfigStore& _store;
  ExplorerWidget& _explorer;
  QMenu& _menu;
  QAction* _list_end = nullptr; // the separator after the entries
  QList<QAction*> _entries;
};

} // namespace tamsel
