// Construction of the Explorer and the machinery every storage call of the
// interface runs through: workers and their reaping, view reads, the single
// operation slot, transfers with their rows, and the busy state.
#include "ui/explorer.h"

#include "common/errors.h"
#include "common/log.h"
#include "s3/client.h"
#include "s3/errors.h"
#include "ui/error_dialog.h"
#include "ui/path_bar.h"
#include "ui/theme/theme.h"
#include "ui/transfer_list.h"
#include "ui/worker.h"

#include <QDeadlineTimer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace tamsel {

// How long snapshots gather before the interface thread takes them all at
// once: half the least interval between two shown updates of a row.
constexpr std::chrono::milliseconds PROGRESS_BATCH = MIN_UPDATE_INTERVAL / 2;

// Hands progress snapshots from transfer threads to the interface thread.
// Posting is safe from any thread; the target is read only on the interface
// thread, and it may be gone by then. Snapshots gather for PROGRESS_BATCH and
// are delivered together, in order; while they wait, a newer snapshot of the
// same file replaces an unfinished one before it, so a download that reports
// every 16 KiB wakes the interface thread a few times a second, not thousands.
// A finished snapshot is never replaced, and the operation's completion takes
// whatever still waits before it finishes the row.
struct ProgressRelay : QObject {
  QPointer<ExplorerWidget> target;

  void post(const TransferProgress& progress) {
    bool first = false;
    {
      std::scoped_lock lock(_mutex);
      if (!_pending.empty() && supersedes(progress, _pending.back()))
        _pending.back() = progress;
      else
        _pending.push_back(progress);
      first = !std::exchange(_scheduled, true);
    }
    if (first)
      QMetaObject::invokeMethod(
          this, [this] { QTimer::singleShot(PROGRESS_BATCH, this, [this] { flush(); }); },
          Qt::QueuedConnection);
  }

  // Interface thread: delivers what is waiting now.
  void flush() {
    std::vector<TransferProgress> batch;
    {
      std::scoped_lock lock(_mutex);
      batch.swap(_pending);
      _scheduled = false;
    }
    for (const TransferProgress& progress : batch)
      if (target)
        Q_EMIT target->_transfer_progress(progress);
  }

private:
  static bool supersedes(const TransferProgress& newer, const TransferProgress& older) {
    return !older.finished && newer.phase == older.phase && newer.file_index == older.file_index &&
           newer.key == older.key && newer.bucket == older.bucket;
  }

  std::mutex _mutex;
  std::vector<TransferProgress> _pending;
  bool _scheduled = false;
};

namespace {

auto logger() {
  return log::get("tamsel.ui.explorer");
}

} // namespace

std::pair<QString, QString> connection_state_for(const std::exception_ptr& error) {
  if (!error)
    return {QStringLiteral("connected"), QString()};
  const QString failed = QStringLiteral("error");
  try {
    std::rethrow_exception(error);
  } catch (const NoProfileError& e) {
    return {QStringLiteral("no_profile"), QString::fromStdString(e.what())};
  } catch (const TamselError& e) {
    const bool connection =
        e.code.empty() || std::find(CONNECTION_ERROR_CODES.begin(), CONNECTION_ERROR_CODES.end(),
                                    e.code) != CONNECTION_ERROR_CODES.end();
    // The service answered: the failure concerns the request, not the connection.
    if (!connection)
      return {QStringLiteral("connected"), QString()};
    return {failed, QString::fromStdString(e.message)};
  } catch (...) {
    return {failed, QString::fromStdString(error_text(error))};
  }
}

