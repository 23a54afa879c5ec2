#pragma once

// The Explorer tab, one class spread over files by concern:
//   explorer.cpp           construction, the public interface, busy state
//   explorer_view.cpp      bucket list, listing, empty states, path bar
//   explorer_commands.cpp  upload, download, delete, new folder and bucket,
//                          copy URI, preview and encryption
//   explorer_clipboard.cpp copy, cut, paste and rename
//   explorer_properties.cpp an object's properties and their edit
//   explorer_links.cpp     presigned download and upload links
//   explorer_archive.cpp   restoring archived objects
//   explorer_menus.cpp     the Object menu, the tree's context menu and
//                          the command keys
//   explorer_local.cpp     Download folder…, drops from the file manager
//   explorer_drag.cpp      rows dragged onto folders, buckets and file managers
//   explorer_open.cpp      Open and Open with…: objects edited in desktop
//                          applications and written back
//   explorer_items.h/.cpp  the object tree's row store, model and item roles
//   explorer_journal.cpp   interrupted transfers offered, resumed and
//                          discarded; the bucket's incomplete uploads
//   explorer_versions.cpp  the bucket's versioning state and Versioning…
//   explorer_search.cpp    Search… under a folder, Size… of a folder
//   explorer_version_rows.cpp  Show versions, the commands on a version,
//                          Undelete, and a folder shown and restored as of
//                          a moment
// Every storage call runs through its Background (ui/background.h), which
// the Workflows tab shares.

#include "s3/versions.h"
#include "ui/background.h"

#include <QList>
#include <QModelIndex>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QEvent;
class QObject;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPoint;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QMimeData;
class QModelIndex;
class QUrl;

namespace tamsel {

class ConfigStore;
class FolderPropertiesDialog;
struct RowBlock;
class SearchPattern;
class EmptyState;
class IncompleteUploadsDialog;
class OpenedFiles;
struct ObjectProperties;
class InterruptedTransfersDialog;
struct JournalEntry;
class TransferJournal;
class PathBar;
class PreviewWindow;
struct ListingEntry;
class ListingFeed;
class ObjectModel;
class ObjectTree;
struct TransferTarget;
struct DropFile;
struct FolderDownloadTargets;
struct ObjectDrag;
class S3Client;
class ShareLinkDialog;
class TransferList;

// A pending copy or cut of the Explorer's own clipboard. Held by shared
// pointer: a run compares the pointer to tell whether the content was
// replaced meanwhile.
struct ExplorerClipboard {
  std::shared_ptr<S3Client> client; // identifies the profile it was copied under
  std::string source_bucket;
  std::vector<std::pair<std::string, bool>> items; // (key, is_prefix), selection order
  bool move = false;
};

enum class OverwriteAnswer; // ui/explorer_commands.h

namespace test {
class ExplorerAccess;
}

class ExplorerWidget : public QWidget {
  Q_OBJECT
public:
  ExplorerWidget(ClientFactory get_client, ConfigStore* store, QWidget* parent = nullptr);
  ~ExplorerWidget() override;

  // ---- used by the main window and the Workflows tab ------------------------
  // Fills the Object menu with the object commands and keeps their enabled
  // states current.
  void build_object_menu(QMenu* menu);
  // Lists the buckets of the active profile again.
  void reload();
  // True while an operation holds the slot.
  bool _busy() const;
  // Blocks until every worker has finished or `timeout_ms` are used up; true
  // when none is still running. Reaping happens later, in the event loop.
  bool wait_for_workers(int timeout_ms);
  // True until every worker the Explorer started has been reaped.
  bool has_workers() const;
  // What another active profile means here: operations started before leave
  // the connection state alone, late reads are dropped, the bucket is left,
  // the clipboard emptied, and the buckets of the new profile are listed.
  void switch_profile();
  // The names in the bucket list, in its order.
  QStringList bucket_names() const;
  // The machinery every storage call runs through.
  Background& background() const;
  // Records the window's transfers in `journal` from now on, and offers the
  // interrupted ones of the active profile once its buckets are listed.
  void set_journal(std::shared_ptr<TransferJournal> journal);
  // The bucket and folder shown; the bucket is empty when none is current.
  QString current_bucket() const { return _current_bucket; }
  QString current_prefix() const { return _current_prefix; }
  // Goes to a folder of a bucket as a typed location does: a bucket that is
  // not in the list is only reported in the status bar.
  void go_to(const QString& bucket, const QString& prefix);
  // The current bucket's versioning state, once read.
  std::optional<VersioningState> versioning_state() const;

Q_SIGNALS:
  void busy_changed(bool busy);
  void status_message(const QString& text);
  void profile_requested();
  void connection_state(tamsel::ConnectionState state, const QString& detail);
  // The current bucket or folder changed.
  void location_changed();

private:
  friend class test::ExplorerAccess;

