// The command surface of the Explorer: the Object menu of the main window, the
// tree's context menu and the keys of the commands.
#include "ui/explorer.h"

#include "ui/explorer_items.h"
#include "ui/object_tree.h"

#include <QAction>
#include <QKeySequence>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTreeView>

#include <cstddef>

namespace tamsel {

// Each action is owned by the widget, named after its member so it can be found by name, and wired
// to its command. The key bindings are made last, by _make_command_shortcuts.
void ExplorerWidget::_make_actions() {
  // The text after the tab is only shown: the keys are bound once, as
  // shortcuts of their own (_make_command_shortcuts), which keep working while
  // an entry is disabled and which the menu cannot make ambiguous.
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
  properties_action =
      make("properties_action", tr("Prop&erties\u2026\tAlt+Return"), [this] { _on_properties(); });
  share_link_action =
      make("share_link_action", tr("Share lin&k\u2026"), [this] { _on_share_link(); });
  upload_link_action =
      make("upload_link_action", tr("Upload &link\u2026"), [this] { _on_upload_link(); });
  restore_action =
      make("restore_action", tr("Restore from arc&hive\u2026"), [this] { _on_restore(); });
  bulk_edit_action =
      make("bulk_edit_action", tr("Change selected ob&jects\u2026"), [this] { _on_bulk_edit(); });
  download_folder_action = make("download_folder_action", tr("Download f&older\u2026"),
                                [this] { _on_download_folder(); });
  incomplete_uploads_action = make("incomplete_uploads_action", tr("&Incomplete uploads\u2026"),
                                   [this] { _on_incomplete_uploads(_current_bucket); });
  interrupted_action = make("interrupted_action", tr("I&nterrupted transfers\u2026"),
                            [this] { _offer_interrupted(false); });
  search_action =
      make("search_action", tr("&Search\u2026\tCtrl+Shift+F"), [this] { _on_search(); });
  size_action = make("size_action", tr("Si&ze\u2026"), [this] { _on_size(); });
  go_to_folder_action =
      make("go_to_folder_action", tr("&Go to folder"), [this] { _go_to_result(); });

  _make_version_actions();

  bucket_list->setContextMenuPolicy(Qt::CustomContextMenu);
  // The tree's menu is built fresh for each request by _make_tree_menu.
  connect(bucket_list, &QWidget::customContextMenuRequested, this,
          &ExplorerWidget::_on_bucket_menu);

  connect(tree, &QWidget::customContextMenuRequested, this, &ExplorerWidget::_on_tree_menu);
  _make_command_shortcuts();
}

void ExplorerWidget::_make_command_shortcuts() {
  // WidgetWithChildrenShortcut makes a key fire only while focus is inside `on`. Keys bound to the
  // tree need the tree focused; those bound to this work anywhere in the explorer.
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
  bind(tree, QKeySequence(Qt::ALT | Qt::Key_Return), [this] { _on_properties(); });
  bind(this, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), [this] { _on_search(); });
  // This shortcut does not follow the action's enabled state, so it checks that state itself
  // before triggering.
  bind(this, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V), [this] {
    if (show_versions_action->isEnabled())
      show_versions_action->trigger();
  });
}

// The entries are grouped by kind between separators. Their states are refreshed each time the
// menu opens, and once now.
void ExplorerWidget::build_object_menu(QMenu* menu) {
  menu->addActions({upload_action, download_action, preview_action});
  menu->addSeparator();
  menu->addActions({new_folder_action, rename_action, copy_action, cut_action, paste_action});
  menu->addSeparator();
  menu->addAction(delete_action);
  menu->addSeparator();
  menu->addActions({go_up_action, refresh_action});
  menu->addSeparator();
  menu->addActions(
      {properties_action, share_link_action, upload_link_action, restore_action, bulk_edit_action});
  menu->addSeparator();
  menu->addAction(download_folder_action);
  menu->addSeparator();
  menu->addActions({incomplete_uploads_action, interrupted_action});
  menu->addSeparator();
  menu->addActions({open_action, open_with_action});
  menu->addSeparator();
  menu->addActions({search_action, size_action, go_to_folder_action});
  menu->addSeparator();
  menu->addActions({show_versions_action, preview_version_action, download_version_action,
                    restore_version_action, delete_version_action, undelete_action,
                    undelete_folder_action});
  menu->addSeparator();
  menu->addActions({show_as_of_action, restore_folder_action});
  connect(menu, &QMenu::aboutToShow, this, qOverload<>(&ExplorerWidget::_update_actions));
  _update_actions();
}

void ExplorerWidget::_update_actions() {
  // While busy, default facts are used instead of scanning the selection.
  _update_actions(_busy() ? SelectionFacts() : _selection_facts());
}

