// The Explorer's file and bucket commands. Each gathers its input on the
// interface thread (selection, pickers, questions) and runs its storage work
// through the operation slot; uploads and downloads run as transfers with a
// row in the transfer panel.
#include "ui/explorer_commands.h"
#include "ui/explorer_local.h"

#include "common/errors.h"
#include "common/log.h"
#include "common/text.h"
#include "config/config_store.h"
#include "flows/runner.h"
#include "s3/client.h"
#include "s3/errors.h"
#include "ui/dialogs.h"
#include "ui/encryption_dialog.h"
#include "ui/explorer.h"
#include "ui/preview/preview.h"
#include "ui/preview/text_forms.h"
#include "ui/preview_window.h"

#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPushButton>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tamsel {

namespace fs = std::filesystem;

namespace {

// All log lines of the Explorer commands go through the "tamsel.ui.explorer" logger.
auto logger() {
  return log::get("tamsel.ui.explorer");
}

fs::path local_path(const QString& path) {
  // QFile::encodeName converts to the local file system's 8-bit encoding before building the path.
  return fs::path(QFile::encodeName(path).toStdString());
}

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

// A file name the save dialog can propose for a key: not "." or "..".
bool proposable(const QString& name) {
  // last_name_segment of a folder key such as "a/b/" is empty, which also falls back to no
  // proposed name.
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..");
}

// Where each key goes in the folder: below it, under the key's last name
// segment, never through a link or out of the folder.
std::vector<fs::path> targets_in(const fs::path& folder, const QString& bucket,
                                 const QStringList& keys) {
  // Each key becomes an ObjectRef with its last segment as the local name;
  // checked_download_targets turns the refs into paths below the folder.
  Items items;
  for (const QString& key : keys)
    items.push_back(
        ObjectRef{bucket.toStdString(), key.toStdString(), last_name_segment(key).toStdString()});
  return checked_download_targets(folder, items);
}

} // namespace

// ---- plain decisions ------------------------------------------------------------

QString last_name_segment(const QString& key) {
  // Unlike item_name, no trailing slash is removed, so "a/b/" gives "" and "a/c.txt" gives
  // "c.txt".
  return key.mid(key.lastIndexOf(QLatin1Char('/')) + 1);
}

QString local_file_name(const QString& path) {
  return QFileInfo(path).fileName();
}

QString overwrite_question_text(const QStringList& names) {
  // At most five names are shown. Example: 8 names show the first five, then " and 3 more".
  QString shown = names.mid(0, 5).join(QStringLiteral(", "));
  if (names.size() > 5)
    shown += ExplorerWidget::tr(" and %n more", nullptr, numerus(names.size() - 5));
  return ExplorerWidget::tr("%n file(s) already exist here: %1.\n\nUploading replaces them. "
                            "This cannot be undone.",
                            nullptr, numerus(names.size()))
      .arg(shown);
}

// A clash is a local file whose name, joined to the prefix, is an existing key. Example:
// "/home/u/a.txt" with prefix "docs/" clashes with "docs/a.txt".
QStringList upload_clashes(const QStringList& paths, const QString& prefix,
                           const QSet<QString>& existing_keys) {
  QStringList names;
  for (const QString& path : paths)
    if (existing_keys.contains(prefix + local_file_name(path)))
      names << local_file_name(path);
  return names;
}

QStringList upload_plan(const QStringList& paths, const QString& prefix,
                        const QSet<QString>& existing_keys, OverwriteAnswer answer) {
  // Overwrite keeps every path, cancel keeps none, and skip drops each path that clashes.
  switch (answer) {
  case OverwriteAnswer::overwrite:
    return paths;
  case OverwriteAnswer::cancel:
    return {};
  case OverwriteAnswer::skip:
    break;
  }
  QStringList kept;
  for (const QString& path : paths)
    if (!existing_keys.contains(prefix + local_file_name(path)))
      kept << path;
  return kept;
}

QString folder_name_from_input(const QString& input) {
  // Trims white space, then strips leading and trailing slashes but keeps inner ones. Example: "
  // /a/b/ " gives "a/b", and "//" gives an empty name.
  QString name = input.trimmed();
  qsizetype first = 0;
  qsizetype last = name.size();
  while (first < last && name[first] == QLatin1Char('/'))
    ++first;
  while (last > first && name[last - 1] == QLatin1Char('/'))
    --last;
  return name.mid(first, last - first);
}

