// Versions in the folder view: Show versions lists every version and delete
// marker of a folder's keys; the commands on one version (preview, download,
// restore, permanent delete); Undelete of a key and of a folder; and the
// folder as it was at a moment, read-only, restored to that moment after a
// dry run.
#include "ui/explorer.h"

#include "common/errors.h"
#include "common/log.h"
#include "common/text.h"
#include "config/config_store.h"
#include "s3/client.h"
#include "s3/errors.h"
#include "ui/dialogs.h"
#include "ui/explorer_commands.h"
#include "ui/explorer_items.h"
#include "ui/object_tree.h"
#include "ui/preview/preview.h"
#include "ui/preview/text_forms.h"
#include "ui/preview_window.h"
#include "ui/theme/theme.h"
#include "ui/version_dialogs.h"

#include <QAction>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTreeView>

#include <filesystem>

namespace tamsel {

namespace {

auto logger() {
  return log::get("tamsel.ui.explorer");
}

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

} // namespace

// ---- actions ---------------------------------------------------------------------------

void ExplorerWidget::_make_version_actions() {
  // Each action is parented to the widget, which therefore owns it; the object name lets it be
  // found by name, and `command` may take the checked flag or nothing, since Qt drops the surplus
  // argument of `triggered`.
  auto make = [this](const char* name, const QString& text, auto command) {
    auto* action = new QAction(text, this);
    action->setObjectName(QString::fromLatin1(name));
    connect(action, &QAction::triggered, this, command);
    return action;
  };
  // Checkable, so `triggered` passes the new checked state, which `_set_show_versions` stores per
  // bucket.
  show_versions_action = make("show_versions_action", tr("Show &versions\tCtrl+Shift+V"),
                              [this](bool checked) { _set_show_versions(checked); });
  show_versions_action->setCheckable(true);
  preview_version_action = make("preview_version_action", tr("Preview this version\u2026"),
                                [this] { _on_preview_version(); });
  download_version_action = make("download_version_action", tr("Download this version\u2026"),
                                 [this] { _on_download_version(); });
  restore_version_action =
      make("restore_version_action", tr("Restore this version"), [this] { _on_restore_version(); });
  delete_version_action = make("delete_version_action", tr("Delete this version permanently"),
                               [this] { _on_delete_version(); });
  undelete_action = make("undelete_action", tr("Undelete"), [this] { _on_undelete(); });
  undelete_folder_action =
      make("undelete_folder_action", tr("Undelete folder"), [this] { _on_undelete_folder(); });
  // Checkable as well: checking asks for a moment and unchecking ends the as-of view, both in
  // `_on_show_as_of`.
  show_as_of_action = make("show_as_of_action", tr("Show as &of\u2026"),
                           [this](bool checked) { _on_show_as_of(checked); });
  show_as_of_action->setCheckable(true);
  restore_folder_action = make("restore_folder_action", tr("Restore folder to this time\u2026"),
                               [this] { _on_restore_folder_to_time(); });
}

// The label starts hidden and only `_update_as_of_label` shows it; plain text keeps the moment
// from being read as markup.
QLabel* ExplorerWidget::_make_as_of_label(QWidget* parent) {
  // The as-of view is marked beside the path, where the location is read.
  as_of_label = new QLabel(parent);
  as_of_label->setObjectName(QStringLiteral("as_of_label"));
  as_of_label->setTextFormat(Qt::PlainText);
  set_role(as_of_label, QStringLiteral("muted"));
  as_of_label->hide();
  return as_of_label;
}

// True only for an open bucket whose versioning state was read for that same bucket and is not
// never_enabled, so a suspended bucket still shows its versions.
bool ExplorerWidget::_can_show_versions() const {
  return !_current_bucket.isEmpty() && _versioning && _versioning->first == _current_bucket &&
         _versioning->second != VersioningState::never_enabled;
}

// The user's choice counts only while the bucket allows it, so a choice remembered for a bucket
// without versioning lists plain objects.
bool ExplorerWidget::_versions_wanted() const {
  return _show_versions && _can_show_versions();
}

// The key row stands for the key itself among its versions: the latest entry, not a delete marker.
bool ExplorerWidget::_is_key_row(const QModelIndex& index) {
  return index.data(ROLE_IS_LATEST).toBool() && !index.data(ROLE_IS_DELETE_MARKER).toBool();
}

std::optional<ExplorerWidget::SelectedVersion> ExplorerWidget::_selected_version() const {
  return _selected_version(_selection_facts());
}

// Gives a version only when the rows carry versions and exactly one row is selected (`only_row` is
// -1 for two or more); folder and parent rows have no version id and give nothing.
std::optional<ExplorerWidget::SelectedVersion>
ExplorerWidget::_selected_version(const SelectionFacts& facts) const {
  if (!_versions_listed || facts.only_row < 0)
    return std::nullopt;
  const QModelIndex index = _rows->index(facts.only_row, 0);
  const QVariant id = index.data(ROLE_VERSION_ID);
  if (!id.isValid())
    return std::nullopt;
  return SelectedVersion{index.data(ROLE_KEY).toString(), id.toString(),
                         index.data(ROLE_IS_LATEST).toBool(),
                         index.data(ROLE_IS_DELETE_MARKER).toBool()};
}

// While a command is busy the facts are left empty, so every action that needs a selection turns
// off.
void ExplorerWidget::_update_version_actions() {
  _update_version_actions(_busy() ? SelectionFacts() : _selection_facts());
}

void ExplorerWidget::_update_version_actions(const SelectionFacts& facts) {
  // Before `_make_version_actions` has run there is nothing to update.
  if (!show_versions_action)
    return;
  const bool free = !_busy();
  const bool can = _can_show_versions();
  // Disabled in the as-of view, which always lists versions whatever this choice says.
  show_versions_action->setEnabled(can && !_as_of);
  show_versions_action->setChecked(_show_versions && can);
  const auto v = free ? _selected_version(facts) : std::nullopt;
  // A version with data, as opposed to a delete marker; only such a version can be previewed,
  // downloaded or restored.
  const bool object = v && !v->delete_marker;
  preview_version_action->setEnabled(object && _previewable(v->key));
  download_version_action->setEnabled(object);
  // Only an older version can be restored; the latest already is the key's content.
  restore_version_action->setEnabled(object && !v->latest && !_read_only());
  // Permanent delete applies to delete markers as well as to versions with data.
  delete_version_action->setEnabled(v.has_value() && !_read_only());
  undelete_action->setEnabled(v && v->latest && v->delete_marker && !_read_only());
  // With the command busy the facts are empty: no folder is selected.
  const bool one_folder = facts.objects == 1 && facts.any_folder;
  undelete_folder_action->setEnabled(free && can && one_folder && !_read_only());
  // Of the selected folder, else of the one shown; checked while shown.
  show_as_of_action->setEnabled(_as_of.has_value() ||
                                (free && can && (one_folder || facts.rows == 0)));
  show_as_of_action->setChecked(_as_of.has_value());
  restore_folder_action->setEnabled(free && _as_of.has_value());
}

void ExplorerWidget::_add_version_entries(QMenu* menu) {
  // Entries are matched by their shown text, so these strings must be the same translated texts
  // the menu was built with; a text that differs stays enabled.
  if (_read_only()) {
    // Only what reads stays usable in the as-of view.
    const QStringList changing = {tr("Paste"),
                                  tr("Cut"),
                                  tr("Rename\u2026"),
                                  tr("Delete"),
                                  tr("Properties\u2026"),
                                  tr("Upload link\u2026"),
                                  tr("Restore from archive\u2026"),
                                  tr("Change selected objects\u2026"),
                                  tr("Open"),
                                  tr("Open with\u2026")};
    for (QAction* action : menu->actions())
      if (changing.contains(action->text()))
        action->setEnabled(false);
  }
  // Refreshed first, so `isEnabled` below reflects the current selection rather than the last
  // update.
  _update_version_actions();
  const auto v = _selected_version();
  // Only enabled actions go into the menu; with a version selected its commands come before the
  // folder commands, and with none enabled no separator is added.
  QList<QAction*> offered = {undelete_folder_action, show_as_of_action, restore_folder_action};
  if (v)
    offered = QList<QAction*>{preview_version_action, download_version_action,
                              restore_version_action, undelete_action, delete_version_action} +
              offered;
  QList<QAction*> entries;
  for (QAction* action : offered)
    if (action->isEnabled())
      entries << action;
  if (entries.isEmpty())
    return;
  menu->addSeparator();
  menu->addActions(entries);
}

// ---- Show versions ---------------------------------------------------------------------

void ExplorerWidget::_set_show_versions(bool shown) {
  // Ignored when no bucket is open or its versioning state does not allow versions.
  if (_current_bucket.isEmpty() || !_can_show_versions())
    return;
  _show_versions = shown;
  // The choice is remembered per bucket; a store that fails is only logged, and the view still
  // switches.
  if (_store) {
    try {
      set_versions_shown(*_store, _current_bucket.toStdString(), shown);
    } catch (...) {
      logger()->warn("could not remember the versions shown: {}",
                     error_text(std::current_exception()));
    }
  }
  // The as-of view already lists versions, so only the normal view is listed again.
  if (!_as_of)
    _load_view();
  _update_actions();
}

// The closure runs on a worker: bucket, prefix and moment are copied now, so a later navigation
// does not change the listing it performs; it returns false when the listing was cancelled and
// true when it finished.
std::function<bool()> ExplorerWidget::_version_lister(std::shared_ptr<S3Client> c,
                                                      std::shared_ptr<ListingFeed> feed) {
  const std::string bucket = _current_bucket.toStdString();
  const QString prefix = _current_prefix;
  const std::optional<std::chrono::system_clock::time_point> as_of = _as_of;
  return [c, feed, bucket, prefix, as_of] {
    VersionRowMaker maker(prefix);
    TransferControl control;
    // Blocks are posted only after every page is in, and `more` is true for every block except the
    // last.
    if (as_of) {
      // Which version was the latest is known once all of a key's entries
      // are in: the rows come together.
      std::vector<ObjectVersion> all;
      std::vector<std::string> folders;
      RowBlocks blocks;
      try {
        c->list_object_versions(
            bucket, prefix.toStdString(), true,
            [&](VersionPage&& page) {
              // The page that arrives with the stop flag set is still stored, but a cancelled
              // listing ends in `TransferCancelled` and nothing is posted.
              if (feed->stop)
                control.cancel();
              std::move(page.versions.begin(), page.versions.end(), std::back_inserter(all));
              std::move(page.prefixes.begin(), page.prefixes.end(), std::back_inserter(folders));
            },
            &control);
      } catch (const TransferCancelled&) {
        return false;
      }
      // `versions_as_of` picks, from every version of every key, the entries to show for the
      // moment before the rows are made.
      blocks = maker.add(folders, versions_as_of(all, *as_of));
      for (std::size_t i = 0; i < blocks.size(); ++i)
        feed->post(std::move(blocks[i]), i + 1 < blocks.size());
      return true;
    }
    try {
      c->list_object_versions(
          bucket, prefix.toStdString(), true,
          [&](VersionPage&& page) {
            if (feed->stop) {
              control.cancel(); // no further page is asked for
              return;
            }
            // Each page becomes rows at once; since `more` is always true here, `_load_view` shows
            // the running count from the first block on, even for a folder of one page.
            RowBlocks blocks = maker.add(page);
            for (std::size_t i = 0; i < blocks.size(); ++i)
              feed->post(std::move(blocks[i]), true); // whether more follow is not told
          },
          &control);
    } catch (const TransferCancelled&) {
      return false;
    }
    return true;
  };
}

// ---- one version -----------------------------------------------------------------------

void ExplorerWidget::_on_preview_version() {
  // Previewing reads at most MAX_BYTES from the start of that version on a worker and builds the
  // preview there; the window opens on the GUI thread.
  const auto v = _selected_version();
  if (!v || v->delete_marker || !_previewable(v->key))
    return;
  std::shared_ptr<S3Client> c = _background->_client_or_error();
  if (!c)
    return;
  // Copied before the work starts, so the callbacks name the version that was asked for even if
  // the selection changes meanwhile.
  const QString bucket = _current_bucket;
  const QString key = v->key;
  const QString id = v->version_id;
  _background->_run_op(
      [c, b = bucket.toStdString(), k = key.toStdString(), i = id.toStdString()] {
        const std::string data = c->read_head(b, k, static_cast<std::size_t>(MAX_BYTES), i);
        return std::make_shared<PreviewContent>(build_preview(k, data, MAX_BYTES));
      },
      [this, bucket, key, id](const std::shared_ptr<PreviewContent>& content) {
        auto* window = new PreviewWindow(bucket, key, std::move(*content), this,
                                         [this] { _on_download_version(); });
        window->setWindowTitle(tr("%1 (version %2)").arg(key, id));
        _show_preview(window);
      },
      [this, bucket](const std::exception_ptr& error) {
        // Cancellation stays silent; any other error first goes to `_offer_restore` and is shown
        // only when that returns false.
        if (!error_is<TransferCancelled>(error) && !_offer_restore(error, bucket))
          _background->_show_error(error);
      },
      false);
}

void ExplorerWidget::_on_download_version() {
  const auto v = _selected_version();
  if (!v || v->delete_marker || _busy())
    return;
  // The suggested name comes from the key's last segment and the version id: for "a/b/report.txt"
  // `lastIndexOf` gives 3 and `mid(4)` gives "report.txt"; a key without a slash gives -1 and the
  // whole key.
  const QString where = dialogs::save_file_name(
      this, tr("Download version to"), QString(),
      version_file_name(v->key.mid(v->key.lastIndexOf(QLatin1Char('/')) + 1), v->version_id));
  // An empty name means the save dialog was cancelled.
  if (where.isEmpty())
    return;
  std::shared_ptr<S3Client> c = _background->_client_or_error();
  if (!c)
    return;
  const QString bucket = _current_bucket;
  _background->_run_transfer(
      tr("Downloading a version of %1").arg(v->key),
      [c, b = bucket.toStdString(), k = v->key.toStdString(), i = v->version_id.toStdString(),
       target = std::filesystem::path(QFile::encodeName(where).toStdString())](
          const ProgressCallback& progress, TransferControl* control) {
        c->download_version(b, k, i, target, progress, control);
      },
      [this, where] { Q_EMIT status_message(tr("Downloaded to %1").arg(where)); },
      [this, bucket](const std::exception_ptr& error) {
        if (!error_is<TransferCancelled>(error) && !_offer_restore(error, bucket))
          _background->_show_error(error);
      },
      false);
}

// Restore writes the older version's content back as the key's current content; the latest version
// and delete markers are refused here as in the menu.
void ExplorerWidget::_on_restore_version() {
  const auto v = _selected_version();
  if (!v || v->delete_marker || v->latest || _read_only() || _busy())
    return;
  // With versioning suspended the copy replaces the key's version "null" for
  // good: ask first. The key's rows follow one another.
  if (versioning_state() == VersioningState::suspended && v->version_id != QLatin1String("null")) {
    std::optional<bool> null_is_current;
    // `row_of_key` gives the key's first row or a negative value; with a negative value the loop
    // does not run and no question is asked.
    const int first = _rows->row_of_key(v->key);
    // The search stops at the first row of another key or at the first null version found.
    // Example: rows for "k" are v3 (latest), null, v1; restoring v1 finds null not latest and asks
    // with false.
    for (int row = std::max(first, 0); first >= 0 && row < _rows->rowCount() && !null_is_current;
         ++row) {
      const QModelIndex index = _rows->index(row, 0);
      if (index.data(ROLE_KEY).toString() != v->key)
        break;
      if (index.data(ROLE_VERSION_ID).toString() == QLatin1String("null") &&
          !index.data(ROLE_IS_DELETE_MARKER).toBool())
        null_is_current = index.data(ROLE_IS_LATEST).toBool();
    }
    // The question defaults to No; without a null version among the key's rows nothing is asked.
    if (null_is_current && dialogs::question(this, tr("Restore this version"),
                                             replace_null_question(v->key, *null_is_current),
                                             QMessageBox::No) != QMessageBox::Yes)
      return;
  }
  std::shared_ptr<S3Client> c = _background->_client_or_error();
  if (!c)
    return;
  const QString key = v->key;
  _background->_run_transfer(
      tr("Restoring a version of %1").arg(key),
      [c, b = _current_bucket.toStdString(), k = key.toStdString(),
       i = v->version_id.toStdString()](const ProgressCallback& progress,
                                        TransferControl* control) {
        c->restore_version(b, k, i, progress, control);
      },
      [this, key] {
        Q_EMIT status_message(tr("\"%1\" is back as it was in that version.").arg(key));
      });
}

// Any version can go, including the latest and delete markers; the text differs for a marker, and
// the default answer is No.
void ExplorerWidget::_on_delete_version() {
  const auto v = _selected_version();
  if (!v || _read_only() || _busy())
    return;
  const QString text =
      v->delete_marker
          ? tr("Delete the delete marker %1 of \"%2\" permanently?\n\nThis cannot be undone.")
                .arg(v->version_id, v->key)
          : tr("Delete version %1 of \"%2\" permanently?\n\nIts data is gone for good; this "
               "cannot be undone.")
                .arg(v->version_id, v->key);
  if (dialogs::question(this, tr("Delete this version permanently"), text, QMessageBox::No) !=
      QMessageBox::Yes)
    return;
  std::shared_ptr<S3Client> c = _background->_client_or_error();
  if (!c)
    return;
  // Runs as a short operation, not as a transfer with progress; only the status message reports
  // success.
  _background->_run_op([c, b = _current_bucket.toStdString(), k = v->key.toStdString(),
                        i = v->version_id.toStdString()] { c->delete_version(b, k, i); },
                       [this, key = v->key] {
                         Q_EMIT status_message(
                             tr("Deleted a version of \"%1\" permanently.").arg(key));
                       });
}

// ---- undelete --------------------------------------------------------------------------

void ExplorerWidget::_on_undelete() {
  // Only the latest entry of a key, when it is a delete marker, can be undone this way.
  const auto v = _selected_version();
  if (!v || !v->latest || !v->delete_marker || _read_only() || _busy())
    return;
  std::shared_ptr<S3Client> c = _background->_client_or_error();
  if (!c)
    return;
  _background->_run_op(
      [c, b = _current_bucket.toStdString(), k = v->key.toStdString()] { c->undelete(b, k); },
      [this, key = v->key] { Q_EMIT status_message(tr("\"%1\" is back.").arg(key)); });
}

// Two stages: a worker lists the folder's versions and keeps the delete markers that are latest,
// then after confirmation a second transfer removes those markers with progress.
void ExplorerWidget::_on_undelete_folder() {
  const auto selected = _selected_object();
  // `second` is the folder flag, so exactly one selected folder is required.
  if (!selected || !selected->second || _read_only() || _busy())
    return;
  std::shared_ptr<S3Client> c = _background->_client_or_error();
  if (!c)
    return;
  const QString folder = selected->first;
  const std::string b = _current_bucket.toStdString();
  // Counted on a worker: the folder may hold many keys.
  _background->_run_transfer(
      tr("Looking for deleted objects in %1").arg(folder),
      [c, b, f = folder.toStdString()](const ProgressCallback&, TransferControl* control) {
        return latest_delete_markers(c->list_versions(b, f, control));
      },
      [this, c, b, folder](const std::vector<VersionRef>& markers) {
        // The count is kept as 64 bits for `numerus` and for the final message.
        const auto n = static_cast<std::int64_t>(markers.size());
        // No latest delete marker under the folder: the user is told and nothing is removed.
        if (n == 0) {
          dialogs::information(this, tr("Undelete folder"),
                               tr("Nothing under \"%1\" is deleted.").arg(folder));
          return;
        }
        const QString text =
            tr("Undelete folder \"%1\"?\n\n%n objects come back as they were before they were "
               "deleted: the delete markers that hide them are removed.",
               nullptr, numerus(n))
                .arg(folder);
        if (!dialogs::confirm(this, tr("Undelete folder"), text, tr("Undelete")))
          return;
        _background->_run_transfer(
            tr("Undeleting %1").arg(folder),
            [c, b, folder, markers](const ProgressCallback& progress, TransferControl* control) {
              // Counted by markers removed, "done/total · folder".
              const auto total = static_cast<int>(markers.size());
              // `done` counts markers removed so far; with 250 markers the report reads 100 of
              // 250, and `finished` is set only when done reaches 250.
              c->delete_versions(b, markers, control, [&](std::int64_t done) {
                TransferProgress p;
                p.operation = "delete";
                p.bucket = b;
                p.key = folder.toStdString();
                p.file_index = static_cast<int>(done);
                p.file_count = total;
                p.finished = done == total;
                progress(p);
              });
            },
            [this, folder, n] {
              // `group_digits` formats the count for the message, and `numerus` picks the plural
              // form.
              Q_EMIT status_message(tr("%1 object(s) under \"%2\" are back.", nullptr, numerus(n))
                                        .arg(qs(preview::group_digits(n)), folder));
            });
      },
      nullptr, false);
}

// ---- the as-of view --------------------------------------------------------------------

void ExplorerWidget::_on_show_as_of(bool checked) {
  // Unchecking ends the view and lists the folder again, but only if a view was active.
  if (!checked) {
    if (_as_of) {
      _end_as_of();
      _load_view();
    }
    return;
  }
  // Triggering has already checked the action; until a moment is accepted it shows whether a view
  // is active.
  show_as_of_action->setChecked(_as_of.has_value()); // until a moment is chosen
  if (!_can_show_versions() || _busy())
    return;
  // A selected folder is used; a selection holding other objects stops here; with nothing selected
  // the folder on screen is used.
  const auto selected = _selected_object();
  QString folder = _current_prefix;
  if (selected && selected->second)
    folder = selected->first;
  else if (!_selected_objects().empty())
    return;
  // The dialog starts at the current view's moment, to the second, or at the present time.
  AsOfDialog dialog(
      QStringLiteral("s3://") + _current_bucket + QLatin1Char('/') + folder,
      _as_of ? QDateTime::fromSecsSinceEpoch(
                   std::chrono::duration_cast<std::chrono::seconds>(_as_of->time_since_epoch())
                       .count())
             : QDateTime::currentDateTime(),
      this);
  if (dialogs::exec(dialog) != QDialog::Accepted)
    return;
  // The moment and folder are set before `_load_view`, which ends the view when the shown prefix
  // differs from `_as_of_prefix`; setting `_current_prefix` also moves into a selected folder.
  _as_of = dialog.moment();
  _as_of_prefix = folder;
  _current_prefix = folder;
  filter_edit->clear();
  _update_as_of_label();
  _load_view();
  _on_selection_changed();
}

// Ending the view lists nothing by itself: callers that need fresh rows call `_load_view` after
// it.
void ExplorerWidget::_end_as_of() {
  if (!_as_of)
    return;
  _as_of.reset();
  _as_of_prefix.clear();
  _update_as_of_label();
  _on_selection_changed();
}

void ExplorerWidget::_update_as_of_label() {
  if (!as_of_label)
    return;
  // With the view ended the label hides and the status message is cleared.
  if (!_as_of) {
    as_of_label->hide();
    Q_EMIT status_message(QString());
    return;
  }
  const QString text = tr("As of %1, read-only").arg(local_moment_text(*_as_of));
  as_of_label->setText(text);
  as_of_label->setAccessibleName(text);
  as_of_label->setToolTip(dialogs::plain_tool_tip(
      tr("Each object as it was at that moment. Nothing here can be changed; leave the folder "
         "or uncheck Show as of to end this view.")));
  as_of_label->show();
  Q_EMIT status_message(text);
}

// Restoring to the moment first plans on a worker from the folder's versions, shows the plan as a
// dry run in `RestorePlanDialog`, and only after acceptance applies it as a second transfer.
void ExplorerWidget::_on_restore_folder_to_time() {
  if (!_as_of || _busy())
    return;
  std::shared_ptr<S3Client> c = _background->_client_or_error();
  if (!c)
    return;
  // The folder is the one the view was opened for, and the moment and bucket are copied, so the
  // worker does not read widget state.
  const QString folder = _as_of_prefix;
  const auto moment = *_as_of;
  const std::string b = _current_bucket.toStdString();
  const QString shown = QStringLiteral("s3://") + _current_bucket + QLatin1Char('/') + folder;
  _background->_run_transfer(
      tr("Planning the restore of %1").arg(folder),
      [c, b, f = folder.toStdString(), moment](const ProgressCallback&, TransferControl* control) {
        return plan_restore(c->list_versions(b, f, control), moment);
      },
      [this, c, b, shown, moment](const RestorePlan& plan) {
        // With versioning suspended a write replaces the key's version "null".
        RestorePlanDialog dialog(shown, moment, plan,
                                 versioning_state() == VersioningState::suspended, this);
        if (dialogs::exec(dialog) != QDialog::Accepted)
          return;
        // The dialog's choice is read before the transfer starts and travels with the plan into
        // `apply_restore_plan`.
        const bool delete_later = dialog.delete_later();
        _background->_run_transfer(
            tr("Restoring %1").arg(shown),
            [c, b, plan, delete_later](const ProgressCallback& progress, TransferControl* control) {
              c->apply_restore_plan(b, plan, delete_later, progress, control);
            },
            [this, shown] {
              // After a successful restore the as-of view ends.
              _end_as_of();
              Q_EMIT status_message(tr("%1 is back as it was.").arg(shown));
            });
      },
      nullptr, false);
}

} // namespace tamsel
