#include "ui/profile_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>

#include "common/errors.h"
#include "config/config_store.h"
#include "config/keychain_secret_store.h"
#include "s3/errors.h"
#include "support/qt_dialogs.h"
#include "support/test_support.h"
#include "ui/worker.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;

const QString ENDPOINT_PROBLEM = QStringLiteral(
    "Endpoint URL is not valid. Enter an http:// or https:// address such as "
    "https://s3.example.com or http://127.0.0.1:9000, without user name, password, query or "
    "fragment.");
const QString REGION_PROBLEM =
    QStringLiteral("Region is not valid. Use only letters, digits and hyphens, such as "
                   "eu-central-1.");
const QString LIST_FAILED =
    QStringLiteral("Could not list buckets. Check profile credentials and endpoint.");

// The in-memory backend behind switches: while `failing` holds every call
// fails as a locked store's does, and writes of accounts ending in
// `failing_writes` fail.
class SwitchedSecretStore final : public SecretStore {
public:
  std::string read(const std::string& service, const std::string& account) override {
    check(account, false);
    return _inner->read(service, account);
  }
  void write(const std::string& service, const std::string& account,
             const std::string& value) override {
    check(account, true);
    _inner->write(service, account, value);
  }
  void remove(const std::string& service, const std::string& account) override {
    check(account, true);
    _inner->remove(service, account);
  }
  bool failing = false;
  std::string failing_writes;

private:
  void check(const std::string& account, bool writing) const {
    if (failing || (writing && !failing_writes.empty() && account.ends_with(failing_writes)))
      throw SecretStoreError("the collection is locked");
  }
  std::shared_ptr<SecretStore> _inner = make_memory_secret_store();
};

// A connection test the test lets finish: it records what it got and ends,
// with `outcome`, once `open` is set.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  std::atomic<int> calls{0};
  std::exception_ptr outcome;
  ConnectionValues seen;
};

std::function<void(const ConnectionValues&)> gated(const std::shared_ptr<Gate>& gate) {
  return [gate](const ConnectionValues& values) {
    gate->seen = values;
    ++gate->calls;
    gate->opened.wait();
    if (gate->outcome)
      std::rethrow_exception(gate->outcome);
  };
}

// The rows of the form as "label | widget" lines: a line edit as its
// placeholder and echo mode, a label as its text, a check box as "[x] text".
QStringList form_rows(const ProfileDialog& d) {
  auto* form = qobject_cast<QFormLayout*>(d.layout());
  QStringList rows;
  for (int r = 0; r < form->rowCount(); ++r) {
    QString label;
    if (auto* item = form->itemAt(r, QFormLayout::LabelRole))
      label = qobject_cast<QLabel*>(item->widget())->text();
    QLayoutItem* item = form->itemAt(r, QFormLayout::FieldRole);
    if (!item)
      item = form->itemAt(r, QFormLayout::SpanningRole);
    QWidget* w = item->widget();
    QString shown;
    if (auto* edit = qobject_cast<QLineEdit*>(w))
      shown = edit->placeholderText() +
              (edit->echoMode() == QLineEdit::Password ? QStringLiteral(" (password)") : QString());
    else if (auto* check = qobject_cast<QCheckBox*>(w))
      shown = QStringLiteral("[x] ") + check->text();
    else if (auto* text = qobject_cast<QLabel*>(w))
      shown = text->text();
    else if (auto* box = qobject_cast<QDialogButtonBox*>(w))
      for (QAbstractButton* b : box->buttons())
        shown += QStringLiteral("[%1:%2]").arg(b->text()).arg(box->buttonRole(b));
    rows << label + QStringLiteral(" | ") + shown;
  }
  return rows;
}

class ProfileDialogTest : public ::testing::Test {
protected:
  void SetUp() override {
    env.set("AWS_CONFIG_FILE", (dir / "aws-config").string());
    env.set("AWS_SHARED_CREDENTIALS_FILE", (dir / "aws-credentials").string());
  }
  std::string file() const {
    return fs::exists(store.path()) ? test::read_file(store.path()) : std::string("(none)");
  }
  static void fill(QLineEdit* edit, const QString& text) {
    edit->clear();
    QTest::keyClicks(edit, text);
  }