  // The parts of the window, made by the constructor.
  QWidget* _make_bucket_pane();
  QWidget* _make_objects_page(QWidget* parent);
  QHBoxLayout* _make_button_row(QWidget* parent);

  // Makes a bucket current; the empty name leaves it.
  void _on_bucket_selected(const QString& name);
  // Enables the operation buttons and recomputes the buttons that follow the
  // selection; connected to the machinery's busy state.
  void _set_busy(bool busy);

  // ---- view (explorer_view.cpp) -------------------------------------------------
  void _navigate(const QString& prefix);
  void go_up();
  // Lists the current folder; with clear false the old rows stay until the
  // new listing arrives.
  void _load_view(bool clear = true);
  void _fill_buckets(const std::vector<std::string>& names);
  void _fill_tree(const std::vector<ListingEntry>& entries, const QString& prefix);
  // Stops the listing in progress: no further page is asked for, and the
  // pages on their way are dropped.
  void _stop_listing();
  void _apply_filter();
  void _on_selection_changed();
  // The model rows selected, without the ".." row.
  std::vector<int> _selected_rows() const;
  // Calls `visit(row, marks)` with each of them and its marks (RowBlock::Flag),
  // in the order the ranges were made (defined where it is used).
  template <typename Visit> void _visit_selected_rows(Visit visit) const;
  // What the states of the buttons and commands need to know of the
  // selection, found in one pass over the rows' marks: a selection may hold a
  // whole folder of a million rows, changed by every sort.
  struct SelectionFacts {
    std::size_t rows = 0;      // as _selected_rows() gives
    std::size_t objects = 0;   // as _selected_objects() gives
    bool any_folder = false;   // among the objects
    bool any_archived = false; // among the rows
    int first_object = -1;     // the model row of the first object
    int only_row = -1;         // the model row when exactly one is selected
  };
  SelectionFacts _selection_facts() const;
  // Whether a row with these marks stands for an object or folder: older
  // versions and delete markers have commands of their own.
  bool _is_object_row(std::uint8_t marks) const;
  // The selected rows the user can see, without the ".." row: (key, is_prefix).
  std::vector<std::pair<QString, bool>> _selected_objects() const;
  // That pair when exactly one such row is selected.
  std::optional<std::pair<QString, bool>> _selected_object() const;
  bool _previewable(const QString& key) const;
  void _show_empty(const QString& kind, const QString& detail = {});
  void _show_objects();
  void _on_empty_action();
  void _on_location_entered(const QString& bucket, const QString& prefix);
  void _on_item_activated(const QModelIndex& index);
  void _update_path_label();
  void _update_encryption_state();
  void _refresh_encryption_status();
  void _make_view_shortcuts();
  void _focus_filter();
  void _on_escape();

  // ---- commands (explorer_commands.cpp) -------------------------------------------
  void _wire_commands();
  void _on_upload();
  // Uploads the files one after another to bucket/prefix as one transfer.
  void _start_upload(std::shared_ptr<S3Client> client, const QString& bucket, const QString& prefix,
                     const QStringList& paths);
  void _on_download();
  // One key through the save dialog, several into a chosen folder.
  void _download_keys(const QStringList& keys, const QString& bucket);
  void _on_delete();
  void _on_new_folder();
  void _on_new_bucket();
  void _copy_uri(const QString& key);
  void _on_preview();
  // Shows a preview window made for this Explorer, kept among its open
  // previews until it closes.
  void _show_preview(PreviewWindow* window);
  void _on_encryption();
  OverwriteAnswer _ask_overwrite(const QStringList& names);
  // Forwards every snapshot as file `index` of `count`.
  static ProgressCallback _numbered(ProgressCallback progress, int index, int count);

