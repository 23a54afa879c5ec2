#pragma once

// The Explorer tab, one class spread over files by concern:
//   explorer.cpp           construction and the background machinery
//   explorer_view.cpp      bucket list, listing, empty states, path bar
//   explorer_commands.cpp  upload, download, delete, new folder and bucket,
//                          copy URI, preview and encryption
//   explorer_menus.cpp     the Object menu
//   explorer_items.h/.cpp  the object tree's row type and item roles

#include "s3/transfers.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <any>
#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace tamsel {

class ConfigStore;
class EmptyState;
class PathBar;
struct ListingEntry;
class S3Client;
class TransferList;
class TransferRow;
class Worker;

// Builds a new client for the active profile, or raises (NoProfileError when
// there is none). Called on the interface thread each time a client is needed.
using ClientFactory = std::function<std::shared_ptr<S3Client>()>;

// Error codes for which a failed call counts as a connection problem.
inline constexpr std::array<std::string_view, 11> CONNECTION_ERROR_CODES = {
    "AccessDenied",
    "ExpiredToken",
    "InvalidToken",
    "RequestExpired",
    "SSOTokenLoadError",
    "InvalidAccessKeyId",
    "TokenRetrievalError",
    "ExpiredTokenException",
    "SignatureDoesNotMatch",
    "CredentialRetrievalError",
    "UnauthorizedSSOTokenError"};

// The connection state ("connected", "error", "no_profile") and its detail for
// the outcome of a storage call; a null error is a success.
std::pair<QString, QString> connection_state_for(const std::exception_ptr& error);

// A pending copy or cut of the Explorer's own clipboard. Held by shared
// pointer: a run compares the pointer to tell whether the content was
// replaced meanwhile.
struct ExplorerClipboard {
  std::shared_ptr<S3Client> client; // identifies the profile it was copied under
  std::string source_bucket;
  std::vector<std::pair<std::string, bool>> items; // (key, is_prefix), selection order
  bool move = false;
};

struct ProgressRelay;
enum class OverwriteAnswer; // ui/explorer_commands.h

class ExplorerWidget : public QWidget {
  Q_OBJECT
public:
  // What the machinery runs on a worker thread. The callable captures its
  // inputs by value (a client, bucket, keys, paths: never a widget or `this`)
  // and returns its result, or an empty std::any when there is none. It
  // reports failure by throwing.
  using Task = std::function<std::any()>;
  // Completions, called on the interface thread after the worker's thread has
  // ended: the callable's result, or the very error it threw (its type kept,
  // see error_is<>).
  using OnOk = std::function<void(const std::any& result)>;
  using OnError = std::function<void(const std::exception_ptr& error)>;
  // A transfer: called on the worker with the progress callback (callable
  // from any thread) and the transfer's control.
  using TransferTask =
      std::function<std::any(const ProgressCallback& progress, TransferControl* control)>;

  // Adapts a completion that wants the typed result:
  //   _read("buckets", [c] { return c->list_buckets(); },
  //         on_result<std::vector<std::string>>([this](const auto& names) { ... }));
  template <typename T, typename F> static OnOk on_result(F f) {
    return [f = std::move(f)](const std::any& result) { f(std::any_cast<const T&>(result)); };
  }

  ExplorerWidget(ClientFactory get_client, ConfigStore* store, QWidget* parent = nullptr);
  // Running workers are detached: their results are dropped, their threads
  // run to their end.
  ~ExplorerWidget() override;

  // ---- used by the main window and the Workflows tab ------------------------
  void build_object_menu(QMenu* menu);
  // Lists the buckets of the active profile again.
  void reload();
  // True while an operation holds the slot.
  bool _busy() const;
  // Blocks until every worker has finished or `timeout_ms` are used up; true
  // when none is still running. Reaping happens later, in the event loop.
  bool wait_for_workers(int timeout_ms);
  // Drops the results of the reads of these kinds that are in flight.
  void _invalidate(const QStringList& kinds);
  // Makes a bucket current; the empty name leaves it.
  void _on_bucket_selected(const QString& name);

  // The client factory's result; raises what the factory raises.
  std::shared_ptr<S3Client> client();
  // A client, or null after the error has been reported (connection state and
  // error dialog).
  std::shared_ptr<S3Client> _client_or_error();
  // The error dialog of the Explorer (and of the Workflows tab).
  void _show_error(const std::exception_ptr& error);

