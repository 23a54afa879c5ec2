/*
 * Lists the unfinished multipart uploads of one bucket and lets the user resume or abort them.
 * Each server request runs in a Worker started through _run, which keeps it in _workers; while the
 * set is not empty, loading() is true, actions are disabled and Cancel is shown. A listing runs in
 * two steps: reload fetches the uploads and matches them with resumable journal entries, then
 * _list_parts counts each upload's parts. The results land in _rows, which _fill mirrors into the
 * tree, tracking items by upload ID. Each operation gets a new TransferControl in _control, which
 * Cancel and the destructor use to stop it.
 */
#include "ui/uploads_dialog.h"

#include "common/errors.h"
#include "common/text.h"
#include "ui/dialogs.h"
#include "ui/interrupted_dialog.h"
#include "ui/transfer_list.h"
#include "ui/worker.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace tamsel {

namespace {

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

// Empty when the upload has no start time. Otherwise the time is shown in the short format of the
// user's locale.
QString started_text(const std::optional<std::chrono::system_clock::time_point>& when) {
  if (!when)
    return QString();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(when->time_since_epoch()).count();
  return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms), QLocale::ShortFormat);
}

} // namespace

IncompleteUploadsDialog::IncompleteUploadsDialog(std::shared_ptr<S3Client> client,
                                                 const QString& bucket,
                                                 std::shared_ptr<TransferJournal> journal,
                                                 QWidget* parent)
    : QDialog(parent), _client(std::move(client)), _bucket(bucket.toStdString()),
      _journal(std::move(journal)) {
  setObjectName(QStringLiteral("uploads_dialog"));
  setWindowTitle(tr("Incomplete uploads"));
  auto* layout = new QVBoxLayout(this);
  auto* heading = new QLabel(this);
  heading->setTextFormat(Qt::PlainText);
  heading->setWordWrap(true);
  heading->setText(tr("Uploads begun in bucket \"%1\" and never finished. Their parts take "
                      "space on the server until they are aborted.")
                       .arg(bucket));
  layout->addWidget(heading);

  auto* status_row = new QHBoxLayout;
  status_label = new QLabel(this);
  status_label->setObjectName(QStringLiteral("uploads_status"));
  status_label->setTextFormat(Qt::PlainText);
  status_label->setWordWrap(true);
  cancel_btn = new QPushButton(tr("&Cancel"), this);
  cancel_btn->setObjectName(QStringLiteral("cancel_btn"));
  cancel_btn->setAccessibleName(tr("Cancel loading"));
  cancel_btn->setAutoDefault(false);
  // The status takes the spare width, so Cancel keeps to the right.
  status_row->addWidget(status_label, 1);
  status_row->addWidget(cancel_btn);
  layout->addLayout(status_row);

  list = new QTreeWidget(this);
  list->setObjectName(QStringLiteral("uploads_list"));
  list->setAccessibleName(tr("Incomplete uploads"));
  list->setRootIsDecorated(false);
  // Several uploads can be selected, so Resume and Abort act on them together.
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setHeaderLabels({tr("Key"), tr("Started"), tr("Parts"), tr("Stored"), tr("Journal")});
  list->header()->setStretchLastSection(false);
  layout->addWidget(list, 1);

  auto* box = new QDialogButtonBox(this);
  // Each action button gets the ActionRole and no auto-default, so Close, set as default below, is
  // the button that Enter presses.
  auto button = [this, box](const QString& text, const char* name, const QString& accessible) {
    auto* b = box->addButton(text, QDialogButtonBox::ActionRole);
    b->setObjectName(QString::fromLatin1(name));
    b->setAccessibleName(accessible);
    b->setAutoDefault(false);
    return b;
  };
  resume_btn = button(tr("&Resume"), "resume_btn", tr("Resume the selected uploads"));
  abort_btn = button(tr("&Abort\u2026"), "abort_btn", tr("Abort the selected uploads"));
  abort_all_btn = button(tr("Abort a&ll\u2026"), "abort_all_btn", tr("Abort all uploads"));
  refresh_btn = button(tr("Re&fresh"), "refresh_btn", tr("List the uploads again"));
  close_btn = box->addButton(QDialogButtonBox::Close);
  close_btn->setObjectName(QStringLiteral("close_btn"));
  close_btn->setAccessibleName(tr("Close"));
  close_btn->setDefault(true);
  layout->addWidget(box);

  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Cancel only signals the control. The worker stops at its next check, and the result comes back
  // as a TransferCancelled error.
  connect(cancel_btn, &QPushButton::clicked, this, [this] {
    if (_control)
      _control->cancel();
  });
  connect(refresh_btn, &QPushButton::clicked, this, &IncompleteUploadsDialog::reload);
  connect(abort_btn, &QPushButton::clicked, this, [this] { _abort(_selected()); });
  // Aborts every listed upload, whatever is selected.
  connect(abort_all_btn, &QPushButton::clicked, this, [this] { _abort(_rows); });
  // Only selected rows with a journal entry are passed on. The dialog emits the entries and does
  // not resume anything itself.
  connect(resume_btn, &QPushButton::clicked, this, [this] {
    std::vector<JournalEntry> entries;
    for (const UploadRow& row : _selected())
      if (row.entry)
        entries.push_back(*row.entry);
    if (!entries.empty())
      Q_EMIT resume_requested(entries);
  });
  connect(list, &QTreeWidget::itemSelectionChanged, this,
          &IncompleteUploadsDialog::_update_buttons);

  resize(640, 400);
  reload();
}