  test::TempDir dir;
  test::ScopedEnv env;
  std::shared_ptr<SwitchedSecretStore> secrets = std::make_shared<SwitchedSecretStore>();
  ConfigStore store{dir / "cfg", secrets};
  test::DialogRecorder ui;
};

TEST_F(ProfileDialogTest, NewProfileFormInOrder) {
  ProfileDialog d(store);
  EXPECT_EQ(d.windowTitle(), QStringLiteral("New profile"));
  EXPECT_TRUE(d.isModal());
  EXPECT_EQ(d.profile_name, std::nullopt);
  EXPECT_FALSE(d.name_edit->isReadOnly());
  EXPECT_EQ(d.secret_error_label, nullptr);
  EXPECT_EQ(form_rows(d),
            (QStringList{
                QStringLiteral("Name * | e.g. prod-aws, minio-local"),
                QStringLiteral("Endpoint URL (optional) | https://\u2026 (empty = AWS default)"),
                QStringLiteral("Region (optional) | e.g. eu-central-1"),
                QStringLiteral("Access Key ID (optional) | AKIA..."),
                QStringLiteral("Secret Access Key (optional) | stored in OS keyring (password)"),
                QStringLiteral("Session Token (optional) | optional, for temporary credentials "
                               "(password)"),
                QStringLiteral(" | Only the name is required. Without keys, Tamsel uses your "
                               "environment, ~/.aws or the IAM role."),
                QStringLiteral(" | [x] Use this profile now"),
                QStringLiteral(" | "),
                QStringLiteral(" | [Save:0][Cancel:1][Test connection:3]"),
            }));
  EXPECT_EQ(d.note_label->property("role").toString(), QStringLiteral("muted"));
  EXPECT_TRUE(d.note_label->wordWrap());
  EXPECT_EQ(d.test_result_label->textFormat(), Qt::PlainText);
  EXPECT_TRUE(d.test_result_label->wordWrap());
  // Every field is named for assistive technology by its label.
  EXPECT_EQ(
      qobject_cast<QLabel*>(qobject_cast<QFormLayout*>(d.layout())->labelForField(d.secret_edit))
          ->buddy(),
      d.secret_edit);
}

TEST_F(ProfileDialogTest, EditingFillsTheFormFromTheStore) {
  store.save_profile("prod", "https://s3.example.com", "eu-central-1", "AKIAPROD", "sec ret",
                     "token");
  ProfileDialog d(store, QStringLiteral("prod"));
  EXPECT_EQ(d.windowTitle(), QStringLiteral("Edit profile"));
  EXPECT_EQ(d.profile_name, QStringLiteral("prod"));
  EXPECT_TRUE(d.name_edit->isReadOnly());
  EXPECT_EQ((QStringList{d.name_edit->text(), d.endpoint_edit->text(), d.region_edit->text(),
                         d.access_key_edit->text(), d.secret_edit->text(), d.token_edit->text()}),
            (QStringList{QStringLiteral("prod"), QStringLiteral("https://s3.example.com"),
                         QStringLiteral("eu-central-1"), QStringLiteral("AKIAPROD"),
                         QStringLiteral("sec ret"), QStringLiteral("token")}));
  EXPECT_EQ(d.secret_error_label, nullptr);

  EXPECT_THROW(
      {
        try {
          ProfileDialog gone(store, QStringLiteral("gone"));
        } catch (const ValueError& e) {
          EXPECT_STREQ(e.what(), "unknown profile: gone");
          throw;
        }
      },
      ValueError);
}

TEST_F(ProfileDialogTest, UseThisProfileNowStartsCheckedOnlyForTheActiveName) {
  {
    ProfileDialog first(store);
    EXPECT_TRUE(first.use_now_check->isChecked()) << "no profile active yet";
  }
  store.save_profile("prod", "", "", "", "");
  store.save_profile("dev", "", "", "", "");
  test::write_file(dir / "aws-config", "[profile dev]\n");
  struct Case {
    const char* active;
    const char* source;
    std::optional<const char*> edited;
    bool checked;
  };
  for (const Case& c :
       {Case{"prod", "keyring", std::nullopt, false}, Case{"prod", "keyring", "prod", true},
        Case{"prod", "keyring", "dev", false},
        // The source is not compared.
        Case{"dev", "aws", "dev", true},
        Case{"Environment / default chain", "environment", "dev", false}}) {
    store.set_active(c.active, c.source);
    std::optional<QString> edited;
    if (c.edited)
      edited = QString::fromUtf8(*c.edited);
    ProfileDialog d(store, edited);
    EXPECT_EQ(d.use_now_check->isChecked(), c.checked)
        << c.active << " [" << c.source << "], editing " << c.edited.value_or("(new)");
  }
}

