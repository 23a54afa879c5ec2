// What the Explorer shows: the bucket list, the listing of a folder, the empty
// states, the path bar with the bucket's encryption tag, and the view's keys.
#include "ui/explorer.h"

#include "common/errors.h"
#include "common/log.h"
#include "config/config_store.h"
#include "s3/client.h"
#include "s3/errors.h"
#include "s3/properties.h"
#include "ui/dialogs.h"
#include "ui/explorer_commands.h"
#include "ui/explorer_items.h"
#include "ui/explorer_search.h"
#include "ui/object_tree.h"
#include "ui/path_bar.h"
#include "ui/preview/preview.h"
#include "ui/transfer_list.h"

#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyle>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

namespace tamsel {

namespace {

auto logger() {
  return log::get("tamsel.ui.explorer");
}

// One empty state: `kind` is the key `_show_empty` looks for, the texts are translation sources,
// and an empty text means the state has none of that part.
struct EmptyText {
  const char* kind;
  const char* heading;
  const char* body;
  const char* button;
};

// The empty states: heading, body (a detail given by the caller replaces it)
// and the button; what the button does is decided in _on_empty_action.
const EmptyText EMPTY_TEXTS[] = {
    {"loading", QT_TRANSLATE_NOOP("tamsel::ExplorerWidget", "Loading buckets\u2026"), "", ""},
    {"load_failed", QT_TRANSLATE_NOOP("tamsel::ExplorerWidget", "Could not load the buckets"),
     QT_TRANSLATE_NOOP("tamsel::ExplorerWidget", "Check the profile, then press F5 to try again."),
     ""},
    {"no_profile", QT_TRANSLATE_NOOP("tamsel::ExplorerWidget", "Connect to S3"),
     QT_TRANSLATE_NOOP("tamsel::ExplorerWidget",
                       "Create a profile with the endpoint and access key of your S3 storage. "
                       "Then your buckets show up here."),
     QT_TRANSLATE_NOOP("tamsel::ExplorerWidget", "Create profile\u2026")},
    {"bad_profile", QT_TRANSLATE_NOOP("tamsel::ExplorerWidget", "This profile cannot be used"), "",
     QT_TRANSLATE_NOOP("tamsel::ExplorerWidget", "Open profiles\u2026")},
    {"no_buckets", QT_TRANSLATE_NOOP("tamsel::ExplorerWidget", "No buckets yet"),
     QT_TRANSLATE_NOOP("tamsel::ExplorerWidget",
                       "This account has no buckets. Create the first one."),
     QT_TRANSLATE_NOOP("tamsel::ExplorerWidget", "New bucket\u2026")},
    {"no_selection", QT_TRANSLATE_NOOP("tamsel::ExplorerWidget", "Select a bucket"),
     QT_TRANSLATE_NOOP("tamsel::ExplorerWidget", "Pick a bucket on the left."), ""},
};

} // namespace

// ---- the bucket list ----------------------------------------------------------

void ExplorerWidget::reload() {
  // Without a usable client the bucket list is emptied and an empty state explains why: a missing
  // profile gets its own page, any other error shows the error text as detail.
  std::shared_ptr<S3Client> c;
  try {
    c = _background->client();
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    _background->_emit_connection_state(error);
    const bool no_profile = error_is<NoProfileError>(error);
    QString hint;
    if (no_profile) {
      logger()->info("no profile, skipping bucket reload");
      hint = tr("No profile configured \u2014 use Profiles \u2192 Manage profiles\u2026");
    } else {
      const std::string text = error_text(error);
      logger()->warn("cannot use active profile: {}", text);
      hint = tr("Cannot use the active profile: %1").arg(QString::fromStdString(text));
    }
    // A bucket read still on its way must not fill the list just emptied.
    _background->_invalidate({ReadKind::buckets});
    {
      // Emptying the list emits no signal; the reset of the selected bucket is made once, by
      // `_on_bucket_selected` below.
      const QSignalBlocker blocker(bucket_list);
      bucket_list->clear();
    }
    _on_bucket_selected(QString());
    path_label->setText(hint);
    if (no_profile)
      _show_empty(QStringLiteral("no_profile"));
    else
      _show_empty(QStringLiteral("bad_profile"), hint);
    return;
  }

  // The loading page replaces only another empty page; a bucket already shown stays visible during
  // the reload.
  if (view_stack->currentWidget() == empty_state)
    _show_empty(QStringLiteral("loading"));
  _background->_read(
      ReadKind::buckets, [c] { return c->list_buckets(); },
      [this](const std::vector<std::string>& names) {
        _fill_buckets(names);
        // The profile's client is up: now is the time to offer what an
        // earlier session left unfinished.
        if (!_journal_offered) {
          // The flag keeps the offer to once per widget, at the first successful bucket list.
          _journal_offered = true;
          _offer_interrupted(true);
        }
      },
      [this](const std::exception_ptr& error) {
        _show_empty(QStringLiteral("load_failed"));
        _background->_show_error(error);
      });
}

// The open bucket stays selected when the new list still holds it; otherwise nothing is selected.
void ExplorerWidget::_fill_buckets(const std::vector<std::string>& names) {
  const QString remembered = _current_bucket;
  bool kept = false;
  {
    const QSignalBlocker blocker(bucket_list);
    bucket_list->clear();
    for (const std::string& name : names) {
      auto* item = new QListWidgetItem(QString::fromStdString(name), bucket_list);
      if (!remembered.isEmpty() && item->text() == remembered) {
        bucket_list->setCurrentItem(item);
        kept = true;
      }
    }
  }
  // Wide enough for the longest name up to forty characters, so that what
  // the folder pane shows above its rows does not squeeze the names.
  const int chars = bucket_list->fontMetrics().averageCharWidth();
  // The list's width is clamped between 20 and 40 average characters: at 7 pixels a character,
  // between 140 and 280 pixels.
  const int wanted = bucket_list->sizeHintForColumn(0) + 2 * bucket_list->frameWidth() +
                     bucket_list->verticalScrollBar()->sizeHint().width();
  bucket_list->setMinimumWidth(std::clamp(wanted, chars * 20, chars * 40));
  // The kept bucket is listed again without clearing its rows, and its encryption and versioning
  // are read again.
  if (kept) {
    _show_objects();
    _load_view(false);
    _refresh_encryption_status();
    return;
  }
  // The open bucket is gone or none was open; an empty list then shows the page for no buckets
  // instead of no selection.
  _on_bucket_selected(QString());
  if (names.empty())
    _show_empty(QStringLiteral("no_buckets"));
}

// Every per-bucket state is reset before listing: the path, encryption tag, as-of view, search and
// filter; Show versions comes from what the store remembers for that bucket.
void ExplorerWidget::_on_bucket_selected(const QString& name) {
  _current_bucket = name;
  _current_prefix.clear();
  _encryption_status.clear();
  _end_as_of();
  _show_versions = !name.isEmpty() && _store && versions_shown(*_store, name.toStdString());
  // The running listing stops before the rows are emptied, so none of its blocks lands in them.
  _stop_listing();
  _search.reset();
  _update_search_bar();
  _rows->replace(QString(), {});
  filter_edit->clear();
  if (name.isEmpty()) {
    // Reads still on their way for the previous bucket must not fill the emptied view.
    _background->_invalidate({ReadKind::objects, ReadKind::encryption});
    _update_path_label();
    _update_encryption_state();
    _on_selection_changed();
    _show_empty(QStringLiteral("no_selection"));
    return;
  }
  _show_objects();
  _load_view();
  _refresh_encryption_status();
}

// ---- moving through folders --------------------------------------------------

void ExplorerWidget::_navigate(const QString& prefix) {
  _current_prefix = prefix;
  filter_edit->clear();
  _load_view();
}

// `_navigate` with the same prefix lists the folder again, and `_load_view` drops the search.
void ExplorerWidget::go_up() {
  // Up from search results is the folder searched.
  if (!_current_bucket.isEmpty() && _search)
    _navigate(_current_prefix);
  else if (!_current_bucket.isEmpty() && !_current_prefix.isEmpty())
    _navigate(parent_prefix(_current_prefix));
}

// A bucket not in the list is refused with a message; a different bucket is chosen through the
// list, whose change signal opens it.
void ExplorerWidget::_on_location_entered(const QString& bucket, const QString& prefix) {
  if (bucket != _current_bucket) {
    QListWidgetItem* found = nullptr;
    for (int i = 0; i < bucket_list->count() && !found; ++i) {
      if (bucket_list->item(i)->text() == bucket)
        found = bucket_list->item(i);
    }
    if (!found) {
      Q_EMIT status_message(tr("No bucket \"%1\" in this profile.").arg(bucket));
      return;
    }
    if (bucket_list->currentItem() == found)
      _on_bucket_selected(bucket); // already current in the list: no signal would come
    else
      bucket_list->setCurrentItem(found);
  }
  _navigate(prefix);
}

void ExplorerWidget::go_to(const QString& bucket, const QString& prefix) {
  _on_location_entered(bucket, prefix);
}

// Column 0 carries the roles for every column of the row.
void ExplorerWidget::_on_item_activated(const QModelIndex& index) {
  if (!index.isValid())
    return;
  const QModelIndex item = index.siblingAtColumn(0);
  if (item.data(ROLE_IS_UP).toBool())
    go_up();
  else if (item.data(ROLE_IS_PREFIX).toBool())
    _navigate(item.data(ROLE_KEY).toString());
  else if (item.data(ROLE_VERSION_ID).isValid() && !_is_key_row(item)) {
    if (!item.data(ROLE_IS_DELETE_MARKER).toBool()) {
      if (_previewable(item.data(ROLE_KEY).toString()))
        _on_preview_version();
      else
        _on_download_version();
    }
  } else if (_previewable(item.data(ROLE_KEY).toString()))
    _on_preview();
  else
    _on_download();
}

// ---- listing a folder -----------------------------------------------------------

void ExplorerWidget::_load_view(bool clear) {
  // Lists the open folder on a worker, with versions when wanted or in the as-of view; `clear`
  // shows pages as they come, otherwise the old rows stay until the whole listing replaces them.
  if (_current_bucket.isEmpty())
    return;
  const QString bucket = _current_bucket;
  const QString prefix = _current_prefix;
  // Leaving the folder ends the as-of view.
  if (_as_of && prefix != _as_of_prefix)
    _end_as_of();
  // The rows and the version column follow the same flag that `_selected_version` and
  // `_is_object_row` read.
  const bool versions = _as_of.has_value() || _versions_wanted();
  _versions_listed = versions;
  _rows->set_version_column(versions);
  _update_path_label();
  // A listing still running was asked for before this one: it asks for no
  // further page, and what it has sent is dropped.
  _stop_listing();
  _search.reset();
  _update_search_bar();
  _select_after_listing.clear();
  if (clear)
    _fill_tree({}, prefix);
  // Whatever listing is still on its way was asked for before this one; were
  // the client to fail, the error dialog's event loop could let it fill the
  // tree under this location.
  _background->_invalidate({ReadKind::objects});
  std::shared_ptr<S3Client> c = _background->_client_or_error();
  if (!c)
    return;
  // Pages come in as they arrive. A navigation shows each at once; a refresh
  // gathers them and swaps them in when the listing is complete.
  std::shared_ptr<ListingFeed> feed = ListingFeed::make();
  _listing = feed;
  // Shared so the block handler and the completion callbacks, all copied into the feed and the
  // read, work on the same count and the same gathered blocks.
  auto gathered = std::make_shared<RowBlocks>();
  auto counted = std::make_shared<qlonglong>(0);
  auto announced = std::make_shared<bool>(false);
  feed->on_block = [this, feed = feed.get(), clear, gathered, counted,
                    announced](std::shared_ptr<const RowBlock> block, bool more) {
    *counted += block->size();
    if (clear) {
      // Columns 1 and 2 are sized on the first rows only; the final sizing happens when the
      // listing is done.
      const bool first = _rows->stored_rows() == 0;
      _rows->append(block);
      feed->pace(_rows->stored_rows());
      if (first) {
        tree->resizeColumnToContents(1);
        tree->resizeColumnToContents(2);
      }
      _select_listed(*block);
    } else {
      gathered->push_back(std::move(block));
    }
    // A folder of one page is shown whole at once: no count for it.
    if (more || *announced) {
      *announced = true;
      Q_EMIT status_message(tr("Listing\u2026 %1 objects").arg(*counted));
    }
  };
  // Returns false for a listing that has been replaced, so its completion leaves the newer rows
  // and status alone.
  auto finish = [this, feed, announced] {
    if (_listing != feed)
      return false;
    _listing.reset();
    feed->on_block = nullptr;
    // The status line is cleared only if a count was shown.
    if (*announced)
      Q_EMIT status_message(QString());
    return true;
  };
  auto done = [this, feed, prefix, clear, gathered, finish, versions](bool) {
    // The last pages may still wait in the feed's queue.
    feed->when_drained([this, prefix, clear, gathered, finish, versions] {
      if (!finish())
        return;
      // A refresh swaps all gathered blocks in at once, so the old rows stay until the new ones
      // are complete.
      if (!clear)
        _rows->replace(prefix, std::move(*gathered));
      _rows->fit();
      // The last rows added are laid out in a turn of their own.
      tree->catch_up();
      tree->resizeColumnToContents(1);
      tree->resizeColumnToContents(2);
      // Column 3 exists only when versions are listed.
      if (versions)
        tree->resizeColumnToContents(3);
      _on_selection_changed();
    });
  };
  if (versions) {
    _background->_read(ReadKind::objects, _version_lister(c, feed), std::move(done),
                       [this, finish](const std::exception_ptr& error) {
                         finish();
                         _background->_show_error(error);
                       });
    return;
  }
  _background->_read(
      ReadKind::objects,
      [c, feed, bucket = bucket.toStdString(), prefix] {
        // Each page becomes row blocks; `more` is false only for the last block of the last page,
        // and the stop flag lets the client stop asking for pages.
        return c->list_object_pages(
            bucket, prefix.toStdString(),
            [&](std::vector<ListingEntry>&& page, bool more) {
              RowBlocks blocks = make_row_blocks(page, prefix);
              for (std::size_t i = 0; i < blocks.size(); ++i)
                feed->post(std::move(blocks[i]), more || i + 1 < blocks.size());
            },
            &feed->stop);
      },
      std::move(done),
      [this, finish](const std::exception_ptr& error) {
        finish();
        _background->_show_error(error);
      });
}

// The stop flag tells the worker to ask for no further page; detaching `on_block` drops the blocks
// still queued, and forgetting the feed makes its `finish` return false.
void ExplorerWidget::_stop_listing() {
  if (!_listing)
    return;
  _listing->stop = true;
  _listing->on_block = nullptr;
  _listing.reset();
}

void ExplorerWidget::_fill_tree(const std::vector<ListingEntry>& entries, const QString& prefix) {
  _rows->replace(prefix, make_row_blocks(entries, prefix));
  tree->resizeColumnToContents(1);
  tree->resizeColumnToContents(2);
  _apply_filter();
}

// The filter is trimmed and lowercased before it reaches the rows.
void ExplorerWidget::_apply_filter() {
  _rows->set_filter(filter_edit->text().trimmed().toLower());
  // A row the filter hides is no longer selected.
  _on_selection_changed();
}

// ---- selection and buttons -------------------------------------------------------

template <typename Visit> void ExplorerWidget::_visit_selected_rows(Visit visit) const {
  // By the selection's ranges, in the order they were made: a million
  // selected rows are one range, not a million indexes.
  const QItemSelection selection = tree->selectionModel()->selection();
  // The seen set is used only with more than one range, since ranges can overlap: with 0–5 and 3–8
  // the rows 3 to 5 are visited once.
  QSet<int> seen;
  const bool overlap = selection.size() > 1;
  for (const QItemSelectionRange& range : selection) {
    for (int row = range.top(); row <= range.bottom(); ++row) {
      if (overlap) {
        if (seen.contains(row))
          continue;
        seen.insert(row);
      }
      // The parent row has no marks.
      if (const std::optional<std::uint8_t> marks = _rows->marks(row))
        visit(row, *marks);
    }
  }
}

// A row counts as an object when versions are not listed, when it carries no version, or when it
// is a key row; older versions and delete markers do not.
bool ExplorerWidget::_is_object_row(std::uint8_t marks) const {
  const bool key_row = (marks & RowBlock::LATEST) && !(marks & RowBlock::DELETE_MARKER);
  return !_versions_listed || !(marks & RowBlock::VERSION) || key_row;
}

std::vector<int> ExplorerWidget::_selected_rows() const {
  std::vector<int> rows;
  _visit_selected_rows([&](int row, std::uint8_t) { rows.push_back(row); });
  return rows;
}

// `only_row` holds the row after the first visit and -1 from the second on; `any_archived` covers
// every row, while the object count, first object and folder flag cover object rows only.
ExplorerWidget::SelectionFacts ExplorerWidget::_selection_facts() const {
  SelectionFacts facts;
  _visit_selected_rows([&](int row, std::uint8_t marks) {
    facts.only_row = facts.rows++ == 0 ? row : -1;
    facts.any_archived = facts.any_archived || (marks & RowBlock::ARCHIVED);
    if (!_is_object_row(marks))
      return;
    if (facts.objects++ == 0)
      facts.first_object = row;
    facts.any_folder = facts.any_folder || (marks & RowBlock::FOLDER);
  });
  return facts;
}

// Each pair is the row's key and whether the row is a folder.
std::vector<std::pair<QString, bool>> ExplorerWidget::_selected_objects() const {
  std::vector<std::pair<QString, bool>> selected;
  _visit_selected_rows([&](int row, std::uint8_t marks) {
    if (_is_object_row(marks))
      selected.emplace_back(_rows->index(row, 0).data(ROLE_KEY).toString(),
                            bool(marks & RowBlock::FOLDER));
  });
  return selected;
}

// Exactly one selected object, else nothing.
std::optional<std::pair<QString, bool>> ExplorerWidget::_selected_object() const {
  auto selected = _selected_objects();
  if (selected.size() != 1)
    return std::nullopt;
  return selected.front();
}

// Any kind other than "binary" can be previewed.
bool ExplorerWidget::_previewable(const QString& key) const {
  return detect_kind(key.toStdString()) != "binary";
}

// The buttons follow the selection; while busy only upload and new folder depend on the view being
// writable, and they are off too.
void ExplorerWidget::_on_selection_changed() {
  const SelectionFacts selected = _selection_facts();
  const bool free = !_busy();
  download_btn->setEnabled(free && selected.objects > 0 && !selected.any_folder);
  if (_read_only()) {
    upload_btn->setEnabled(false);
    new_folder_btn->setEnabled(false);
  } else {
    upload_btn->setEnabled(free);
    new_folder_btn->setEnabled(free);
  }
  // `first_object` is read only after `objects == 1` holds, so it names a selected row.
  preview_btn->setEnabled(
      free && selected.objects == 1 && !selected.any_folder &&
      _previewable(_rows->index(selected.first_object, 0).data(ROLE_KEY).toString()));
  delete_btn->setEnabled(free && selected.objects > 0 && !_read_only());
  // While busy the actions get empty facts, like the buttons above.
  _update_actions(free ? selected : SelectionFacts());
}

// ---- empty states --------------------------------------------------------------

void ExplorerWidget::_show_empty(const QString& kind, const QString& detail) {
  // An unknown kind leaves the page as it was.
  const auto* entry =
      std::find_if(std::begin(EMPTY_TEXTS), std::end(EMPTY_TEXTS),
                   [&](const EmptyText& e) { return kind == QLatin1String(e.kind); });
  if (entry == std::end(EMPTY_TEXTS))
    return;
  _empty_kind = kind;
  // An empty source is not passed to `tr` and gives an empty string.
  auto text = [](const char* source) { return *source ? tr(source) : QString(); };
  empty_state->show_state(text(entry->heading), detail.isEmpty() ? text(entry->body) : detail,
                          text(entry->button));
  view_stack->setCurrentWidget(empty_state);
}

void ExplorerWidget::_show_objects() {
  _empty_kind.clear();
  view_stack->setCurrentWidget(objects_page);
}

// Other kinds have no button action.
void ExplorerWidget::_on_empty_action() {
  if (_empty_kind == QLatin1String("no_profile") || _empty_kind == QLatin1String("bad_profile"))
    Q_EMIT profile_requested();
  else if (_empty_kind == QLatin1String("no_buckets"))
    _on_new_bucket();
}

// ---- path bar and encryption -----------------------------------------------------

void ExplorerWidget::_update_path_label() {
  if (_current_bucket.isEmpty())
    path_label->setText(QStringLiteral("/"));
  else
    path_label->set_location(_current_bucket, _current_prefix, _encryption_status);
  _update_versioning_label();
  Q_EMIT location_changed();
}

// The tag and the tooltip come from the locally stored upload preference, not from the bucket's
// own setting; any method other than SSE-S3 or SSE-KMS gives no tag and an empty tooltip.
void ExplorerWidget::_update_encryption_state() {
  encryption_btn->setEnabled(!_current_bucket.isEmpty() && !_busy());
  _encryption_status.clear();
  QString tip;
  if (!_current_bucket.isEmpty() && _store) {
    const BucketEncryption preference =
        _store->get_bucket_encryption(_current_bucket.toStdString());
    if (preference.method == "SSE-S3") {
      _encryption_status = QStringLiteral("   [SSE-S3]");
      tip = tr("Uploads are encrypted with SSE-S3 (S3-managed keys).");
    } else if (preference.method == "SSE-KMS") {
      _encryption_status = QStringLiteral("   [SSE-KMS]");
      // A KMS preference without a key shows "default".
      tip = tr("Uploads are encrypted with SSE-KMS.\nKey: %1")
                .arg(preference.key_arn.empty() ? QStringLiteral("default")
                                                : QString::fromStdString(preference.key_arn));
    }
  }
  path_label->setToolTip(dialogs::plain_tool_tip(tip));
}

// Also starts the versioning read; the server-side encryption found is only logged, and both
// outcomes redraw the tag and path.
void ExplorerWidget::_refresh_encryption_status() {
  if (_current_bucket.isEmpty())
    return;
  _refresh_versioning();
  std::shared_ptr<S3Client> c;
  try {
    c = _background->client();
  } catch (...) {
    logger()->info("no client for encryption status: {}", error_text(std::current_exception()));
    return;
  }
  const std::string bucket = _current_bucket.toStdString();
  _background->_read(
      ReadKind::encryption, [c, bucket] { return c->get_bucket_encryption(bucket); },
      [this, bucket](const std::optional<ServerSideEncryption>& server_side) {
        if (_store && server_side && _store->get_bucket_encryption(bucket).method == "off")
          logger()->info("bucket {} has server-side encryption {} but no local config", bucket,
                         server_side->method);
        _update_encryption_state();
        _update_path_label();
      },
      [this, bucket](const std::exception_ptr& error) {
        logger()->info("could not read bucket encryption for {}: {}", bucket, error_text(error));
        _update_encryption_state();
        _update_path_label();
      });
}

// ---- keys ----------------------------------------------------------------------

void ExplorerWidget::_make_view_shortcuts() {
  // Backspace works wherever the tree is visible, except in text fields.
  auto* up = new QShortcut(QKeySequence(Qt::Key_Backspace), tree);
  connect(up, &QShortcut::activated, this, &ExplorerWidget::go_up);
  // The shortcuts work while the focus is in this widget or one of its children.
  auto bind = [this](const QKeySequence& keys, auto slot) {
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, slot);
  };
  bind(QKeySequence(Qt::Key_F5), &ExplorerWidget::reload);
  bind(QKeySequence(Qt::CTRL | Qt::Key_L), [this] { path_label->edit(); });
  bind(QKeySequence(Qt::CTRL | Qt::Key_F), &ExplorerWidget::_focus_filter);
  bind(QKeySequence(Qt::Key_Escape), &ExplorerWidget::_on_escape);
}

void ExplorerWidget::_focus_filter() {
  // The filter is reachable only while the objects page is shown.
  if (view_stack->currentWidget() != objects_page)
    return;
  filter_edit->setFocus(Qt::ShortcutFocusReason);
  filter_edit->selectAll();
}

// Escape does one thing at a time: it ends editing the path, else stops a running search, else
// clears the filter and returns to the tree.
void ExplorerWidget::_on_escape() {
  if (path_label->is_editing()) {
    path_label->cancel_edit();
  } else if (_search_running()) {
    _stop_search();
  } else if (!filter_edit->text().isEmpty()) {
    filter_edit->clear();
    tree->setFocus(Qt::ShortcutFocusReason);
  }
}

} // namespace tamsel