QString version_file_name(const QString& name, const QString& version_id) {
  // Slashes, backslashes and control characters in the version ID become "_", so the ID cannot add
  // path separators to the file name.
  QString id = version_id;
  for (QChar& c : id)
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20)
      c = QLatin1Char('_');
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // A leading dot names a hidden file, not an extension.
  if (dot <= 0)
    return name + QLatin1Char('.') + id;
  // The ID goes before the last extension. Examples: "report.pdf" with "v1" gives "report.v1.pdf",
  // ".env" gives ".env.v1", and "README" gives "README.v1".
  return name.left(dot) + QLatin1Char('.') + id + name.mid(dot);
}

QString replace_null_question(const QString& key, bool current) {
  // `current` chooses between replacing the current version and replacing an older version that
  // holds the "null" ID.
  return (current ? ExplorerWidget::tr("Restore this version of \"%1\"?\n\nVersioning of this "
                                       "bucket is suspended: the restored copy takes the version "
                                       "ID \"null\" and replaces the current version of \"%1\" "
                                       "(version ID \"null\"). The current version cannot be "
                                       "recovered afterwards.")
                  : ExplorerWidget::tr("Restore this version of \"%1\"?\n\nVersioning of this "
                                       "bucket is suspended: the restored copy takes the version "
                                       "ID \"null\" and replaces the older version of \"%1\" "
                                       "with that ID. That version cannot be recovered "
                                       "afterwards."))
      .arg(key);
}

QString replace_null_folder_question(const QString& folder, std::int64_t count) {
  return ExplorerWidget::tr("Restore \"%1\" to this time?\n\nVersioning of this bucket is "
                            "suspended: what the restore writes takes the version ID \"null\". "
                            "%n key(s) already have a version with that ID, mostly their current "
                            "one; it will be replaced and cannot be recovered.",
                            nullptr, numerus(count))
      .arg(folder);
}

bool versions_shown(ConfigStore& store, const std::string& bucket) {
  // The config document maps bucket names under "versions_shown". A missing map, a missing bucket
  // or a non-boolean value all count as not shown.
  const nlohmann::ordered_json doc = store._load();
  const auto all = doc.find("versions_shown");
  if (all == doc.end() || !all->is_object())
    return false;
  const auto it = all->find(bucket);
  return it != all->end() && it->is_boolean() && it->get<bool>();
}

void set_versions_shown(ConfigStore& store, const std::string& bucket, bool shown) {
  // Loads the whole document and saves it back, so other settings are kept.
  nlohmann::ordered_json doc = store._load();
  nlohmann::ordered_json& all = doc["versions_shown"];
  if (!all.is_object())
    all = nlohmann::ordered_json::object();
  // Hiding erases the bucket's entry rather than storing false; the map holds only buckets that
  // show versions.
  if (shown)
    all[bucket] = true;
  else
    all.erase(bucket);
  store._save(doc);
}

std::pair<QString, QString> delete_question(const std::vector<std::pair<QString, bool>>& selected,
                                            std::int64_t count) {
  const QString undone = ExplorerWidget::tr("Delete %1? This cannot be undone.");
  const QString counted = qs(preview::group_digits(count));
  // One file is named directly, one folder shows its expanded object count, and several items show
  // the item and object totals. Counts are shown with grouped digits.
  if (selected.size() == 1 && !selected.front().second)
    return {ExplorerWidget::tr("Delete"),
            undone.arg(QLatin1Char('"') + selected.front().first + QLatin1Char('"'))};
  if (selected.size() == 1)
    return {ExplorerWidget::tr("Delete folder"),
            undone.arg(
                ExplorerWidget::tr("folder \"%1\" and all %2 objects in it (including subfolders)",
                                   nullptr, numerus(count))
                    .arg(selected.front().first, counted))};
  return {ExplorerWidget::tr("Delete selection"),
          undone.arg(ExplorerWidget::tr(
                         "%1 selected items (%2 objects in total, including folder contents)",
                         nullptr, numerus(count))
                         .arg(QString::number(selected.size()), counted))};
}