  // ---- properties (explorer_properties.cpp) ----------------------------------------
  // Reads the selected object's properties on a worker and shows them; an
  // edit saved there is written back as one transfer.
  void _on_properties();
  // Counts what the folder holds, shown with running totals as they come.
  FolderPropertiesDialog* _folder_properties(std::shared_ptr<S3Client> c, const QString& prefix);
  // Sets or removes one header, metadata entry or tag on every selected
  // object; the outcome per object is shown at the end.
  void _on_bulk_edit();

  // ---- archived objects (explorer_archive.cpp) ---------------------------------------
  // The selected rows marked as archived, by key.
  QStringList _selected_archived() const;
  void _on_restore();
  // Asks for the tier and days, then requests the restores on a worker.
  void _restore_keys(const QStringList& keys, const QString& bucket);
  // For an error that says the object is archived (and not restored): offers
  // the restore instead of the service's words and returns true.
  bool _offer_restore(const std::exception_ptr& error, const QString& bucket);

  // ---- links (explorer_links.cpp) -----------------------------------------------------
  // A download link for the selected object, or a CSV of links for several.
  void _on_share_link();
  // An upload link for a file name in the selected folder.
  void _on_upload_link();
  void _open_link_dialog(const QStringList& keys, bool upload);
  // Signs (and tries) the links the dialog asked for and shows them there.
  void _make_links(std::shared_ptr<S3Client> c, const QString& bucket, const QStringList& keys,
                   bool upload, std::chrono::seconds expires_in, QPointer<ShareLinkDialog> dialog);
  // ---- whole folders to and from the disk (explorer_local.cpp) -------------------
  // Everything under the selected folders (and the selected objects) into a
  // chosen local folder, keeping the structure below the current folder.
  void _on_download_folder();
  void _start_folder_download(std::shared_ptr<S3Client> client, const QString& where,
                              FolderDownloadTargets ready);
  // Lists `items` (key, is_prefix) of bucket/base on a worker, checks every
  // target below `where` and downloads them after the overwrite question;
  // false when another operation holds the slot.
  bool _download_selection_to(std::shared_ptr<S3Client> client, const QString& bucket,
                              const QString& base,
                              const std::vector<std::pair<std::string, bool>>& items,
                              const QString& where);
  // The tree and the bucket list take local files and folders dropped from
  // the file manager.
  void _make_drop_targets();
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Where a drop at `pos` of the tree's or the bucket list's viewport goes:
  // (bucket, prefix), absent where nothing takes it.
  std::optional<std::pair<QString, QString>> _drop_target(QObject* viewport,
                                                          const QPoint& pos) const;
  // Uploads local files and folders to bucket/prefix, keeping the folders'
  // structure, after the overwrite question.
  void _drop_local(const std::vector<std::filesystem::path>& paths, const QString& bucket,
                   const QString& prefix);
  void _start_drop_upload(std::shared_ptr<S3Client> client, const QString& bucket,
                          const QString& prefix, std::vector<DropFile> files,
                          std::vector<std::string> folders,
                          std::vector<std::filesystem::path> skipped);

  // ---- rows dragged out of the tree (explorer_drag.cpp) --------------------------
  // Rows can be dragged: onto folders inside the program, or to a file manager.
  void _make_drag_source();
  // What a drag of the rows `indexes` carries; none without a bucket, a
  // client or rows (the ".." row is never dragged), or while busy.
  std::optional<ObjectDrag> _object_drag(const QModelIndexList& indexes);
  QMimeData* _drag_data(const QModelIndexList& indexes);
  // Downloads the dragged files into a private folder of the cache, waiting
  // (with the window going on) until they are there; their URLs, or none.
  QList<QUrl> _temp_copy(const ObjectDrag& drag);
  // A drop target's direct save to `uri`: "S" when the download started.
  QByteArray _direct_save(const ObjectDrag& drag, const QByteArray& uri);
  // Moves (or copies) dragged items into bucket/prefix with the clipboard's
  // question; a drop into themselves or where they are is refused first.
  void _drop_objects(const ObjectDrag& drag, const QString& bucket, const QString& prefix,
                     bool copy);

