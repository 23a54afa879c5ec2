// Open and Open with…: an object downloaded into a private folder of the
// cache, opened in a desktop application, and written back when it is saved
// there, over the object only while nobody changed it on the server.
#include "ui/explorer.h"

#include "common/errors.h"
#include "s3/client.h"
#include "s3/errors.h"
#include "s3/open.h"
#include "s3/properties.h"
#include "ui/desktop_apps.h"
#include "ui/dialogs.h"
#include "ui/open_with_dialog.h"
#include "ui/opened_files.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>
#include <QProcess>
#include <QUrl>

#include <filesystem>
#include <memory>
#include <utility>

namespace tamsel {

namespace {

// Returns the path's bytes in the local file-name encoding (QFile::encodeName) as a
// std::filesystem::path, the form the client's download and write_back take.
std::filesystem::path local_path(const QString& path) {
  return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// Rethrows so the catch clauses can pick by type: a TamselError gives its own message, and
// anything else goes through error_text. The pointer must hold an exception.
QString message_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const TamselError& e) {
    return QString::fromStdString(e.message);
  } catch (...) {
    return QString::fromStdString(error_text(error));
  }
}

// The key proposed for an edit the object cannot take: " (edited)" before
// the name's extension.
QString edited_key(const QString& key) {
  const qsizetype slash = key.lastIndexOf(u'/');
  const qsizetype dot = key.lastIndexOf(u'.');
  // The cut is at the last dot only if that dot falls after the first character of the last
  // segment. "docs/report.txt" gives "docs/report (edited).txt". "docs/.env" has its dot right
  // after the slash, so it gives "docs/.env (edited)". "a.b/readme" has no dot in its name and
  // gives "a.b/readme (edited)".
  const qsizetype at = dot > slash + 1 ? dot : key.size();
  return key.left(at) + ExplorerWidget::tr(" (edited)") + key.mid(at);
}

} // namespace

void ExplorerWidget::_make_open() {
  _opened_files = new OpenedFiles(OpenedFiles::default_root(), this);
  // Every save that OpenedFiles reports goes to _on_opened_saved, which may offer the upload.
  connect(_opened_files, &OpenedFiles::saved, this, &ExplorerWidget::_on_opened_saved);
  // No keys: Return and double-click are the rows' activation.
  open_action = new QAction(tr("Open"), this);
  open_action->setObjectName(QStringLiteral("open_action"));
  connect(open_action, &QAction::triggered, this, [this] { _on_open(false); });
  open_with_action = new QAction(tr("Open &with\u2026"), this);
  open_with_action->setObjectName(QStringLiteral("open_with_action"));
  connect(open_with_action, &QAction::triggered, this, [this] { _on_open(true); });
}

void ExplorerWidget::_on_open(bool choose) {
  const auto selected = _selected_object();
  // Nothing happens for a folder row (second is true), when no bucket is shown, while another
  // operation runs, or in the read-only view.
  if (!selected || selected->second || _current_bucket.isEmpty() || _busy() || _read_only())
    return;
  std::shared_ptr<S3Client> c = _background->_client_or_error();
  if (!c)
    return;
  QString problem;
  // An empty result means no folder could be made, and problem then holds the text that is shown.
  const QString folder = _opened_files->new_folder(&problem);
  if (folder.isEmpty()) {
    dialogs::warning(this, tr("Open"), problem);
    return;
  }
  const QString key = selected->first;
  const QString bucket = _current_bucket;
  // The local copy is named by cache_file_name(key) inside the new folder.
  const QString file = QDir(folder).filePath(cache_file_name(key));
  // The properties are read before the bytes: should the object change in
  // between, the ETag kept is the older one and a write-back is refused
  // rather than overwriting what the file never held.
  _background->_run_transfer(
      tr("Opening %1").arg(key),
      [c, b = bucket.toStdString(), k = key.toStdString(),
       target = local_path(file)](const ProgressCallback& progress, TransferControl* control) {
        auto object = std::make_shared<const ObjectProperties>(c->object_properties(b, k));
        c->download_file(b, k, target, progress, control);
        // These properties are the transfer's result and the baseline that a later write_back of
        // this file is given.
        return object;
      },
      [this, file, choose](const std::shared_ptr<const ObjectProperties>& object) {
        // Registering the file with its properties is what lets _on_opened_saved find it again
        // through find(file).
        _opened_files->watch(file, object);
        _launch(file, choose);
      },
      [this, bucket](const std::exception_ptr& error) {
        // A cancel is silent. An error that _offer_restore takes for this bucket is left to it,
        // and only others are shown.
        if (!error_is<TransferCancelled>(error) && !_offer_restore(error, bucket))
          _background->_show_error(error);
      },
      false);
}

