#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tamsel {

class ConfigStore;
class Worker;

// What a connection test connects with: the form's values, nothing read from
// the configuration or the secret store.
struct ConnectionValues {
  std::string endpoint_url;
  std::string region;
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;
};

// Builds a storage client from the values and lists the buckets; raises the
// client's TamselError on failure. Runs on a worker thread.
void test_connection(const ConnectionValues& values);

// Why an endpoint URL or a region (both already trimmed) cannot be used, or
// an empty text when they can. Empty values are always fine.
QString endpoint_url_problem(const std::string& endpoint_url);
QString region_problem(const std::string& region);

// Creates or edits one local profile: its fields go to config.json, its
// secrets to the secret store; the connection can be tested before saving.
class ProfileDialog : public QDialog {
  Q_OBJECT
public:
  // Raises ValueError "unknown profile: {name}" when a name is given and the
  // store holds no such local profile.
  explicit ProfileDialog(ConfigStore& store, std::optional<QString> profile_name = std::nullopt,
                         QWidget* parent = nullptr);
  ~ProfileDialog() override;

  // Ends the dialog in any way (Save, Cancel, closing the window); a running
  // connection test is detached first.
  void done(int result) override;

  void _test_connection();
  void _test_finished();
  void _detach_test();
  void _on_save();

  std::optional<QString> profile_name;
  Worker* _test_worker = nullptr;
  // What a connection test runs on its worker; tests put a controllable
  // function here. Gets plain values only.
  std::function<void(const ConnectionValues&)> _connection_test = test_connection;

  QLineEdit* name_edit = nullptr;
  QLineEdit* endpoint_edit = nullptr;
  QLineEdit* region_edit = nullptr;
  QLineEdit* access_key_edit = nullptr;
  QLineEdit* secret_edit = nullptr;
  QLineEdit* token_edit = nullptr;
  QLabel* note_label = nullptr;
  QCheckBox* use_now_check = nullptr;
  QLabel* secret_error_label = nullptr; // only when the secrets could not be read
  QLabel* test_result_label = nullptr;
  QDialogButtonBox* buttons = nullptr;
  QPushButton* save_btn = nullptr;
  QPushButton* test_btn = nullptr;

private:
  ConnectionValues _values() const;
  // A message for input that cannot be saved or tested, or an empty text.
  QString _input_problem(const ConnectionValues& values) const;
  void _read_secrets(QFormLayout* form);

  ConfigStore& _store;
  // Secrets that could not be read when the dialog opened: an empty field then
  // means "unknown", not "none", and saving keeps what the store holds.
  bool _secret_unread = false;
  bool _token_unread = false;
};

} // namespace tamsel