  // ---- objects opened in desktop applications (explorer_open.cpp) ----------------
  void _make_open();
  // Downloads the selected object into a folder of its own in the cache and
  // opens it with the desktop's application for its type, or (choose) with
  // one the user picks.
  void _on_open(bool choose);
  void _launch(const QString& file, bool choose);
  // A file opened was saved: asks whether to write it back.
  void _on_opened_saved(const QString& file);
  // Writes the file back to `key`: over the object opened only while it is
  // unchanged on the server; otherwise offers another key.
  void _write_back(const QString& file, std::shared_ptr<const ObjectProperties> object,
                   const QString& key);
  void _offer_new_key(const QString& file, std::shared_ptr<const ObjectProperties> object,
                      const QString& key, const std::exception_ptr& error);

  // ---- clipboard and rename (explorer_clipboard.cpp) -------------------------------
  // Copy (move false) or cut the selection into the Explorer's own clipboard.
  void _copy_selection(bool move);
  // Copies or moves the clipboard's items into the current folder.
  void _paste();
  // Moves the one selected item to a new name in its folder.
  void _rename();
  // Copies or moves the targets from source_bucket into `bucket`, after the
  // overlap check and the question, as one transfer.
  void _transfer_items(std::shared_ptr<S3Client> client, const QString& source_bucket,
                       const QString& bucket, const std::vector<TransferTarget>& targets,
                       bool move);
  void _transfer_selection(std::shared_ptr<S3Client> client, const QString& source_bucket,
                           const QString& source_key, bool is_prefix, const QString& key,
                           bool move);
  bool _can_edit_selection() const;
  bool _can_copy_selection() const;
  bool _can_paste() const;

  // ---- menus and command keys (explorer_menus.cpp) ---------------------------------
  void _make_actions();
  void _make_command_shortcuts();
  // The context menu of the tree at `pos` (viewport coordinates).
  void _on_tree_menu(const QPoint& pos);
  // A new context menu for the current selection, a child of the tree.
  QMenu* _make_tree_menu();
  // Enables the Object menu's entries by the current state; `facts` are the
  // selection's, or none while a command runs.
  void _update_actions();
  void _update_actions(const SelectionFacts& facts);

  // ---- interrupted transfers and incomplete uploads (explorer_journal.cpp) ---------
  // Scans the journal on a worker and offers the active profile's interrupted
  // transfers; at start, nothing is shown when there are none.
  void _offer_interrupted(bool at_start);
  // Queues the entries; each runs as a transfer of its own, one after another.
  void _resume_entries(const std::vector<JournalEntry>& entries, bool restart = false);
  void _resume_next();
  // A resumed transfer that no longer matches: a fresh start, a discard, or
  // leaving it for later.
  void _on_resume_mismatch(const JournalEntry& entry, const QString& why);
  // After the question that names them, discards the entries on a worker.
  void _discard_entries(const std::vector<JournalEntry>& entries);
  // The entries are settled: their rows leave the dialog.
  void _settle_entries(const std::vector<std::string>& ids);
  void _forget_held(const std::string& id);
  void _on_incomplete_uploads(const QString& bucket);
  void _on_bucket_menu(const QPoint& pos);

  // ---- versions (explorer_versions.cpp) ---------------------------------------------
  // The label beside the path bar that shows the bucket's versioning state.
  QLabel* _make_versioning_label(QWidget* parent);
  // Reads the current bucket's versioning state as a view read.
  void _refresh_versioning();
  void _show_versioning(const QString& bucket, VersioningState state);
  // Shows the state when it is the current bucket's, else nothing.
  void _update_versioning_label();
  // Reads the bucket's state, shows the Versioning… dialog and, after the
  // question, enables or suspends versioning.
  void _on_versioning(const QString& bucket);

