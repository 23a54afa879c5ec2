// The encryption dialog against the moto server, with KMS keys and an alias
// that boto3 creates, and the fault server where a reply must be slow.
#include "ui/encryption_dialog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <deque>
#include <memory>

#include "config/config_store.h"
#include "s3/client_support.h"
#include "support/test_support.h"
#include "ui/dialogs.h"
#include "ui/worker.h"

namespace tamsel {
namespace {

using nlohmann::json;
using test::boto;

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

// boto3's view of the bucket's default: [algorithm, key id or null, bucket key
// enabled], or null when the bucket has none.
json server_default(const std::string& bucket) {
  // The script reads its inputs from args and leaves its answer in out. A missing configuration
  // gives null, and any other client error gives its text, so an unexpected failure shows up in a
  // comparison instead of passing as "none".
  return boto(R"(
try:
    r = s3.get_bucket_encryption(Bucket=args["b"])["ServerSideEncryptionConfiguration"]["Rules"][0]
    d = r["ApplyServerSideEncryptionByDefault"]
    out = [d["SSEAlgorithm"], d.get("KMSMasterKeyID"), r.get("BucketKeyEnabled")]
except s3.exceptions.ClientError as e:
    out = None if e.response["Error"]["Code"] == "ServerSideEncryptionConfigurationNotFoundError" else str(e)
)",
              {{"b", bucket}});
}

// The DescribeKey and PutBucketEncryption requests a fault server saw.
std::pair<int, int> kms_and_put_requests(const test::FaultServer& server) {
  // Counts requests by their shape: a KMS DescribeKey carries that x-amz-target header, and a
  // bucket-encryption PUT has "?encryption" in its path.
  int describe = 0, put = 0;
  for (const auto& r : json::parse(server.requests())) {
    if (r["headers"].value("x-amz-target", "") == "TrentService.DescribeKey")
      ++describe;
    if (r["method"] == "PUT" &&
        r["path"].get<std::string>().find("?encryption") != std::string::npos)
      ++put;
  }
  return {describe, put};
}

class EncryptionDialogTest : public testing::Test {
protected:
  // Runs once for the suite. It creates one KMS key with an alias in the default region and a
  // second key in eu-west-1, so tests have a key reachable by ARN, one by alias, and one from
  // another region.
  static void SetUpTestSuite() {
    // The result of unique_bucket serves here only as a unique alias name.
    alias = "alias/" + test::unique_bucket("tamsel-dialog");
    json keys = boto(R"(
m = kms.create_key(Description="tamsel dialog test")["KeyMetadata"]
kms.create_alias(AliasName=args["alias"], TargetKeyId=m["KeyId"])
far = boto3.client("kms", endpoint_url=os.environ["S3_ENDPOINT"], region_name="eu-west-1")
out = {"arn": m["Arn"], "far": far.create_key(Description="elsewhere")["KeyMetadata"]["Arn"]}
)",
                     {{"alias", alias}});
    key_arn = keys["arn"];
    far_arn = keys["far"];
  }

  // Each test gets a fresh bucket and a responder that records every box request. The responder
  // answers from answers in order and falls back to Ok when the queue is empty.
  void SetUp() override {
    bucket = test::unique_bucket("enc-dialog");
    boto(R"(s3.create_bucket(Bucket=args["b"]))", {{"b", bucket}});
    dialogs::set_responder([this](const dialogs::Request& request) {
      asked.push_back(request);
      if (answers.empty())
        return QMessageBox::Ok;
      auto answer = answers.front();
      answers.pop_front();
      return answer;
    });
  }

