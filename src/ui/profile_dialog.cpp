/*
 * Validates the connection form, tests it on a worker thread, and saves a local profile with its
 * secrets. The constructor loads an existing profile and its secrets, noting which secrets could
 * not be read. Both Test connection and Save read the form through _values and stop at the first
 * message from _input_problem. A test runs _connection_test on a worker; _test_finished shows its
 * outcome, while done and the destructor detach a running worker so no outcome reaches a closing
 * dialog. Save writes the profile under the trimmed name, drops the old name if it changed, and
 * may make the profile active.
 */
#include "ui/profile_dialog.h"

#include "common/errors.h"
#include "config/config_store.h"
#include "s3/client.h"
#include "s3/wire/addressing.h"
#include "ui/dialogs.h"
#include "ui/theme/theme.h"
#include "ui/worker.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <regex>

namespace tamsel {

namespace {

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

std::string trimmed(const QLineEdit* edit) {
  return edit->text().trimmed().toStdString();
}

QLabel* plain_label(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

} // namespace

// Nothing is caught here: a failure from building the client or listing buckets leaves this
// function and reaches the worker, whose error _test_finished later reads.
void test_connection(const ConnectionValues& v) {
  // Creating the session can already read files or reach the network, so it
  // happens here on the worker thread too.
  S3Client client = S3Client::from_credentials(v.endpoint_url, v.region, v.access_key_id,
                                               v.secret_access_key, v.session_token);
  client.list_buckets();
}

// Only whether parsing succeeds matters; its result is discarded.
QString endpoint_url_problem(const std::string& endpoint_url) {
  if (endpoint_url.empty())
    return {};
  try {
    wire::parse_endpoint(endpoint_url);
    return {};
  } catch (const std::exception&) {
    // The parser's own text quotes the address, which may hold a password.
    return QObject::tr("Endpoint URL is not valid. Enter an http:// or https:// address such as "
                       "https://s3.example.com or http://127.0.0.1:9000, without user name, "
                       "password, query or fragment.");
  }
}

// Accepts 1 to 63 characters that start and end with a letter or digit: "eu-central-1" passes,
// "-eu" and "eu_west" fail. The static is compiled once, on first call.
QString region_problem(const std::string& region) {
  // The AWS SDKs' rule for region names: they become part of host names.
  static const std::regex valid("[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?");
  if (region.empty() || std::regex_match(region, valid))
    return {};
  return QObject::tr("Region is not valid. Use only letters, digits and hyphens, such as "
                     "eu-central-1.");
}

ProfileDialog::ProfileDialog(ConfigStore& store, std::optional<QString> profile_name_,
                             QWidget* parent)
    : QDialog(parent), profile_name(std::move(profile_name_)), _store(store) {
  std::optional<Profile> profile;
  if (profile_name) {
    // Checked before any widget exists, so the throw leaves no half-built dialog.
    profile = _store.get_profile(profile_name->toStdString());
    if (!profile)
      throw ValueError("unknown profile: " + profile_name->toStdString());
  }
  setWindowTitle(profile_name ? tr("Edit profile") : tr("New profile"));
  setModal(true);
  setMinimumWidth(500);

  auto line_edit = [this](const char* name, const QString& placeholder) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setPlaceholderText(placeholder);
    return edit;
  };
  name_edit = line_edit("name_edit", tr("e.g. prod-aws, minio-local"));
  endpoint_edit = line_edit("endpoint_edit", tr("https://\u2026 (empty = AWS default)"));
  region_edit = line_edit("region_edit", tr("e.g. eu-central-1"));
  access_key_edit = line_edit("access_key_edit", tr("AKIA..."));
  secret_edit = line_edit("secret_edit", tr("stored in OS keyring"));
  token_edit = line_edit("token_edit", tr("optional, for temporary credentials"));
  secret_edit->setEchoMode(QLineEdit::Password);
  token_edit->setEchoMode(QLineEdit::Password);