TEST_F(ProfileDialogTest, BadInputIsRefusedAndNothingIsSaved) {
  store.save_profile("prod", "", "", "", "");
  const std::string before = file();
  struct Case {
    const char* name;
    const char* endpoint;
    const char* region;
    QString message;
  };
  for (const Case& c : {
           Case{"", "", "", QStringLiteral("Name is required.")},
           Case{"   ", "", "", QStringLiteral("Name is required.")},
           Case{" prod ", "", "", QStringLiteral("Profile \"prod\" already exists.")},
           Case{"x", "not a url", "", ENDPOINT_PROBLEM},
           Case{"x", "s3.example.com", "", ENDPOINT_PROBLEM},
           Case{"x", "ftp://s3.example.com", "", ENDPOINT_PROBLEM},
           Case{"x", "https://user:pa55word@s3.example.com", "", ENDPOINT_PROBLEM},
           Case{"x", "http://127.0.0.1:99999", "", ENDPOINT_PROBLEM},
           Case{"x", "https://s3.example.com", "eu central 1", REGION_PROBLEM},
           Case{"x", "", "eu-central-1/", REGION_PROBLEM},
       }) {
    ui.asked.clear();
    ProfileDialog d(store);
    fill(d.name_edit, QString::fromUtf8(c.name));
    fill(d.endpoint_edit, QString::fromUtf8(c.endpoint));
    fill(d.region_edit, QString::fromUtf8(c.region));
    fill(d.secret_edit, QStringLiteral("s3cr3t"));
    QTest::mouseClick(d.save_btn, Qt::LeftButton);
    ASSERT_EQ(ui.asked.size(), 1u) << c.name << c.endpoint << c.region;
    EXPECT_EQ(ui.asked[0].kind, dialogs::Kind::Warning);
    EXPECT_EQ(ui.asked[0].title, QStringLiteral("Profile"));
    EXPECT_EQ(ui.asked[0].text, c.message);
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(file(), before);
    EXPECT_EQ(store.get_secret("x", KIND_SECRET), "");
    EXPECT_EQ(store.get_secret("prod", KIND_SECRET), "");
  }
}

TEST_F(ProfileDialogTest, SavingPutsFieldsInTheFileAndSecretsInTheStore) {
  {
    ProfileDialog d(store);
    fill(d.name_edit, QStringLiteral("  dev "));
    fill(d.endpoint_edit, QStringLiteral(" http://127.0.0.1:9000 "));
    fill(d.region_edit, QStringLiteral(" eu-west-1 "));
    fill(d.access_key_edit, QStringLiteral(" AKIADEV "));
    fill(d.secret_edit, QStringLiteral(" se cret "));
    fill(d.token_edit, QStringLiteral("t0ken"));
    QTest::mouseClick(d.save_btn, Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Accepted);
  }
  EXPECT_TRUE(ui.asked.empty());
  EXPECT_EQ(file(), R"({
  "active_profile": "dev",
  "profiles": {
    "dev": {
      "endpoint_url": "http://127.0.0.1:9000",
      "region": "eu-west-1",
      "access_key_id": "AKIADEV"
    }
  },
  "bucket_encryption": {},
  "active_source": "keyring"
})");
  EXPECT_EQ(store.get_secret("dev", KIND_SECRET), " se cret "); // as typed
  EXPECT_EQ(store.get_secret("dev", KIND_TOKEN), "t0ken");

  // Clearing the token removes it; unchecking the box does not deactivate.
  {
    ProfileDialog d(store, QStringLiteral("dev"));
    d.token_edit->clear();
    d.use_now_check->setChecked(false);
    QTest::mouseClick(d.save_btn, Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Accepted);
  }
  EXPECT_EQ(store.get_secret("dev", KIND_SECRET), " se cret ");
  EXPECT_EQ(store.get_secret("dev", KIND_TOKEN), "");
  EXPECT_EQ(store.get_active(), "dev");

  // Another new profile becomes active only when asked to.
  for (bool use_now : {false, true}) {
    ProfileDialog d(store);
    EXPECT_FALSE(d.use_now_check->isChecked());
    fill(d.name_edit, use_now ? QStringLiteral("second") : QStringLiteral("first"));
    d.use_now_check->setChecked(use_now);
    QTest::mouseClick(d.save_btn, Qt::LeftButton);
    EXPECT_EQ(store.get_active(), use_now ? "second" : "dev");
  }
}