// Runs on the worker: files pass through, and each folder is expanded to its keys through
// list_keys on the client.
std::vector<std::string> keys_of_selection(S3Client& client, const std::string& bucket,
                                           const std::vector<std::pair<std::string, bool>>& items) {
  std::vector<std::string> keys;
  for (const auto& [key, is_prefix] : items) {
    if (!is_prefix) {
      keys.push_back(key);
      continue;
    }
    std::vector<std::string> under = client.list_keys(bucket, key);
    keys.insert(keys.end(), std::make_move_iterator(under.begin()),
                std::make_move_iterator(under.end()));
  }
  return keys;
}

// ---- wiring and transfer helpers ---------------------------------------------------

void ExplorerWidget::_wire_commands() {
  connect(upload_btn, &QPushButton::clicked, this, &ExplorerWidget::_on_upload);
  connect(preview_btn, &QPushButton::clicked, this, &ExplorerWidget::_on_preview);
  connect(download_btn, &QPushButton::clicked, this, &ExplorerWidget::_on_download);
  connect(delete_btn, &QPushButton::clicked, this, &ExplorerWidget::_on_delete);
  connect(new_folder_btn, &QPushButton::clicked, this, &ExplorerWidget::_on_new_folder);
  connect(new_bucket_btn, &QPushButton::clicked, this, &ExplorerWidget::_on_new_bucket);
  connect(encryption_btn, &QPushButton::clicked, this, &ExplorerWidget::_on_encryption);
}

ProgressCallback ExplorerWidget::_numbered(ProgressCallback progress, int index, int count) {
  // Wraps a progress callback to stamp each snapshot with a 1-based file number and the total
  // count. Example: the second of three uploads reports 2 of 3.
  return [progress = std::move(progress), index, count](const TransferProgress& snapshot) {
    TransferProgress numbered = snapshot;
    numbered.file_index = index;
    numbered.file_count = count;
    progress(numbered);
  };
}

OverwriteAnswer ExplorerWidget::_ask_overwrite(const QStringList& names) {
  // Replace all, or none of those that exist.
  const QList<dialogs::Choice> choices = {
      {tr("Replace"), QMessageBox::DestructiveRole, QMessageBox::YesToAll},
      {tr("Skip existing"), QMessageBox::AcceptRole, QMessageBox::NoToAll},
  };
  // Cancel is passed for both trailing arguments, so closing the box reaches the cancel branch
  // below.
  const QMessageBox::StandardButton answer =
      dialogs::ask_choice(this, tr("Replace existing files?"), overwrite_question_text(names),
                          choices, QMessageBox::Cancel, QMessageBox::Cancel);
  if (answer == QMessageBox::YesToAll)
    return OverwriteAnswer::overwrite;
  if (answer == QMessageBox::NoToAll)
    return OverwriteAnswer::skip;
  // Any answer other than the two choices cancels.
  return OverwriteAnswer::cancel;
}

// ---- upload -------------------------------------------------------------------------

void ExplorerWidget::_on_upload() {
  // Read-only mode and having no open bucket both block uploads.
  if (_current_bucket.isEmpty() || _read_only())
    return;
  const QStringList paths = dialogs::open_file_names(
      this, tr("Upload to s3://%1/%2").arg(_current_bucket, _current_prefix));
  if (paths.isEmpty())
    return;
  std::shared_ptr<S3Client> c = _background->_client_or_error();
  if (!c)
    return;
  // The folder chosen now; later navigation does not move the upload.
  const QString bucket = _current_bucket;
  const QString prefix = _current_prefix;
  _background->_run_op(
      [c, b = bucket.toStdString(), p = prefix.toStdString()] {
        std::vector<std::string> keys;
        for (const ListingEntry& entry : c->list_objects(b, p))
          if (!entry.is_prefix)
            keys.push_back(entry.key);
        return keys;
      },
      [this, c, bucket, prefix, paths](const std::vector<std::string>& keys) {
        QSet<QString> existing;
        for (const std::string& key : keys)
          existing.insert(qs(key));
        QStringList chosen = paths;
        const QStringList clashes = upload_clashes(paths, prefix, existing);
        // The overwrite question is asked only when a clash exists; skipping every file or
        // cancelling leaves nothing to upload.
        if (!clashes.isEmpty())
          chosen = upload_plan(paths, prefix, existing, _ask_overwrite(clashes));
        if (!chosen.isEmpty())
          _start_upload(c, bucket, prefix, chosen);
      },
      nullptr, false);
}