  note_label = plain_label(tr("Only the name is required. Without keys, Tamsel uses your "
                              "environment, ~/.aws or the IAM role."),
                           this);
  note_label->setObjectName(QStringLiteral("note_label"));
  set_role(note_label, QStringLiteral("muted"));

  use_now_check = new QCheckBox(tr("Use this profile now"), this);
  use_now_check->setObjectName(QStringLiteral("use_now_check"));
  const std::optional<std::string> active = _store.get_active();
  // Editing: checked only if this profile is the active one. New profile: checked only when no
  // profile is active at all.
  use_now_check->setChecked(profile_name ? (active && qs(*active) == *profile_name) : !active);

  auto* form = new QFormLayout(this);
  form->addRow(tr("Name *"), name_edit);
  form->addRow(tr("Endpoint URL (optional)"), endpoint_edit);
  form->addRow(tr("Region (optional)"), region_edit);
  form->addRow(tr("Access Key ID (optional)"), access_key_edit);
  form->addRow(tr("Secret Access Key (optional)"), secret_edit);
  form->addRow(tr("Session Token (optional)"), token_edit);
  form->addRow(note_label);
  form->addRow(use_now_check);

  if (profile) {
    name_edit->setText(*profile_name);
    // The name cannot be edited here, so the saved name differs from profile_name only by trimmed
    // white space.
    name_edit->setReadOnly(true);
    endpoint_edit->setText(qs(profile->endpoint_url));
    region_edit->setText(qs(profile->region));
    access_key_edit->setText(qs(profile->access_key_id));
    // Only an existing profile reads secrets; a new one keeps both unread flags false.
    _read_secrets(form);
  }

  test_result_label = plain_label(QString(), this);
  test_result_label->setObjectName(QStringLiteral("test_result_label"));
  test_result_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  form->addRow(test_result_label);

  buttons = new QDialogButtonBox(this);
  buttons->setObjectName(QStringLiteral("buttons"));
  save_btn = buttons->addButton(QDialogButtonBox::Save);
  buttons->addButton(QDialogButtonBox::Cancel);
  test_btn = buttons->addButton(tr("Test connection"), QDialogButtonBox::ActionRole);
  test_btn->setObjectName(QStringLiteral("test_btn"));
  form->addRow(buttons);

