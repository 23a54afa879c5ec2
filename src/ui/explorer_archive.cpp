// Archived objects: restoring them, and the offer to when a download or a
// preview meets one that is not restored.
#include "ui/explorer.h"

#include "s3/client.h"
#include "s3/errors.h"
#include "ui/dialogs.h"
#include "ui/explorer_items.h"
#include "ui/object_tree.h"
#include "ui/restore_dialog.h"

#include <QTreeView>

#include <string>
#include <vector>

namespace tamsel {

// Keys of the selected rows marked archived, in the order _selected_rows() gives; rows not
// archived are skipped, so an empty list means nothing to restore.
QStringList ExplorerWidget::_selected_archived() const {
  QStringList keys;
  for (int row : _selected_rows()) {
    const QModelIndex index = _rows->index(row, 0);
    if (index.data(ROLE_ARCHIVED).toBool())
      keys << index.data(ROLE_KEY).toString();
  }
  return keys;
}

void ExplorerWidget::_on_restore() {
  const QStringList keys = _selected_archived();
  if (!keys.isEmpty())
    _restore_keys(keys, _current_bucket);
}

void ExplorerWidget::_restore_keys(const QStringList& keys, const QString& bucket) {
  RestoreDialog dialog(keys, this);
  // Cancelling returns before a client is fetched, so nothing is requested.
  if (dialogs::exec(dialog) != QDialog::Accepted)
    return;
  std::shared_ptr<S3Client> c = _background->_client_or_error();
  if (!c)
    return;
  // The keys become std::string copies that the worker lambda captures by value.
  std::vector<std::string> all;
  for (const QString& k : keys)
    all.push_back(k.toStdString());
  const int n = static_cast<int>(keys.size());
  _background->_run_op(
      [c, b = bucket.toStdString(), all, days = dialog.days(), tier = dialog.tier().toStdString()] {
        // Requests run one after another; a throw from one leaves the later keys unrequested.
        for (const std::string& k : all)
          c->restore_object(b, k, days, tier);
      },
      [this, n] {
        // n sets the plural; three keys read "3 object(s)".
        Q_EMIT status_message(tr(
            "Restore requested for %n object(s); Properties shows when it is done.", nullptr, n));
      },
      nullptr, false);
}

bool ExplorerWidget::_offer_restore(const std::exception_ptr& error, const QString& bucket) {
  try {
    // Rethrown only to test its type; just a TamselError with code InvalidObjectState is offered a
    // restore.
    std::rethrow_exception(error);
  } catch (const TamselError& e) {
    if (e.code != "InvalidObjectState")
      return false;
    const QString key = QString::fromStdString(e.key);
    const auto answer = dialogs::question(
        this, tr("Archived object"),
        tr("%1 is archived and cannot be read until a copy is restored. Restore it now?").arg(key),
        QMessageBox::Yes);
    if (answer == QMessageBox::Yes)
      _restore_keys({key}, bucket);
    // True even when declined, so the caller does not show the service's words.
    return true;
  } catch (...) {
    return false;
  }
}

} // namespace tamsel
