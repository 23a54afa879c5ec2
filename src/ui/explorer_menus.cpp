// The command surface of the Explorer: one action per command, serving its
// button, the Object menu of the main window and the tree's context menu; and
// the keys of the commands.
#include "ui/explorer.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>

namespace tamsel {

void ExplorerWidget::_make_actions() {
  // The text after the tab is only shown: the keys are bound once, as
  // shortcuts of their own (_make_command_shortcuts), which keep working while
  // an action is disabled and which a menu cannot make ambiguous.
  auto make = [this](const char* name, const QString& text, auto command) {
    auto* action = new QAction(text, this);
    action->setObjectName(QString::fromLatin1(name));
    connect(action, &QAction::triggered, this, command);
    return action;
  };
  upload_action = make("upload_action", tr("&Upload\u2026\tCtrl+U"), [this] { _on_upload(); });
  download_action = make("download_action", tr("&Download\u2026"), [this] { _on_download(); });
  preview_action = make("preview_action", tr("&Preview\u2026"), [this] { _on_preview(); });
  new_folder_action =
      make("new_folder_action", tr("New &folder\u2026"), [this] { _on_new_folder(); });
  rename_action = make("rename_action", tr("&Rename\u2026\tF2"), [this] { _rename(); });
  copy_action = make("copy_action", tr("&Copy\tCtrl+C"), [this] { _copy_selection(false); });
  cut_action = make("cut_action", tr("Cu&t\tCtrl+X"), [this] { _copy_selection(true); });
  paste_action = make("paste_action", tr("&Paste\tCtrl+V"), [this] { _paste(); });
  delete_action = make("delete_action", tr("&Delete\tDel"), [this] { _on_delete(); });
  go_up_action = make("go_up_action", tr("Go &up\tBackspace"), [this] { go_up(); });
  refresh_action = make("refresh_action", tr("&Refresh\tF5"), [this] { reload(); });
  copy_uri_action = make("copy_uri_action", tr("Copy S3 URI"), [this] {
    if (const auto selected = _selected_object())
      _copy_uri(selected->first);
  });

  const std::pair<QPushButton*, QAction*> served[] = {
      {upload_btn, upload_action},   {download_btn, download_action},
      {preview_btn, preview_action}, {new_folder_btn, new_folder_action},
      {delete_btn, delete_action},   {refresh_btn, refresh_action}};
  for (const auto& [button, action] : served)
    connect(button, &QPushButton::clicked, action, &QAction::trigger);

  connect(tree, &QWidget::customContextMenuRequested, this, &ExplorerWidget::_on_tree_menu);
  _make_command_shortcuts();
}

void ExplorerWidget::_make_command_shortcuts() {
  auto bind = [this](QWidget* on, const QKeySequence& keys, auto command) {
    auto* shortcut = new QShortcut(keys, on);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, command);
  };
  // A standard key becomes its platform's first binding alone: the others
  // would clash (Shift+Del cuts on some platforms, Delete deletes here).
  bind(tree, QKeySequence(QKeySequence::Copy), [this] { _copy_selection(false); });
  bind(tree, QKeySequence(QKeySequence::Cut), [this] { _copy_selection(true); });
  bind(tree, QKeySequence(QKeySequence::Paste), [this] { _paste(); });
  bind(tree, QKeySequence(Qt::Key_F2), [this] { _rename(); });
  bind(tree, QKeySequence(Qt::Key_Delete), [this] { _on_delete(); });
  bind(tree, QKeySequence(QKeySequence::SelectAll), [this] { tree->selectAll(); });
  bind(this, QKeySequence(Qt::CTRL | Qt::Key_U), [this] { _on_upload(); });
}

void ExplorerWidget::build_object_menu(QMenu* menu) {
  menu->addActions({upload_action, download_action, preview_action});
  menu->addSeparator();
  menu->addActions({new_folder_action, rename_action, copy_action, cut_action, paste_action});
  menu->addSeparator();
  menu->addAction(delete_action);
  menu->addSeparator();
  menu->addActions({go_up_action, refresh_action});
  connect(menu, &QMenu::aboutToShow, this, qOverload<>(&ExplorerWidget::_update_actions));
  _update_actions();
}

void ExplorerWidget::_update_actions() {
  _update_actions(_selected_objects().size());
}

void ExplorerWidget::_update_actions(std::size_t selected) {
  if (!upload_action)
    return; // not made yet
  const bool free = !_busy();
  // The entries of buttons follow their buttons.
  upload_action->setEnabled(upload_btn->isEnabledTo(this));
  download_action->setEnabled(download_btn->isEnabledTo(this));
  preview_action->setEnabled(preview_btn->isEnabledTo(this));
  new_folder_action->setEnabled(new_folder_btn->isEnabledTo(this));
  delete_action->setEnabled(delete_btn->isEnabledTo(this));
  rename_action->setEnabled(free && selected == 1);
  copy_action->setEnabled(free && selected > 0);
  cut_action->setEnabled(free && selected > 0);
  paste_action->setEnabled(_can_paste());
  go_up_action->setEnabled(!_current_prefix.isEmpty());
  refresh_action->setEnabled(true);
  copy_uri_action->setEnabled(true);
}

QList<QAction*> ExplorerWidget::_tree_menu_actions() const {
  const auto selected = _selected_objects();
  QList<QAction*> actions = {paste_action};
  if (selected.size() > 1) {
    actions << copy_action << cut_action;
    if (std::none_of(selected.begin(), selected.end(), [](const auto& s) { return s.second; }))
      actions << download_action;
    actions << delete_action;
  } else if (selected.size() == 1) {
    const auto& [key, is_prefix] = selected.front();
    actions << copy_uri_action << copy_action << cut_action << rename_action;
    if (!is_prefix && _previewable(key))
      actions << preview_action;
    if (!is_prefix)
      actions << download_action;
    actions << delete_action;
  }
  return actions;
}

void ExplorerWidget::_on_tree_menu(const QPoint& pos) {
  auto* menu = new QMenu(tree);
  menu->setObjectName(QStringLiteral("tree_menu"));
  const QList<QAction*> actions = _tree_menu_actions();
  // Here every entry but Paste is enabled: the commands check the slot
  // themselves.
  for (QAction* action : actions)
    action->setEnabled(action != paste_action || _can_paste());
  menu->addActions(actions);
  // The chosen command runs right after the menu hides; then the menu goes
  // and the actions follow the Object menu's rules again.
  connect(menu, &QMenu::aboutToHide, this, [this, menu] {
    menu->deleteLater();
    QTimer::singleShot(0, this, qOverload<>(&ExplorerWidget::_update_actions));
  });
  menu->popup(tree->viewport()->mapToGlobal(pos));
}

} // namespace tamsel
