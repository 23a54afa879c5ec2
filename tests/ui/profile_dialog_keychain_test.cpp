// The profile dialogs with the desktop's Secret Service (the private keyring
// of the test run).
#include "ui/profile_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <random>

#include "config/config_store.h"
#include "config/keychain_secret_store.h"
#include "support/qt_dialogs.h"
#include "support/test_support.h"
#include "ui/profile_manager.h"

namespace tamsel {
namespace {

// What other Secret Service clients find under the program's names.
std::string lookup(const std::string& account) {
  return test::run_process({"secret-tool", "lookup", "server", SERVICE_NAME, "user", account}).out;
}

TEST(ProfileDialogKeychain, AnUnusualNameRoundTripsThroughFileAndSecretStore) {
  ASSERT_TRUE(test::use_test_keyring()) << "the keyring fixture of ctest is not running";
  test::TempDir dir;
  test::DialogRecorder ui;
  ConfigStore store(dir / "cfg", make_keychain_secret_store());
  const std::string run = std::to_string(std::random_device{}());
  // Quotes, spaces, a backslash and letters outside ASCII.
  const QString name =
      QStringLiteral("it's \"prod\" \\ Z\u00fcrich \u6771\u4eac ") + QString::fromStdString(run);
  const std::string key = name.toStdString();
  const std::string secret = "S3cret \u00e9 " + run;
  const std::string token = "T0ken-" + run;

  ProfileManagerDialog manager(store);
  ui.handlers.push_back([&](QDialog& dialog) {
    auto& editor = dynamic_cast<ProfileDialog&>(dialog);
    editor.name_edit->insert(QStringLiteral(" ") + name + QStringLiteral(" ")); // not typeable
    QTest::keyClicks(editor.access_key_edit, QStringLiteral("AKIAKEYRING"));
    editor.secret_edit->insert(QString::fromStdString(secret));
    QTest::keyClicks(editor.token_edit, QString::fromStdString(token));
    QTest::mouseClick(editor.save_btn, Qt::LeftButton);
  });
  QTest::mouseClick(manager.new_btn, Qt::LeftButton);
  ASSERT_TRUE(ui.asked.empty()) << ui.asked[0].text.toStdString();

  EXPECT_EQ(lookup(key + ":secret_access_key"), secret);
  EXPECT_EQ(lookup(key + ":session_token"), token);
  const std::string file = test::read_file(store.path());
  EXPECT_EQ(file.find(secret), std::string::npos);
  EXPECT_EQ(file.find(token), std::string::npos);
  EXPECT_EQ(file.find("\u00fc"), std::string::npos) << "written as \\u escapes";
  ASSERT_EQ(manager.list->count(), 2);
  EXPECT_EQ(manager.list->item(0)->text(), name + QStringLiteral(" [keyring]  (active)"));
  EXPECT_EQ(store.get_active(), key);

  // Opened again, the editor shows the stored secrets.
  manager.list->setCurrentRow(0);
  ui.handlers.push_back([&](QDialog& dialog) {
    auto& editor = dynamic_cast<ProfileDialog&>(dialog);
    EXPECT_EQ(editor.name_edit->text(), name);
    EXPECT_EQ(editor.secret_edit->text().toStdString(), secret);
    EXPECT_EQ(editor.token_edit->text().toStdString(), token);
    EXPECT_EQ(editor.secret_error_label, nullptr);
    editor.token_edit->clear();
    QTest::mouseClick(editor.save_btn, Qt::LeftButton);
  });
  QTest::mouseClick(manager.edit_btn, Qt::LeftButton);
  EXPECT_EQ(ui.dialogs_run, 2);
  EXPECT_EQ(lookup(key + ":session_token"), "");
  EXPECT_EQ(store.get_secret(key, KIND_SECRET), secret);

  // Deleting removes the secrets as well.
  ui.answers = {QMessageBox::Yes};
  QTest::mouseClick(manager.delete_btn, Qt::LeftButton);
  EXPECT_EQ(lookup(key + ":secret_access_key"), "");
  EXPECT_EQ(manager.list->count(), 1);
  EXPECT_EQ(store.get_active(), std::nullopt);
}

} // namespace
} // namespace tamsel