  void TearDown() override {
    // The replacement drops the capture of this, which is gone after teardown; any box raised
    // later gets NoButton.
    dialogs::set_responder([](const dialogs::Request&) { return QMessageBox::NoButton; });
    // Applications left running by a closed dialog finish before the next test.
    EXPECT_TRUE(QTest::qWaitFor([] { return detached_count() == 0; }, 20000));
    // Objects are deleted first because S3 refuses to delete a bucket that is not empty.
    boto(R"(
for o in s3.list_objects_v2(Bucket=args["b"]).get("Contents", []):
    s3.delete_object(Bucket=args["b"], Key=o["Key"])
s3.delete_bucket(Bucket=args["b"]))",
         {{"b", bucket}});
  }

  std::unique_ptr<EncryptionDialog>
  open(std::shared_ptr<S3Client> client = nullptr,
       const std::optional<ServerSideEncryption>& server = std::nullopt) {
    // The default client talks to the server directly; tests that count requests pass one pointed
    // at the fault server instead.
    if (!client)
      client = std::make_shared<S3Client>(test::moto_client());
    auto dialog = std::make_unique<EncryptionDialog>(store, std::move(client), qs(bucket), server);
    dialog->show();
    return dialog;
  }

  // Moves the selection with key presses, as a user would. The loop stops at the last entry, so a
  // method missing from the combo cannot loop forever.
  static void choose(EncryptionDialog& dialog, const QString& method) {
    dialog.method_combo->setFocus();
    // Keyboard selection: Home, then Down to the entry.
    QTest::keyClick(dialog.method_combo, Qt::Key_Home);
    while (dialog.method_combo->currentData().toString() != method &&
           dialog.method_combo->currentIndex() < dialog.method_combo->count() - 1)
      QTest::keyClick(dialog.method_combo, Qt::Key_Down);
  }

  static void type_key(EncryptionDialog& dialog, const std::string& key) {
    dialog.key_edit->clear();
    QTest::keyClicks(dialog.key_edit, qs(key));
  }

  static void save(EncryptionDialog& dialog) {
    QTest::mouseClick(dialog.button_box->button(QDialogButtonBox::Save), Qt::LeftButton);
  }

  // Both must be enabled for the dialog to count as usable; the busy state is expected to disable
  // them together.
  static bool controls_enabled(const EncryptionDialog& dialog) {
    return dialog.button_box->isEnabled() && dialog.method_combo->isEnabled();
  }

  BucketEncryption preference() { return store.get_bucket_encryption(bucket); }

  // These are inline statics so the suite-level setup fills them once for all tests.
  static inline std::string alias, key_arn, far_arn;
  test::TempDir dir;
  // dir is declared before store, so the directory exists when the store is constructed from its
  // path.
  ConfigStore store{dir.path()};
  std::string bucket;
  std::vector<dialogs::Request> asked;
  std::deque<QMessageBox::StandardButton> answers;
};

TEST_F(EncryptionDialogTest, OpensWithTheLocalPreferenceAndTheServerStatus) {
  auto dialog = open();
  EXPECT_EQ(dialog->windowTitle(), qs("Encryption — " + bucket));
  EXPECT_TRUE(dialog->isModal());
  ASSERT_EQ(dialog->method_combo->count(), 3);
  const std::pair<const char*, const char*> entries[] = {
      {"None (no default encryption)", "off"},
      {"SSE-S3 (AES256, server-managed)", "SSE-S3"},
      {"SSE-KMS (customer-managed key)", "SSE-KMS"}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(dialog->method_combo->itemText(i), qs(entries[i].first));
    EXPECT_EQ(dialog->method_combo->itemData(i).toString(), qs(entries[i].second));
  }
  // With no stored preference the dialog opens on "off", and a missing server status reads
  // "unencrypted".
  EXPECT_EQ(dialog->method_combo->currentIndex(), 0);
  EXPECT_EQ(dialog->key_edit->text(), QString());
  EXPECT_EQ(dialog->key_edit->placeholderText(),
            QStringLiteral("arn:aws:kms:region:account:key/…  or  alias/…"));
  EXPECT_EQ(dialog->validate_btn->text(), QStringLiteral("Validate key"));
  EXPECT_EQ(dialog->validate_label->text(), QString());
  EXPECT_EQ(dialog->server_label->text(), QStringLiteral("unencrypted"));
  EXPECT_EQ(dialog->button_box->standardButtons(),
            QDialogButtonBox::Save | QDialogButtonBox::Cancel);
  const QString notes[] = {
      QStringLiteral("Applied to files you upload with Tamsel and set on the bucket."),
      QStringLiteral("What the bucket reports right now.")};
  for (const QString& note : notes) {
    QLabel* label = nullptr;
    for (auto* l : dialog->findChildren<QLabel*>())
      if (l->text() == note)
        label = l;
    ASSERT_NE(label, nullptr) << note.toStdString();
    EXPECT_EQ(label->property("role").toString(), QStringLiteral("muted"));
    EXPECT_TRUE(label->wordWrap());
  }

  // The KMS rule follows the selection.
  EXPECT_FALSE(dialog->key_edit->isEnabled());
  EXPECT_FALSE(dialog->validate_btn->isEnabled());
  choose(*dialog, QStringLiteral("SSE-KMS"));
  EXPECT_TRUE(dialog->key_edit->isEnabled());
  EXPECT_TRUE(dialog->validate_btn->isEnabled());
  choose(*dialog, QStringLiteral("SSE-S3"));
  EXPECT_FALSE(dialog->key_edit->isEnabled());
  EXPECT_FALSE(dialog->validate_btn->isEnabled());

  // A stored SSE-KMS preference and a bucket that reports its key.
  store.set_bucket_encryption(bucket, {"SSE-KMS", alias});
  // The edit shows the stored alias while the label shows the server's ARN, so the test can tell
  // which source each field uses.
  auto kms = open(nullptr, ServerSideEncryption{"SSE-KMS", key_arn});
  EXPECT_EQ(kms->method_combo->currentData().toString(), QStringLiteral("SSE-KMS"));
  EXPECT_EQ(kms->key_edit->text(), qs(alias));
  EXPECT_TRUE(kms->key_edit->isEnabled());
  EXPECT_EQ(kms->server_label->text(), qs("SSE-KMS\n" + key_arn));
  EXPECT_EQ(kms->server_label->textFormat(), Qt::PlainText);
  auto s3 = open(nullptr, ServerSideEncryption{"SSE-S3", std::nullopt});
  EXPECT_EQ(s3->server_label->text(), QStringLiteral("SSE-S3"));
}

