#pragma once

// The multipart uploads a bucket holds open: what they have stored, which of
// them the transfer journal can resume, and aborting them. Everything it asks
// of the server runs on workers of its own, with a Cancel while it loads.

#include "s3/client.h"
#include "s3/journal.h"

#include <QDialog>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace tamsel {

class Worker;

// What the dialog shows of one upload.
struct UploadRow {
  IncompleteUpload upload;
  std::optional<UploadParts> parts;  // absent until listed, or when it could not be
  std::optional<JournalEntry> entry; // the journal's entry of this upload, if any
};

class IncompleteUploadsDialog : public QDialog {
  Q_OBJECT
public:
  // `journal` (may be null) tells which uploads are interrupted transfers
  // of this client's profile that can be resumed.
  IncompleteUploadsDialog(std::shared_ptr<S3Client> client, const QString& bucket,
                          std::shared_ptr<TransferJournal> journal, QWidget* parent = nullptr);
  ~IncompleteUploadsDialog() override;

  // Lists the uploads again.
  void reload();
  // True while a worker of the dialog runs.
  bool loading() const;
  const std::vector<UploadRow>& rows() const { return _rows; }

  QLabel* status_label = nullptr;
  QTreeWidget* list = nullptr;
  QPushButton* cancel_btn = nullptr;
  QPushButton* resume_btn = nullptr;
  QPushButton* abort_btn = nullptr;
  QPushButton* abort_all_btn = nullptr;
  QPushButton* refresh_btn = nullptr;
  QPushButton* close_btn = nullptr;

Q_SIGNALS:
  // Resume was chosen for uploads the journal knows.
  void resume_requested(const std::vector<tamsel::JournalEntry>& entries);

private:
  std::vector<UploadRow> _selected() const;
  void _list_parts();
  void _abort(const std::vector<UploadRow>& rows);
  void _fill();
  void _update_buttons();
  void _set_status(const QString& text);
  void _show_failure(const std::exception_ptr& error);
  // Starts `worker`; `done` runs on this thread once it has ended.
  void _run(Worker* worker, std::function<void(Worker&)> done);

  std::shared_ptr<S3Client> _client;
  std::string _bucket;
  std::shared_ptr<TransferJournal> _journal;
  std::vector<UploadRow> _rows;
  std::shared_ptr<TransferControl> _control;
  QSet<Worker*> _workers;
};

} // namespace tamsel
