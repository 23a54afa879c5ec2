/*
 * Tests for profile_entry_text and ProfileManagerDialog: how an entry is labelled, which profile
 * sources the dialog lists and in what order, and which buttons each entry enables. They also
 * cover how Set active, Delete, New and Edit change the ConfigStore and the list. Each fixture
 * test points the AWS config and credentials variables at files in its own temporary directory, so
 * the only AWS profiles are the ones the test writes there. Message boxes are read back from
 * ui.asked, questions are answered from ui.answers, and each modal editor is driven by the next
 * queued ui.handlers entry, counted in ui.dialogs_run.
 */
#include "ui/profile_manager.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "common/errors.h"
#include "config/config_store.h"
#include "support/qt_dialogs.h"
#include "support/test_support.h"
#include "ui/profile_dialog.h"

namespace tamsel {
namespace {

// Label of the environment / default chain entry, which ends every list below; it has no active
// mark here because another entry, or none, is active.
const QString ENV_TEXT = QStringLiteral("Environment / default chain [environment]");

// One label case: the entry's name, source and region, the store's active name (nullopt when none
// is active) and active source, and the label expected.
struct EntryCase {
  const char* name;
  const char* source;
  const char* region;
  std::optional<const char*> active_name;
  const char* active_source;
  const char* text;
};

// A label is "name [source]", then " — region" only when the region is non-empty, then two spaces
// and "(active)" only when both the name and the source match the active pair; so prod from aws
// gets no mark while prod from keyring is active.
TEST(ProfileEntryText, NameSourceRegionAndActiveMark) {
  for (const EntryCase& c : {
           EntryCase{"dev", "keyring", "", std::nullopt, "keyring", "dev [keyring]"},
           EntryCase{"prod", "keyring", "eu-central-1", "prod", "keyring",
                     "prod [keyring] \u2014 eu-central-1  (active)"},
           EntryCase{"prod", "aws", "eu-central-1", "prod", "keyring",
                     "prod [aws] \u2014 eu-central-1"},
           EntryCase{"default", "aws", "", "default", "aws", "default [aws]  (active)"},
           EntryCase{"Environment / default chain", "environment", "",
                     "Environment / default chain", "environment",
                     "Environment / default chain [environment]  (active)"},
       }) {
    // Only a present active name becomes a QString; nullopt stays nullopt, which is the no-active
    // case.
    std::optional<QString> active;
    if (c.active_name)
      active = QString::fromUtf8(*c.active_name);
    EXPECT_EQ(profile_entry_text(QString::fromUtf8(c.name), QString::fromUtf8(c.source),
                                 QString::fromUtf8(c.region), active,
                                 QString::fromUtf8(c.active_source)),
              QString::fromUtf8(c.text))
        << c.text;
  }
}

class ProfileManagerTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The AWS files are never written in some tests; the dialog then lists no AWS entries and asks
    // nothing, as the empty-store test shows.
    env.set("AWS_CONFIG_FILE", (dir / "aws-config").string());
    env.set("AWS_SHARED_CREDENTIALS_FILE", (dir / "aws-credentials").string());
  }