  // ---- search and folder size (explorer_search.cpp) ---------------------------------
  // The bar above the tree that says whose results it shows, hidden while it
  // shows a folder.
  QWidget* _make_search_bar(QWidget* parent);
  void _update_search_bar();
  // Asks for a name pattern and searches the current folder and everything
  // below it.
  void _on_search();
  // Shows the objects under the current folder that match, page by page as a
  // listing without delimiter finds them; the matching runs on the worker.
  void _start_search(std::shared_ptr<const SearchPattern> pattern);
  bool _search_running() const;
  // Sizes the columns to the results shown: their names are paths, longer
  // than a folder's.
  void _fit_result_columns();
  // Asks for no further page; the results found so far stay.
  void _stop_search();
  // Goes to the selected result's folder and selects it there.
  void _go_to_result();
  // Selects the key waiting for its folder's listing once `block` shows it.
  void _select_listed(const RowBlock& block);
  // Counts the objects and bytes under the selected folder, or the current
  // one when nothing is selected.
  void _on_size();

  // ---- version rows and the as-of view (explorer_version_rows.cpp) -----------------
  void _make_version_actions();
  QLabel* _make_as_of_label(QWidget* parent);
  // The current bucket has (or had) versioning, so its versions can be shown.
  bool _can_show_versions() const;
  // The current folder lists every version: Show versions is on and can be.
  bool _versions_wanted() const;
  // The worker of a version listing of the current folder, feeding `feed`
  // page by page (the as-of view: all at once). Returns false when stopped.
  std::function<bool()> _version_lister(std::shared_ptr<S3Client> c,
                                        std::shared_ptr<ListingFeed> feed);
  void _set_show_versions(bool shown);
  struct SelectedVersion {
    QString key;
    QString version_id;
    bool latest = false;
    bool delete_marker = false;
  };
  // The one selected row when it is a version (or delete marker).
  std::optional<SelectedVersion> _selected_version() const;
  std::optional<SelectedVersion> _selected_version(const SelectionFacts& facts) const;
  // A version row that stands for its key: the latest, not a delete marker.
  static bool _is_key_row(const QModelIndex& index);
  void _on_preview_version();
  void _on_download_version();
  void _on_restore_version();
  void _on_delete_version();
  void _on_undelete();
  void _on_undelete_folder();
  // Asks for the moment (checked) or ends the as-of view (unchecked).
  void _on_show_as_of(bool checked);
  void _end_as_of();
  void _on_restore_folder_to_time();
  // The as-of view is read-only: nothing that changes storage runs.
  bool _read_only() const { return _as_of.has_value(); }
  void _update_as_of_label();
  // From the selection's facts, empty while a command runs.
  void _update_version_actions(const SelectionFacts& facts);
  void _update_version_actions();
  // Adds the entries for the selected version to the tree's context menu.
  void _add_version_entries(QMenu* menu);

