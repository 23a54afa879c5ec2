#pragma once

#include "s3/client.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tamsel {

class ConfigStore;
class Worker;

// Edits a bucket's local encryption preference and, for SSE-S3 and SSE-KMS,
// sets the bucket's server-side default too. An SSE-KMS key is checked with
// KMS before it is saved. Accepted once a preference has been stored.
class EncryptionDialog : public QDialog {
  Q_OBJECT
public:
  // `client` (never null) serves every check and application of the dialog.
  // `current_server_side`: what the bucket reported beforehand; absent when
  // it has no default encryption or could not be read.
  EncryptionDialog(ConfigStore& store, std::shared_ptr<S3Client> client, const QString& bucket,
                   const std::optional<ServerSideEncryption>& current_server_side = std::nullopt,
                   QWidget* parent = nullptr);
  ~EncryptionDialog() override;

  // Every way out: running checks and applications are detached first, so
  // their results never reach the dialog.
  void done(int result) override;

  void _validate();
  void _save();
  void _set_saving(bool saving, const QString& note = QString());

  QComboBox* method_combo = nullptr;
  QLineEdit* key_edit = nullptr;
  QPushButton* validate_btn = nullptr;
  QLabel* validate_label = nullptr;
  QLabel* server_label = nullptr;
  QDialogButtonBox* button_box = nullptr;

  QString _validated_arn;              // the last key confirmed accessible here
  std::optional<QString> _server_text; // the server status while busy
  QList<Worker*> _workers;             // every worker started and not yet reaped

private:
  // Runs `request` on a worker; on_finished gets its error, null on success.
  using Outcome = std::function<void(const std::exception_ptr& error)>;
  void _start(std::function<void()> request, Outcome on_finished);
  void _apply_kms_rule();
  void _check_then_save(const QString& key);
  void _store_and_apply(const QString& method, const QString& key);
  QString _selected_method() const;

  ConfigStore& _store;
  std::shared_ptr<S3Client> _client;
  QString _bucket;
  bool _saving = false;
};

} // namespace tamsel