void ExplorerWidget::_start_upload(std::shared_ptr<S3Client> client, const QString& bucket,
                                   const QString& prefix, const QStringList& paths) {
  std::optional<std::vector<ExtraArg>> args;
  // Without a config store, args stays empty and the upload gets no encryption arguments.
  if (_store)
    args = _store->get_bucket_encryption(bucket.toStdString()).extra_args();
  std::vector<std::pair<fs::path, std::string>> files;
  for (const QString& path : paths)
    files.emplace_back(local_path(path), (prefix + local_file_name(path)).toStdString());
  const auto n = static_cast<int>(files.size());
  _background->_run_transfer(
      tr("Uploading %n file(s)", nullptr, n),
      [client = std::move(client), b = bucket.toStdString(), files = std::move(files),
       args](const ProgressCallback& progress, TransferControl* control) {
        const int count = static_cast<int>(files.size());
        for (int i = 0; i < count; ++i) {
          const auto& [path, key] = files[static_cast<std::size_t>(i)];
          // Files upload in order. Each progress report carries the file's number, and an
          // exception ends the remaining files.
          client->upload_file(path, b, key, args, _numbered(progress, i + 1, count), control);
        }
      },
      [this, n, bucket, prefix] {
        Q_EMIT status_message(
            tr("Uploaded %n file(s) to s3://%1/%2", nullptr, n).arg(bucket, prefix));
      });
}

// ---- download -----------------------------------------------------------------------

void ExplorerWidget::_on_download() {
  const auto selected = _selected_objects();
  QStringList keys;
  // A selected folder stops the whole download, because only objects are downloaded here.
  for (const auto& [key, is_prefix] : selected) {
    if (is_prefix)
      return;
    keys << key;
  }
  _download_keys(keys, _current_bucket);
}

void ExplorerWidget::_download_keys(const QStringList& keys, const QString& bucket) {
  if (keys.isEmpty() || bucket.isEmpty() || _busy())
    return;
  QStringList chosen = keys;
  std::vector<fs::path> targets;
  QString where;
  // One key goes to a file chosen in a save dialog. Several keys go into a chosen folder, each
  // under its last name segment.
  if (keys.size() == 1) {
    const QString name = last_name_segment(keys.front());
    where = dialogs::save_file_name(this, tr("Download to"), QString(),
                                    proposable(name) ? name : QString());
    if (where.isEmpty())
      return;
    targets.push_back(local_path(where));
  } else {
    where = dialogs::existing_directory(
        this, tr("Download %n file(s) to", nullptr, numerus(keys.size())));
    if (where.isEmpty())
      return;
    // Every target is checked before anything is written.
    try {
      // A failing check shows its error, and no file is written.
      targets = targets_in(local_path(where), bucket, keys);
    } catch (...) {
      _background->_show_error(std::current_exception());
      return;
    }
    QStringList existing;
    for (const fs::path& target : targets) {
      std::error_code ec;
      // symlink_status counts a link as existing without following it. An error reading the status
      // counts the target as absent.
      if (fs::exists(fs::symlink_status(target, ec)))
        existing << QFile::decodeName(target.filename().c_str());
    }
    if (!existing.isEmpty()) {
      const OverwriteAnswer answer = _ask_overwrite(existing);
      if (answer == OverwriteAnswer::cancel)
        return;
      if (answer == OverwriteAnswer::skip) {
        QStringList kept;
        std::vector<fs::path> kept_targets;
        // Keys and targets share indices, so both lists are filtered together to stay aligned.
        for (qsizetype i = 0; i < keys.size(); ++i) {
          std::error_code ec;
          const fs::path& target = targets[static_cast<std::size_t>(i)];
          if (!fs::exists(fs::symlink_status(target, ec))) {
            kept << keys[i];
            kept_targets.push_back(target);
          }
        }
        // If every file already exists and the answer is skip, nothing is downloaded.
        chosen = kept;
        targets = std::move(kept_targets);
        if (chosen.isEmpty())
          return;
      }
    }
  }
  std::shared_ptr<S3Client> c = _background->_client_or_error();
  if (!c)
    return;
  std::vector<std::pair<std::string, fs::path>> files;
  // Pairs each key with its target by index, relying on the alignment kept above.
  for (qsizetype i = 0; i < chosen.size(); ++i)
    files.emplace_back(chosen[i].toStdString(), targets[static_cast<std::size_t>(i)]);
  const auto n = static_cast<int>(files.size());
  _background->_run_transfer(
      tr("Downloading %n file(s)", nullptr, n),
      [c, b = bucket.toStdString(), files = std::move(files)](const ProgressCallback& progress,
                                                              TransferControl* control) {
        const int count = static_cast<int>(files.size());
        for (int i = 0; i < count; ++i) {
          const auto& [key, target] = files[static_cast<std::size_t>(i)];
          // Downloads run in order, and the first exception stops the remaining files.
          c->download_file(b, key, target, _numbered(progress, i + 1, count), control);
        }
      },
      [this, where] { Q_EMIT status_message(tr("Downloaded to %1").arg(where)); },
      [this, bucket](const std::exception_ptr& error) {
        // A cancellation has been reported already.
        if (!error_is<TransferCancelled>(error) && !_offer_restore(error, bucket))
          _background->_show_error(error);
      },
      false);
}

