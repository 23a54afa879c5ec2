#include "ui/path_bar.h"

#include <gtest/gtest.h>

#include "support/qt_support.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace tamsel {
namespace {

using test::texts;

// ---- split_uri -------------------------------------------------------------------

struct UriCase {
  // Input handed to split_uri, with the ends trimmed of whitespace by the parser itself.
  const char* text;
  // Whether a value is expected; bucket and prefix are only compared when it is true.
  bool valid;
  const char* bucket;
  const char* prefix;
};

class SplitUri : public ::testing::TestWithParam<UriCase> {};

// Each case is one parse; an invalid case checks only that no value came back.
TEST_P(SplitUri, Parses) {
  const UriCase& c = GetParam();
  const auto result = split_uri(QString::fromUtf8(c.text));
  ASSERT_EQ(result.has_value(), c.valid) << c.text;
  if (!c.valid)
    return;
  EXPECT_EQ(result->first, QString::fromUtf8(c.bucket)) << c.text;
  EXPECT_EQ(result->second, QString::fromUtf8(c.prefix)) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitUri,
    ::testing::Values(
        UriCase{"s3://b", true, "b", ""}, UriCase{"s3://b/", true, "b", ""},
        UriCase{"s3://b/x", true, "b", "x/"}, UriCase{"  s3://b/x/y/ \t\n", true, "b", "x/y/"},
        UriCase{"s3://b//x", true, "b", "x/"}, UriCase{"s3://b/x//y", true, "b", "x//y/"},
        UriCase{"s3://b/x///", true, "b", "x///"},
        // Only the scheme ignores case.
        UriCase{"S3://B/x", true, "B", "x/"},
        UriCase{"s3://MyBucket/Dir", true, "MyBucket", "Dir/"},
        // Spaces inside belong to the names.
        UriCase{"s3://b/my folder/a b", true, "b", "my folder/a b/"},
        UriCase{"s3://b c/x", true, "b c", "x/"},
        UriCase{"s3://b/fotos/\u00e4rger/\U0001F600", true, "b", "fotos/\u00e4rger/\U0001F600/"},
        UriCase{"s3://b/x?y#z", true, "b", "x?y#z/"}, UriCase{"s3://", false, "", ""},
        UriCase{"s3:///x", false, "", ""}, UriCase{"  s3://  ", false, "", ""},
        UriCase{"", false, "", ""}, UriCase{"b/x", false, "", ""}, UriCase{"/b/x", false, "", ""},
        UriCase{"s3:/b/x", false, "", ""}, UriCase{"s3:b", false, "", ""},
        UriCase{"https://b/x", false, "", ""}, UriCase{"xs3://b", false, "", ""},
        UriCase{"\u017f3://b", false, "", ""}));

// ---- PathBar ---------------------------------------------------------------------

// What the crumb row shows: labels as their text, crumbs as [text] (with a *
// for the disabled last one), stretches and spacings left out.
QStringList row_texts(const PathBar& bar) {
  // Layout items with no widget, such as stretches and spacings, give a null pointer, which both
  // casts reject, so they are skipped.
  QStringList texts;
  for (int i = 0; i < bar._crumb_row->count(); ++i) {
    QWidget* w = bar._crumb_row->itemAt(i)->widget();
    if (auto* label = qobject_cast<QLabel*>(w))
      texts << label->text();
    if (auto* crumb = qobject_cast<QPushButton*>(w))
      texts << QLatin1Char('[') + crumb->text() + QLatin1String(crumb->isEnabled() ? "]" : "*]");
  }
  return texts;
}

// Buttons only, in row order, so index 0 is always the bucket crumb.
QList<QPushButton*> crumbs(const PathBar& bar) {
  QList<QPushButton*> out;
  for (int i = 0; i < bar._crumb_row->count(); ++i)
    if (auto* b = qobject_cast<QPushButton*>(bar._crumb_row->itemAt(i)->widget()))
      out << b;
  return out;
}

TEST(PathBar, CrumbsTextAndUriOfALocation) {
  PathBar bar;
  bar.set_location(QStringLiteral("b"), QString());
  // With an empty prefix the bucket crumb is the last one and is disabled, and uri() still ends in
  // a slash.
  EXPECT_EQ(row_texts(bar), texts({"s3://", "[b*]"}));
  EXPECT_EQ(bar.text(), QStringLiteral("s3://b/"));
  EXPECT_EQ(bar.uri(), QStringLiteral("s3://b/"));

  // The third argument is appended to text() with its spaces, but it is shown trimmed as a label
  // of its own and never becomes part of uri().
  bar.set_location(QStringLiteral("b"), QStringLiteral("x/y/"), QStringLiteral("   [SSE-S3]"));
  EXPECT_EQ(row_texts(bar), texts({"s3://", "[b]", "/", "[x]", "/", "[y*]", "[SSE-S3]"}));
  EXPECT_EQ(bar.text(), QStringLiteral("s3://b/x/y/   [SSE-S3]"));
  EXPECT_EQ(bar.uri(), QStringLiteral("s3://b/x/y/"));
  const auto c = crumbs(bar);
  // Each crumb's tool tip is the URI up to and including its own level.
  EXPECT_EQ(c[0]->toolTip(), QStringLiteral("s3://b/"));
  EXPECT_EQ(c[1]->toolTip(), QStringLiteral("s3://b/x/"));
  EXPECT_EQ(c[0]->property("role").toString(), QStringLiteral("crumb"));
  EXPECT_EQ(c[0]->cursor().shape(), Qt::PointingHandCursor);

  // A key that looks like markup is shown as it is, in the crumb and its tool tip.
  bar.set_location(QStringLiteral("b"), QStringLiteral("<i>x/y/"));
  const auto m = crumbs(bar);
  EXPECT_EQ(test::shown_tool_tip(m[1]->toolTip()), QStringLiteral("s3://b/<i>x/"));
}

TEST(PathBar, CrumbsNavigateToTheirLevelAndTheLastStaysQuiet) {
  PathBar bar;
  // navigated carries the prefix of the clicked level; the bucket crumb sends an empty string.
  QSignalSpy navigated(&bar, &PathBar::navigated);
  // Empty pieces are dropped, so a//b/ leads to a/, never to a//.
  bar.set_location(QStringLiteral("b"), QStringLiteral("a//b/"));
  EXPECT_EQ(row_texts(bar), texts({"s3://", "[b]", "/", "[a]", "/", "[b*]"}));
  bar.show();
  auto c = crumbs(bar);
  // c[1] is "a", c[0] the bucket, and c[2] the disabled last "b", so only two signals are
  // expected.
  QTest::mouseClick(c[1], Qt::LeftButton);
  QTest::mouseClick(c[0], Qt::LeftButton);
  QTest::mouseClick(c[2], Qt::LeftButton); // disabled: nothing
  ASSERT_EQ(navigated.count(), 2);
  EXPECT_EQ(navigated[0][0].toString(), QStringLiteral("a/"));
  EXPECT_EQ(navigated[1][0].toString(), QString());
}

TEST(PathBar, KeySegmentsAreShownLiterally) {
  PathBar bar;
  bar.set_location(QStringLiteral("b"), QStringLiteral("<b>R&D<b>/"));
  auto c = crumbs(bar);
  ASSERT_EQ(c.size(), 2);
  // A single "&" would become a keyboard mnemonic.
  EXPECT_EQ(c[1]->text(), QStringLiteral("<b>R&&D<b>"));
  // A message replaces the crumbs with one label, which must not render the markup in it.
  bar.setText(QStringLiteral("Cannot use the active profile: <i>bad</i>"));
  auto* label = qobject_cast<QLabel*>(bar._crumb_row->itemAt(0)->widget());
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST(PathBar, MessageWithoutBucket) {
  PathBar bar;
  // A new bar without a location shows a single "/" label.
  EXPECT_EQ(row_texts(bar), texts({"/"}));
  bar.set_location(QStringLiteral("b"), QStringLiteral("x/"));
  // An empty text clears the location, so uri() is empty and there is nothing to edit.
  bar.setText(QString());
  EXPECT_EQ(row_texts(bar), texts({"/"}));
  EXPECT_EQ(bar.text(), QStringLiteral("/"));
  EXPECT_EQ(bar.uri(), QString());
  bar.setText(QStringLiteral("No profile"));
  EXPECT_EQ(bar.text(), QStringLiteral("No profile"));
  auto* label = qobject_cast<QLabel*>(bar._crumb_row->itemAt(0)->widget());
  EXPECT_EQ(label->property("role").toString(), QStringLiteral("mono"));
  // edit() does nothing without a location.
  bar.edit();
  EXPECT_FALSE(bar.is_editing());
}

class PathBarEditing : public ::testing::Test {
protected:
  // The window must be active for focus checks to hold; the extra line edit gives the focus a
  // place to go.
  void SetUp() override {
    window.resize(400, 40);
    auto* layout = new QHBoxLayout(&window);
    bar = new PathBar(&window);
    other = new QLineEdit(&window);
    layout->addWidget(bar);
    layout->addWidget(other);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    bar->set_location(QStringLiteral("b"), QStringLiteral("x/y/"), QStringLiteral("   [SSE-KMS]"));
  }
  QWidget window;
  PathBar* bar = nullptr;
  QLineEdit* other = nullptr;
};

TEST_F(PathBarEditing, ReturnAcceptsALocationAndDropsAnythingElse) {
  QSignalSpy entered(bar, &PathBar::location_entered);
  bar->edit();
  ASSERT_TRUE(bar->is_editing());
  // The editor starts from uri() without the suffix, fully selected, so typing replaces it.
  EXPECT_EQ(bar->_editor->text(), QStringLiteral("s3://b/x/y/"));
  EXPECT_EQ(bar->_editor->selectedText(), QStringLiteral("s3://b/x/y/"));
  EXPECT_TRUE(bar->_editor->hasFocus());

  // The typed text replaces the selection, the scheme's upper case is accepted, and the prefix
  // gets its trailing slash.
  QTest::keyClicks(bar->_editor, QStringLiteral("S3://other/deep/er"));
  QTest::keyClick(bar->_editor, Qt::Key_Return);
  EXPECT_FALSE(bar->is_editing());
  ASSERT_EQ(entered.count(), 1);
  EXPECT_EQ(entered[0][0].toString(), QStringLiteral("other"));
  EXPECT_EQ(entered[0][1].toString(), QStringLiteral("deep/er/"));
  // The bar shows what it showed; navigating is the owner's business.
  EXPECT_EQ(bar->text(), QStringLiteral("s3://b/x/y/   [SSE-KMS]"));

  // Text that does not parse still ends editing, but it emits nothing, so the count stays at one.
  for (const char* typed : {"s3://", "s3:///x", "just text"}) {
    bar->edit();
    QTest::keyClicks(bar->_editor, QString::fromUtf8(typed));
    QTest::keyClick(bar->_editor, Qt::Key_Enter);
    EXPECT_FALSE(bar->is_editing()) << typed;
  }
  EXPECT_EQ(entered.count(), 1);
}

TEST_F(PathBarEditing, EscapeFocusLossAndRebuildEndEditing) {
  QSignalSpy entered(bar, &PathBar::location_entered);
  bar->edit();
  QTest::keyClicks(bar->_editor, QStringLiteral("s3://c/"));
  QTest::keyClick(bar->_editor, Qt::Key_Escape);
  EXPECT_FALSE(bar->is_editing());

  bar->edit();
  QTest::keyClicks(bar->_editor, QStringLiteral("s3://c/"));
  // Moving focus to the other widget ends editing.
  other->setFocus();
  EXPECT_FALSE(bar->is_editing());

  bar->edit();
  // A rebuild by set_location drops an edit in progress.
  bar->set_location(QStringLiteral("b"), QString());
  EXPECT_FALSE(bar->is_editing());
  bar->edit();
  bar->cancel_edit();
  EXPECT_FALSE(bar->is_editing());
  EXPECT_EQ(entered.count(), 0);
}

TEST_F(PathBarEditing, ContextMenuCopiesTheUriOrStartsEditing) {
  // Sends a context menu event to the first label and returns the menu the bar created, or nullptr
  // when it made none.
  auto open_menu = [&]() -> QMenu* {
    auto* label = qobject_cast<QLabel*>(bar->_crumb_row->itemAt(0)->widget());
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2),
                            label->mapToGlobal(QPoint(2, 2)));
    QCoreApplication::sendEvent(label, &event);
    return bar->findChild<QMenu*>();
  };
  QMenu* menu = open_menu();
  ASSERT_NE(menu, nullptr);
  QStringList entries;
  for (QAction* a : menu->actions())
    entries << a->text();
  EXPECT_EQ(entries, texts({"Copy S3 URI", "Edit path\tCtrl+L"}));
  menu->actions()[0]->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("s3://b/x/y/"));
  // Deferred deletes are flushed so that the next findChild cannot return this closed menu.
  menu->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  menu = open_menu();
  ASSERT_NE(menu, nullptr);
  menu->actions()[1]->trigger();
  EXPECT_TRUE(bar->is_editing());
  menu->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  bar->cancel_edit();

  // Without a location no menu is offered at all.
  bar->setText(QString());
  EXPECT_EQ(open_menu(), nullptr);
}