  // Labels in row order, the form most expectations compare against.
  static QStringList texts(const ProfileManagerDialog& d) {
    QStringList out;
    for (int i = 0; i < d.list->count(); ++i)
      out << d.list->item(i)->text();
    return out;
  }
  // Makes the one entry with exactly this label current; a missing or repeated label fails the
  // assertion instead of picking a wrong row.
  static void select(ProfileManagerDialog& d, const QString& text) {
    const auto found = d.list->findItems(text, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << text.toStdString();
    d.list->setCurrentItem(found[0]);
  }
  // Enabled states of Edit, Delete and Set active.
  static std::vector<bool> enabled(const ProfileManagerDialog& d) {
    return {d.edit_btn->isEnabled(), d.delete_btn->isEnabled(), d.active_btn->isEnabled()};
  }

  // Declared before store because members are built in this order, and store's path lies inside
  // dir.
  test::TempDir dir;
  test::ScopedEnv env;
  ConfigStore store{dir / "cfg", make_memory_secret_store()};
  test::DialogRecorder ui;
};

// The first profile saved, prod, carries the active mark; keyring entries come first sorted by
// name, then AWS entries sorted by name, then the environment entry.
TEST_F(ProfileManagerTest, ListsEverySourceInOrderWithItsPair) {
  store.save_profile("prod", "", "eu-central-1", "", "");
  store.save_profile("dev", "", "", "", "");
  test::write_file(dir / "aws-config", "[profile zeta]\n[default]\nregion = eu-west-1\n");
  ProfileManagerDialog d(store);

  EXPECT_EQ(d.windowTitle(), QStringLiteral("Profiles"));
  EXPECT_TRUE(d.isModal());
  EXPECT_EQ(d.size(), QSize(520, 360));
  EXPECT_EQ((QStringList{d.new_btn->text(), d.edit_btn->text(), d.delete_btn->text(),
                         d.active_btn->text(), d.close_btn->text()}),
            (QStringList{QStringLiteral("New\u2026"), QStringLiteral("Edit\u2026"),
                         QStringLiteral("Delete"), QStringLiteral("Set active"),
                         QStringLiteral("Close")}));
  // zeta is written before default in the AWS file, yet default is listed first; default's region
  // comes from the AWS config.
  EXPECT_EQ(texts(d), (QStringList{QStringLiteral("dev [keyring]"),
                                   QStringLiteral("prod [keyring] \u2014 eu-central-1  (active)"),
                                   QStringLiteral("default [aws] \u2014 eu-west-1"),
                                   QStringLiteral("zeta [aws]"), ENV_TEXT}));
  // Each item keeps its [source, name] pair under Qt::UserRole, because a name alone does not
  // identify a profile across sources.
  QList<QStringList> pairs;
  for (int i = 0; i < d.list->count(); ++i)
    pairs << d.list->item(i)->data(Qt::UserRole).toStringList();
  EXPECT_EQ(pairs, (QList<QStringList>{{QStringLiteral("keyring"), QStringLiteral("dev")},
                                       {QStringLiteral("keyring"), QStringLiteral("prod")},
                                       {QStringLiteral("aws"), QStringLiteral("default")},
                                       {QStringLiteral("aws"), QStringLiteral("zeta")},
                                       {QStringLiteral("environment"),
                                        QStringLiteral("Environment / default chain")}}));
  EXPECT_TRUE(ui.asked.empty());

  // Without a current entry nothing but New and Close applies.
  EXPECT_EQ(d._selected_name(), std::nullopt);
  EXPECT_EQ(d._selected_source(), QString());
  EXPECT_EQ(enabled(d), (std::vector<bool>{false, false, false}));
  // Rows 0 and 1 are the two keyring profiles and may be edited or deleted; AWS and environment
  // rows can only be made active.
  for (int row = 0; row < d.list->count(); ++row) {
    d.list->setCurrentRow(row);
    const bool local = row < 2;
    EXPECT_EQ(enabled(d), (std::vector<bool>{local, local, true})) << row;
  }
  // The loop leaves the last row, the environment entry, current.
  EXPECT_EQ(d._selected_name(), QStringLiteral("Environment / default chain"));
  EXPECT_EQ(d._selected_source(), QStringLiteral("environment"));
}

TEST_F(ProfileManagerTest, WithoutAnyProfileOnlyTheDefaultChainIsListed) {
  ProfileManagerDialog d(store);
  EXPECT_EQ(texts(d), QStringList{ENV_TEXT});
  d.list->setCurrentRow(0);
  EXPECT_EQ(enabled(d), (std::vector<bool>{false, false, true}));
  EXPECT_TRUE(ui.asked.empty());
  // Opening the dialog on an empty store does not create the store's file.
  EXPECT_FALSE(std::filesystem::exists(store.path()));
}

TEST_F(ProfileManagerTest, UnreadableAwsConfigurationIsReportedAndSkipped) {
  store.save_profile("dev", "", "", "", "");
  // A bare "region" line with no "=" makes the AWS config unreadable.
  test::write_file(dir / "aws-config", "[profile dev]\nregion\n");
  ProfileManagerDialog d(store);
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0].kind, dialogs::Kind::Warning);
  EXPECT_EQ(ui.asked[0].title, QStringLiteral("AWS profiles"));
  EXPECT_EQ(ui.asked[0].text, QStringLiteral("Could not read AWS configuration."));
  // One warning is shown, every AWS entry is dropped, and the keyring profile and environment
  // entry still appear.
  EXPECT_EQ(texts(d), (QStringList{QStringLiteral("dev [keyring]  (active)"), ENV_TEXT}));
}

