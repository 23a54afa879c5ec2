// The bucket's versioning in real widgets against the moto server: the state
// shown beside the path bar for the current bucket, its encryption tag left
// as it was, and Versioning… of the bucket menu, which enables or suspends
// versioning only after the question.
#include "s3/client.h"
#include "s3/client_support.h"
#include "support/bucket_support.h"
#include "support/qt_dialogs.h"
#include "support/qt_explorer.h"
#include "support/qt_support.h"
#include "ui/explorer.h"
#include "ui/path_bar.h"
#include "ui/versioning_dialog.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

namespace tamsel {
namespace {

using test::texts;

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

class VersionsTest : public test::ExplorerFixture {
protected:
  void SetUp() override {
    plain = std::make_unique<test::TestBucket>("vplain");
    versioned = std::make_unique<test::TestBucket>("vkept");
    test::moto_client().set_bucket_versioning(versioned->name(), true);
    make([] { return std::make_shared<S3Client>(test::moto_client()); });
    explorer->reload();
    settle();
  }

  // Makes the bucket current as a click in the list does.
  void open(const std::string& bucket) {
    const auto found = x->bucket_list->findItems(qs(bucket), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    x->bucket_list->setCurrentItem(found.front());
    settle();
  }

  QLabel* label() const { return explorer->findChild<QLabel*>(QStringLiteral("versioning_label")); }

  // Versioning… from the context menu of the bucket's row.
  void versioning_of(const std::string& bucket) {
    const auto found = x->bucket_list->findItems(qs(bucket), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    x->bucket_list->scrollToItem(found.front());
    const QPoint at = x->bucket_list->visualItemRect(found.front()).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at,
                            x->bucket_list->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(x->bucket_list->viewport(), &event);
    auto* menu = x->bucket_list->findChild<QMenu*>(QStringLiteral("bucket_menu"));
    ASSERT_NE(menu, nullptr);
    menu->actions().back()->trigger();
    menu->hide();
    delete menu; // before the next menu is looked for
    settle();
  }

  std::unique_ptr<test::TestBucket> plain;
  std::unique_ptr<test::TestBucket> versioned;
};

TEST_F(VersionsTest, TheStateOfTheCurrentBucketIsShownBesideItsPath) {
  open(versioned->name());
  ASSERT_TRUE(label()->isVisible());
  EXPECT_EQ(label()->text(), QStringLiteral("Versioning: enabled"));
  EXPECT_EQ(label()->accessibleName(), label()->text());
  EXPECT_EQ(
      test::shown_tool_tip(label()->toolTip()),
      QStringLiteral("Every overwrite and every delete keeps the old data as an older version."));
  // The path bar's own text, and so its encryption tag, stays as it is.
  EXPECT_EQ(x->path_label->text(), qs("s3://" + versioned->name() + "/"));

  open(plain->name());
  EXPECT_EQ(label()->text(), QStringLiteral("Versioning: never enabled"));
  x->_on_bucket_selected(QString());
  settle();
  EXPECT_FALSE(label()->isVisible());
}

// The dialog says what the states mean; Apply leads to the question, and
// only a yes changes the bucket. The state shown follows.
TEST_F(VersionsTest, VersioningDialogChangesTheStateAfterTheQuestion) {
  open(plain->name());
  S3Client peer = test::moto_client();
  const auto choose = [this](VersioningState state, bool never_note) {
    ui.handlers.push_back([state, never_note](QDialog& d) {
      auto& dialog = dynamic_cast<VersioningDialog&>(d);
      EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("never_note")) != nullptr, never_note);
      EXPECT_EQ(dialog.suspended_radio->isEnabled(), !never_note);
      EXPECT_FALSE(dialog.apply_btn->isEnabled()); // nothing chosen that differs yet
      (state == VersioningState::enabled ? dialog.enabled_radio : dialog.suspended_radio)
          ->setChecked(true);
      dialog.apply_btn->click();
    });
  };

  // Declined at the question: nothing changes.
  choose(VersioningState::enabled, true);
  ui.answers.push_back(QMessageBox::Cancel);
  versioning_of(plain->name());
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_TRUE(
      ui.asked[0].text.startsWith(qs("Enable versioning of bucket \"" + plain->name() + "\"?")));
  EXPECT_EQ(ui.asked[0].accept_text, QStringLiteral("Enable versioning"));
  EXPECT_EQ(peer.get_bucket_versioning(plain->name()), VersioningState::never_enabled);

  choose(VersioningState::enabled, true);
  versioning_of(plain->name());
  EXPECT_EQ(peer.get_bucket_versioning(plain->name()), VersioningState::enabled);
  EXPECT_EQ(label()->text(), QStringLiteral("Versioning: enabled"));

  choose(VersioningState::suspended, false);
  versioning_of(plain->name());
  EXPECT_EQ(peer.get_bucket_versioning(plain->name()), VersioningState::suspended);
  EXPECT_EQ(label()->text(), QStringLiteral("Versioning: suspended"));
  EXPECT_TRUE(ui.asked.back().text.startsWith(
      qs("Suspend versioning of bucket \"" + plain->name() + "\"?")));

  // Another bucket's dialog leaves the current bucket's label alone.
  choose(VersioningState::suspended, false);
  versioning_of(versioned->name());
  EXPECT_EQ(peer.get_bucket_versioning(versioned->name()), VersioningState::suspended);
  EXPECT_EQ(label()->text(), QStringLiteral("Versioning: suspended"));
  EXPECT_EQ(ui.dialogs_run, 4);
}

} // namespace
} // namespace tamsel