// ---- EmptyState --------------------------------------------------------------------

TEST(EmptyState, ButtonShowsOnlyWithText) {
  // The widget must be shown for isVisible() to report on the button.
  EmptyState state;
  state.show();
  state.show_state(QStringLiteral("Connect to S3"), QStringLiteral("Create a profile."),
                   QStringLiteral("Create profile\u2026"));
  EXPECT_EQ(state.heading->text(), QStringLiteral("Connect to S3"));
  EXPECT_EQ(state.body->text(), QStringLiteral("Create a profile."));
  EXPECT_TRUE(state.button->isVisible());
  EXPECT_EQ(state.button->text(), QStringLiteral("Create profile\u2026"));
  EXPECT_EQ(state.heading->property("role").toString(), QStringLiteral("heading"));
  EXPECT_EQ(state.body->property("role").toString(), QStringLiteral("muted"));
  EXPECT_EQ(state.button->property("role").toString(), QStringLiteral("primary"));
  EXPECT_TRUE(state.body->wordWrap());
  EXPECT_EQ(state.body->textFormat(), Qt::PlainText);

  state.show_state(QStringLiteral("Select a bucket"), QStringLiteral("Pick a bucket on the left."));
  EXPECT_FALSE(state.button->isVisible());
  // An empty button text hides the button, just as leaving it out does.
  state.show_state(QStringLiteral("h"), QStringLiteral("b"), QString());
  EXPECT_FALSE(state.button->isVisible());
}

} // namespace
} // namespace tamsel