TEST_F(ProfileManagerTest, SetActiveMovesTheMarkOrExplainsARefusal) {
  store.save_profile("dev", "", "", "", "");
  test::write_file(dir / "aws-config", "[profile dev]\nregion = us-east-2\n[profile gone]\n");
  ProfileManagerDialog d(store);

  // The same name from another source is another profile.
  select(d, QStringLiteral("dev [aws] \u2014 us-east-2"));
  // Set active records both the name and the source, then rebuilds the list with the mark moved.
  QTest::mouseClick(d.active_btn, Qt::LeftButton);
  EXPECT_EQ(store.get_active(), "dev");
  EXPECT_EQ(store.get_active_source(), "aws");
  EXPECT_EQ(texts(d), (QStringList{QStringLiteral("dev [keyring]"),
                                   QStringLiteral("dev [aws] \u2014 us-east-2  (active)"),
                                   QStringLiteral("gone [aws]"), ENV_TEXT}));
  EXPECT_EQ(d._selected_source(), QStringLiteral("aws")); // the entry stays current

  // A double click activates too.
  QListWidgetItem* env_item = d.list->item(3);
  // A first click makes the environment entry current; the double click at the same point of its
  // rectangle, in viewport coordinates, then activates it.
  const QPoint at = d.list->visualItemRect(env_item).center();
  QTest::mouseClick(d.list->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(d.list->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(store.get_active(), "Environment / default chain");
  EXPECT_EQ(store.get_active_source(), "environment");

  // Entries that vanished from the AWS files, or files that no longer parse.
  const std::string before = test::read_file(store.path());
  const QStringList shown = texts(d);
  // In the first config the profile gone no longer exists; in the second it exists but the file no
  // longer parses. The list still shows gone because the AWS files are read again only when Set
  // active is clicked.
  for (const char* config : {"[profile dev]\nregion = us-east-2\n", "[profile gone]\nregion\n"}) {
    test::write_file(dir / "aws-config", config);
    // Cleared so the size check counts only this round's warning.
    ui.asked.clear();
    select(d, QStringLiteral("gone [aws]"));
    QTest::mouseClick(d.active_btn, Qt::LeftButton);
    ASSERT_EQ(ui.asked.size(), 1u) << config;
    EXPECT_EQ(ui.asked[0].kind, dialogs::Kind::Warning);
    EXPECT_EQ(ui.asked[0].title, QStringLiteral("AWS profiles"));
    EXPECT_EQ(ui.asked[0].text, QStringLiteral("Profile is unavailable. Check AWS configuration."));
    EXPECT_EQ(texts(d), shown);
    EXPECT_EQ(test::read_file(store.path()), before);
  }
}

TEST_F(ProfileManagerTest, DeletingAskesFirstAndMovesTheActiveMark) {
  // Saved in the order b, c, a, each with a secret; b, saved first, is active.
  for (const char* name : {"b", "c", "a"})
    store.save_profile(name, "", "", "", "secret-" + std::string(name));
  ProfileManagerDialog d(store);
  select(d, QStringLiteral("b [keyring]  (active)"));

  // Answering No leaves the profile in place.
  ui.answers = {QMessageBox::No};
  QTest::mouseClick(d.delete_btn, Qt::LeftButton);
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0].kind, dialogs::Kind::Question);
  EXPECT_EQ(ui.asked[0].title, QStringLiteral("Delete profile"));
  EXPECT_EQ(ui.asked[0].text, QStringLiteral("Delete profile \"b\"?"));
  EXPECT_TRUE(store.get_profile("b"));

  ui.answers = {QMessageBox::Yes};
  QTest::mouseClick(d.delete_btn, Qt::LeftButton);
  EXPECT_FALSE(store.get_profile("b"));
  // Deleting removes the profile's secret along with it.
  EXPECT_EQ(store.get_secret("b", KIND_SECRET), "");
  // The first remaining profile in the file's order, not by name.
  EXPECT_EQ(texts(d), (QStringList{QStringLiteral("a [keyring]"),
                                   QStringLiteral("c [keyring]  (active)"), ENV_TEXT}));

  // Deleting the last two leaves no active profile; the environment entry stays listed and is not
  // made active.
  for (const char* name : {"a [keyring]", "c [keyring]  (active)"}) {
    select(d, QString::fromUtf8(name));
    ui.answers = {QMessageBox::Yes};
    QTest::mouseClick(d.delete_btn, Qt::LeftButton);
  }
  EXPECT_EQ(texts(d), QStringList{ENV_TEXT});
  EXPECT_EQ(store.get_active(), std::nullopt);
}

