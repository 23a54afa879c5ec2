/*
 * Gives tests direct access to the private parts of one ExplorerWidget and its Background. The
 * constructor copies each widget pointer once and binds every piece of state by reference. Reads
 * therefore always see the current value, and writes through the non-const references change the
 * explorer itself. The methods simply forward to the widget. An ExplorerAccess holds references
 * into the explorer and must not outlive it.
 */
#pragma once

// The Explorer's insides for its tests and benchmarks: ExplorerWidget and
// Background name this class their friend. Widgets, state and methods keep
// the names they have inside; the state is reached by reference, so a test
// may also set it.
#include "ui/background.h"
#include "ui/explorer.h"
#include "ui/explorer_drag.h"
#include "ui/explorer_items.h"
#include "ui/interrupted_dialog.h"
#include "ui/object_tree.h"
#include "ui/uploads_dialog.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tamsel::test {

class ExplorerAccess {
public:
  // Dereferences explorer._background, which must already be set. The Background fields below are
  // bound through the member background, so it must stay declared before them, because members are
  // initialised in declaration order.
  explicit ExplorerAccess(ExplorerWidget& explorer)
      : widget(explorer), background(*explorer._background), splitter(explorer.splitter),
        bucket_list(explorer.bucket_list), view_stack(explorer.view_stack),
        empty_state(explorer.empty_state), objects_page(explorer.objects_page),
        path_label(explorer.path_label), filter_edit(explorer.filter_edit), tree(explorer.tree),
        _rows(explorer._rows), transfers(explorer.transfers), upload_btn(explorer.upload_btn),
        download_btn(explorer.download_btn), preview_btn(explorer.preview_btn),
        new_folder_btn(explorer.new_folder_btn), new_bucket_btn(explorer.new_bucket_btn),
        encryption_btn(explorer.encryption_btn), refresh_btn(explorer.refresh_btn),
        delete_btn(explorer.delete_btn), busy_label(explorer.busy_label),
        _op_buttons(explorer._op_buttons), paste_action(explorer.paste_action),
        download_action(explorer.download_action), properties_action(explorer.properties_action),
        share_link_action(explorer.share_link_action),
        upload_link_action(explorer.upload_link_action), restore_action(explorer.restore_action),
        bulk_edit_action(explorer.bulk_edit_action), _current_bucket(explorer._current_bucket),
        _current_prefix(explorer._current_prefix), _encryption_status(explorer._encryption_status),
        _preview_windows(explorer._preview_windows), _clipboard(explorer._clipboard),
        _listing(explorer._listing), _empty_kind(explorer._empty_kind),
        _connection_epoch(background._connection_epoch), _workers(background._workers),
        _transfer_row(background._transfer_row), interrupted_dialog(explorer.interrupted_dialog),
        uploads_dialog(explorer.uploads_dialog),
        incomplete_uploads_action(explorer.incomplete_uploads_action),
        interrupted_action(explorer.interrupted_action), _versioning(explorer._versioning),
        _show_versions(explorer._show_versions), _drag_copy_limit(explorer._drag_copy_limit) {}

  // The explorer under test; every other member is taken from it or from its Background.
  ExplorerWidget& widget;
  Background& background;

  // ---- widgets, made once by the constructor --------------------------------------
  QSplitter* const splitter;
  QListWidget* const bucket_list;
  QStackedWidget* const view_stack;
  EmptyState* const empty_state;
  QWidget* const objects_page;
  PathBar* const path_label;
  QLineEdit* const filter_edit;
  ObjectTree* const tree;
  ObjectModel* const _rows;
  TransferList* const transfers;
  QPushButton* const upload_btn;
  QPushButton* const download_btn;
  QPushButton* const preview_btn;
  QPushButton* const new_folder_btn;
  QPushButton* const new_bucket_btn;
  QPushButton* const encryption_btn;
  QPushButton* const refresh_btn;
  QPushButton* const delete_btn;
  QLabel* const busy_label;
  // Bound by reference, so later changes to the button list are seen.
  const QList<QPushButton*>& _op_buttons;
  QAction* const paste_action;
  QAction* const download_action;
  QAction* const properties_action;
  QAction* const share_link_action;
  QAction* const upload_link_action;
  QAction* const restore_action;
  QAction* const bulk_edit_action;

  // ---- state ----------------------------------------------------------------------
  QString& _current_bucket;
  QString& _current_prefix;
  QString& _encryption_status;
  QList<QWidget*>& _preview_windows;
  // A reference to the pointer itself, so assigning here replaces the explorer's clipboard.
  std::shared_ptr<const ExplorerClipboard>& _clipboard;
  // The folder listing in progress; null when none runs.
  const std::shared_ptr<ListingFeed>& _listing;
  QString& _empty_kind;
  // Lives in Background rather than in the widget; a test may change it.
  int& _connection_epoch;
  // A read-only view of the set held by Background.
  const QSet<Worker*>& _workers;
  // A QPointer, so it reads null once the row has been destroyed.
  const QPointer<TransferRow>& _transfer_row;
  // The dialogs of the journal, while they are open.
  const QPointer<InterruptedTransfersDialog>& interrupted_dialog;
  const QPointer<IncompleteUploadsDialog>& uploads_dialog;
  QAction* const incomplete_uploads_action;
  QAction* const interrupted_action;
  // The last versioning state read, with its bucket; Show versions.
  std::optional<std::pair<QString, VersioningState>>& _versioning;
  bool& _show_versions;
  // Dragged selections up to this many bytes are offered as files.
  std::int64_t& _drag_copy_limit;

  // ---- methods --------------------------------------------------------------------
  void _on_bucket_selected(const QString& name) { widget._on_bucket_selected(name); }
  void _navigate(const QString& prefix) { widget._navigate(prefix); }
  void go_up() { widget.go_up(); }
  // Passes the flag through; it defaults to true here.
  void _load_view(bool clear = true) { widget._load_view(clear); }
  void _apply_filter() { widget._apply_filter(); }
  // The pattern is moved on to the widget's call.
  void _start_search(std::shared_ptr<const SearchPattern> pattern) {
    widget._start_search(std::move(pattern));
  }
  std::vector<std::pair<QString, bool>> _selected_objects() const {
    return widget._selected_objects();
  }
  std::optional<std::pair<QString, bool>> _selected_object() const {
    return widget._selected_object();
  }
  void _copy_uri(const QString& key) { widget._copy_uri(key); }
  QMenu* _make_tree_menu() { return widget._make_tree_menu(); }
  // What a drag of these rows carries (owned by the caller), as the tree's
  // drag asks for it.
  QMimeData* _drag_data(const QModelIndexList& indexes) { return widget._drag_data(indexes); }
  QByteArray _direct_save(const ObjectDrag& drag, const QByteArray& uri) {
    return widget._direct_save(drag, uri);
  }
  // Static, so it needs no widget: it wraps a progress callback for item index of count.
  static ProgressCallback _numbered(ProgressCallback progress, int index, int count) {
    return ExplorerWidget::_numbered(std::move(progress), index, count);
  }
};

} // namespace tamsel::test