TEST_F(ProfileDialogTest, AStoredNameWithSurroundingSpaceIsSavedTrimmed) {
  store.save_profile(" x ", "", "eu-west-1", "", "s1");
  {
    // It must not take the place of another profile.
    store.save_profile("x", "", "", "", "s2");
    const std::string before = file();
    ProfileDialog d(store, QStringLiteral(" x "));
    QTest::mouseClick(d.save_btn, Qt::LeftButton);
    ASSERT_EQ(ui.asked.size(), 1u);
    EXPECT_EQ(ui.asked[0].text, QStringLiteral("Profile \"x\" already exists."));
    EXPECT_EQ(file(), before);
    store.delete_profile("x");
  }
  ProfileDialog d(store, QStringLiteral(" x "));
  QTest::mouseClick(d.save_btn, Qt::LeftButton);
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_FALSE(store.get_profile(" x "));
  EXPECT_EQ(store.get_secret(" x ", KIND_SECRET), "");
  ASSERT_TRUE(store.get_profile("x"));
  EXPECT_EQ(store.get_profile("x")->region, "eu-west-1");
  EXPECT_EQ(store.get_secret("x", KIND_SECRET), "s1");
}

TEST_F(ProfileDialogTest, WithoutASecretStoreNothingIsSaved) {
  // The desktop's store, in a test without a session bus: the store is missing.
  store.save_profile("dev", "http://127.0.0.1:9000", "", "AKIADEV", "");
  ConfigStore desktop(dir / "cfg", make_keychain_secret_store());
  const std::string before = file();

  ProfileDialog d(desktop, QStringLiteral("dev"));
  ASSERT_NE(d.secret_error_label, nullptr);
  const QString error = d.secret_error_label->text();
  EXPECT_TRUE(error.startsWith(QStringLiteral("\u26a0 OS keyring unavailable: ")))
      << error.toStdString();
  EXPECT_TRUE(error.endsWith(QString::fromUtf8(KEYRING_HINT)));
  EXPECT_TRUE(d.secret_error_label->wordWrap());
  EXPECT_TRUE(d.secret_edit->text().isEmpty());
  EXPECT_TRUE(d.token_edit->text().isEmpty());
  EXPECT_EQ(d.access_key_edit->text(), QStringLiteral("AKIADEV"));
  EXPECT_EQ(form_rows(d)[8], QStringLiteral(" | ") + error); // after the check box

  ProfileDialog fresh(desktop);
  fill(fresh.name_edit, QStringLiteral("fresh"));
  fill(fresh.secret_edit, QStringLiteral("s3cr3t"));
  for (ProfileDialog* dialog : {&d, &fresh}) {
    ui.asked.clear();
    QTest::mouseClick(dialog->save_btn, Qt::LeftButton);
    ASSERT_EQ(ui.asked.size(), 1u);
    EXPECT_EQ(ui.asked[0].kind, dialogs::Kind::Critical);
    EXPECT_EQ(ui.asked[0].title, QStringLiteral("Profile not saved"));
    EXPECT_EQ(QStringLiteral("\u26a0 ") + ui.asked[0].text, error);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(file(), before);
  }
}

TEST_F(ProfileDialogTest, AStoreFailingMidwayLeavesNoProfileWithoutItsSecrets) {
  secrets->failing_writes = ":session_token";
  ProfileDialog d(store);
  fill(d.name_edit, QStringLiteral("half"));
  fill(d.secret_edit, QStringLiteral("s3cr3t"));
  fill(d.token_edit, QStringLiteral("t0ken"));
  QTest::mouseClick(d.save_btn, Qt::LeftButton);
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0].title, QStringLiteral("Profile not saved"));
  EXPECT_EQ(ui.asked[0].text.toStdString(),
            std::string("OS keyring unavailable: the collection is locked. ") + KEYRING_HINT);
  EXPECT_EQ(d.result(), QDialog::Rejected);
  EXPECT_EQ(file(), "(none)");
}