// Stops whatever is running, then detaches each worker that is still tracked. The loop runs over a
// copy of the set.
IncompleteUploadsDialog::~IncompleteUploadsDialog() {
  if (_control)
    _control->cancel();
  for (Worker* worker : QSet<Worker*>(_workers))
    detach(worker);
}

bool IncompleteUploadsDialog::loading() const {
  return !_workers.isEmpty();
}

// In the finished handler the worker is taken out of _workers before done runs. This makes
// loading() false, so done can start the next step, as reload and _abort do. deleteLater keeps the
// worker alive while done reads its result. The button update after start disables the actions at
// once.
void IncompleteUploadsDialog::_run(Worker* worker, std::function<void(Worker&)> done) {
  _workers.insert(worker);
  connect(worker, &QThread::finished, this, [this, worker, done = std::move(done)] {
    worker->wait();
    _workers.remove(worker);
    worker->deleteLater();
    done(*worker);
    _update_buttons();
  });
  worker->start();
  _update_buttons();
}

// Ignored while anything runs. The worker captures copies of the shared client, bucket, control
// and journal, never this, because it runs on another thread.
void IncompleteUploadsDialog::reload() {
  if (loading())
    return;
  _control = std::make_shared<TransferControl>();
  _set_status(tr("Loading the incomplete uploads\u2026"));
  auto* worker = make_worker(
      [client = _client, bucket = _bucket, control = _control, journal = _journal] {
        std::vector<UploadRow> rows;
        for (IncompleteUpload& u : client->list_multipart_uploads(bucket, control.get()))
          rows.push_back({std::move(u), std::nullopt, std::nullopt});
        if (!journal)
          return rows;
        // Downloads, entries of other buckets and entries that client->owns rejects are skipped.
        // Any other entry attaches to the upload with the same ID and key, and a later match
        // replaces an earlier one.
        for (JournalEntry& e : journal->interrupted().transfers) {
          if (e.kind == JOURNAL_DOWNLOAD || e.bucket != bucket || !client->owns(e))
            continue;
          for (UploadRow& row : rows)
            if (row.upload.upload_id == e.multipart.plan.upload_id && row.upload.key == e.key)
              row.entry = e;
        }
        return rows;
      },
      this);
  // On failure the old rows and items stay and only the status changes. On success the rows are
  // shown at once, with "…" for the parts, before the parts are counted.
  _run(worker, [this, worker](Worker& done) {
    if (done.error) {
      _show_failure(done.error);
      return;
    }
    _rows = std::move(*worker->result);
    _fill();
    _list_parts();
  });
}

// The parts come after the rows, one request per upload, so that a bucket
// with many uploads shows them at once.
void IncompleteUploadsDialog::_list_parts() {
  // The journal matching makes no difference here: with no upload listed, there is nothing to
  // count.
  if (_rows.empty()) {
    _set_status(tr("This bucket has no incomplete uploads."));
    return;
  }
  _set_status(tr("Counting the parts of %n upload(s)\u2026", nullptr, numerus(_rows.size())));
  std::vector<IncompleteUpload> uploads;
  for (const UploadRow& row : _rows)
    uploads.push_back(row.upload);
  auto* worker = make_worker(
      [client = _client, bucket = _bucket, control = _control, uploads = std::move(uploads)] {
        std::vector<std::optional<UploadParts>> parts;
        for (const IncompleteUpload& u : uploads) {
          // Checked before each request, so a cancel ends the loop before the next upload. The
          // counts already gathered are dropped, and the rows keep "…".
          S3Client::_check_cancelled(control.get());
          try {
            parts.emplace_back(client->list_upload_parts(bucket, u.key, u.upload_id));
          } catch (const TamselError&) {
            // The empty entry keeps the parts aligned by index with the uploads and leaves "…" in
            // that row.
            parts.emplace_back(); // finished or aborted meanwhile
          }
        }
        return parts;
      },
      this);
  _run(worker, [this, worker](Worker& done) {
    if (done.error) {
      _show_failure(done.error);
      return;
    }
    const auto& parts = *worker->result;
    // The uploads were copied from _rows in order, so index i in the results belongs to row i.
    for (std::size_t i = 0; i < parts.size() && i < _rows.size(); ++i)
      _rows[i].parts = parts[i];
    _fill();
    // Uploads whose parts are unknown add nothing: 5 MiB, unknown and 3 MiB give "8.0 MiB stored".
    std::int64_t bytes = 0;
    for (const UploadRow& row : _rows)
      bytes += row.parts ? row.parts->bytes : 0;
    _set_status(tr("%n incomplete upload(s), %1 stored.", nullptr, numerus(_rows.size()))
                    .arg(format_size(bytes)));
  });
}

