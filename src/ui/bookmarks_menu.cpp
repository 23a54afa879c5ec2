/*
 * Builds the Bookmarks menu for the active profile and keeps it in step with the configuration
 * store. The constructor places the fixed actions around two separators. Each time the menu opens,
 * rebuild reloads the bookmarks and inserts fresh entries before the second separator, so they sit
 * between "Add bookmark" and "Edit bookmarks…". Adding and editing both load the list from the
 * store, change it, save it and then rebuild. A failed save is logged and shown as a warning. The
 * add action is enabled only when there is a current bucket and an active profile.
 */
#include "ui/bookmarks_menu.h"

#include "common/log.h"
#include "config/config_store.h"
#include "ui/bookmarks_dialog.h"
#include "ui/dialogs.h"
#include "ui/explorer.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>

#include <algorithm>
#include <exception>

namespace tamsel {

namespace {

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

QString location_text(const QString& bucket, const QString& prefix) {
  return QStringLiteral("s3://") + bucket + QLatin1Char('/') + prefix;
}

} // namespace

BookmarksMenu::BookmarksMenu(ConfigStore& store, ExplorerWidget& explorer, QMenu& menu,
                             QObject* parent)
    : QObject(parent), _store(store), _explorer(explorer), _menu(menu) {
  add_action = _menu.addAction(tr("&Add bookmark"));
  add_action->setObjectName(QStringLiteral("add_bookmark_action"));
  add_action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
  add_action->setShortcutContext(Qt::WindowShortcut);
  _menu.addSeparator();
  // _list_end marks where rebuild inserts the entries, so they always land after the first
  // separator and above Edit.
  _list_end = _menu.addSeparator();
  edit_action = _menu.addAction(tr("&Edit bookmarks\u2026"));
  edit_action->setObjectName(QStringLiteral("edit_bookmarks_action"));
  // Qt menus hide tool tips by default; each entry's tool tip shows its full location.
  _menu.setToolTipsVisible(true);

  connect(add_action, &QAction::triggered, this, &BookmarksMenu::add_current);
  connect(edit_action, &QAction::triggered, this, &BookmarksMenu::edit);
  // Rebuilding on aboutToShow rereads the store, so a profile switch or a save made elsewhere
  // shows the next time the menu opens.
  connect(&_menu, &QMenu::aboutToShow, this, &BookmarksMenu::rebuild);
  connect(&_explorer, &ExplorerWidget::location_changed, this, &BookmarksMenu::_update_add_action);
  // The first fill sets the enabled state of both actions, so Ctrl+D works before the menu is ever
  // opened.
  rebuild();
}

std::optional<std::pair<std::string, std::string>> BookmarksMenu::_profile() const {
  std::optional<std::string> name = _store.get_active();
  if (!name)
    return std::nullopt;
  return std::make_pair(_store.get_active_source(), *name);
}

void BookmarksMenu::_update_add_action() {
  add_action->setEnabled(!_explorer.current_bucket().isEmpty() && _profile().has_value());
}

void BookmarksMenu::rebuild() {
  // The previous entries are taken out of the menu and deleted later, so repeated openings do not
  // pile up actions.
  for (QAction* a : _entries) {
    _menu.removeAction(a);
    a->deleteLater();
  }
  _entries.clear();
  _update_add_action();
  std::vector<Bookmark> bookmarks;
  // Without an active profile the list stays empty and only the disabled placeholder is shown.
  if (auto profile = _profile())
    bookmarks = load_bookmarks(_store, profile->first, profile->second);
  if (bookmarks.empty()) {
    auto* none = new QAction(tr("No bookmarks"), &_menu);
    none->setEnabled(false);
    _entries << none;
  }
  for (const Bookmark& b : bookmarks) {
    // A bookmark stored with an empty name is shown by its location, "bucket/prefix".
    const QString name =
        b.name.empty() ? default_bookmark_name(qs(b.bucket), qs(b.prefix)) : qs(b.name);
    auto* entry = new QAction(bookmark_menu_text(name), &_menu);
    entry->setObjectName(QStringLiteral("bookmark_entry"));
    entry->setToolTip(dialogs::plain_tool_tip(location_text(qs(b.bucket), qs(b.prefix))));
    // The lambda captures copies of bucket and prefix, because `bookmarks` is local and gone by
    // the time the entry is triggered.
    connect(entry, &QAction::triggered, this, [this, bucket = qs(b.bucket), prefix = qs(b.prefix)] {
      _explorer.go_to(bucket, prefix);
    });
    _entries << entry;
  }
  _menu.insertActions(_list_end, _entries);
  // With no bookmarks, which includes having no profile, there is nothing to edit.
  edit_action->setEnabled(!bookmarks.empty());
}

void BookmarksMenu::add_current() {
  const QString bucket = _explorer.current_bucket();
  const auto profile = _profile();
  if (bucket.isEmpty() || !profile)
    return;
  const QString prefix = _explorer.current_prefix();
  Bookmark added{default_bookmark_name(bucket, prefix).toStdString(), bucket.toStdString(),
                 prefix.toStdString()};
  try {
    std::vector<Bookmark> bookmarks = load_bookmarks(_store, profile->first, profile->second);
    // A duplicate is a bookmark with the same bucket and prefix; names are not compared.
    const bool known = std::any_of(bookmarks.begin(), bookmarks.end(), [&](const Bookmark& b) {
      return b.bucket == added.bucket && b.prefix == added.prefix;
    });
    if (known) {
      Q_EMIT status_message(tr("%1 is already bookmarked.").arg(location_text(bucket, prefix)));
      return;
    }
    bookmarks.push_back(std::move(added));
    save_bookmarks(_store, profile->first, profile->second, bookmarks);
  } catch (const std::exception& e) {
    log::get("tamsel")->warn("cannot save bookmarks: {}", e.what());
    dialogs::warning(_menu.parentWidget(), tr("Tamsel"),
                     tr("Could not save the bookmark: %1\n\nCheck that the configuration "
                        "folder can be written, then try again.")
                         .arg(QString::fromUtf8(e.what())));
    return;
  }
  rebuild();
  Q_EMIT status_message(tr("Bookmarked %1").arg(location_text(bucket, prefix)));
}

void BookmarksMenu::edit() {
  const auto profile = _profile();
  if (!profile)
    return;
  // The dialog works on its own copy; on cancel the store is left untouched.
  BookmarksDialog dialog(load_bookmarks(_store, profile->first, profile->second),
                         _menu.parentWidget());
  if (dialogs::exec(dialog) != QDialog::Accepted)
    return;
  try {
    save_bookmarks(_store, profile->first, profile->second, dialog.bookmarks());
  } catch (const std::exception& e) {
    log::get("tamsel")->warn("cannot save bookmarks: {}", e.what());
    dialogs::warning(_menu.parentWidget(), tr("Tamsel"),
                     tr("Could not save the bookmarks: %1\n\nCheck that the configuration "
                        "folder can be written, then try again.")
                         .arg(QString::fromUtf8(e.what())));
  }
  // This runs after a failed save too, so the menu shows what the store actually holds.
  rebuild();
}

} // namespace tamsel