TEST_F(ProfileManagerTest, NewAndEditRunTheEditorAndShowItsOutcome) {
  store.save_profile("prod", "", "", "", "");
  ProfileManagerDialog d(store);

  // Cancelled: nothing changes.
  ui.handlers.push_back([](QDialog& dialog) { dialog.reject(); });
  QTest::mouseClick(d.new_btn, Qt::LeftButton);
  EXPECT_EQ(ui.dialogs_run, 1);
  EXPECT_EQ(texts(d), (QStringList{QStringLiteral("prod [keyring]  (active)"), ENV_TEXT}));

  ui.handlers.push_back([](QDialog& dialog) {
    auto& editor = dynamic_cast<ProfileDialog&>(dialog);
    EXPECT_EQ(editor.windowTitle(), QStringLiteral("New profile"));
    QTest::keyClicks(editor.name_edit, QStringLiteral("minio"));
    QTest::keyClicks(editor.region_edit, QStringLiteral("eu-west-3"));
    // Unchecked so that saving the new profile leaves prod active.
    editor.use_now_check->setChecked(false);
    QTest::mouseClick(editor.save_btn, Qt::LeftButton);
  });
  QTest::mouseClick(d.new_btn, Qt::LeftButton);
  EXPECT_EQ(texts(d), (QStringList{QStringLiteral("minio [keyring] \u2014 eu-west-3"),
                                   QStringLiteral("prod [keyring]  (active)"), ENV_TEXT}));

  select(d, QStringLiteral("minio [keyring] \u2014 eu-west-3"));
  ui.handlers.push_back([](QDialog& dialog) {
    auto& editor = dynamic_cast<ProfileDialog&>(dialog);
    EXPECT_EQ(editor.windowTitle(), QStringLiteral("Edit profile"));
    EXPECT_EQ(editor.name_edit->text(), QStringLiteral("minio"));
    // An empty region drops the " — region" part of the label, and checking use now moves the
    // active mark to minio.
    editor.region_edit->clear();
    editor.use_now_check->setChecked(true);
    QTest::mouseClick(editor.save_btn, Qt::LeftButton);
  });
  QTest::mouseClick(d.edit_btn, Qt::LeftButton);
  EXPECT_EQ(texts(d), (QStringList{QStringLiteral("minio [keyring]  (active)"),
                                   QStringLiteral("prod [keyring]"), ENV_TEXT}));
  // Three editors ran in all and no message box was shown.
  EXPECT_EQ(ui.dialogs_run, 3);
  EXPECT_TRUE(ui.asked.empty());
}

TEST_F(ProfileManagerTest, EditingAProfileThatVanishedReportsItAndKeepsTheManagerOpen) {
  store.save_profile("dev", "", "", "", "");
  store.save_profile("old", "", "", "", "");
  ProfileManagerDialog d(store);
  select(d, QStringLiteral("old [keyring]"));
  store.delete_profile("old"); // by another window or by hand

  // Through the button the error reaches the crash hook's box.
  QTest::mouseClick(d.edit_btn, Qt::LeftButton);
  // Edit fails before any editor opens (no dialog ran), and the manager stays open with its list
  // reloaded without old.
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0].title, QStringLiteral("Tamsel \u2014 unexpected error"));
  EXPECT_TRUE(ui.asked[0].text.startsWith(QStringLiteral("ValueError: unknown profile: old")))
      << ui.asked[0].text.toStdString();
  EXPECT_EQ(ui.dialogs_run, 0);
  EXPECT_EQ(texts(d), (QStringList{QStringLiteral("dev [keyring]  (active)"), ENV_TEXT}));
}

} // namespace
} // namespace tamsel