TEST_F(EncryptionDialogTest, ValidateKeyReportsWhetherTheKeyIsAccessible) {
  auto dialog = open();
  choose(*dialog, QStringLiteral("SSE-KMS"));

  // Blanks alone count as no key, and the check stops before any worker starts.
  type_key(*dialog, "   ");
  QTest::mouseClick(dialog->validate_btn, Qt::LeftButton);
  EXPECT_EQ(dialog->validate_label->text(), QStringLiteral("Enter a key ARN first."));
  EXPECT_TRUE(dialog->_workers.isEmpty()) << "nothing is sent";

  // Surrounding blanks are trimmed, as both the success text and _validated_arn show the bare
  // alias.
  type_key(*dialog, "  " + alias + " ");
  QTest::mouseClick(dialog->validate_btn, Qt::LeftButton);
  EXPECT_EQ(dialog->validate_label->text(), QStringLiteral("Validating…"));
  // The button stays disabled while the check runs and is enabled again once the worker has ended.
  EXPECT_FALSE(dialog->validate_btn->isEnabled());
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->_workers.isEmpty(); }, 20000));
  EXPECT_EQ(dialog->validate_label->text(), qs("✓ key accessible: " + alias));
  EXPECT_EQ(dialog->_validated_arn, qs(alias));
  EXPECT_TRUE(dialog->validate_btn->isEnabled());
  EXPECT_TRUE(asked.empty());

  // The failure raises one critical box parented to the dialog, carrying the service's error code,
  // and the dialog stays open.
  type_key(*dialog, "alias/no-such-key");
  QTest::mouseClick(dialog->validate_btn, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->_workers.isEmpty(); }, 20000));
  EXPECT_EQ(dialog->validate_label->text(), QStringLiteral("✗ key not accessible"));
  EXPECT_EQ(dialog->_validated_arn, qs(alias)) << "a failure forgets nothing";
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, dialogs::Kind::Critical);
  EXPECT_EQ(asked[0].title, QStringLiteral("KMS key validation failed"));
  EXPECT_EQ(asked[0].parent, dialog.get());
  EXPECT_TRUE(asked[0].text.startsWith(
      QStringLiteral("KMS key \"alias/no-such-key\" is not accessible with this profile.\n"
                     "Error code: NotFoundException")))
      << asked[0].text.toStdString();
  EXPECT_TRUE(dialog->validate_btn->isEnabled());
  EXPECT_TRUE(dialog->isVisible());
}

