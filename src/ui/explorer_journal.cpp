// The transfer journal in the window: the interrupted transfers of the active
// profile offered once its client is up, resumed as transfers of the panel,
// started over or discarded; and the bucket's incomplete uploads.
#include "common/text.h"
#include "ui/explorer.h"

#include "common/errors.h"
#include "common/log.h"
#include "s3/client.h"
#include "s3/journal.h"
#include "ui/dialogs.h"
#include "ui/interrupted_dialog.h"
#include "ui/uploads_dialog.h"

#include <QListWidget>
#include <QMenu>
#include <QTimer>

#include <algorithm>

namespace tamsel {

namespace {

auto logger() {
  return log::get("tamsel.ui.explorer");
}

QString title() {
  return InterruptedTransfersDialog::tr("Interrupted transfers");
}

} // namespace

// Clearing _journal_offered lets the new journal be offered again, and the window's actions are
// then refreshed for it.
void ExplorerWidget::set_journal(std::shared_ptr<TransferJournal> journal) {
  _journal = std::move(journal);
  _journal_offered = false;
  _update_actions();
}

// Reads the journal on a background read, then shows what it found in the interrupted dialog. With
// at_start true, finding nothing stays silent; otherwise the user is told there are no interrupted
// transfers. Without a journal or a client, nothing happens.
void ExplorerWidget::_offer_interrupted(bool at_start) {
  if (!_journal)
    return;
  std::shared_ptr<S3Client> client;
  // client() throws when no profile is active. That is taken as nothing to offer, not as an error.
  try {
    client = _background->client();
  } catch (...) {
    return; // no profile: nothing of it to offer
  }
  _background->_read(
      ReadKind::journal,
      [journal = _journal, client, held = _held_entries] {
        TransferJournal::Scan scan = journal->interrupted();
        // Entries this window took over and then kept for later are its own
        // now: the scan, which looks for ended processes, does not see them.
        scan.transfers.insert(scan.transfers.begin(), held.begin(), held.end());
        // Held entries go through the same ownership filter as scanned ones, so only entries the
        // active client owns are offered.
        std::erase_if(scan.transfers, [&](const JournalEntry& e) { return !client->owns(e); });
        // Only the transfers and the problems are read on the interface side, so the records are
        // dropped before the scan is handed back.
        scan.records.clear();
        return scan;
      },
      [this, at_start](const TransferJournal::Scan& scan) {
        // Damaged files are set aside by the scan, so each is reported once.
        for (const std::string& problem : scan.problems)
          logger()->warn("{}", problem);
        if (!scan.problems.empty())
          Q_EMIT status_message(
              tr("%n damaged file(s) of the transfer journal were set aside. The log says which.",
                 nullptr, numerus(scan.problems.size())));
        // Those waiting in the queue are taken care of already.
        std::vector<JournalEntry> offered;
        // Entries are matched by id, so an entry already in _resume_queue is not offered a second
        // time.
        for (const JournalEntry& e : scan.transfers)
          if (std::none_of(_resume_queue.begin(), _resume_queue.end(),
                           [&](const auto& queued) { return queued.first.id == e.id; }))
            offered.push_back(e);
        if (offered.empty()) {
          if (!at_start)
            Q_EMIT status_message(tr("No interrupted transfers."));
          return;
        }
        // An open dialog just gets the new entries. Otherwise a new one is made: it deletes itself
        // when closed, and its resume and discard requests come back to this window.
        if (interrupted_dialog) {
          interrupted_dialog->add(offered);
        } else {
          interrupted_dialog = new InterruptedTransfersDialog(offered, this);
          interrupted_dialog->setAttribute(Qt::WA_DeleteOnClose);
          // The lambda calls _resume_entries with restart left at its default, so these entries
          // are resumed, not started over.
          connect(interrupted_dialog, &InterruptedTransfersDialog::resume_requested, this,
                  [this](const std::vector<JournalEntry>& entries) { _resume_entries(entries); });
          connect(interrupted_dialog, &InterruptedTransfersDialog::discard_requested, this,
                  &ExplorerWidget::_discard_entries);
        }
        // Not modal: the window stays usable while the user decides.
        interrupted_dialog->show();
        interrupted_dialog->raise();
        interrupted_dialog->activateWindow();
      },
      [this](const std::exception_ptr& error) {
        logger()->warn("the transfer journal cannot be read: {}", error_text(error));
        Q_EMIT status_message(tr("The transfer journal cannot be read: %1")
                                  .arg(QString::fromStdString(error_text(error))));
      });
}

// Each entry is queued once, matched by id, and is marked settled in the dialog. Then the front of
// the queue is started unless something else runs. restart chooses starting over instead of
// resuming.
void ExplorerWidget::_resume_entries(const std::vector<JournalEntry>& entries, bool restart) {
  std::vector<std::string> ids;
  for (const JournalEntry& e : entries) {
    ids.push_back(e.id);
    // Taking the entry off the held list stops later scans from inserting it again.
    _forget_held(e.id);
    if (std::none_of(_resume_queue.begin(), _resume_queue.end(),
                     [&](const auto& queued) { return queued.first.id == e.id; }))
      _resume_queue.emplace_back(e, restart);
  }
  _settle_entries(ids);
  if (_background->_busy())
    Q_EMIT status_message(tr("The transfer starts when the running operation has finished."));
  _resume_next();
}

// Starts the transfer at the front of the queue. It does nothing while the queue is empty, another
// operation is busy, or the mismatch question is up. Each finished or failed transfer schedules
// the next call, so the queue runs one transfer at a time.
void ExplorerWidget::_resume_next() {
  if (_resume_queue.empty() || _background->_busy() || _resume_asking)
    return;
  std::shared_ptr<S3Client> client = _background->_client_or_error();
  // Without a client, the whole queue is dropped.
  if (!client) {
    _resume_queue.clear();
    return;
  }
  // A copy, not a reference: the front is erased below while the lambdas still use entry and
  // restart.
  const auto [entry, restart] = _resume_queue.front();
  const QString what = describe_entry(entry);
  const QString row_title =
      restart ? tr("Starting over: %1").arg(what) : tr("Resuming: %1").arg(what);
  // next posts _resume_next through a zero-delay timer, so it runs only after the current callback
  // has returned.
  auto next = [this] { QTimer::singleShot(0, this, &ExplorerWidget::_resume_next); };
  const bool started = _background->_run_transfer(
      row_title,
      [client, entry = entry, restart = restart](const ProgressCallback& progress,
                                                 TransferControl* control) {
        if (restart)
          client->restart_transfer(entry, progress, control);
        else
          client->resume_transfer(entry, progress, control);
      },
      [this, next, what] {
        Q_EMIT status_message(tr("Finished the %1.").arg(what));
        next();
      },
      [this, next](const std::exception_ptr& error) {
        // Rethrowing sorts the failure by type. A mismatch asks the user, a cancellation passes
        // silently, and anything else is shown as an error. In every case the queue moves on.
        try {
          std::rethrow_exception(error);
        } catch (const ResumeMismatch& mismatch) {
          _on_resume_mismatch(mismatch.entry, QString::fromStdString(mismatch.message));
        } catch (const TransferCancelled&) {
        } catch (...) {
          _background->_show_error(error);
        }
        next();
      });
  // The entry leaves the queue only if the transfer really started. If _run_transfer refused, the
  // entry stays at the front for the next call.
  if (started)
    _resume_queue.erase(_resume_queue.begin());
}

// Asks the user about an entry whose transfer cannot go on. Cancel keeps it in _held_entries, so
// the next scan offers it again. Retry puts it back into the queue with restart set. Discard
// removes it on the server or on disk as a background operation.
void ExplorerWidget::_on_resume_mismatch(const JournalEntry& entry, const QString& why) {
  const bool download = entry.kind == JOURNAL_DOWNLOAD;
  const QString text =
      tr("The %1 cannot go on where it stopped: %2").arg(describe_entry(entry), why) +
      QStringLiteral("\n\n") +
      (download ? tr("Start it over from the beginning, or discard it (its partial file is "
                     "deleted)? Keep it to decide later.")
                : tr("Start it over from the beginning, or discard it (its unfinished upload "
                     "is aborted on the server)? Keep it to decide later."));
  // The queue waits while the question is up.
  _resume_asking = true;
  const auto answer =
      dialogs::ask_choice(this, title(), text,
                          {{tr("Start over"), QMessageBox::AcceptRole, QMessageBox::Retry},
                           {tr("Discard"), QMessageBox::DestructiveRole, QMessageBox::Discard}},
                          QMessageBox::Cancel, QMessageBox::Cancel);
  _resume_asking = false;
  if (answer == QMessageBox::Cancel) {
    _held_entries.push_back(entry);
  } else if (answer == QMessageBox::Retry) {
    // Put at the front so the restart runs before the other queued entries; the next() that
    // follows this handler starts it.
    _resume_queue.insert(_resume_queue.begin(), {entry, true});
  } else if (answer == QMessageBox::Discard) {
    std::shared_ptr<S3Client> client = _background->_client_or_error();
    if (!client)
      return;
    const bool started =
        _background->_run_op([client, entry] { client->discard_transfer(entry); },
                             [this, what = describe_entry(entry)] {
                               Q_EMIT status_message(tr("Discarded the %1.").arg(what));
                             },
                             nullptr, false);
    if (!started)
      Q_EMIT status_message(
          tr("Another operation is still running. Try again when it has finished."));
  }
}

// The user confirms first; the interrupted dialog is the parent when it is open. Then every entry
// is discarded in one background operation. Once that is done, the entries leave the held list and
// are settled in the dialog.
void ExplorerWidget::_discard_entries(const std::vector<JournalEntry>& entries) {
  if (entries.empty())
    return;
  if (!dialogs::confirm(interrupted_dialog ? static_cast<QWidget*>(interrupted_dialog) : this,
                        title(), discard_question(entries), tr("Discard")))
    return;
  std::shared_ptr<S3Client> client = _background->_client_or_error();
  if (!client)
    return;
  std::vector<std::string> ids;
  for (const JournalEntry& e : entries)
    ids.push_back(e.id);
  const bool started = _background->_run_op(
      [client, entries] {
        for (const JournalEntry& e : entries)
          client->discard_transfer(e);
      },
      [this, ids] {
        for (const std::string& id : ids)
          _forget_held(id);
        _settle_entries(ids);
        Q_EMIT status_message(
            tr("Discarded %n interrupted transfer(s).", nullptr, numerus(ids.size())));
      },
      nullptr, false);
  if (!started)
    Q_EMIT status_message(
        tr("Another operation is still running. Try again when it has finished."));
}

void ExplorerWidget::_forget_held(const std::string& id) {
  std::erase_if(_held_entries, [&](const JournalEntry& e) { return e.id == id; });
}

// With no dialog open, there is nothing to update.
void ExplorerWidget::_settle_entries(const std::vector<std::string>& ids) {
  if (interrupted_dialog)
    interrupted_dialog->settle(ids);
}

// Any open uploads dialog is closed before a new one is made for the bucket. Because of
// delete-on-close, the old one is also deleted, so only one shows at a time. Its resume requests
// feed the same queue as the interrupted transfers.
void ExplorerWidget::_on_incomplete_uploads(const QString& bucket) {
  if (bucket.isEmpty())
    return;
  std::shared_ptr<S3Client> client = _background->_client_or_error();
  if (!client)
    return;
  if (uploads_dialog)
    uploads_dialog->close();
  uploads_dialog = new IncompleteUploadsDialog(client, bucket, _journal, this);
  uploads_dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(uploads_dialog, &IncompleteUploadsDialog::resume_requested, this,
          [this](const std::vector<JournalEntry>& entries) { _resume_entries(entries); });
  uploads_dialog->show();
  uploads_dialog->raise();
  uploads_dialog->activateWindow();
}

// Each right click makes a fresh menu for the bucket under the cursor. It belongs to the list and
// deletes itself when hidden. pos is in viewport coordinates, as itemAt expects, and is mapped to
// the screen for popup.
void ExplorerWidget::_on_bucket_menu(const QPoint& pos) {
  const QListWidgetItem* item = bucket_list->itemAt(pos);
  if (!item)
    return;
  auto* menu = new QMenu(bucket_list);
  menu->setObjectName(QStringLiteral("bucket_menu"));
  const QString bucket = item->text();
  connect(menu->addAction(tr("Incomplete uploads\u2026")), &QAction::triggered, this,
          [this, bucket] { _on_incomplete_uploads(bucket); });
  menu->addSeparator();
  connect(menu->addAction(tr("Versioning\u2026")), &QAction::triggered, this,
          [this, bucket] { _on_versioning(bucket); });
  connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
  menu->popup(bucket_list->viewport()->mapToGlobal(pos));
}

} // namespace tamsel