// ---- delete -------------------------------------------------------------------------

void ExplorerWidget::_on_delete() {
  // Deleting needs a selection and no read-only mode.
  const auto selected = _selected_objects();
  if (selected.empty() || _read_only())
    return;
  std::shared_ptr<S3Client> c = _background->_client_or_error();
  if (!c)
    return;
  const QString bucket = _current_bucket;
  const std::string b = bucket.toStdString();

  // A single file is asked about at once with a count of 1, without listing anything.
  if (selected.size() == 1 && !selected.front().second) {
    const auto [title, text] = delete_question(selected, 1);
    if (dialogs::question(this, title, text, QMessageBox::No) != QMessageBox::Yes)
      return;
    _background->_run_op(
        [c, b, key = selected.front().first.toStdString()] { c->delete_object(b, key); },
        [this] { Q_EMIT status_message(tr("Deleted 1 object")); });
    return;
  }

  std::vector<std::pair<std::string, bool>> items;
  for (const auto& [key, is_prefix] : selected)
    items.emplace_back(key.toStdString(), is_prefix);
  // Otherwise every key is listed on the worker first, so the question shows the real object
  // count, including folder contents.
  _background->_run_op(
      [c, b, items] { return keys_of_selection(*c, b, items); },
      [this, c, b, selected](const std::vector<std::string>& keys) {
        // A selection that expands to no keys only reloads the view.
        if (keys.empty()) {
          _load_view(false);
          return;
        }
        const auto count = static_cast<std::int64_t>(keys.size());
        const auto [title, text] = delete_question(selected, count);
        if (dialogs::question(this, title, text, QMessageBox::No) != QMessageBox::Yes)
          return;
        // The keys listed for the question are the ones deleted; keys added after the listing are
        // not included.
        _background->_run_op([c, b, keys] { c->delete_objects(b, keys); },
                             [this, count] {
                               Q_EMIT status_message(
                                   tr("Deleted %1 object(s)", nullptr, numerus(count))
                                       .arg(qs(preview::group_digits(count))));
                             });
      },
      nullptr, false);
}

// ---- folders and buckets ------------------------------------------------------------

void ExplorerWidget::_on_new_folder() {
  if (_current_bucket.isEmpty() || _read_only())
    return;
  const std::optional<QString> input = dialogs::text(this, tr("New folder"), tr("Folder name:"));
  // A blank name ends here, before a client is requested.
  if (!input || input->trimmed().isEmpty())
    return;
  std::shared_ptr<S3Client> c = _background->_client_or_error();
  if (!c)
    return;
  // Input such as "///" passes the blank check but is empty once slashes are stripped, so it is
  // checked again.
  const QString name = folder_name_from_input(*input);
  if (name.isEmpty())
    return;
  _background->_run_op([c, b = _current_bucket.toStdString(),
                        key = (_current_prefix + name + QLatin1Char('/')).toStdString()] {
    c->create_folder(b, key);
  });
}