TEST_F(EncryptionDialogTest, SavingSseS3StoresAndSetsTheBucketDefault) {
  auto dialog = open();
  choose(*dialog, QStringLiteral("SSE-S3"));
  save(*dialog);
  // Busy while the bucket is being set.
  EXPECT_EQ(dialog->server_label->text(), QStringLiteral("applying to bucket…"));
  EXPECT_FALSE(controls_enabled(*dialog));
  EXPECT_FALSE(dialog->key_edit->isEnabled());
  EXPECT_EQ(preference(), (BucketEncryption{"SSE-S3", ""})) << "stored before the request";
  // The dialog closes itself with Accepted once the bucket is set, and the server then reports
  // AES256 with the bucket key enabled.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, 20000));
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(server_default(bucket), json::array({"AES256", nullptr, true}));
  EXPECT_TRUE(asked.empty());
}

TEST_F(EncryptionDialogTest, SavingNoneRemovesThePreferenceAndLeavesTheBucketAlone) {
  // Sets up both a stored SSE-S3 preference and a bucket default, so the test can show that
  // choosing off clears only the preference.
  store.set_bucket_encryption(bucket, {"SSE-S3", ""});
  boto(R"(s3.put_bucket_encryption(Bucket=args["b"], ServerSideEncryptionConfiguration={
    "Rules": [{"ApplyServerSideEncryptionByDefault": {"SSEAlgorithm": "AES256"}}]}))",
       {{"b", bucket}});
  auto dialog = open(nullptr, ServerSideEncryption{"SSE-S3", std::nullopt});
  choose(*dialog, QStringLiteral("off"));
  // Choosing off needs no request, so the dialog closes within the click and no worker exists.
  save(*dialog);
  EXPECT_FALSE(dialog->isVisible()) << "closed at once";
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_TRUE(dialog->_workers.isEmpty());
  EXPECT_EQ(preference(), BucketEncryption{});
  // Reads the raw stored document: the bucket's entry is removed, not kept as an empty preference.
  EXPECT_FALSE(store._load()["bucket_encryption"].contains(bucket));
  // The bucket's default is untouched. Its bucket key reads false because the setup call did not
  // enable it, unlike the dialog's own request in the SSE-S3 test.
  EXPECT_EQ(server_default(bucket), json::array({"AES256", nullptr, false}));
}

