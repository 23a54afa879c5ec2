/*
 * Lets the user pick a bucket's default encryption, stores that choice in the ConfigStore and, for
 * SSE-S3 or SSE-KMS, also sets it on the bucket through the S3 client. Key checks and the bucket
 * update run on workers started by _start; each finished worker is reaped on the GUI thread before
 * its outcome callback runs. Save goes _save, then _check_then_save when an SSE-KMS key still
 * needs checking, then _store_and_apply, which accepts the dialog. _set_saving locks the controls
 * and swaps the server status text while a step runs; done() and the destructor detach any worker
 * still tracked in _workers.
 */
#include "ui/encryption_dialog.h"

#include "common/errors.h"
#include "common/log.h"
#include "config/config_store.h"
#include "ui/dialogs.h"
#include "ui/error_dialog.h"
#include "ui/theme/theme.h"
#include "ui/worker.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace tamsel {

namespace {

// These are the item data of method_combo and the method strings stored in BucketEncryption; OFF
// must equal the "off" the constructor compares the stored preference against.
const QString OFF = QStringLiteral("off");
const QString SSE_S3 = QStringLiteral("SSE-S3");
const QString SSE_KMS = QStringLiteral("SSE-KMS");

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

} // namespace

EncryptionDialog::EncryptionDialog(ConfigStore& store, std::shared_ptr<S3Client> client,
                                   const QString& bucket,
                                   const std::optional<ServerSideEncryption>& current_server_side,
                                   QWidget* parent)
    : QDialog(parent), _store(store), _client(std::move(client)), _bucket(bucket) {
  setWindowTitle(tr("Encryption — %1").arg(bucket));
  setModal(true);

  method_combo = new QComboBox(this);
  method_combo->setObjectName(QStringLiteral("method_combo"));
  method_combo->addItem(tr("None (no default encryption)"), OFF);
  method_combo->addItem(tr("SSE-S3 (AES256, server-managed)"), SSE_S3);
  method_combo->addItem(tr("SSE-KMS (customer-managed key)"), SSE_KMS);

  key_edit = new QLineEdit(this);
  key_edit->setObjectName(QStringLiteral("key_edit"));
  key_edit->setAccessibleName(tr("KMS key ARN"));
  key_edit->setPlaceholderText(tr("arn:aws:kms:region:account:key/…  or  alias/…"));

  validate_btn = new QPushButton(tr("Validate key"), this);
  validate_btn->setObjectName(QStringLiteral("validate_btn"));
  validate_btn->setAutoDefault(false);

  validate_label = new QLabel(this);
  validate_label->setObjectName(QStringLiteral("validate_label"));
  validate_label->setTextFormat(Qt::PlainText); // shows the key as typed
  validate_label->setWordWrap(true);

  server_label = new QLabel(this);
  server_label->setObjectName(QStringLiteral("server_label"));
  server_label->setTextFormat(Qt::PlainText); // the service's key ARN
  // Read out by its text, the status itself; the form's label beside it says what it is.
  server_label->setAccessibleDescription(tr("Server status"));
  server_label->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* method_note =
      new QLabel(tr("Applied to files you upload with Tamsel and set on the bucket."), this);
  method_note->setWordWrap(true);
  set_role(method_note, QStringLiteral("muted"));
  auto* server_note = new QLabel(tr("What the bucket reports right now."), this);
  server_note->setWordWrap(true);
  set_role(server_note, QStringLiteral("muted"));

  button_box = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
  button_box->setObjectName(QStringLiteral("button_box"));
  connect(button_box, &QDialogButtonBox::accepted, this, &EncryptionDialog::_save);
  connect(button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(validate_btn, &QPushButton::clicked, this, &EncryptionDialog::_validate);

  auto* key_row = new QHBoxLayout;
  key_row->addWidget(key_edit, 1);
  key_row->addWidget(validate_btn);

  auto* form = new QFormLayout;
  form->addRow(tr("Default encryption"), method_combo);
  form->addRow(nullptr, method_note);
  auto* key_label = new QLabel(tr("KMS key ARN"), this);
  key_label->setBuddy(key_edit);
  form->addRow(key_label, key_row);
  form->addRow(nullptr, validate_label);
  form->addRow(tr("Server status"), server_label);
  form->addRow(nullptr, server_note);

  auto* layout = new QFormLayout(this);
  layout->addRow(form);
  layout->addRow(button_box);

  // Only a stored method other than "off" fills the form, so with "off" the key field stays empty;
  // an unknown method still fills the key text.
  const BucketEncryption preference = _store.get_bucket_encryption(_bucket.toStdString());
  if (preference.method != "off") {
    const int index = method_combo->findData(qs(preference.method));
    if (index >= 0) // a method this program does not know leaves "None" selected
      method_combo->setCurrentIndex(index);
    key_edit->setText(qs(preference.key_arn));
  }

  // Absent server encryption reads "unencrypted"; otherwise the method, plus the key ARN on a
  // second line when one is reported and not empty.
  QString server_text = tr("unencrypted");
  if (current_server_side) {
    server_text = qs(current_server_side->method);
    if (current_server_side->key_arn && !current_server_side->key_arn->empty())
      server_text += QLatin1Char('\n') + qs(*current_server_side->key_arn);
  }
  server_label->setText(server_text);

  // Connected before the first call, so both the initial selection and every later change apply
  // the rule.
  connect(method_combo, &QComboBox::currentIndexChanged, this, [this] { _apply_kms_rule(); });
  _apply_kms_rule();
}

EncryptionDialog::~EncryptionDialog() {
  // Also when the dialog goes without closing (its parent goes first): a
  // running thread object must never be destroyed.
  for (Worker* worker : _workers)
    detach(worker);
}

QString EncryptionDialog::_selected_method() const {
  return method_combo->currentData().toString();
}

// Example: with SSE-KMS selected and _saving false, the key field and Validate are enabled;
// SSE-S3, None or any busy state disables both.
void EncryptionDialog::_apply_kms_rule() {
  // While busy everything stays disabled; leaving busy applies the rule again.
  const bool kms = !_saving && _selected_method() == SSE_KMS;
  key_edit->setEnabled(kms);
  validate_btn->setEnabled(kms);
}

// The worker is tracked in _workers until finished. wait() makes sure the thread has returned
// before deleteLater, and the error is read before that deletion is scheduled. The worker leaves
// the list before on_finished runs, so a callback that starts another step sees an accurate list.
void EncryptionDialog::_start(std::function<void()> request, Outcome on_finished) {
  auto* worker = make_worker(std::move(request), this);
  _workers.append(worker);
  connect(worker, &QThread::finished, this, [this, worker, on_finished = std::move(on_finished)] {
    worker->wait();
    _workers.removeOne(worker);
    const std::exception_ptr error = worker->error;
    worker->deleteLater();
    on_finished(error);
  });
  worker->start();
}

// An empty or blank key starts no worker. Validate stays disabled during the check, and the
// completion re-applies the KMS rule rather than simply re-enabling it, because the method may
// have changed meanwhile. Success records the key so that Save need not check it again.
void EncryptionDialog::_validate() {
  const QString key = key_edit->text().trimmed();
  if (key.isEmpty()) {
    validate_label->setText(tr("Enter a key ARN first."));
    return;
  }
  validate_label->setText(tr("Validating…"));
  validate_btn->setEnabled(false);
  _start([client = _client, key_arn = key.toStdString()] { client->validate_kms_key(key_arn); },
         [this, key](const std::exception_ptr& error) {
           _apply_kms_rule();
           if (!error) {
             _validated_arn = key;
             validate_label->setText(tr("✓ key accessible: %1").arg(key));
             return;
           }
           validate_label->setText(tr("✗ key not accessible"));
           show_error(this, tr("KMS key validation failed"), error);
         });
}

// Example: "alias/a" was validated, then "alias/b" is typed, so Save checks "alias/b" first. An
// empty SSE-KMS key, or one equal to _validated_arn, goes straight to _store_and_apply. For other
// methods the key is dropped.
void EncryptionDialog::_save() {
  const QString method = _selected_method();
  const QString key = method == SSE_KMS ? key_edit->text().trimmed() : QString();
  if (method == SSE_KMS && !key.isEmpty() && key != _validated_arn) {
    _check_then_save(key);
    return;
  }
  _store_and_apply(method, key);
}

// The check shows its note in the server status. On failure a Yes/No question defaulting to No
// follows; No leaves the dialog open with nothing stored.
void EncryptionDialog::_check_then_save(const QString& key) {
  _set_saving(true, tr("checking the key…"));
  _start([client = _client, key_arn = key.toStdString()] { client->validate_kms_key(key_arn); },
         [this, key](const std::exception_ptr& error) {
           _set_saving(false);
           if (!error) {
             _validated_arn = key;
             _store_and_apply(SSE_KMS, key);
             return;
           }
           const QString text = tr("The KMS key could not be reached:") + QStringLiteral("\n\n") +
                                qs(error_text(error)) + QStringLiteral("\n\n") +
                                tr("Uploads will fail until the key works. Save anyway?");
           if (dialogs::question(this, tr("Encryption"), text, QMessageBox::No) == QMessageBox::Yes)
             _store_and_apply(SSE_KMS, key);
         });
}

// The local preference is written first. A ValueError keeps the dialog open and sends nothing to
// the bucket. OFF accepts without any server call; the other methods update the bucket on a
// worker.
void EncryptionDialog::_store_and_apply(const QString& method, const QString& key) {
  try {
    _store.set_bucket_encryption(_bucket.toStdString(),
                                 BucketEncryption{method.toStdString(), key.toStdString()});
  } catch (const ValueError& e) {
    dialogs::warning(this, tr("Encryption"), qs(e.what()));
    return;
  }
  if (method == OFF) {
    accept(); // the bucket's own default stays as it is
    return;
  }
  _set_saving(true);
  std::optional<std::string> key_arn;
  // An empty key (SSE-S3) is passed as no key ARN at all rather than an empty string.
  if (!key.isEmpty())
    key_arn = key.toStdString();
  _start([client = _client, bucket = _bucket.toStdString(), method = method.toStdString(),
          key_arn] { client->set_bucket_encryption(bucket, method, key_arn); },
         [this](const std::exception_ptr& error) {
           _set_saving(false);
           // A failed bucket update is logged and reported, but the dialog is still accepted.
           if (error) {
             log::get("tamsel.ui.encryption")
                 ->warn("could not set server-side encryption: {}", error_text(error));
             dialogs::warning(this, tr("Encryption"),
                              tr("Saved locally, but could not apply to the bucket:") +
                                  QStringLiteral("\n\n") + qs(error_text(error)) +
                                  QStringLiteral("\n\n") +
                                  tr("Uploads will still use the local setting."));
           }
           // Uploads follow the stored preference, so this counts as saved.
           accept();
         });
}

void EncryptionDialog::_set_saving(bool saving, const QString& note) {
  _saving = saving;
  button_box->setEnabled(!saving);
  method_combo->setEnabled(!saving);
  if (saving) {
    key_edit->setEnabled(false);
    validate_btn->setEnabled(false);
    // Only the first entry into the busy state saves the status text, so a repeated call cannot
    // save a busy note in place of the real status.
    if (!_server_text)
      _server_text = server_label->text();
    server_label->setText(note.isEmpty() ? tr("applying to bucket…") : note);
    return;
  }
  // Leaving busy restores the saved status and then re-applies the KMS rule for the key controls.
  if (_server_text) {
    server_label->setText(*_server_text);
    _server_text.reset();
  }
  _apply_kms_rule();
}

void EncryptionDialog::done(int result) {
  // Iterates a const view because the list is cleared only after the loop; with it empty, the
  // destructor finds nothing left to detach.
  for (Worker* worker : std::as_const(_workers)) {
    // A worker that has just ended may still have its completion queued:
    // that must not reach the closed dialog either.
    disconnect(worker, nullptr, this, nullptr);
    detach(worker);
  }
  _workers.clear();
  QDialog::done(result);
}

} // namespace tamsel