// Ignored with nothing to abort or while something runs. The confirmation lists each key, with its
// stored size when that is known.
void IncompleteUploadsDialog::_abort(const std::vector<UploadRow>& rows) {
  if (rows.empty() || loading())
    return;
  QStringList names;
  for (const UploadRow& row : rows)
    names << QStringLiteral("\u2022 ") + qs(row.upload.key) +
                 (row.parts ? QStringLiteral(" (%1)").arg(format_size(row.parts->bytes))
                            : QString());
  const int n = numerus(static_cast<std::int64_t>(rows.size()));
  if (!dialogs::confirm(this, tr("Abort uploads"),
                        tr("Abort %n incomplete upload(s) in bucket \"%1\"? Their stored parts "
                           "are deleted from the server and cannot be resumed.",
                           nullptr, numerus(n))
                                .arg(qs(_bucket)) +
                            QStringLiteral("\n\n") + names.join(QLatin1Char('\n')),
                        tr("Abort %n upload(s)", nullptr, numerus(n))))
    return;
  _control = std::make_shared<TransferControl>();
  _set_status(tr("Aborting %n upload(s)\u2026", nullptr, numerus(n)));
  std::vector<IncompleteUpload> uploads;
  for (const UploadRow& row : rows)
    uploads.push_back(row.upload);
  auto* worker = make_worker(
      [client = _client, bucket = _bucket, control = _control, uploads = std::move(uploads)] {
        // Uploads are aborted one by one. A cancel stops before the next one, and those already
        // aborted stay aborted.
        for (const IncompleteUpload& u : uploads) {
          S3Client::_check_cancelled(control.get());
          client->abort_multipart_upload(bucket, u.key, u.upload_id);
        }
      },
      this);
  _run(worker, [this](Worker& done) {
    // A cancel counts as an ending, not a failure: the list is loaded again to show what remains.
    // Any other error leaves the list as it was.
    if (done.error && !error_is<TransferCancelled>(done.error)) {
      _show_failure(done.error);
      return;
    }
    reload();
  });
}

std::vector<UploadRow> IncompleteUploadsDialog::_selected() const {
  // By upload ID: the rows may have been listed anew since the items were made.
  QSet<QString> ids;
  for (const QTreeWidgetItem* item : list->selectedItems())
    ids.insert(item->data(0, Qt::UserRole).toString());
  std::vector<UploadRow> out;
  // The result follows the order of _rows, not the order of the selection.
  for (const UploadRow& row : _rows)
    if (ids.contains(qs(row.upload.upload_id)))
      out.push_back(row);
  return out;
}

void IncompleteUploadsDialog::_fill() {
  // The selection is saved by upload ID because clear deletes the items, and restored on the new
  // items below.
  QSet<QString> selected;
  for (const QTreeWidgetItem* item : list->selectedItems())
    selected.insert(item->data(0, Qt::UserRole).toString());
  list->clear();
  for (const UploadRow& row : _rows) {
    auto* item = new QTreeWidgetItem(list);
    item->setText(0, qs(row.upload.key));
    item->setData(0, Qt::UserRole, qs(row.upload.upload_id));
    item->setToolTip(0, dialogs::plain_tool_tip(qs(row.upload.key)));
    item->setText(1, started_text(row.upload.initiated));
    // "…" marks parts still being counted, and also parts that could not be listed.
    item->setText(2, row.parts ? QString::number(row.parts->count) : QStringLiteral("\u2026"));
    item->setText(3, row.parts ? format_size(row.parts->bytes) : QStringLiteral("\u2026"));
    item->setText(4, row.entry ? tr("Can be resumed") : QString());
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    item->setSelected(selected.contains(qs(row.upload.upload_id)));
  }
  for (int c = 0; c < list->columnCount(); ++c)
    list->resizeColumnToContents(c);
  fit_columns(*this, *list);
  _update_buttons();
}

void IncompleteUploadsDialog::_update_buttons() {
  const bool idle = !loading();
  const auto selected = _selected();
  // Cancel is visible only while a worker runs.
  cancel_btn->setVisible(!idle);
  // Resume needs at least one selected row with a journal entry.
  resume_btn->setEnabled(idle && std::any_of(selected.begin(), selected.end(),
                                             [](const UploadRow& r) { return r.entry; }));
  abort_btn->setEnabled(idle && !selected.empty());
  abort_all_btn->setEnabled(idle && !_rows.empty());
  refresh_btn->setEnabled(idle);
}

void IncompleteUploadsDialog::_set_status(const QString& text) {
  status_label->setText(text);
}

void IncompleteUploadsDialog::_show_failure(const std::exception_ptr& error) {
  // A cancel gets its own hint instead of the error's text.
  if (error_is<TransferCancelled>(error))
    _set_status(tr("Stopped. Press Refresh to list the uploads again."));
  else
    _set_status(QString::fromStdString(error_text(error)));
}

} // namespace tamsel