void ExplorerWidget::_on_new_bucket() {
  const std::optional<QString> input = dialogs::text(this, tr("New bucket"), tr("Bucket name:"));
  if (!input || input->trimmed().isEmpty())
    return;
  std::shared_ptr<S3Client> c = _background->_client_or_error();
  if (!c)
    return;
  // The trimmed name is sent unchanged; the bucket list is reloaded only after success.
  _background->_run_op([c, name = input->trimmed().toStdString()] { c->create_bucket(name); },
                       [this] { reload(); }, nullptr, false);
}

void ExplorerWidget::_copy_uri(const QString& key) {
  QGuiApplication::clipboard()->setText(QStringLiteral("s3://") + _current_bucket +
                                        QLatin1Char('/') + key);
  Q_EMIT status_message(tr("S3 URI copied"));
}

// ---- preview and encryption ---------------------------------------------------------

void ExplorerWidget::_on_preview() {
  const auto selected = _selected_object();
  // Preview needs one selected object, not a folder, whose key _previewable accepts.
  if (!selected || selected->second || !_previewable(selected->first))
    return;
  std::shared_ptr<S3Client> c = _background->_client_or_error();
  if (!c)
    return;
  const QString bucket = _current_bucket;
  const QString key = selected->first;
  // Read and decoded on the worker; the window only renders. Shared, so the
  // rows are handed over without a copy.
  _background->_run_op(
      [c, b = bucket.toStdString(), k = key.toStdString()] {
        // Reads at most MAX_BYTES from the start of the object, and build_preview is told the same
        // limit.
        const std::string data = c->read_head(b, k, static_cast<std::size_t>(MAX_BYTES));
        return std::make_shared<PreviewContent>(build_preview(k, data, MAX_BYTES));
      },
      [this, bucket, key](const std::shared_ptr<PreviewContent>& content) {
        // The built content is moved into the window. The window's callback downloads the same key
        // from the bucket captured here, not the current one.
        _show_preview(new PreviewWindow(bucket, key, std::move(*content), this,
                                        [this, bucket, key] { _download_keys({key}, bucket); }));
      },
      [this, bucket](const std::exception_ptr& error) {
        // A cancellation has been reported already.
        if (!error_is<TransferCancelled>(error) && !_offer_restore(error, bucket))
          _background->_show_error(error);
      },
      false);
}

void ExplorerWidget::_show_preview(PreviewWindow* window) {
  // The window deletes itself on close; the destroyed signal removes it from _preview_windows, so
  // the list holds only open windows.
  window->setAttribute(Qt::WA_DeleteOnClose);
  _preview_windows.append(window);
  connect(window, &QObject::destroyed, this,
          [this, window] { _preview_windows.removeOne(window); });
  window->show();
}

void ExplorerWidget::_on_encryption() {
  // Encryption settings need an open bucket and the config store the dialog writes to.
  if (_current_bucket.isEmpty() || !_store)
    return;
  std::shared_ptr<S3Client> c = _background->_client_or_error();
  if (!c)
    return;
  const QString bucket = _current_bucket;
  auto open = [this, c, bucket](const std::optional<ServerSideEncryption>& server_side) {
    auto* dialog = new EncryptionDialog(*_store, c, bucket, server_side, this);
    const int result = dialogs::exec(*dialog);
    // The dialog is deleted through the event loop after exec returns, not immediately.
    dialog->deleteLater();
    // Only an accepted dialog refreshes the encryption state and the path label.
    if (result == QDialog::Accepted) {
      _update_encryption_state();
      _update_path_label();
    }
  };
  // The bucket's server-side encryption is read on the worker; on success the dialog opens with
  // it.
  _background->_run_op([c, b = bucket.toStdString()] { return c->get_bucket_encryption(b); }, open,
                       [bucket, open](const std::exception_ptr& error) {
                         // A failed read is only logged, and the dialog opens without the server's
                         // settings.
                         logger()->info("could not read encryption for {}: {}",
                                        bucket.toStdString(), error_text(error));
                         open(std::nullopt);
                       },
                       false);
}

} // namespace tamsel