TEST_F(ProfileDialogTest, SecretsThatCouldNotBeShownAreKeptOnSave) {
  store.save_profile("dev", "", "", "", "s3cr3t", "t0ken");
  secrets->failing = true;
  ProfileDialog d(store, QStringLiteral("dev"));
  ASSERT_NE(d.secret_error_label, nullptr);
  secrets->failing = false; // unlocked in the meantime
  fill(d.region_edit, QStringLiteral("eu-west-1"));
  QTest::mouseClick(d.save_btn, Qt::LeftButton);
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(store.get_profile("dev")->region, "eu-west-1");
  EXPECT_EQ(store.get_secret("dev", KIND_SECRET), "s3cr3t");
  EXPECT_EQ(store.get_secret("dev", KIND_TOKEN), "t0ken");
}

TEST_F(ProfileDialogTest, OneConnectionTestAtATimeWithItsOutcomeInTheLabel) {
  struct Case {
    std::exception_ptr outcome;
    QString shown;
  };
  for (const Case& c : {
           Case{nullptr, QStringLiteral("Connection successful.")},
           Case{std::make_exception_ptr(
                    TamselError(LIST_FAILED.toStdString(), "AccessDenied", "", "", "r-1")),
                LIST_FAILED + QStringLiteral("\nError code: AccessDenied\nRequest-ID: r-1")},
           Case{std::make_exception_ptr(std::runtime_error("no route")),
                QStringLiteral("no route")},
       }) {
    ProfileDialog d(store);
    auto gate = std::make_shared<Gate>();
    gate->outcome = c.outcome;
    d._connection_test = gated(gate);
    fill(d.endpoint_edit, QStringLiteral(" http://127.0.0.1:9 "));
    fill(d.region_edit, QStringLiteral("eu-west-1 "));
    fill(d.access_key_edit, QStringLiteral(" AKIA"));
    fill(d.secret_edit, QStringLiteral(" s "));
    fill(d.token_edit, QStringLiteral("t "));

    QTest::mouseClick(d.test_btn, Qt::LeftButton);
    EXPECT_FALSE(d.test_btn->isEnabled());
    EXPECT_EQ(d.test_result_label->text(), QStringLiteral("Testing connection\u2026"));
    d._test_connection(); // however fast it is asked again
    QTest::mouseClick(d.test_btn, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->calls.load() > 0; }, 5000));
    gate->open.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return d._test_worker == nullptr; }, 5000));
    EXPECT_EQ(gate->calls.load(), 1);
    EXPECT_EQ(d.test_result_label->text(), c.shown);
    EXPECT_TRUE(d.test_btn->isEnabled());
    EXPECT_EQ(gate->seen.endpoint_url, "http://127.0.0.1:9");
    EXPECT_EQ(gate->seen.region, "eu-west-1");
    EXPECT_EQ(gate->seen.access_key_id, "AKIA");
    EXPECT_EQ(gate->seen.secret_access_key, " s ");
    EXPECT_EQ(gate->seen.session_token, "t ");
  }
  EXPECT_EQ(file(), "(none)");
  EXPECT_TRUE(ui.asked.empty());
}

TEST_F(ProfileDialogTest, InputThatCannotWorkIsNamedWithoutATest) {
  ProfileDialog d(store);
  auto gate = std::make_shared<Gate>();
  gate->open.set_value();
  d._connection_test = gated(gate);
  for (const auto& [endpoint, region, shown] :
       {std::tuple{"127.0.0.1:9000", "", ENDPOINT_PROBLEM},
        std::tuple{"http://127.0.0.1:9000", "us east", REGION_PROBLEM}}) {
    fill(d.endpoint_edit, QString::fromUtf8(endpoint));
    fill(d.region_edit, QString::fromUtf8(region));
    QTest::mouseClick(d.test_btn, Qt::LeftButton);
    EXPECT_EQ(d.test_result_label->text(), shown);
    EXPECT_EQ(d._test_worker, nullptr);
    EXPECT_TRUE(d.test_btn->isEnabled());
  }
  EXPECT_EQ(gate->calls.load(), 0);
}