  connect(save_btn, &QPushButton::clicked, this, &ProfileDialog::_on_save);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(test_btn, &QPushButton::clicked, this, &ProfileDialog::_test_connection);
}

ProfileDialog::~ProfileDialog() {
  _detach_test();
}

// Each flag clears only after its own read succeeds. If the secret read throws, the token is never
// read and both stay set.
void ProfileDialog::_read_secrets(QFormLayout* form) {
  const std::string name = profile_name->toStdString();
  _secret_unread = true;
  _token_unread = true;
  try {
    secret_edit->setText(qs(_store.get_secret(name, KIND_SECRET)));
    _secret_unread = false;
    token_edit->setText(qs(_store.get_secret(name, KIND_TOKEN)));
    _token_unread = false;
  } catch (const SecretStoreError& e) {
    // The store's message is shown in the form instead of failing the dialog; the fields stay
    // empty.
    secret_error_label = plain_label(QStringLiteral("\u26a0 ") + qs(e.what()), this);
    secret_error_label->setObjectName(QStringLiteral("secret_error_label"));
    form->addRow(secret_error_label);
  }
}

ConnectionValues ProfileDialog::_values() const {
  // Endpoint, region and key id are trimmed; secret and token are taken exactly as typed.
  return {trimmed(endpoint_edit), trimmed(region_edit), trimmed(access_key_edit),
          secret_edit->text().toStdString(), token_edit->text().toStdString()};
}

QString ProfileDialog::_input_problem(const ConnectionValues& values) const {
  // The first problem wins: an invalid endpoint hides a region problem until it is corrected.
  QString problem = endpoint_url_problem(values.endpoint_url);
  if (problem.isEmpty())
    problem = region_problem(values.region);
  return problem;
}

void ProfileDialog::done(int result) {
  // Detaching before QDialog::done means a test that ends later finds no worker in _test_finished
  // and changes nothing.
  _detach_test();
  QDialog::done(result);
}

void ProfileDialog::_test_connection() {
  // Only one test runs at a time; the disabled button aside, repeated calls return here.
  if (_test_worker)
    return;
  const ConnectionValues values = _values();
  if (const QString problem = _input_problem(values); !problem.isEmpty()) {
    test_result_label->setText(problem);
    return;
  }
  test_btn->setEnabled(false);
  test_result_label->setText(tr("Testing connection\u2026"));
  // The lambda captures copies of the test function and the values, so the worker touches no
  // member of the dialog while it runs.
  _test_worker = make_worker([test = _connection_test, values] { test(values); }, this);
  connect(_test_worker, &QThread::finished, this, &ProfileDialog::_test_finished);
  _test_worker->start();
}

void ProfileDialog::_test_finished() {
  Worker* worker = _test_worker;
  // Null when _detach_test ran first; the finished signal can still arrive after that.
  if (!worker)
    return; // detached: the outcome belongs to nobody
  _test_worker = nullptr;
  // Waits until the thread has ended before reading its error and scheduling deletion.
  worker->wait();
  test_btn->setEnabled(true);
  if (!worker->error) {
    test_result_label->setText(tr("Connection successful."));
  } else {
    // A TamselError shows its detail text; any other exception goes through error_text.
    try {
      std::rethrow_exception(worker->error);
    } catch (const TamselError& e) {
      test_result_label->setText(qs(e.detail()));
    } catch (...) {
      test_result_label->setText(qs(error_text(worker->error)));
    }
  }
  // deleteLater, since this runs inside a slot of the worker's own finished signal.
  worker->deleteLater();
}

void ProfileDialog::_detach_test() {
  Worker* worker = _test_worker;
  if (!worker)
    return;
  _test_worker = nullptr;
  // The dialog forgets the worker before handing it on, so a later finished signal finds
  // _test_worker null.
  detach(worker);
}

void ProfileDialog::_on_save() {
  // The name is trimmed: "  prod " is saved as "prod".
  const QString name = name_edit->text().trimmed();
  if (name.isEmpty()) {
    dialogs::warning(this, tr("Profile"), tr("Name is required."));
    return;
  }
  const std::string key = name.toStdString();
  // A new profile, or an edited one whose stored name loses its surrounding
  // white space, must not take the place of another local profile.
  if ((!profile_name || name != *profile_name) && _store.get_profile(key)) {
    dialogs::warning(this, tr("Profile"), tr("Profile \"%1\" already exists.").arg(name));
    return;
  }
  ConnectionValues values = _values();
  if (const QString problem = _input_problem(values); !problem.isEmpty()) {
    dialogs::warning(this, tr("Profile"), problem);
    return;
  }
  try {
    // A secret that could not be shown is kept, not taken for a cleared one.
    const std::string stored_name = profile_name ? profile_name->toStdString() : key;
    // If reading the stored secret still fails, the throw lands in the catch below and nothing is
    // saved.
    if (_secret_unread && values.secret_access_key.empty())
      values.secret_access_key = _store.get_secret(stored_name, KIND_SECRET);
    if (_token_unread && values.session_token.empty())
      values.session_token = _store.get_secret(stored_name, KIND_TOKEN);
    // The key is the trimmed name; stored_name is where existing secrets were read from.
    _store.save_profile(key, values.endpoint_url, values.region, values.access_key_id,
                        values.secret_access_key, values.session_token);
  } catch (const std::exception& e) {
    // The secret store's failure, or config.json that cannot be written:
    // either way nothing names a profile whose secrets are not stored.
    dialogs::critical(this, tr("Profile not saved"), qs(e.what()));
    return;
  }
  // The old entry is removed only after the new one is stored, so a failed save leaves the old
  // profile in place.
  if (profile_name && name != *profile_name)
    _store.delete_profile(profile_name->toStdString());
  if (use_now_check->isChecked())
    _store.set_active(key, SOURCE_KEYRING);
  accept();
}

} // namespace tamsel
