// Construction of the Explorer, what the main window and the Workflows tab
// ask of it, and how its buttons follow the busy state of its machinery.
#include "ui/explorer.h"

#include "s3/client.h"
#include "s3/journal.h"
#include "ui/explorer_items.h"
#include "ui/interrupted_dialog.h"
#include "ui/object_tree.h"
#include "ui/path_bar.h"
#include "ui/theme/theme.h"
#include "ui/transfer_list.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <utility>

namespace tamsel {

ExplorerWidget::ExplorerWidget(ClientFactory get_client, ConfigStore* store, QWidget* parent)
    : QWidget(parent), _store(store) {
  // Widgets are made in Tab order: buckets, the view, transfers, buttons.
  QWidget* left = _make_bucket_pane();

  // Right: empty state or objects page, transfers, buttons.
  auto* right = new QWidget(this);
  auto* right_layout = new QVBoxLayout(right);
  view_stack = new QStackedWidget(right);
  view_stack->setObjectName(QStringLiteral("view_stack"));
  empty_state = new EmptyState(view_stack);
  empty_state->setObjectName(QStringLiteral("empty_state"));
  objects_page = _make_objects_page(view_stack);
  view_stack->addWidget(empty_state);
  view_stack->addWidget(objects_page);
  transfers = new TransferList(right);
  transfers->setObjectName(QStringLiteral("transfers"));
  right_layout->addWidget(view_stack, 1);
  right_layout->addWidget(transfers);
  right_layout->addLayout(_make_button_row(right));

  splitter = new QSplitter(Qt::Horizontal, this);
  splitter->addWidget(left);
  splitter->addWidget(right);
  splitter->setStretchFactor(1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(splitter);

  // Every client of the window records its transfers in the journal, once
  // there is one, so that a window killed mid-transfer leaves them resumable.
  _background = new Background(
      [this, get_client = std::move(get_client)] {
        std::shared_ptr<S3Client> client = get_client();
        if (client && _journal)
          client->set_journal(
              JournalSettings{_journal, ResumePolicy::Restart, nullptr, std::nullopt});
        return client;
      },
      transfers, this);
  connect(_background, &Background::busy_changed, this, &ExplorerWidget::_set_busy);
  connect(_background, &Background::status_message, this, &ExplorerWidget::status_message);
  connect(_background, &Background::connection_state, this, &ExplorerWidget::connection_state);
  connect(_background, &Background::refresh_requested, this, [this] { _load_view(false); });

  connect(bucket_list, &QListWidget::currentTextChanged, this,
          &ExplorerWidget::_on_bucket_selected);
  connect(path_label, &PathBar::navigated, this, &ExplorerWidget::_navigate);
  connect(path_label, &PathBar::location_entered, this, &ExplorerWidget::_on_location_entered);
  connect(filter_edit, &QLineEdit::textChanged, this, &ExplorerWidget::_apply_filter);
  connect(empty_state->button, &QPushButton::clicked, this, &ExplorerWidget::_on_empty_action);
  // Resumed transfers wait for the slot; they go on once it is free and
  // the completion that freed it has run.
  connect(_background, &Background::busy_changed, this, [this](bool busy) {
    if (!busy)
      QTimer::singleShot(0, this, &ExplorerWidget::_resume_next);
  });
  connect(tree, &QTreeView::doubleClicked, this, &ExplorerWidget::_on_item_activated);
  connect(refresh_btn, &QPushButton::clicked, this, &ExplorerWidget::reload);
  _make_view_shortcuts();
  _wire_commands();
  _make_actions();
  _make_drop_targets();
  _make_drag_source();
  _make_open();
  connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &ExplorerWidget::_on_selection_changed);
  // Rows that come or go change what the selection stands for.
  connect(_rows, &QAbstractItemModel::layoutChanged, this, &ExplorerWidget::_on_selection_changed);
  connect(_rows, &QAbstractItemModel::modelReset, this, &ExplorerWidget::_on_selection_changed);

  _show_empty(QStringLiteral("no_selection"));
  _set_busy(false);
}

ExplorerWidget::~ExplorerWidget() {
  // Open preview windows are children; they go while the list that follows
  // their destruction still exists. Running workers are detached by the
  // machinery, a child as well.
  qDeleteAll(QList<QWidget*>(_preview_windows));
  _stop_listing();
}

// ---- the widgets -----------------------------------------------------------------

QWidget* ExplorerWidget::_make_bucket_pane() {
  auto* pane = new QWidget(this);
  auto* layout = new QVBoxLayout(pane);
  auto* buckets_label = new QLabel(tr("Buckets"), pane);
  set_role(buckets_label, QStringLiteral("muted"));
  bucket_list = new QListWidget(pane);
  bucket_list->setObjectName(QStringLiteral("bucket_list"));
  bucket_list->setAccessibleName(tr("Buckets"));
  // Wide enough to read bucket names: the splitter would give the list only
  // its minimal size, which cuts most names short.
  bucket_list->setMinimumWidth(bucket_list->fontMetrics().averageCharWidth() * 20);
  buckets_label->setBuddy(bucket_list);
  layout->addWidget(buckets_label);
  layout->addWidget(bucket_list);
  return pane;
}

QWidget* ExplorerWidget::_make_objects_page(QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(QStringLiteral("objects_page"));
  auto* page_layout = new QVBoxLayout(page);
  page_layout->setContentsMargins(0, 0, 0, 0);
  auto* location_row = new QHBoxLayout;
  path_label = new PathBar(page);
  path_label->setObjectName(QStringLiteral("path_label"));
  filter_edit = new QLineEdit(page);
  filter_edit->setObjectName(QStringLiteral("filter_edit"));
  filter_edit->setPlaceholderText(tr("Filter this folder (Ctrl+F)"));
  filter_edit->setAccessibleName(tr("Filter this folder"));
  filter_edit->setClearButtonEnabled(true);
  // The clear button Qt adds to the field has no name of its own.
  for (auto* clear : filter_edit->findChildren<QToolButton*>())
    clear->setAccessibleName(tr("Clear filter"));
  location_row->addWidget(path_label, 1);
  location_row->addWidget(_make_versioning_label(page));
  location_row->addWidget(_make_as_of_label(page));
  location_row->addWidget(filter_edit, 1);
  page_layout->addLayout(location_row);
  page_layout->addWidget(_make_search_bar(page));

  tree = new ObjectTree(page);
  tree->setObjectName(QStringLiteral("tree"));
  tree->setAccessibleName(tr("Objects"));
  tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tree->setUniformRowHeights(true);
  _rows = new ObjectModel(tree);
  _rows->set_header({tr("Name"), tr("Size"), tr("Modified"), tr("Version")});
  _rows->set_icons(style()->standardIcon(QStyle::SP_ArrowUp),
                   style()->standardIcon(QStyle::SP_DirIcon),
                   style()->standardIcon(QStyle::SP_DriveCDIcon));
  _rows->set_delete_marker_icon(style()->standardIcon(QStyle::SP_TrashIcon));
  // Marked so that a download or preview that must wait for a restore is
  // no surprise; the mark is read out as well as shown.
  _rows->set_archive_note([](const QString& storage_class) {
    return tr("Archived in %1: restore it before downloading or previewing it.").arg(storage_class);
  });
  tree->setModel(_rows);
  tree->setColumnWidth(0, 400);
  tree->setRootIsDecorated(false);
  tree->setItemsExpandable(false);
  tree->setSortingEnabled(true);
  tree->sortByColumn(0, Qt::AscendingOrder);
  tree->setContextMenuPolicy(Qt::CustomContextMenu);
  page_layout->addWidget(tree, 1);
  return page;
}

QHBoxLayout* ExplorerWidget::_make_button_row(QWidget* parent) {
  auto* row = new QHBoxLayout;
  auto make_button = [&](const char* name, const QString& text, const QString& tip) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setToolTip(tip);
    row->addWidget(button);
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
  row->addStretch();
  delete_btn = make_button("delete_btn", tr("Delete"), tr("Delete the selected objects (Del)"));
  busy_label = new QLabel(parent);
  busy_label->setObjectName(QStringLiteral("busy_label"));
  set_role(busy_label, QStringLiteral("muted"));
  row->addWidget(busy_label);
  _op_buttons = {upload_btn,     preview_btn,    download_btn,  delete_btn,
                 new_folder_btn, new_bucket_btn, encryption_btn};
  return row;
}

// ---- the main window and the Workflows tab ------------------------------------------

bool ExplorerWidget::_busy() const {
  return _background->_busy();
}

bool ExplorerWidget::wait_for_workers(int timeout_ms) {
  return _background->wait_for_workers(timeout_ms);
}

bool ExplorerWidget::has_workers() const {
  return _background->has_workers();
}

void ExplorerWidget::switch_profile() {
  _background->_raise_connection_epoch();
  _background->_invalidate({ReadKind::buckets, ReadKind::objects, ReadKind::encryption,
                            ReadKind::journal, ReadKind::versioning});
  _versioning.reset();
  _on_bucket_selected(QString());
  _clipboard.reset();
  // The new profile's interrupted transfers are offered once its buckets are listed.
  _journal_offered = false;
  _resume_queue.clear(); // they were chosen under the other profile
  if (interrupted_dialog)
    interrupted_dialog->close();
  reload();
}

QStringList ExplorerWidget::bucket_names() const {
  QStringList names;
  for (int i = 0; i < bucket_list->count(); ++i)
    names << bucket_list->item(i)->text();
  return names;
}

Background& ExplorerWidget::background() const {
  return *_background;
}

// ---- the busy state ------------------------------------------------------------------

void ExplorerWidget::_set_busy(bool busy) {
  Q_EMIT busy_changed(busy);
  for (QPushButton* button : _op_buttons)
    button->setEnabled(!busy);
  busy_label->setText(busy ? tr("Working\u2026") : QString());
  if (!busy) {
    _on_selection_changed();
    _update_encryption_state(); // the selection update covers the Object menu
  } else {
    _update_actions();
  }
}

} // namespace tamsel