// Save with SSE-KMS for each kind of key, through the fault server as a
// transparent proxy, so that the requests can be counted.
TEST_F(EncryptionDialogTest, SavingSseKmsChecksTheKeyFirst) {
  struct Case {
    const char* name;
    std::string key;
    bool reachable;
  };
  // The ARN and the alias resolve in the test region. The missing alias and the eu-west-1 key
  // cannot be described, so both take the confirmation path.
  const Case cases[] = {{"key ARN", key_arn, true},
                        {"alias", alias, true},
                        {"missing key", "alias/no-such-key", false},
                        {"key of another region", far_arn, false}};
  // One proxy serves all cases: it forwards every request to the S3/KMS server and records what
  // passes through.
  test::FaultServer proxy;
  proxy.upstream(test::s3_endpoint());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset between cases, because the bucket, the store and the recorder are shared by all four.
    store.set_bucket_encryption(bucket, {});
    asked.clear();
    proxy.script("[]"); // also clears the requests seen
    auto dialog = open(std::make_shared<S3Client>(test::fault_client(proxy.url())));
    choose(*dialog, QStringLiteral("SSE-KMS"));
    type_key(*dialog, " " + c.key + " ");
    // No is queued for the first confirmation only. Reachable keys should raise no box, so the
    // queue stays empty for them.
    if (!c.reachable)
      answers = {QMessageBox::No};
    save(*dialog);
    // Read right after the click: the label and the locked controls come from the click itself,
    // before the key check answers.
    EXPECT_EQ(dialog->server_label->text(), QStringLiteral("checking the key…"));
    EXPECT_FALSE(controls_enabled(*dialog));
    EXPECT_FALSE(dialog->key_edit->isEnabled());
    EXPECT_FALSE(dialog->validate_btn->isEnabled());

    if (c.reachable) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, 20000));
      EXPECT_EQ(dialog->result(), QDialog::Accepted);
      EXPECT_TRUE(asked.empty());
      EXPECT_EQ(preference(), (BucketEncryption{"SSE-KMS", c.key}));
      EXPECT_EQ(server_default(bucket), json::array({"aws:kms", c.key, true}));
      // One DescribeKey, then one PUT: a key that checks out is applied without a second check.
      EXPECT_EQ(kms_and_put_requests(proxy), std::make_pair(1, 1));
      continue;
    }

    // No: nothing stored, the dialog stays open and usable again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !asked.empty(); }, 20000));
    ASSERT_EQ(asked.size(), 1u);
    // The default button is No, so pressing Enter on the question does not save an unreachable
    // key.
    EXPECT_EQ(asked[0].kind, dialogs::Kind::Question);
    EXPECT_EQ(asked[0].title, QStringLiteral("Encryption"));
    EXPECT_EQ(asked[0].default_button, QMessageBox::No);
    EXPECT_EQ(asked[0].text, qs("The KMS key could not be reached:\n\nKMS key \"" + c.key +
                                "\" is not accessible with this profile. (NotFoundException)\n\n"
                                "Uploads will fail until the key works. Save anyway?"));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(controls_enabled(*dialog));
    EXPECT_TRUE(dialog->key_edit->isEnabled());
    EXPECT_TRUE(dialog->validate_btn->isEnabled());
    // The server label returns to the status the dialog opened with.
    EXPECT_EQ(dialog->server_label->text(), QStringLiteral("unencrypted"));
    EXPECT_EQ(preference(), BucketEncryption{});

    // Yes on the next try saves anyway: the key is checked again.
    answers = {QMessageBox::Yes};
    save(*dialog);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, 20000));
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(preference(), (BucketEncryption{"SSE-KMS", c.key}));
    // Two DescribeKey requests, one per save, but only one PUT, since the declined save sent none.
    EXPECT_EQ(kms_and_put_requests(proxy), std::make_pair(2, 1));
  }
}

TEST_F(EncryptionDialogTest, AKeyValidatedInTheDialogIsNotCheckedAgainAtSave) {
  test::FaultServer proxy;
  proxy.upstream(test::s3_endpoint());
  auto dialog = open(std::make_shared<S3Client>(test::fault_client(proxy.url())));
  choose(*dialog, QStringLiteral("SSE-KMS"));
  type_key(*dialog, alias);
  QTest::mouseClick(dialog->validate_btn, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->_workers.isEmpty(); }, 20000));
  // The validation went through the proxy, so its DescribeKey is already in the count below.
  ASSERT_EQ(dialog->_validated_arn, qs(alias));

  // A changed key is checked again; the same key with blanks around it is not.
  type_key(*dialog, alias + "x");
  answers = {QMessageBox::No};
  save(*dialog);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !asked.empty(); }, 20000));
  // One DescribeKey comes from Validate and one from this save of the changed key; answering No
  // sent no PUT.
  EXPECT_EQ(kms_and_put_requests(proxy), std::make_pair(2, 0));

  type_key(*dialog, "  " + alias + "\t");
  // After trimming, the key equals _validated_arn, so this save goes straight to the PUT with no
  // further DescribeKey.
  save(*dialog);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, 20000));
  EXPECT_EQ(kms_and_put_requests(proxy), std::make_pair(2, 1));
  EXPECT_EQ(preference(), (BucketEncryption{"SSE-KMS", alias}));
}

TEST_F(EncryptionDialogTest, AnEmptyKeyIsRefusedByTheStore) {
  auto dialog = open();
  choose(*dialog, QStringLiteral("SSE-KMS"));
  type_key(*dialog, "  ");
  // The store rejects the empty key and its message shows as a warning. This happens before any
  // request, so the bucket gets no default.
  save(*dialog);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, dialogs::Kind::Warning);
  EXPECT_EQ(asked[0].title, QStringLiteral("Encryption"));
  EXPECT_EQ(asked[0].text, QStringLiteral("SSE-KMS requires a key ARN"));
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(dialog->_workers.isEmpty()) << "no request";
  EXPECT_TRUE(controls_enabled(*dialog));
  EXPECT_EQ(preference(), BucketEncryption{});
  // null from server_default means the configuration-not-found error, that is, no default at all.
  EXPECT_EQ(server_default(bucket), nullptr);
}

