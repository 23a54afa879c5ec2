// Whole folders between the local disk and storage: "Download folder…", which
// brings everything under the selected folders down with its structure, and
// drops of files and folders from the file manager, which upload them.
#include "ui/explorer_local.h"

#include "common/errors.h"
#include "common/text.h"
#include "config/config_store.h"
#include "s3/client.h"
#include "s3/errors.h"
#include "ui/dialogs.h"
#include "ui/explorer.h"
#include "ui/explorer_commands.h"
#include "ui/explorer_drag.h"

#include "ui/explorer_items.h"
#include "ui/object_tree.h"
#include "ui/path_bar.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QListWidget>
#include <QMimeData>
#include <QSet>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <system_error>

namespace tamsel {

namespace fs = std::filesystem;

namespace {

// Encodes the QString with QFile::encodeName, so the bytes the disk sees follow Qt's local file
// name encoding. local_text decodes them back the same way.
fs::path local_path(const QString& path) {
  return fs::path(QFile::encodeName(path).toStdString());
}

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

QString local_text(const fs::path& path) {
  return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

// symlink_status does not follow links, so a link left dangling at a target still counts as being
// there. If the status cannot be read, it has type none, which std::filesystem::exists reports as
// absent.
bool exists_here(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The message every download error of one object is wrapped with, here and in the transfer below.
QString download_message(const std::string& key) {
  return ExplorerWidget::tr("Could not download \"%1\".").arg(qs(key));
}

} // namespace

// ---- plain decisions ------------------------------------------------------------

std::vector<fs::path> checked_download_targets(const fs::path& folder, const Items& items) {
  // The whole list is checked in one call first, so a list that passes costs a single walk. Only
  // after a refusal is each item checked alone, to find the one to name in the error.
  try {
    return download_targets(folder, items);
  } catch (...) {
    const std::exception_ptr refused = std::current_exception();
    for (const Item& item : items) {
      try {
        download_targets(folder, {item});
      } catch (...) {
        // Assumes each item holds an ObjectRef; any other alternative makes std::get throw
        // std::bad_variant_access.
        const auto& object = std::get<ObjectRef>(item);
        std::rethrow_exception(TamselError::_wrap(std::current_exception(),
                                                  download_message(object.key).toStdString(),
                                                  object.bucket, object.key));
      }
    }
    // Every item passed alone, so the refusal came from the items together, and it is rethrown as
    // it was.
    std::rethrow_exception(refused); // targets that collide
  }
}

// Splits the listed keys into files and placeholders, each with its path below base. Example: base
// "photos/", key "photos/trips/a.jpg" gives the file "trips/a.jpg", and key "photos/empty/" gives
// the folder "empty". A key not starting with base keeps its whole text as its relative path.
FolderDownload folder_download_plan(const std::string& bucket, const std::string& base,
                                    const std::vector<std::string>& keys) {
  FolderDownload plan;
  for (const std::string& key : keys) {
    std::string relative = key.starts_with(base) ? key.substr(base.size()) : key;
    if (!relative.empty() && relative.back() == '/') {
      relative.pop_back();
      plan.folders.push_back(std::move(relative));
    } else {
      plan.files.emplace_back(ObjectRef{bucket, key, std::move(relative)});
    }
  }
  return plan;
}

// The files are checked as one list, so two files landing on the same path are refused together.
// Each placeholder is checked alone against the folder. Index i of targets and existing belongs to
// plan.files[i].
FolderDownloadTargets folder_download_targets(const fs::path& folder, const std::string& bucket,
                                              const std::string& base, FolderDownload plan) {
  FolderDownloadTargets out;
  // Placeholders are checked on their own, as a folder and the files in it
  // are no collision.
  for (const std::string& relative : plan.folders)
    if (!relative.empty()) // the chosen folder itself
      out.folders.emplace_back(ObjectRef{bucket, base + relative + "/", relative});
  // Read before plan is moved into out at the end, which is why the move comes last.
  out.targets = checked_download_targets(folder, plan.files);
  for (const Item& f : out.folders)
    out.folder_targets.push_back(checked_download_targets(folder, {f}).front());
  out.existing.reserve(out.targets.size());
  for (const fs::path& target : out.targets)
    out.existing.push_back(exists_here(target));
  out.plan = std::move(plan);
  return out;
}

// ---- Download folder… -----------------------------------------------------------

void ExplorerWidget::_on_download_folder() {
  // Runs only with a bucket open, nothing else running, and at least one selected entry whose
  // second flag is set (a prefix).
  const auto selected = _selected_objects();
  if (_current_bucket.isEmpty() || _busy() ||
      std::none_of(selected.begin(), selected.end(), [](const auto& s) { return s.second; }))
    return;
  // With one entry, that entry is the prefix, so the final "/" of its key is dropped before its
  // last segment is taken for the title.
  const QString where = dialogs::existing_directory(
      this, selected.size() == 1
                ? tr("Download \"%1\" to").arg(last_name_segment(selected.front().first.chopped(1)))
                : tr("Download %n selected item(s) to", nullptr, numerus(selected.size())));
  // An empty answer ends the command before any client is asked for.
  if (where.isEmpty())
    return;
  std::shared_ptr<S3Client> c = _background->_client_or_error();
  if (!c)
    return;
  // Plain strings, so the worker lambda, which captures by value, holds no Qt objects.
  std::vector<std::pair<std::string, bool>> items;
  for (const auto& [key, is_prefix] : selected)
    items.emplace_back(key.toStdString(), is_prefix);
  // The current prefix is the base, so each key keeps its path below the folder the selection is
  // shown in.
  _download_selection_to(std::move(c), _current_bucket, _current_prefix, items, where);
}

bool ExplorerWidget::_download_selection_to(std::shared_ptr<S3Client> c, const QString& bucket,
                                            const QString& base,
                                            const std::vector<std::pair<std::string, bool>>& items,
                                            const QString& where) {
  // The listing and the checks of every target (the disk walked once per
  // file) on a worker; only the question and the start here.
  return _background->_run_op(
      [c, b = bucket.toStdString(), base = base.toStdString(), items, folder = local_path(where)] {
        // The selection is expanded into keys, then split into files and placeholders relative to
        // base, then every target is checked, all before any question is asked.
        return folder_download_targets(
            folder, b, base, folder_download_plan(b, base, keys_of_selection(*c, b, items)));
      },
      [this, c, where](FolderDownloadTargets ready) {
        _start_folder_download(c, where, std::move(ready));
      },
      nullptr, false);
}

// Collects the relative names of files whose target is already taken and asks once about all of
// them. Cancel ends here; skip keeps only the files whose target is free; overwrite keeps the
// whole list.
void ExplorerWidget::_start_folder_download(std::shared_ptr<S3Client> client, const QString& where,
                                            FolderDownloadTargets ready) {
  const fs::path folder = local_path(where);
  FolderDownload plan = std::move(ready.plan);
  std::vector<fs::path> targets = std::move(ready.targets);
  std::vector<fs::path> folder_targets = std::move(ready.folder_targets);
  Items folders = std::move(ready.folders);
  QStringList existing;
  for (std::size_t i = 0; i < targets.size(); ++i)
    if (ready.existing[i])
      existing << qs(std::get<ObjectRef>(plan.files[i]).relative);
  if (!existing.isEmpty()) {
    const OverwriteAnswer answer = _ask_overwrite(existing);
    if (answer == OverwriteAnswer::cancel)
      return;
    if (answer == OverwriteAnswer::skip) {
      // The filter reads targets[i] and ready.existing[i] before targets is replaced, so the two
      // stay aligned. Example: existing {false, true, false} under skip keeps the first and third
      // file.
      Items kept;
      std::vector<fs::path> kept_targets;
      for (std::size_t i = 0; i < targets.size(); ++i) {
        if (!ready.existing[i]) {
          kept.push_back(plan.files[i]);
          kept_targets.push_back(targets[i]);
        }
      }
      plan.files = std::move(kept);
      targets = std::move(kept_targets);
    }
  }
  // Counted after skipping, so the progress title and the final message give the number actually
  // downloaded.
  const auto n = static_cast<int>(plan.files.size());
  _background->_run_transfer(
      tr("Downloading %n file(s)", nullptr, n),
      [client = std::move(client), folder, files = std::move(plan.files),
       targets = std::move(targets), folders = std::move(folders),
       folder_targets = std::move(folder_targets)](const ProgressCallback& progress,
                                                   TransferControl* control) {
        // Checked again just before writing: a link may have appeared since,
        // also in place of the folder itself.
        auto still = [&folder](const Item& item, const fs::path& target) {
          // Only this one item is checked here, so this call can no longer see collisions. A
          // target that now differs from the one checked on the worker is refused.
          const fs::path now = checked_download_targets(folder, {item}).front();
          if (now != target)
            throw ValueError("Download path escapes target folder: " +
                             quote_relative(std::get<ObjectRef>(item).relative));
        };
        // Wraps any failure in the same message and object as checked_download_targets, whichever
        // step threw.
        auto guarded = [](const Item& item, auto step) {
          try {
            step();
          } catch (...) {
            const auto& object = std::get<ObjectRef>(item);
            std::rethrow_exception(TamselError::_wrap(std::current_exception(),
                                                      download_message(object.key).toStdString(),
                                                      object.bucket, object.key));
          }
        };
        // Folders come first, so empty folders exist even when a later file fails. Cancellation is
        // checked between folders; the file loop passes control into each download_file call
        // instead.
        for (std::size_t i = 0; i < folders.size(); ++i) {
          if (control->cancelled())
            throw TransferCancelled();
          guarded(folders[i], [&] {
            still(folders[i], folder_targets[i]);
            fs::create_directories(folder_targets[i]);
          });
        }
        const int count = static_cast<int>(files.size());
        // An int index, so each file gets its 1-based position and the total for _numbered, e.g. 3
        // and 10 for the third of ten.
        for (int i = 0; i < count; ++i) {
          const auto at = static_cast<std::size_t>(i);
          const auto& object = std::get<ObjectRef>(files[at]);
          guarded(files[at], [&] {
            still(files[at], targets[at]);
            // A relative path such as "trips/a.jpg" needs its subfolder made before the file is
            // written.
            fs::create_directories(targets[at].parent_path());
            client->download_file(object.bucket, object.key, targets[at],
                                  _numbered(progress, i + 1, count), control);
          });
        }
      },
      [this, n, where] {
        // Runs only in the finishing callback given to _run_transfer, with the count from before
        // the transfer.
        Q_EMIT status_message(tr("Downloaded %n file(s) to %1", nullptr, n).arg(where));
      },
      nullptr, false);
}

} // namespace tamsel

namespace tamsel {

namespace fs = std::filesystem;

namespace {

// The native bytes of a relative path with "/" between its parts: the key
// below the prefix it is uploaded to.
std::string key_part(const fs::path& relative) {
  // Example: "pics/a/b.png" has the parts pics, a and b.png, which give "pics/a/b.png". An empty
  // relative path gives "".
  std::string out;
  for (const fs::path& part : relative) {
    if (!out.empty())
      out += '/';
    out += part.native();
  }
  return out;
}

// The entries of a folder by name, so a drop uploads in a stable order.
std::optional<std::vector<fs::path>> entries_of(const fs::path& folder) {
  // An error opening or stepping through the folder gives nullopt, so the folder is reported as
  // unreadable rather than partly uploaded.
  std::error_code ec;
  std::vector<fs::path> out;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    out.push_back(it->path());
  if (ec)
    return std::nullopt;
  // Paths compare part by part, so the order does not depend on how the disk returns the entries.
  std::sort(out.begin(), out.end());
  return out;
}

// Walks one dropped item recursively. Keys are relative to root, the dropped item's parent, so a
// dropped folder's name becomes the first segment. Example: dropping /data/pics onto "backup/"
// sends /data/pics/a/b.png to "backup/pics/a/b.png".
void plan_path(const fs::path& path, const fs::path& root, const std::string& prefix,
               DropPlan& plan) {
  std::error_code ec;
  // The status of the link itself, so a symbolic link falls to the default case and is never
  // followed. A failed status ends up as none or not_found.
  const fs::file_status status = fs::symlink_status(path, ec);
  const std::string key = prefix + key_part(path.lexically_relative(root));
  switch (status.type()) {
  case fs::file_type::regular:
    plan.files.push_back({path, key});
    return;
  case fs::file_type::directory: {
    const auto entries = entries_of(path);
    if (!entries) {
      plan.unreadable.push_back(path);
      return;
    }
    // Only a folder with no entries gets a placeholder; files imply the others. A folder holding
    // only skipped entries therefore gets neither files nor a placeholder.
    if (entries->empty())
      plan.folders.push_back(key + "/");
    for (const fs::path& entry : *entries)
      plan_path(entry, root, prefix, plan);
    return;
  }
  case fs::file_type::not_found:
  case fs::file_type::none:
    plan.unreadable.push_back(path);
    return;
  default: // links are not followed; devices, pipes and sockets have no content to upload
    plan.skipped.push_back(path);
    return;
  }
}

} // namespace

// Each dropped path is planned against its own parent, so items dropped together from different
// folders each start their keys with their own name.
DropPlan drop_plan(const std::vector<fs::path>& paths, const std::string& prefix) {
  DropPlan plan;
  for (const fs::path& dropped : paths) {
    // A folder dropped with a final separator is the folder all the same.
    const fs::path path = dropped.has_filename() ? dropped : dropped.parent_path();
    plan_path(path, path.parent_path(), prefix, plan);
  }
  return plan;
}

} // namespace tamsel

// ---- drops from the file manager ------------------------------------------------

namespace tamsel {

namespace {

// The local files of a drop; other URLs (web addresses, remote shares) have
// nothing the program can upload.
std::vector<fs::path> local_files(const QMimeData* mime) {
  std::vector<fs::path> out;
  // No MIME data or no URLs gives an empty list, which the drag handling treats as nothing to
  // take.
  if (!mime || !mime->hasUrls())
    return out;
  for (const QUrl& url : mime->urls())
    if (url.isLocalFile())
      out.push_back(fs::path(QFile::encodeName(url.toLocalFile()).toStdString()));
  return out;
}

// What a drop found before uploading: the plan and the keys already there.
struct DropCheck {
  DropPlan plan;
  std::vector<std::string> existing;
};

// Shows at most ten names, one per line. Example: thirteen names show ten lines, then "and 3
// more".
QString names_shown(const std::vector<fs::path>& paths) {
  QStringList names;
  for (const fs::path& p : paths)
    names << QFile::decodeName(QByteArray::fromStdString(p.native()));
  QString shown = names.mid(0, 10).join(QLatin1Char('\n'));
  if (names.size() > 10)
    shown +=
        QLatin1Char('\n') + ExplorerWidget::tr("and %n more", nullptr, numerus(names.size() - 10));
  return shown;
}

} // namespace

// eventFilter recognises exactly these three watched objects: the two viewports and the path bar.
// Accepting drops is turned on for both the views and their viewports.
void ExplorerWidget::_make_drop_targets() {
  // Drops are taken before the views' own handling, which knows only rows.
  for (QAbstractItemView* view :
       {static_cast<QAbstractItemView*>(tree), static_cast<QAbstractItemView*>(bucket_list)}) {
    view->setAcceptDrops(true);
    view->viewport()->setAcceptDrops(true);
    view->viewport()->installEventFilter(this);
  }
  // The crumbs of the path bar take drops for their folders.
  path_label->setAcceptDrops(true);
  path_label->installEventFilter(this);
}

// Gives the bucket and prefix a drop at pos goes to, or nothing. A bucket row targets that
// bucket's top level (an empty prefix), and this is decided before the open-bucket and read-only
// checks below.
std::optional<std::pair<QString, QString>> ExplorerWidget::_drop_target(QObject* viewport,
                                                                        const QPoint& pos) const {
  if (viewport == bucket_list->viewport()) {
    const QListWidgetItem* item = bucket_list->itemAt(pos);
    if (!item)
      return std::nullopt;
    return std::make_pair(item->text(), QString());
  }
  if (_current_bucket.isEmpty() || _read_only())
    return std::nullopt;
  if (viewport == path_label) {
    const std::optional<QString> prefix = path_label->crumb_at(pos);
    if (!prefix)
      return std::nullopt;
    return std::make_pair(_current_bucket, *prefix);
  }
  // The row's roles are read from its first column wherever in the row the pointer is. A file row
  // or empty space targets the folder shown.
  const QModelIndex item = tree->indexAt(pos).siblingAtColumn(0);
  if (item.isValid() && item.data(ROLE_IS_UP).toBool())
    return std::make_pair(_current_bucket, parent_prefix(_current_prefix));
  if (item.isValid() && item.data(ROLE_IS_PREFIX).toBool())
    return std::make_pair(_current_bucket, item.data(ROLE_KEY).toString());
  return std::make_pair(_current_bucket, _current_prefix);
}

namespace {

// The rows of a drag of this program's making; none for any other drag.
std::optional<ObjectDrag> dragged_objects(const QMimeData* mime) {
  if (!mime || !mime->hasFormat(OBJECT_DRAG_MIME))
    return std::nullopt;
  return decode_object_drag(mime->data(OBJECT_DRAG_MIME));
}

} // namespace

// Every drag event on the three watched objects is answered here and returns true, so the views'
// own drag handling never sees them.
bool ExplorerWidget::eventFilter(QObject* watched, QEvent* event) {
  const bool ours =
      watched == tree->viewport() || watched == bucket_list->viewport() || watched == path_label;
  if (!ours)
    return QWidget::eventFilter(watched, event);
  switch (event->type()) {
  case QEvent::DragEnter:
  case QEvent::DragMove: {
    // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both types of event.
    auto* drag = static_cast<QDragMoveEvent*>(event);
    const auto target = _drop_target(watched, drag->position().toPoint());
    // Rows of the program itself are checked before local files: they may
    // offer a copy as files too, made only when a file manager asks.
    if (const std::optional<ObjectDrag> objects = dragged_objects(drag->mimeData())) {
      // The entry is always taken, so that the moves over the widget that
      // follow come here; each move then says whether its place takes them.
      if (event->type() == QEvent::DragEnter) {
        _drag_note.clear();
        drag->accept();
        return true;
      }
      const std::optional<QString> refused =
          target ? drag_refusal(*objects, target->first, target->second) : std::nullopt;
      if (!target || refused) {
        // A refusal is reported only when its reason changes, so moving over many rows does not
        // repeat one message. _drag_note remembers the last reason given.
        if (refused && *refused != _drag_note)
          Q_EMIT status_message(*refused);
        _drag_note = refused.value_or(QString());
        drag->ignore();
        return true;
      }
      _drag_note.clear();
      // Ctrl makes it a copy; otherwise the objects are moved.
      drag->setDropAction((drag->modifiers() & Qt::ControlModifier) ? Qt::CopyAction
                                                                    : Qt::MoveAction);
      drag->accept();
      return true;
    }
    // An outside drag is taken only over a target and only if it carries at least one local file.
    const bool can = target.has_value() && !local_files(drag->mimeData()).empty();
    if (can)
      drag->acceptProposedAction();
    else
      drag->ignore();
    return true;
  }
  case QEvent::Drop: {
    auto* drop = static_cast<QDropEvent*>(event);
    const auto target = _drop_target(watched, drop->position().toPoint());
    if (std::optional<ObjectDrag> objects = dragged_objects(drop->mimeData())) {
      _drag_note.clear();
      if (!target) {
        drop->ignore();
        return true;
      }
      if (const std::optional<QString> refused =
              drag_refusal(*objects, target->first, target->second)) {
        Q_EMIT status_message(*refused);
        drop->ignore();
        return true;
      }
      // The copy choice is kept for the deferred call, which runs after the event is gone.
      const bool copy = drop->modifiers() & Qt::ControlModifier;
      drop->setDropAction(copy ? Qt::CopyAction : Qt::MoveAction);
      drop->accept();
      // After the drag has ended: the question must not open inside it.
      QTimer::singleShot(0, this, [this, objects = std::move(*objects), target, copy] {
        _drop_objects(objects, target->first, target->second, copy);
      });
      return true;
    }
    const std::vector<fs::path> paths = local_files(drop->mimeData());
    if (paths.empty() || !target) {
      drop->ignore();
      return true;
    }
    drop->acceptProposedAction();
    // Local files are handed on at once; _drop_local does its walking on the worker.
    _drop_local(paths, target->first, target->second);
    return true;
  }
  default:
    return QWidget::eventFilter(watched, event);
  }
}

void ExplorerWidget::_drop_local(const std::vector<fs::path>& paths, const QString& bucket,
                                 const QString& prefix) {
  // A drop while something runs is refused with a message, not queued.
  if (paths.empty() || bucket.isEmpty())
    return;
  if (_busy()) {
    Q_EMIT status_message(
        tr("Another operation is still running. Drop the files again when it has finished."));
    return;
  }
  std::shared_ptr<S3Client> c = _background->_client_or_error();
  if (!c)
    return;
  // The walk of the dropped folders and the check of what is already there
  // run on the worker: a dropped folder may hold many thousands of files.
  _background->_run_op(
      [c, b = bucket.toStdString(), p = prefix.toStdString(), paths] {
        // The existing keys are those listed directly under the prefix, plus the keys list_keys
        // gives for each dropped folder's own prefix, built from the same name plan_path puts
        // first in its keys.
        DropCheck check{drop_plan(paths, p), {}};
        for (const ListingEntry& entry : c->list_objects(b, p))
          if (!entry.is_prefix)
            check.existing.push_back(entry.key);
        for (const fs::path& dropped : paths) {
          const fs::path path = dropped.has_filename() ? dropped : dropped.parent_path();
          std::error_code ec;
          if (fs::is_directory(fs::symlink_status(path, ec))) {
            std::vector<std::string> under = c->list_keys(b, p + path.filename().native() + "/");
            check.existing.insert(check.existing.end(), under.begin(), under.end());
          }
        }
        return check;
      },
      [this, c, bucket, prefix](const DropCheck& check) {
        // One unreadable path stops the whole drop before anything uploads; only the first is
        // named.
        if (!check.plan.unreadable.empty()) {
          const fs::path& first = check.plan.unreadable.front();
          _background->_show_error(std::make_exception_ptr(TamselError(
              tr("Could not read \"%1\". Check that it exists and that you may read it, then "
                 "drop it again.")
                  .arg(local_text(first))
                  .toStdString())));
          return;
        }
        // A set of the existing keys, used for both the clash list and the skip filter.
        const QSet<QString> existing = [&] {
          QSet<QString> out;
          for (const std::string& key : check.existing)
            out.insert(qs(key));
          return out;
        }();
        std::vector<DropFile> files = check.plan.files;
        QStringList clashes;
        for (const DropFile& f : files)
          if (existing.contains(qs(f.key)))
            clashes << qs(f.key).mid(prefix.size());
        if (!clashes.isEmpty()) {
          const OverwriteAnswer answer = _ask_overwrite(clashes);
          if (answer == OverwriteAnswer::cancel)
            return;
          // Skip drops only the clashing files; placeholders and the skipped list pass on
          // unchanged.
          if (answer == OverwriteAnswer::skip)
            std::erase_if(files, [&](const DropFile& f) { return existing.contains(qs(f.key)); });
        }
        _start_drop_upload(c, bucket, prefix, std::move(files), check.plan.folders,
                           check.plan.skipped);
      },
      nullptr, false);
}

void ExplorerWidget::_start_drop_upload(std::shared_ptr<S3Client> client, const QString& bucket,
                                        const QString& prefix, std::vector<DropFile> files,
                                        std::vector<std::string> folders,
                                        std::vector<fs::path> skipped) {
  // Reports skipped items after the upload, or alone when there is nothing to upload.
  auto summary = [this, skipped] {
    if (skipped.empty())
      return;
    dialogs::information(
        this, tr("Tamsel"),
        tr("%n item(s) were skipped: symbolic links and special files (devices, pipes, "
           "sockets) are not uploaded.\n\n%1",
           nullptr, numerus(static_cast<std::int64_t>(skipped.size())))
            .arg(names_shown(skipped)));
  };
  if (files.empty() && folders.empty()) {
    summary();
    return;
  }
  std::optional<std::vector<ExtraArg>> args;
  // The bucket's encryption settings from the store, if there is one; otherwise no extra arguments
  // are passed.
  if (_store)
    args = _store->get_bucket_encryption(bucket.toStdString()).extra_args();
  const auto n = static_cast<int>(files.size());
  _background->_run_transfer(
      tr("Uploading %n file(s)", nullptr, n),
      [client = std::move(client), b = bucket.toStdString(), files = std::move(files),
       folders = std::move(folders),
       args](const ProgressCallback& progress, TransferControl* control) {
        const int count = static_cast<int>(files.size());
        // Files go in plan order first, then the placeholders for empty folders, with cancellation
        // checked between placeholders.
        for (int i = 0; i < count; ++i) {
          const DropFile& f = files[static_cast<std::size_t>(i)];
          client->upload_file(f.path, b, f.key, args, _numbered(progress, i + 1, count), control);
        }
        for (const std::string& key : folders) {
          if (control->cancelled())
            throw TransferCancelled();
          client->create_folder(b, key);
        }
      },
      [this, n, bucket, prefix, summary] {
        Q_EMIT status_message(
            tr("Uploaded %n file(s) to s3://%1/%2", nullptr, n).arg(bucket, prefix));
        summary();
      });
}

} // namespace tamsel