  // ---- fields --------------------------------------------------------------
  ConfigStore* _store = nullptr; // per-bucket encryption preferences; may be null
  QString _current_bucket;       // empty: no bucket
  QString _current_prefix;
  QString _encryption_status;
  // The last versioning state read, with its bucket.
  std::optional<std::pair<QString, VersioningState>> _versioning;
  // Show versions for the current bucket, as remembered.
  bool _show_versions = false;
  // The rows shown come from a version listing.
  bool _versions_listed = false;
  // The as-of view: the moment and the folder it shows.
  std::optional<std::chrono::system_clock::time_point> _as_of;
  QString _as_of_prefix;
  QList<QWidget*> _preview_windows;
  std::shared_ptr<const ExplorerClipboard> _clipboard; // null when empty
  QString _empty_kind;
  std::shared_ptr<TransferJournal> _journal; // null: transfers go unrecorded
  bool _journal_offered = false;             // the active profile's entries were offered
  bool _resume_asking = false;               // a resumed transfer's mismatch is being asked about
  // Entries waiting for the operation slot: resumed, or started over (true).
  std::vector<std::pair<JournalEntry, bool>> _resume_queue;
  // Entries this window took over and was told to keep for later.
  std::vector<JournalEntry> _held_entries;
  // The folder listing whose pages are being shown; null when none runs.
  std::shared_ptr<ListingFeed> _listing;
  // The pattern whose results the tree shows; null while it shows a folder.
  std::shared_ptr<const SearchPattern> _search;
  qlonglong _search_found = 0;
  bool _search_stopped = false;                            // the user stopped it before the end
  std::shared_ptr<std::atomic<qlonglong>> _search_scanned; // keys the search looked at
  // The key to select once its folder's listing shows it.
  QString _select_after_listing;
  QPointer<InterruptedTransfersDialog> interrupted_dialog;
  QPointer<IncompleteUploadsDialog> uploads_dialog;
  OpenedFiles* _opened_files = nullptr; // the cache of objects opened
  bool _asking_write_back = false;
  // Dragged selections up to this many bytes are offered as a temporary copy.
  std::int64_t _drag_copy_limit = 0;
  // The refusal last shown while rows are dragged over the window.
  QString _drag_note;

  // ---- widgets -------------------------------------------------------------
  QSplitter* splitter = nullptr;
  QListWidget* bucket_list = nullptr;
  QStackedWidget* view_stack = nullptr;
  EmptyState* empty_state = nullptr;
  QWidget* objects_page = nullptr;
  PathBar* path_label = nullptr;
  QLineEdit* filter_edit = nullptr;
  ObjectTree* tree = nullptr;
  ObjectModel* _rows = nullptr; // the tree's model
  TransferList* transfers = nullptr;
  QPushButton* upload_btn = nullptr;
  QPushButton* download_btn = nullptr;
  QPushButton* preview_btn = nullptr;
  QPushButton* new_folder_btn = nullptr;
  QPushButton* new_bucket_btn = nullptr;
  QPushButton* encryption_btn = nullptr;
  QPushButton* refresh_btn = nullptr;
  QPushButton* delete_btn = nullptr;
  QLabel* busy_label = nullptr;
  QLabel* versioning_label = nullptr;
  QLabel* as_of_label = nullptr;
  QWidget* search_bar = nullptr;
  QLabel* search_label = nullptr;
  QLabel* search_count_label = nullptr;
  QPushButton* search_stop_btn = nullptr;
  QPushButton* search_close_btn = nullptr;
  QList<QPushButton*> _op_buttons;

  // ---- the Object menu's entries; the keys are shortcuts of their own ----
  QAction* upload_action = nullptr;
  QAction* download_action = nullptr;
  QAction* preview_action = nullptr;
  QAction* new_folder_action = nullptr;
  QAction* rename_action = nullptr;
  QAction* copy_action = nullptr;
  QAction* cut_action = nullptr;
  QAction* paste_action = nullptr;
  QAction* delete_action = nullptr;
  QAction* go_up_action = nullptr;
  QAction* refresh_action = nullptr;
  QAction* properties_action = nullptr;
  QAction* share_link_action = nullptr;
  QAction* upload_link_action = nullptr;
  QAction* restore_action = nullptr;
  QAction* bulk_edit_action = nullptr;
  QAction* incomplete_uploads_action = nullptr;
  QAction* interrupted_action = nullptr;
  QAction* download_folder_action = nullptr;
  QAction* open_action = nullptr;
  QAction* open_with_action = nullptr;
  QAction* search_action = nullptr;
  QAction* size_action = nullptr;
  QAction* go_to_folder_action = nullptr;
  QAction* show_versions_action = nullptr;
  QAction* preview_version_action = nullptr;
  QAction* download_version_action = nullptr;
  QAction* restore_version_action = nullptr;
  QAction* delete_version_action = nullptr;
  QAction* undelete_action = nullptr;
  QAction* undelete_folder_action = nullptr;
  QAction* show_as_of_action = nullptr;
  QAction* restore_folder_action = nullptr;

  // Made after the widgets it reports into (the transfer panel).
  Background* _background = nullptr;
};

} // namespace tamsel