TEST_F(EncryptionDialogTest, AFailedApplicationKeepsThePreferenceAndWarns) {
  // Captures the log so the test can check the warning written when the bucket cannot be set.
  test::LogCapture log;
  const std::string missing = test::unique_bucket("enc-missing");
  // The bucket was never created, so the PUT fails with NoSuchBucket while the local store still
  // accepts the preference.
  auto dialog = std::make_unique<EncryptionDialog>(
      store, std::make_shared<S3Client>(test::moto_client()), qs(missing));
  dialog->show();
  choose(*dialog, QStringLiteral("SSE-S3"));
  save(*dialog);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, 20000));
  // The result is still Accepted: the local save counts as success, and the bucket failure is only
  // warned about.
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(store.get_bucket_encryption(missing), (BucketEncryption{"SSE-S3", ""}));
  const std::string error = "Could not set encryption on \"" + missing + "\". (NoSuchBucket)";
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, dialogs::Kind::Warning);
  EXPECT_EQ(asked[0].title, QStringLiteral("Encryption"));
  EXPECT_EQ(asked[0].text, qs("Saved locally, but could not apply to the bucket:\n\n" + error +
                              "\n\nUploads will still use the local setting."));
  // The log line carries the same error text as the box, exactly once.
  EXPECT_EQ(
      log.count("WARNING tamsel.ui.encryption: could not set server-side encryption: " + error), 1)
      << log.text();
}

// Closing while a request is under way: a key check never leads to saving;
// an application keeps running and changes the bucket without a message.
TEST_F(EncryptionDialogTest, ClosingWhileBusyDetachesTheWorkers) {
  struct Case {
    const char* name;
    const char* slow; // the request the fault server delays
    const char* method;
    BucketEncryption stored;
    json server;
  } cases[] = {
      {"during the key check", "POST /", "SSE-KMS", {}, nullptr},
      {"while applying",
       "?encryption",
       "SSE-S3",
       {"SSE-S3", ""},
       json::array({"AES256", nullptr, true})},
  };
  test::FaultServer proxy;
  proxy.upstream(test::s3_endpoint());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One action delays the request matching c.slow and then passes it on, so the dialog is still
    // busy when Escape arrives. Requests the action does not take go upstream as before.
    proxy.script(json::array({{{"match", c.slow}, {"delay", 2}, {"proxy", true}}}).dump());
    {
      auto dialog = open(std::make_shared<S3Client>(test::fault_client(proxy.url())));
      choose(*dialog, qs(c.method));
      type_key(*dialog, key_arn);
      save(*dialog);
      // Right after Save there is exactly one worker, either the key check or the application.
      ASSERT_EQ(dialog->_workers.size(), 1);
      QTest::keyClick(dialog.get(), Qt::Key_Escape);
      EXPECT_FALSE(dialog->isVisible()) << "closed at once";
      EXPECT_EQ(dialog->result(), QDialog::Rejected);
      EXPECT_TRUE(dialog->_workers.isEmpty());
      // Escape closes the dialog at once and hands the running worker over to the detached count,
      // instead of waiting for it.
      EXPECT_EQ(detached_count(), 1);
    } // the dialog goes while its worker still runs
    ASSERT_TRUE(QTest::qWaitFor([] { return detached_count() == 0; }, 20000));
    // Whatever the worker queued before its thread ended is delivered now:
    // none of it may reach anyone.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(asked.empty());
    // The key-check case leaves no preference and no bucket default. The application case keeps
    // the preference stored before its request and the default it set, yet raised no box.
    EXPECT_EQ(preference(), c.stored);
    EXPECT_EQ(server_default(bucket), c.server);
    // Removes the default so the next case starts from an unencrypted bucket.
    boto(R"(s3.delete_bucket_encryption(Bucket=args["b"]))", {{"b", bucket}});
  }
}

} // namespace
} // namespace tamsel
