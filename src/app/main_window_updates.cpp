// The update check of the main window: silent at start-up, answering on demand.
#include "app/main_window.h"

#include "common/errors.h"
#include "common/log.h"
#include "common/version.h"
#include "ui/dialogs.h"
#include "ui/update_dialog.h"
#include "ui/worker.h"
#include "updater/updater.h"

#include <QLabel>

namespace tamsel {

namespace {

const QString TITLE = QStringLiteral("Tamsel");

QString current_version() {
  return QString::fromUtf8(version());
}

} // namespace

void MainWindow::check_for_updates(bool on_startup) {
  if (_update_worker && _update_worker->isRunning())
    return;
  if (on_startup)
    update_label->setText(tr("checking\u2026"));

  // Each check keeps its own mode: a late outcome must not borrow the mode of
  // a later request.
  auto* worker =
      make_worker([url = _update_url,
                   ca_file = _update_ca_file] { return fetch_latest(url, FETCH_TIMEOUT, ca_file); },
                  this);
  _update_worker = worker;

  // An outcome already on its way when the window closed is dropped as well.
  // The result is in place before finished_ok is emitted; the worker stays a
  // child of the window.
  connect(worker, &Worker::finished_ok, this, [this, worker, on_startup] {
    if (_closed)
      return;
    if (on_startup)
      update_label->clear();
    const LatestRelease release = *worker->result;
    if (!update_available(release)) {
      if (!on_startup)
        dialogs::information(this, TITLE,
                             tr("You are up to date (version %1).").arg(current_version()));
      return;
    }
    if (on_startup)
      update_label->setText(tr("update: %1").arg(QString::fromStdString(release.version)));
    UpdateDialog notice(release, this);
    notice.exec();
  });

  connect(worker, &Worker::failed, this, [this, on_startup](const std::exception_ptr& error) {
    if (_closed)
      return;
    const std::string text = error_text(error);
    if (on_startup) {
      update_label->clear();
      log::get("tamsel")->info("startup update check failed: {}", text);
      return;
    }
    dialogs::warning(this, TITLE,
                     tr("Could not check for updates.\n\n%1\n\nYou are running version %2.")
                         .arg(QString::fromStdString(text), current_version()));
  });

  worker->start();
}

} // namespace tamsel
