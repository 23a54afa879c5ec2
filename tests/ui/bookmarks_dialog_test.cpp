// The bookmark names as lists and menus show them, and the edit dialog in
// real widgets: rename, reorder, remove, its names and its Tab order.
#include "ui/bookmarks_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <string>
#include <vector>

#include "support/qt_dialogs.h"
#include "support/qt_support.h"
#include "ui/dialogs.h"

namespace tamsel {
namespace {

// Each case pairs a name with what bookmark_display_name and bookmark_menu_text must give. Control
// and direction characters become U+FFFD in both. The menu text doubles '&' so Qt shows it
// literally instead of taking it as a shortcut mark.
TEST(BookmarkNames, HostileNamesReadSafely) {
  // The name is 80 characters long; the expected result keeps 29 from the front, an ellipsis and
  // 30 from the end, 60 in all.
  const QString long_name = QString(40, QLatin1Char('a')) + QString(40, QLatin1Char('z'));
  const struct {
    QString name;
    QString shown;
    QString menu;
  } cases[] = {
      {QStringLiteral("bucket/folder/"), QStringLiteral("bucket/folder/"),
       QStringLiteral("bucket/folder/")},
      {QStringLiteral("R&D"), QStringLiteral("R&D"), QStringLiteral("R&&D")},
      {QStringLiteral("a\nb\tc\u0007"), QStringLiteral("a\uFFFDb\uFFFDc\uFFFD"),
       QStringLiteral("a\uFFFDb\uFFFDc\uFFFD")},
      // A right-to-left override would turn the rest of the entry around.
      {QStringLiteral("x\u202Etxt.exe"), QStringLiteral("x\uFFFDtxt.exe"),
       QStringLiteral("x\uFFFDtxt.exe")},
      {long_name,
       QString(29, QLatin1Char('a')) + QStringLiteral("\u2026") + QString(30, QLatin1Char('z')),
       QString(29, QLatin1Char('a')) + QStringLiteral("\u2026") + QString(30, QLatin1Char('z'))},
      // Shortened by characters: no half of the emoji on the cut is left.
      {QString(29, QLatin1Char('a')) + QStringLiteral("\U0001F600") + QString(40, QLatin1Char('&')),
       QString(29, QLatin1Char('a')) + QStringLiteral("\u2026") + QString(30, QLatin1Char('&')),
       QString(29, QLatin1Char('a')) + QStringLiteral("\u2026") + QString(60, QLatin1Char('&'))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    EXPECT_EQ(bookmark_display_name(c.name), c.shown);
    EXPECT_EQ(bookmark_menu_text(c.name), c.menu);
  }
  // The default name joins bucket and prefix, and an empty prefix still leaves the trailing slash
  // after the bucket.
  EXPECT_EQ(default_bookmark_name(QStringLiteral("b"), QStringLiteral("x/y/")),
            QStringLiteral("b/x/y/"));
  EXPECT_EQ(default_bookmark_name(QStringLiteral("b"), QString()), QStringLiteral("b/"));
}

class BookmarksDialogTest : public ::testing::Test {
protected:
  QStringList shown(const BookmarksDialog& d) const {
    QStringList out;
    for (int i = 0; i < d.bookmark_list->count(); ++i)
      out << d.bookmark_list->item(i)->text();
    return out;
  }
  std::vector<std::string> names(const BookmarksDialog& d) const {
    std::vector<std::string> out;
    for (const Bookmark& b : d.bookmarks())
      out.push_back(b.name);
    return out;
  }
  // Stands in for the message boxes: the test fills answers before a click and reads each request
  // the dialog made from asked.
  test::DialogRecorder ui;
};

TEST_F(BookmarksDialogTest, RenameReorderAndRemove) {
  BookmarksDialog d({{"one", "b", ""}, {"two\n", "b", "x/"}, {"three", "c", "y/"}});
  d.show();
  EXPECT_EQ(shown(d), test::texts({"one", "two\uFFFD", "three"}));
  EXPECT_EQ(d.bookmark_list->currentRow(), 0);
  EXPECT_FALSE(d.up_btn->isEnabled());

  // Selecting row 1 enables Move up. The name typed there lands in that bookmark before the click
  // moves it to row 0, and the selection follows it.
  d.bookmark_list->setCurrentRow(1);
  EXPECT_TRUE(d.up_btn->isEnabled());
  d.name_edit->selectAll();
  QTest::keyClicks(d.name_edit, QStringLiteral("Reports & more"));
  QTest::mouseClick(d.up_btn, Qt::LeftButton);
  EXPECT_EQ(shown(d), test::texts({"Reports & more", "one", "three"}));
  EXPECT_EQ(d.bookmark_list->currentRow(), 0);

  // Emptied, a name reads as the place it leads to.
  d.name_edit->clear();
  // A name of only blanks counts as empty, so the stored name falls back to the default for bucket
  // b and prefix x/, which is "b/x/".
  QTest::keyClicks(d.name_edit, QStringLiteral("  "));
  EXPECT_EQ(names(d), (std::vector<std::string>{"b/x/", "one", "three"}));

  // Removing asks first, naming the bookmark; No keeps it.
  d.bookmark_list->setCurrentRow(2);
  // Four answers cover the declined first attempt and the three removals that follow. After the
  // first Yes only two bookmarks remain, and the selection moves to the new last row, where Move
  // down is disabled.
  ui.answers = {QMessageBox::No, QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Yes};
  QTest::mouseClick(d.remove_btn, Qt::LeftButton);
  EXPECT_EQ(d.bookmarks().size(), 3u);
  QTest::mouseClick(d.remove_btn, Qt::LeftButton);
  ASSERT_EQ(ui.asked.size(), 2u);
  EXPECT_EQ(ui.asked[0].text, QStringLiteral("Remove the bookmark \"three\" (s3://c/y/)?"));
  EXPECT_EQ(names(d), (std::vector<std::string>{"b/x/", "one"}));
  EXPECT_EQ(d.bookmark_list->currentRow(), 1);
  EXPECT_FALSE(d.down_btn->isEnabled());
  QTest::mouseClick(d.remove_btn, Qt::LeftButton);
  QTest::mouseClick(d.remove_btn, Qt::LeftButton);
  // With the list empty the editing controls are disabled, so none of them acts on a row that no
  // longer exists.
  EXPECT_TRUE(d.bookmarks().empty());
  EXPECT_FALSE(d.name_edit->isEnabled());
  EXPECT_FALSE(d.remove_btn->isEnabled());
}

TEST_F(BookmarksDialogTest, EveryControlIsNamedAndInTabOrder) {
  BookmarksDialog d({{"one", "b", ""}, {"two", "b", "x/"}});
  d.show();
  // Ending on row 0 leaves Move up disabled, yet it is still expected in the list below, because
  // the walk collects widgets by focus policy, not by enabled state.
  d.bookmark_list->setCurrentRow(1); // every button enabled but Move down
  d.bookmark_list->setCurrentRow(0);
  QList<QWidget*> order;
  QWidget* w = d.bookmark_list;
  // Walks the focus chain from the list round to itself again; the cap of 20 stops the loop if the
  // chain never comes back.
  do {
    order << w;
    w = w->nextInFocusChain();
  } while (w != d.bookmark_list && order.size() < 20);
  QStringList focusable;
  for (QWidget* widget : order)
    if (widget->focusPolicy() & Qt::TabFocus)
      focusable << widget->accessibleName();
  // The box orders OK and Cancel as the platform does.
  ASSERT_EQ(focusable.size(), 7);
  EXPECT_EQ(focusable.mid(0, 5),
            test::texts({"Bookmarks", "Name", "Move up", "Move down", "Remove"}));
  QStringList box = focusable.mid(5);
  box.sort();
  EXPECT_EQ(box, test::texts({"Cancel", "OK"}));
}

} // namespace
} // namespace tamsel