void ExplorerWidget::_launch(const QString& file, bool choose) {
  const QString name = QFileInfo(file).fileName();
  if (!choose) {
    // openUrl returns false when no application took the file. The warning then points to the
    // choosing path.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file)))
      dialogs::warning(this, tr("Open"),
                       tr("No application opened %1. Choose one with Open with\u2026.").arg(name));
    return;
  }
  // The type that QMimeDatabase finds for the local file picks the applications the dialog lists.
  const QMimeType type = QMimeDatabase().mimeTypeForFile(file);
  OpenWithDialog dialog(name, type.name(), applications_for(type.name()), this);
  if (dialogs::exec(dialog) != QDialog::Accepted)
    return;
  const auto app = dialog.chosen();
  // An accepted dialog may still carry no application, and then nothing starts.
  if (!app)
    return;
  // An empty optional means the application's command could not be turned into arguments, so the
  // warning names its path.
  auto args = exec_arguments(*app, file);
  if (!args) {
    dialogs::warning(this, tr("Open with"),
                     tr("The command of %1 cannot be read (%2). Choose another application.")
                         .arg(app->name, app->path));
    return;
  }
  // The program and its arguments as they are: no shell reads them.
  const QString program = args->takeFirst();
  // The process is detached and starts in the folder that holds the file. A false return means it
  // did not start.
  if (!QProcess::startDetached(program, *args, QFileInfo(file).absolutePath()))
    dialogs::warning(
        this, tr("Open with"),
        tr("Could not start %1 (%2). Choose another application.").arg(app->name, program));
}

void ExplorerWidget::_on_opened_saved(const QString& file) {
  const OpenedObject* opened = _opened_files->find(file);
  // A save during the question is uploaded with it: the file as it is then.
  if (!opened || _asking_write_back)
    return;
  // This copy of the shared pointer keeps these properties alive through the modal question,
  // whatever the entry holds afterwards.
  const std::shared_ptr<const ObjectProperties> object = opened->object;
  const QString key = QString::fromStdString(object->key);
  const QString bucket = QString::fromStdString(object->bucket);
  // The flag is raised only for the question itself and cleared whatever the answer. Saves that
  // arrive meanwhile stop at the check above.
  _asking_write_back = true;
  const auto answer = dialogs::question(this, tr("Upload back?"),
                                        tr("%1 was saved. Upload it back to s3://%2/%3?")
                                            .arg(QFileInfo(file).fileName(), bucket, key),
                                        QMessageBox::Yes);
  _asking_write_back = false;
  // The upload goes to the key the file was opened from.
  if (answer == QMessageBox::Yes)
    _write_back(file, object, key);
}

void ExplorerWidget::_write_back(const QString& file,
                                 std::shared_ptr<const ObjectProperties> object,
                                 const QString& key) {
  std::shared_ptr<S3Client> c = _background->_client_or_error();
  if (!c)
    return;
  const bool started = _background->_run_transfer(
      tr("Uploading %1 back").arg(key),
      [c, object, path = local_path(file), k = key.toStdString()](const ProgressCallback& progress,
                                                                  TransferControl* control) {
        // write_back gets the properties read at open time, and an ObjectChanged error from it
        // reaches the failure handler below. The properties it returns become the success
        // handler's now.
        return std::make_shared<const ObjectProperties>(
            write_back(*c, path, *object, k, progress, control));
      },
      [this, file, key](const std::shared_ptr<const ObjectProperties>& now) {
        // The properties this upload left are recorded against the file, replacing those from the
        // open.
        _opened_files->written(file, now);
        Q_EMIT status_message(tr("Uploaded %1 back.").arg(key));
      },
      [this, file, object, key](const std::exception_ptr& error) {
        if (error_is<ObjectChanged>(error))
          _offer_new_key(file, object, key, error);
        else if (!error_is<TransferCancelled>(error))
          _background->_show_error(error);
      });
  // A false return means the transfer never started. Nothing is queued, so only a new save offers
  // the upload again.
  if (!started)
    dialogs::information(this, tr("Upload back"),
                         tr("%1 was not uploaded: another operation is running. Save the file "
                            "again once it has ended.")
                             .arg(key));
}

void ExplorerWidget::_offer_new_key(const QString& file,
                                    std::shared_ptr<const ObjectProperties> object,
                                    const QString& key, const std::exception_ptr& error) {
  // The error's own text comes first, then the offer. Yes is the default button.
  const auto answer = dialogs::question(this, tr("Save under a new key?"),
                                        message_of(error) + QStringLiteral("\n\n") +
                                            tr("Save your file under a new key instead?"),
                                        QMessageBox::Yes);
  if (answer != QMessageBox::Yes)
    return;
  const auto chosen =
      dialogs::text(this, tr("Save under a new key"), tr("New key:"), edited_key(key));
  // A cancelled or all-blank answer stops here. Any other text is used as typed, without trimming.
  if (!chosen || chosen->trimmed().isEmpty())
    return;
  // The same file and the properties from the open go back through _write_back under the new key,
  // so its outcome is handled the same way.
  _write_back(file, std::move(object), *chosen);
}

} // namespace tamsel