void ExplorerWidget::_update_actions(const SelectionFacts& facts) {
  if (!upload_action)
    return; // not made yet
  // The entries of buttons follow their buttons.
  upload_action->setEnabled(upload_btn->isEnabledTo(this));
  download_action->setEnabled(download_btn->isEnabledTo(this));
  preview_action->setEnabled(preview_btn->isEnabledTo(this));
  new_folder_action->setEnabled(new_folder_btn->isEnabledTo(this));
  delete_action->setEnabled(delete_btn->isEnabledTo(this));
  // The rules of _can_edit_selection() and _can_copy_selection(), from one
  // pass over a selection that may hold a whole large folder.
  const std::size_t selected = facts.objects;
  // Rename and properties need exactly one selected entry.
  rename_action->setEnabled(selected == 1);
  copy_action->setEnabled(selected > 0);
  cut_action->setEnabled(selected > 0);
  paste_action->setEnabled(_can_paste());
  go_up_action->setEnabled(!_current_prefix.isEmpty() || _search);
  refresh_action->setEnabled(true);
  const bool objects_only = !facts.any_folder;
  properties_action->setEnabled(selected == 1);
  share_link_action->setEnabled(selected > 0 && objects_only);
  upload_link_action->setEnabled(selected == 1 && facts.any_folder);
  restore_action->setEnabled(selected > 0 && facts.any_archived);
  bulk_edit_action->setEnabled(selected > 1 && objects_only);
  // Download folder needs at least one folder in the selection.
  download_folder_action->setEnabled(selected > 0 && !objects_only);
  incomplete_uploads_action->setEnabled(!_current_bucket.isEmpty());
  interrupted_action->setEnabled(_journal != nullptr);
  open_action->setEnabled(selected == 1 && objects_only);
  open_with_action->setEnabled(selected == 1 && objects_only);
  search_action->setEnabled(!_current_bucket.isEmpty() &&
                            view_stack->currentWidget() == objects_page);
  // Size measures either one selected folder, or the folder shown when nothing is selected outside
  // a search.
  size_action->setEnabled(!_current_bucket.isEmpty() && !_busy() &&
                          ((selected == 1 && !objects_only) || (selected == 0 && !_search)));
  go_to_folder_action->setEnabled(_search && selected == 1 && objects_only);
  // Read-only turns editing entries off, then allows properties again, but only for a single
  // folder.
  if (_read_only()) {
    for (QAction* action :
         {rename_action, cut_action, paste_action, properties_action, upload_link_action,
          restore_action, bulk_edit_action, open_action, open_with_action})
      action->setEnabled(false);
    properties_action->setEnabled(selected == 1 && !objects_only);
  }
  _update_version_actions(facts);
}

// Built fresh on each request from the current selection, so it holds only the entries that apply.
QMenu* ExplorerWidget::_make_tree_menu() {
  auto* menu = new QMenu(tree);
  menu->setObjectName(QStringLiteral("tree_menu"));
  auto add = [this, menu](const QString& text, auto command) {
    connect(menu->addAction(text), &QAction::triggered, this, command);
  };
  // Only Paste can be disabled: the other commands check the slot themselves.
  add(tr("Paste"), [this] { _paste(); });
  // Paste is the first action added, so constFirst() is that entry.
  menu->actions().constFirst()->setEnabled(_can_paste());
  // One pass over the marks: the selection may hold a whole large folder.
  const SelectionFacts selected = _selection_facts();
  // More than one entry gets bulk commands, one entry gets the full set for its kind, and none
  // gets only Paste plus the version entries.
  if (selected.objects > 1) {
    add(tr("Copy"), [this] { _copy_selection(false); });
    add(tr("Cut"), [this] { _copy_selection(true); });
    const bool objects = !selected.any_folder;
    if (objects)
      add(tr("Download\u2026"), [this] { _on_download(); });
    add(tr("Delete"), [this] { _on_delete(); });
    if (objects) {
      menu->addSeparator();
      add(tr("Share link\u2026"), [this] { _on_share_link(); });
      add(tr("Change selected objects\u2026"), [this] { _on_bulk_edit(); });
    }
  } else if (selected.objects == 1) {
    // The single entry's key is read from the first marked row of the model.
    const QString key = _rows->index(selected.first_object, 0).data(ROLE_KEY).toString();
    const bool is_prefix = selected.any_folder;
    add(tr("Copy S3 URI"), [this, key] { _copy_uri(key); });
    add(tr("Copy"), [this] { _copy_selection(false); });
    add(tr("Cut"), [this] { _copy_selection(true); });
    add(tr("Rename\u2026"), [this] { _rename(); });
    if (!is_prefix && _previewable(key))
      add(tr("Preview\u2026"), [this] { _on_preview(); });
    if (!is_prefix)
      add(tr("Download\u2026"), [this] { _on_download(); });
    add(tr("Delete"), [this] { _on_delete(); });
    menu->addSeparator();
    add(tr("Properties\u2026"), [this] { _on_properties(); });
    if (!is_prefix) {
      add(tr("Share link\u2026"), [this] { _on_share_link(); });
      if (selected.any_archived)
        add(tr("Restore from archive\u2026"), [this] { _on_restore(); });
    } else {
      add(tr("Upload link\u2026"), [this] { _on_upload_link(); });
    }
    if (!is_prefix) {
      menu->addSeparator();
      add(tr("Open"), [this] { _on_open(false); });
      add(tr("Open with\u2026"), [this] { _on_open(true); });
    }
  }
  if (selected.any_folder) {
    menu->addSeparator();
    add(tr("Download folder\u2026"), [this] { _on_download_folder(); });
  }
  if (selected.objects == 1 && selected.any_folder) {
    menu->addSeparator();
    add(tr("Size\u2026"), [this] { _on_size(); });
  } else if (selected.objects == 1 && _search) {
    menu->addSeparator();
    add(tr("Go to folder"), [this] { _go_to_result(); });
  }
  _add_version_entries(menu);
  return menu;
}

void ExplorerWidget::_on_tree_menu(const QPoint& pos) {
  QMenu* menu = _make_tree_menu();
  // The chosen entry's command runs before the deferred deletion.
  connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
  // The request's pos is in viewport coordinates, so it is mapped from the viewport. popup()
  // returns at once, without waiting for a choice.
  menu->popup(tree->viewport()->mapToGlobal(pos));
}

} // namespace tamsel