  // A view read of `kind` ("buckets", "objects", "encryption"). Any number run
  // at once; a completion is applied only while no newer read of its kind was
  // started and the kind was not invalidated, else it is dropped without a
  // trace. Without on_error the error dialog is shown.
  void _read(const QString& kind, Task fn, OnOk on_ok, OnError on_error = nullptr);

  // Runs `fn` in the single operation slot. Returns false, logging only, when
  // another operation holds it. On completion: the connection state (only if
  // started under the current profile), the slot freed and the busy state
  // cleared, the transfer row finished, then on_ok / on_error (or the error
  // dialog; a cancellation posts "Transfer cancelled" and never opens the
  // dialog), then, when refresh_view, the current folder listed again. A
  // callback may start the next operation.
  bool _run_op(Task fn, OnOk on_ok = nullptr, OnError on_error = nullptr, bool refresh_view = true);

  // _run_op for a transfer, with a row in the transfer panel whose Cancel
  // reaches `fn` through its control. False when the slot is taken.
  bool _run_transfer(const QString& title, TransferTask fn, OnOk on_ok = nullptr,
                     OnError on_error = nullptr, bool refresh_view = true);

  void _set_busy(bool busy);

  // ---- view ----------------------------------------------------------------
  void _navigate(const QString& prefix);
  void go_up();
  // Lists the current folder; with clear false the old rows stay until the
  // new listing arrives.
  void _load_view(bool clear = true);
  void _on_selection_changed();
  void _update_encryption_state();
  void _update_path_label();
  void _apply_filter();
  // The selected rows the user can see, without the ".." row: (key, is_prefix).
  std::vector<std::pair<QString, bool>> _selected_objects() const;
  // That pair when exactly one such row is selected.
  std::optional<std::pair<QString, bool>> _selected_object() const;
  bool _previewable(const QString& key) const;

  // ---- commands --------------------------------------------------------------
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
  void _on_encryption();
  OverwriteAnswer _ask_overwrite(const QStringList& names);
  // Forwards every snapshot as file `index` of `count`.
  static ProgressCallback _numbered(ProgressCallback progress, int index, int count);

  // ---- fields --------------------------------------------------------------
  ClientFactory _get_client;
  ConfigStore* _store = nullptr; // per-bucket encryption preferences; may be null
  int _connection_epoch = 0;
  QString _current_bucket; // empty: no bucket
  QString _current_prefix;
  Worker* _op = nullptr;
  QPointer<TransferRow> _transfer_row;
  QSet<Worker*> _workers;
  QHash<QString, int> _read_gen;
  QString _encryption_status;
  QList<QWidget*> _preview_windows;
  std::shared_ptr<const ExplorerClipboard> _clipboard; // null when empty
  QString _empty_kind;

  // ---- widgets -------------------------------------------------------------
  QSplitter* splitter = nullptr;
  QListWidget* bucket_list = nullptr;
  QStackedWidget* view_stack = nullptr;
  EmptyState* empty_state = nullptr;
  QWidget* objects_page = nullptr;
  PathBar* path_label = nullptr;
  QLineEdit* filter_edit = nullptr;
  QTreeWidget* tree = nullptr;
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
  QList<QPushButton*> _op_buttons;

Q_SIGNALS:
  void busy_changed(bool busy);
  void status_message(const QString& text);
  void profile_requested();
  void _transfer_progress(const tamsel::TransferProgress& progress);
  void connection_state(const QString& state, const QString& detail);

private:
  // Starts a worker for `fn`; on_done runs once its thread has ended and it
  // has been reaped (waited for, out of _workers, deletion scheduled).
  Worker* _start(Task fn, std::function<void(Worker*)> on_done);
  void _reap(Worker* worker, const std::function<void(Worker*)>& on_done);
  void _emit_connection_state(const std::exception_ptr& error);
  void _on_transfer_progress(const TransferProgress& progress);
  void _wire_commands();

  void _fill_buckets(const std::vector<std::string>& names);
  void _fill_tree(const std::vector<ListingEntry>& entries, const QString& prefix);
  void _show_empty(const QString& kind, const QString& detail = {});
  void _show_objects();
  void _on_empty_action();
  void _on_location_entered(const QString& bucket, const QString& prefix);
  void _on_item_activated(QTreeWidgetItem* item, int column);
  void _refresh_encryption_status();
  void _make_view_shortcuts();
  void _focus_filter();
  void _on_escape();

  // Carries snapshots from transfer threads; outlives this widget while a
  // detached transfer still reports.
  std::shared_ptr<ProgressRelay> _progress_relay;
};

} // namespace tamsel