TEST_F(ProfileDialogTest, EndingTheDialogDuringATestDetachesIt) {
  for (const char* ending : {"cancel", "save", "close", "destroy"}) {
    const int detached_before = detached_count();
    auto gate = std::make_shared<Gate>();
    auto d = std::make_unique<ProfileDialog>(store);
    d->_connection_test = gated(gate);
    fill(d->name_edit, QString::fromUtf8(ending));
    d->show();
    QTest::mouseClick(d->test_btn, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->calls.load() == 1; }, 5000));

    const std::string e = ending;
    if (e == "cancel")
      QTest::mouseClick(d->buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    else if (e == "save")
      QTest::mouseClick(d->save_btn, Qt::LeftButton);
    else if (e == "close")
      d->close();
    else
      d.reset();
    if (d) {
      EXPECT_FALSE(d->isVisible()) << ending; // at once, the test still running
      EXPECT_EQ(d->result(), e == "save" ? QDialog::Accepted : QDialog::Rejected) << ending;
      EXPECT_EQ(d->_test_worker, nullptr);
    }
    EXPECT_EQ(detached_count(), detached_before + 1) << ending;

    gate->open.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return detached_count() == detached_before; }, 5000))
        << ending;
    if (d) {
      // The late result changed nothing.
      EXPECT_EQ(d->test_result_label->text(), QStringLiteral("Testing connection\u2026"));
      d.reset();
    }
  }
  EXPECT_EQ(store.get_active(), "save"); // the one saved
  EXPECT_EQ(store.list_profiles().size(), 1u);
}

// The real connection test: a client from the form's values lists the buckets.
TEST_F(ProfileDialogTest, ConnectionTestAgainstRealServers) {
  test::HelperProcess auth_server("auth_s3_server.py");
  const auto auth = nlohmann::json::parse(auth_server.first_line());
  const std::string auth_endpoint = auth["endpoint"];
  const std::string key = auth["access_key_id"];
  const std::string secret = auth["secret_access_key"];
  struct Case {
    const char* what;
    std::string endpoint;
    std::string key;
    std::string secret;
    QString starts;
  };
  const QString ok = QStringLiteral("Connection successful.");
  test::LogCapture log;
  for (const Case& c : {
           Case{"shared server", test::s3_endpoint(), "testing", "testing", ok},
           Case{"checking server", auth_endpoint, key, secret, ok},
           Case{"wrong secret", auth_endpoint, key, "Wrong-" + secret,
                LIST_FAILED + QStringLiteral("\nError code: SignatureDoesNotMatch\nRequest-ID: ")},
           Case{"unknown key", auth_endpoint, "AKIAUNKNOWNUNKNOWN00", "Wrong-" + secret,
                LIST_FAILED + QStringLiteral("\nError code: InvalidAccessKeyId\nRequest-ID: ")},
           Case{"closed port", "http://127.0.0.1:9", key, "Wrong-" + secret,
                LIST_FAILED + QStringLiteral(": ")},
       }) {
    store.save_profile("kept", "", "", "", "kept-secret");
    const std::string before = file();
    ProfileDialog d(store, QStringLiteral("kept"));
    fill(d.endpoint_edit, QString::fromStdString(c.endpoint));
    fill(d.region_edit, QStringLiteral("us-east-1"));
    fill(d.access_key_edit, QString::fromStdString(c.key));
    fill(d.secret_edit, QString::fromStdString(c.secret));
    QTest::mouseClick(d.test_btn, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return d._test_worker == nullptr; }, 120000)) << c.what;
    const QString shown = d.test_result_label->text();
    EXPECT_TRUE(shown.startsWith(c.starts)) << c.what << ": " << shown.toStdString();
    if (std::string(c.what) == "closed port") {
      EXPECT_TRUE(
          shown.contains(QStringLiteral("could not connect to the endpoint"), Qt::CaseInsensitive))
          << shown.toStdString();
    }
    EXPECT_FALSE(shown.contains(QString::fromStdString(c.secret))) << c.what;

    // A test stores nothing, and Cancel afterwards leaves the file as it was.
    EXPECT_EQ(file(), before) << c.what;
    EXPECT_EQ(store.get_secret("kept", KIND_SECRET), "kept-secret");
    QTest::mouseClick(d.buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    EXPECT_EQ(file(), before) << c.what;
  }
  EXPECT_EQ(log.text().find(secret), std::string::npos) << log.text();
  EXPECT_TRUE(ui.asked.empty());
}

} // namespace
} // namespace tamsel