ExplorerWidget::ExplorerWidget(ClientFactory get_client, ConfigStore* store, QWidget* parent)
    : QWidget(parent), _get_client(std::move(get_client)), _store(store),
      _progress_relay(new ProgressRelay, [](ProgressRelay* relay) { relay->deleteLater(); }) {
  _progress_relay->target = this;

  // Left: the buckets.
  auto* left = new QWidget(this);
  auto* left_layout = new QVBoxLayout(left);
  auto* buckets_label = new QLabel(tr("Buckets"), left);
  set_role(buckets_label, QStringLiteral("muted"));
  bucket_list = new QListWidget(left);
  bucket_list->setObjectName(QStringLiteral("bucket_list"));
  bucket_list->setAccessibleName(tr("Buckets"));
  // Wide enough to read bucket names: the splitter would give the list only
  // its minimal size, which cuts most names short.
  bucket_list->setMinimumWidth(bucket_list->fontMetrics().averageCharWidth() * 20);
  buckets_label->setBuddy(bucket_list);
  left_layout->addWidget(buckets_label);
  left_layout->addWidget(bucket_list);

  // Right: empty state or objects page, transfers, buttons.
  auto* right = new QWidget(this);
  auto* right_layout = new QVBoxLayout(right);
  view_stack = new QStackedWidget(right);
  view_stack->setObjectName(QStringLiteral("view_stack"));
  empty_state = new EmptyState(view_stack);
  empty_state->setObjectName(QStringLiteral("empty_state"));
  objects_page = new QWidget(view_stack);
  objects_page->setObjectName(QStringLiteral("objects_page"));
  view_stack->addWidget(empty_state);
  view_stack->addWidget(objects_page);

  auto* page_layout = new QVBoxLayout(objects_page);
  page_layout->setContentsMargins(0, 0, 0, 0);
  auto* location_row = new QHBoxLayout;
  path_label = new PathBar(objects_page);
  path_label->setObjectName(QStringLiteral("path_label"));
  filter_edit = new QLineEdit(objects_page);
  filter_edit->setObjectName(QStringLiteral("filter_edit"));
  filter_edit->setPlaceholderText(tr("Filter this folder (Ctrl+F)"));
  filter_edit->setAccessibleName(tr("Filter this folder"));
  filter_edit->setClearButtonEnabled(true);
  // The clear button Qt adds to the field has no name of its own.
  for (auto* clear : filter_edit->findChildren<QToolButton*>())
    clear->setAccessibleName(tr("Clear filter"));
  location_row->addWidget(path_label, 1);
  location_row->addWidget(filter_edit, 1);
  page_layout->addLayout(location_row);

  tree = new QTreeWidget(objects_page);
  tree->setObjectName(QStringLiteral("tree"));
  tree->setAccessibleName(tr("Objects"));
  tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tree->setHeaderLabels({tr("Name"), tr("Size"), tr("Modified")});
  tree->setColumnWidth(0, 400);
  tree->setRootIsDecorated(false);
  tree->setSortingEnabled(true);
  tree->sortByColumn(0, Qt::AscendingOrder);
  tree->setContextMenuPolicy(Qt::CustomContextMenu);
  page_layout->addWidget(tree, 1);

  transfers = new TransferList(right);
  transfers->setObjectName(QStringLiteral("transfers"));

  auto* button_row = new QHBoxLayout;
  auto make_button = [&](const char* name, const QString& text, const QString& tip) {
    auto* button = new QPushButton(text, right);
    button->setObjectName(QString::fromLatin1(name));
    button->setToolTip(tip);
    button_row->addWidget(button);
    return button;
  };
  upload_btn = make_button("upload_btn", tr("Upload\u2026"),
                           tr("Upload files to the current folder (Ctrl+U)"));
  set_role(upload_btn, QStringLiteral("primary"));
  download_btn =
      make_button("download_btn", tr("Download\u2026"), tr("Download the selected files"));
  preview_btn = make_button("preview_btn", tr("Preview\u2026"), tr("Preview the selected file"));
  new_folder_btn =
      make_button("new_folder_btn", tr("New folder\u2026"), tr("Create a folder here"));
  new_bucket_btn = make_button("new_bucket_btn", tr("New bucket\u2026"), tr("Create a new bucket"));
  encryption_btn = make_button("encryption_btn", tr("Encryption\u2026"),
                               tr("Set the encryption of this bucket"));
  refresh_btn = make_button("refresh_btn", tr("Refresh"), tr("Reload the list (F5)"));
  button_row->addStretch();
  delete_btn = make_button("delete_btn", tr("Delete"), tr("Delete the selected objects (Del)"));
  busy_label = new QLabel(right);
  busy_label->setObjectName(QStringLiteral("busy_label"));
  set_role(busy_label, QStringLiteral("muted"));
  button_row->addWidget(busy_label);
  _op_buttons = {upload_btn,     preview_btn,    download_btn,  delete_btn,
                 new_folder_btn, new_bucket_btn, encryption_btn};

  right_layout->addWidget(view_stack, 1);
  right_layout->addWidget(transfers);
  right_layout->addLayout(button_row);

  splitter = new QSplitter(Qt::Horizontal, this);
  splitter->addWidget(left);
  splitter->addWidget(right);
  splitter->setStretchFactor(1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(splitter);

  connect(bucket_list, &QListWidget::currentTextChanged, this,
          &ExplorerWidget::_on_bucket_selected);
  connect(path_label, &PathBar::navigated, this, &ExplorerWidget::_navigate);
  connect(path_label, &PathBar::location_entered, this, &ExplorerWidget::_on_location_entered);
  connect(filter_edit, &QLineEdit::textChanged, this, &ExplorerWidget::_apply_filter);
  connect(empty_state->button, &QPushButton::clicked, this, &ExplorerWidget::_on_empty_action);
  connect(tree, &QTreeWidget::itemDoubleClicked, this, &ExplorerWidget::_on_item_activated);
  connect(this, &ExplorerWidget::_transfer_progress, this, &ExplorerWidget::_on_transfer_progress);
  connect(refresh_btn, &QPushButton::clicked, this, &ExplorerWidget::reload);
  _make_view_shortcuts();
  _wire_commands();
  connect(tree, &QTreeWidget::itemSelectionChanged, this, &ExplorerWidget::_on_selection_changed);

  _show_empty(QStringLiteral("no_selection"));
  _set_busy(false);
}

ExplorerWidget::~ExplorerWidget() {
  // A running thread must not be destroyed with its parent.
  for (Worker* worker : QSet<Worker*>(_workers))
    detach(worker);
  // Open preview windows are children; they go while the list that follows
  // their destruction still exists.
  qDeleteAll(QList<QWidget*>(_preview_windows));
}

// ---- clients and errors -------------------------------------------------------

std::shared_ptr<S3Client> ExplorerWidget::client() {
  return _get_client();
}

std::shared_ptr<S3Client> ExplorerWidget::_client_or_error() {
  try {
    return client();
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    _emit_connection_state(error);
    _show_error(error);
    return nullptr;
  }
}

void ExplorerWidget::_show_error(const std::exception_ptr& error) {
  show_error(this, tr("Tamsel \u2014 S3 operation failed"), error);
}

void ExplorerWidget::_emit_connection_state(const std::exception_ptr& error) {
  const auto [state, detail] = connection_state_for(error);
  Q_EMIT connection_state(state, detail);
}

// ---- workers --------------------------------------------------------------------

Worker* ExplorerWidget::_start(Task fn, std::function<void(Worker*)> on_done) {
  auto* worker = new Worker(std::move(fn), this);
  _workers.insert(worker);
  connect(worker, &QThread::finished, this,
          [this, worker, on_done = std::move(on_done)] { _reap(worker, on_done); });
  Q_EMIT connection_state(QStringLiteral("checking"), QString());
  worker->start();
  return worker;
}

void ExplorerWidget::_reap(Worker* worker, const std::function<void(Worker*)>& on_done) {
  worker->wait();
  _workers.remove(worker);
  // Deferred: the callback below still reads the outcome.
  worker->deleteLater();
  on_done(worker);
}

bool ExplorerWidget::wait_for_workers(int timeout_ms) {
  const QDeadlineTimer deadline(std::max(timeout_ms, 0));
  for (Worker* worker : QSet<Worker*>(_workers))
    worker->wait(deadline);
  return std::none_of(_workers.begin(), _workers.end(),
                      [](const Worker* worker) { return worker->isRunning(); });
}

// ---- view reads -------------------------------------------------------------------

void ExplorerWidget::_read(const QString& kind, Task fn, OnOk on_ok, OnError on_error) {
  const int generation = _read_gen.value(kind, 0) + 1;
  _read_gen[kind] = generation;
  _start(std::move(fn), [this, kind, generation, on_ok = std::move(on_ok),
                         on_error = std::move(on_error)](Worker* worker) {
    if (_read_gen.value(kind, 0) != generation)
      return; // superseded or invalidated
    const std::exception_ptr error = worker->error;
    _emit_connection_state(error);
    if (error) {
      if (on_error)
        on_error(error);
      else
        _show_error(error);
    } else if (on_ok) {
      on_ok(std::move(worker->result));
    }
  });
}

void ExplorerWidget::_invalidate(const QStringList& kinds) {
  for (const QString& kind : kinds)
    _read_gen[kind] = _read_gen.value(kind, 0) + 1;
}

// ---- the operation slot --------------------------------------------------------

bool ExplorerWidget::_run_op(Task fn, OnOk on_ok, OnError on_error, bool refresh_view) {
  if (_op) {
    logger()->info("operation ignored: another operation is still running");
    return false;
  }
  // The profile this operation was started under.
  const int epoch = _connection_epoch;
  _op = _start(std::move(fn), [this, epoch, on_ok = std::move(on_ok),
                               on_error = std::move(on_error), refresh_view](Worker* worker) {
    const std::exception_ptr error = worker->error;
    const std::any result = std::move(worker->result);
    if (epoch == _connection_epoch)
      _emit_connection_state(error);
    _op = nullptr;
    _set_busy(false);
    _progress_relay->flush(); // the last snapshots reach the row before its outcome
    if (TransferRow* row = _transfer_row) {
      _transfer_row = nullptr;
      row->finish(error);
    }
    if (error_is<TransferCancelled>(error)) {
      Q_EMIT status_message(tr("Transfer cancelled"));
      if (on_error)
        on_error(error);
    } else if (error) {
      if (on_error)
        on_error(error);
      else
        _show_error(error);
    } else if (on_ok) {
      on_ok(result);
    }
    if (refresh_view)
      _load_view(false);
  });
  _set_busy(true);
  return true;
}

bool ExplorerWidget::_run_transfer(const QString& title, TransferTask fn, OnOk on_ok,
                                   OnError on_error, bool refresh_view) {
  if (_op)
    return false;
  auto control = std::make_shared<TransferControl>();
  _transfer_row = transfers->add(title, control);
  ProgressCallback progress = [relay = _progress_relay](const TransferProgress& snapshot) {
    relay->post(snapshot);
  };
  return _run_op([fn = std::move(fn), progress = std::move(progress),
                  control] { return fn(progress, control.get()); },
                 std::move(on_ok), std::move(on_error), refresh_view);
}

void ExplorerWidget::_on_transfer_progress(const TransferProgress& progress) {
  if (_transfer_row)
    _transfer_row->update_progress(progress);
}

bool ExplorerWidget::_busy() const {
  return _op != nullptr;
}

void ExplorerWidget::_set_busy(bool busy) {
  Q_EMIT busy_changed(busy);
  for (QPushButton* button : _op_buttons)
    button->setEnabled(!busy);
  busy_label->setText(busy ? tr("Working\u2026") : QString());
  if (!busy) {
    _on_selection_changed();
    _update_encryption_state();
  }
}

} // namespace tamsel
