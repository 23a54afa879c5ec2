// An object's properties: read on a worker, shown in their dialog, and an
// edit saved back as a transfer (a rewrite of a large object takes a while).
#include "ui/explorer.h"

#include "common/errors.h"
#include "s3/bulk.h"
#include "s3/client.h"
#include "s3/properties.h"
#include "ui/bulk_edit_dialog.h"
#include "ui/dialogs.h"
#include "ui/folder_properties_dialog.h"
#include "ui/properties_dialog.h"

#include <QPointer>

#include <algorithm>
#include <memory>
#include <vector>

namespace tamsel {

void ExplorerWidget::_on_properties() {
  const auto selected = _selected_object();
  // The as-of view changes nothing, an object's properties neither.
  if (!selected || (_read_only() && !selected->second))
    return;
  std::shared_ptr<S3Client> c = _background->_client_or_error();
  if (!c)
    return;
  // Folder rows get the folder dialog even in the read-only view, because the guard above blocks
  // only objects there.
  if (selected->second) {
    _folder_properties(c, selected->first);
    return;
  }
  _background->_run_op(
      [c, b = _current_bucket.toStdString(), k = selected->first.toStdString()] {
        return std::make_shared<ObjectProperties>(c->object_properties(b, k));
      },
      [this, c](const std::shared_ptr<ObjectProperties>& properties) {
        // The dialog shows the properties read on the worker. Nothing is saved unless it is
        // accepted.
        PropertiesDialog dialog(*properties, this);
        if (dialogs::exec(dialog) != QDialog::Accepted)
          return;
        const ObjectEdit edit = dialog.edit();
        // An accepted dialog that neither rewrites the object nor changes its tags starts no
        // transfer.
        if (!rewrites_object(*properties, edit) && !changes_tags(*properties, edit))
          return;
        const QString key = QString::fromStdString(properties->key);
        _background->_run_transfer(
            tr("Saving the properties of %1").arg(key),
            [c, properties, edit](const ProgressCallback& progress, TransferControl* control) {
              // save_properties works from the properties as they were read, together with the
              // edit.
              c->save_properties(*properties, edit, progress, control);
            },
            [this, key] { Q_EMIT status_message(tr("Saved the properties of %1.").arg(key)); });
      },
      nullptr, false);
}

void ExplorerWidget::_on_bulk_edit() {
  const auto selected = _selected_objects();
  // Editing needs at least two rows, none of them a folder, and is refused in the read-only view.
  if (selected.size() < 2 || _read_only() ||
      std::any_of(selected.begin(), selected.end(), [](const auto& s) { return s.second; }))
    return;
  QStringList keys;
  std::vector<std::string> all;
  // keys feeds the dialog, while all carries the same keys as std::string for the worker.
  for (const auto& [key, is_prefix] : selected) {
    keys << key;
    all.push_back(key.toStdString());
  }
  BulkEditDialog dialog(keys, this);
  if (dialogs::exec(dialog) != QDialog::Accepted)
    return;
  // The client is asked for only after the dialog is accepted, so a cancelled edit never needs
  // one.
  std::shared_ptr<S3Client> c = _background->_client_or_error();
  if (!c)
    return;
  const BulkChange change = dialog.change();
  const QString described = QString::fromStdString(describe_change(change));
  // The int count feeds tr's %n plural and the progress file_count.
  const int count = static_cast<int>(all.size());
  _background->_run_transfer(
      tr("Changing %n object(s)", nullptr, count),
      [c, b = _current_bucket.toStdString(), all, change, count](const ProgressCallback& progress,
                                                                 TransferControl* control) {
        return apply_to_all(
            *c, b, all, change,
            [&](std::size_t done) {
              TransferProgress p;
              p.operation = "copy";
              p.bucket = b;
              // done counts finished objects from 1. After the third one, done is 3, the key is
              // all[2], and file_index reads 3 of count.
              p.key = all[done - 1];
              p.file_index = static_cast<int>(done);
              p.file_count = count;
              p.finished = true;
              progress(p);
            },
            control);
      },
      [this, described](const std::vector<BulkOutcome>& outcomes) {
        // The results dialog is not modal and deletes itself when closed. It lists one outcome per
        // object.
        auto* results = new BulkResultsDialog(described, outcomes, this);
        results->setAttribute(Qt::WA_DeleteOnClose);
        results->show();
      });
}

FolderPropertiesDialog* ExplorerWidget::_folder_properties(std::shared_ptr<S3Client> c,
                                                           const QString& prefix) {
  // The relay is shared by the worker, which sets each partial summary on it, and the dialog. Its
  // control is what the counting checks for a cancel.
  auto relay = std::make_shared<SummaryRelay>();
  auto* dialog = new FolderPropertiesDialog(_current_bucket, prefix, relay, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The dialog deletes itself on close, so alive turns null if the user closes it before the count
  // ends. The handlers below test it first.
  QPointer<FolderPropertiesDialog> alive(dialog);
  // The count holds the operation slot until it ends; closing the dialog
  // cancels it.
  _background->_run_op(
      [c, relay, b = _current_bucket.toStdString(), p = prefix.toStdString()] {
        c->summarize_prefix(
            b, p, [relay](const FolderSummary& s) { relay->set(s); }, &relay->control);
      },
      [alive] {
        if (alive)
          alive->finish(FolderPropertiesDialog::tr("Counted."));
      },
      [alive](const std::exception_ptr& error) {
        if (!alive)
          return;
        // A cancel keeps the partial totals and says so. Any other error shows its error_text.
        alive->finish(error_is<TransferCancelled>(error)
                          ? FolderPropertiesDialog::tr("Count cancelled; the totals are partial.")
                          : QString::fromStdString(error_text(error)));
      },
      false);
  dialog->show();
  // The dialog is returned so a caller such as _on_size can retitle it.
  return dialog;
}

} // namespace tamsel
