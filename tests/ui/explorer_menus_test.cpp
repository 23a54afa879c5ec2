// The Explorer's command surface in real widgets against the moto server of
// the test run: the Object menu with its entries and enabled states, the
// tree's context menu, and the command keys with their contexts.
#include <gtest/gtest.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <memory>

#include "s3/client.h"
#include "s3/client_support.h"
#include "support/bucket_support.h"
#include "support/explorer_rows.h"
#include "support/qt_dialogs.h"
#include "support/qt_explorer.h"
#include "support/qt_support.h"
#include "ui/explorer.h"

namespace tamsel {
namespace {

using test::texts;
using test::wait_for;

// Wraps QString::fromStdString so bucket names and paths from std::string can be compared with
// widget texts.
QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

// The entries of a menu by text, separators as "-".
QStringList entries(const QMenu& menu) {
  // Entries are listed in the menu's own order, so a moved entry fails the comparison just as a
  // renamed one does.
  QStringList out;
  for (const QAction* a : menu.actions())
    out << (a->isSeparator() ? QStringLiteral("-") : a->text());
  // Texts keep their mnemonic ampersands and any tab-separated key text, for example
  // "&Rename…\tF2".
  return out;
}

// The enabled entries of a menu, by text.
QStringList enabled(const QMenu& menu) {
  // Separators are left out here, unlike in entries(), so the result holds only the commands a
  // user could choose.
  QStringList out;
  for (const QAction* a : menu.actions())
    if (!a->isSeparator() && a->isEnabled())
      out << a->text();
  return out;
}

// Gives each test a bucket holding two files under p/ and a folder p/d/ with one object, and an
// Explorer whose client talks to the moto server; occupy() and release() hold and free the
// background operation slot so the busy states can be checked.
class MenusTest : public test::ExplorerFixture {
protected:
  // The objects are stored before make() so the first listing already shows them; each object's
  // body is its own key text.
  void SetUp() override {
    bucket = std::make_unique<test::TestBucket>("menus");
    for (const char* key : {"p/a.txt", "p/b.bin", "p/d/x"})
      bucket->put(key, key);
    make([] { return std::make_shared<S3Client>(test::moto_client()); });
  }

  // Releasing before the base teardown means a test that stops while the slot is held still lets
  // its blocked operation finish.
  void TearDown() override {
    release();
    ExplorerFixture::TearDown();
  }

  // An empty prefix opens the bucket at its root.
  void open(const QString& prefix = {}) { open_folder(bucket->name(), prefix); }

  // Holds the operation slot until release().
  void occupy() {
    // The gate is remembered so release() can open it later.
    held = &gate();
    // _run_op returns false when it does not take the slot; the assertion makes occupy() stop
    // there, and the test with it, rather than go on believing the slot is held.
    ASSERT_TRUE(explorer->background()._run_op(blocked(*held), nullptr, nullptr, false));
  }
  // Calling this with nothing held only settles, so TearDown can always call it.
  void release() {
    if (held)
      held->open();
    held = nullptr;
    // Settling lets the freed operation finish and its effects reach the widgets before the next
    // check.
    settle();
  }

  std::unique_ptr<test::TestBucket> bucket;
  // Null whenever no operation is held.
  test::Gate* held = nullptr;
};

// The Object menu is built into a plain QMenu so its entries can be read without the menu bar.
TEST_F(MenusTest, ObjectMenuEntriesAndTheirStatesWhenItOpens) {
  QMenu menu;
  explorer->build_object_menu(&menu);
  EXPECT_EQ(entries(menu), (QStringList{QStringLiteral("&Upload\u2026\tCtrl+U"),
                                        QStringLiteral("&Download\u2026"),
                                        QStringLiteral("&Preview\u2026"),
                                        QStringLiteral("-"),
                                        QStringLiteral("New &folder\u2026"),
                                        QStringLiteral("&Rename\u2026\tF2"),
                                        QStringLiteral("&Copy\tCtrl+C"),
                                        QStringLiteral("Cu&t\tCtrl+X"),
                                        QStringLiteral("&Paste\tCtrl+V"),
                                        QStringLiteral("-"),
                                        QStringLiteral("&Delete\tDel"),
                                        QStringLiteral("-"),
                                        QStringLiteral("Go &up\tBackspace"),
                                        QStringLiteral("&Refresh\tF5"),
                                        QStringLiteral("-"),
                                        QStringLiteral("Prop&erties\u2026\tAlt+Return"),
                                        QStringLiteral("Share lin&k\u2026"),
                                        QStringLiteral("Upload &link\u2026"),
                                        QStringLiteral("Restore from arc&hive\u2026"),
                                        QStringLiteral("Change selected ob&jects\u2026"),
                                        QStringLiteral("-"),
                                        QStringLiteral("Download f&older\u2026"),
                                        QStringLiteral("-"),
                                        QStringLiteral("&Incomplete uploads\u2026"),
                                        QStringLiteral("I&nterrupted transfers\u2026"),
                                        QStringLiteral("-"),
                                        QStringLiteral("Open"),
                                        QStringLiteral("Open &with\u2026"),
                                        QStringLiteral("-"),
                                        QStringLiteral("&Search\u2026\tCtrl+Shift+F"),
                                        QStringLiteral("Si&ze\u2026"),
                                        QStringLiteral("&Go to folder"),
                                        QStringLiteral("-"),

                                        QStringLiteral("Show &versions\tCtrl+Shift+V"),
                                        QStringLiteral("Preview this version\u2026"),
                                        QStringLiteral("Download this version\u2026"),
                                        QStringLiteral("Restore this version"),
                                        QStringLiteral("Delete this version permanently"),
                                        QStringLiteral("Undelete"),
                                        QStringLiteral("Undelete folder"),
                                        QStringLiteral("-"),
                                        QStringLiteral("Show as &of\u2026"),
                                        QStringLiteral("Restore folder to this time\u2026")}));
  // The keys are only shown: they are bound as shortcuts of their own.
  for (const QAction* a : menu.actions())
    EXPECT_TRUE(a->shortcut().isEmpty()) << a->text().toStdString();

  // What the menu offers when it opens, whatever happened since.
  auto on_show = [&] {
    // The menu is popped up and exposed before reading, because the enabled states checked are the
    // ones it shows when it opens, not the ones it had when it was built.
    menu.popup(explorer->mapToGlobal(QPoint(10, 10)));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&menu));
    QStringList shown = enabled(menu);
    // Strips the key text after the tab and the mnemonic ampersands, so "&Rename…\tF2" becomes
    // "Rename…".
    for (QString& text : shown)
      text = text.section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&'));
    // Hiding it lets the next call pop it up again and see fresh states.
    menu.hide();
    return shown;
  };
  const QString ellipsis = QStringLiteral("\u2026");
  const QString upload = QStringLiteral("Upload") + ellipsis,
                download = QStringLiteral("Download") + ellipsis,
                preview = QStringLiteral("Preview") + ellipsis,
                new_folder = QStringLiteral("New folder") + ellipsis,
                rename = QStringLiteral("Rename") + ellipsis,
                properties = QStringLiteral("Properties") + ellipsis,
                share_link = QStringLiteral("Share link") + ellipsis,
                uploads = QStringLiteral("Incomplete uploads") + ellipsis,
                open_with = QStringLiteral("Open with") + ellipsis,
                search = QStringLiteral("Search") + ellipsis,
                size = QStringLiteral("Size") + ellipsis,
                download_folder = QStringLiteral("Download folder") + ellipsis;

  // Without a bucket there are no uploads to look at; without a journal
  // nothing was interrupted.
  EXPECT_EQ(on_show(), (QStringList{upload, new_folder, QStringLiteral("Refresh")}));
  // At the bucket root, with nothing selected, the bucket-wide commands are added: incomplete
  // uploads, search and size.
  open();
  EXPECT_EQ(on_show(),
            (QStringList{upload, new_folder, QStringLiteral("Refresh"), uploads, search, size}));

  // One plain file selected in p/ enables the single-object commands and Go up.
  open(QStringLiteral("p/"));
  select(texts({"p/a.txt"}));
  EXPECT_EQ(on_show(),
            (QStringList{upload, download, preview, new_folder, rename, QStringLiteral("Copy"),
                         QStringLiteral("Cut"), QStringLiteral("Delete"), QStringLiteral("Go up"),
                         QStringLiteral("Refresh"), properties, share_link, uploads,
                         QStringLiteral("Open"), open_with, search}));

  // The ".." row counts for nothing; a folder in the selection rules out
  // Download and offers Download folder. A clipboard filled without a word
  // to the menu enables Paste.
  select({QString(), QStringLiteral("p/a.txt"), QStringLiteral("p/d/")});
  // An empty clipboard object is set straight into the member, with no signal to the menu, so
  // Paste being enabled proves the states are worked out when the menu opens.
  x->_clipboard = std::make_shared<const ExplorerClipboard>();
  EXPECT_EQ(on_show(),
            (QStringList{upload, new_folder, QStringLiteral("Copy"), QStringLiteral("Cut"),
                         QStringLiteral("Paste"), QStringLiteral("Delete"), QStringLiteral("Go up"),
                         QStringLiteral("Refresh"), download_folder, uploads, search}));

  // While an operation runs only Go up, Refresh and the uploads, which load
  // on workers of their own, are offered.
  select(texts({"p/a.txt"}));
  // With the slot held, most commands are greyed out, though the selection is unchanged.
  occupy();
  EXPECT_EQ(on_show(),
            (QStringList{QStringLiteral("Go up"), QStringLiteral("Refresh"), uploads, search}));
  release();
  // No popup happened after release(), so Rename at index 5 being enabled again shows the states
  // also follow the slot itself.
  EXPECT_TRUE(menu.actions()[5]->isEnabled()); // Rename, kept current

  // An entry runs its command.
  QSignalSpy status(explorer.get(), &ExplorerWidget::status_message);
  menu.actions()[6]->trigger(); // Copy
  ASSERT_NE(x->_clipboard, nullptr);
  EXPECT_EQ(x->_clipboard->items, (std::vector<std::pair<std::string, bool>>{{"p/a.txt", false}}));
  EXPECT_FALSE(x->_clipboard->move);
  // Refresh and Go up are triggered by index; the settle after each lets its listing finish before
  // the next step.
  menu.actions()[13]->trigger(); // Refresh
  settle();
  menu.actions()[12]->trigger(); // Go up
  settle();
  // Going up from p/ leaves the bucket root, whose prefix is empty.
  EXPECT_TRUE(x->_current_prefix.isEmpty());
  // None of these commands asked a question.
  EXPECT_TRUE(ui.asked.empty());
}

// The tree's context menu is checked for every selection case, idle and busy, with and without a
// clipboard, and then opened by a real right-click.
TEST_F(MenusTest, ContextMenuFollowsTheSelection) {
  open(QStringLiteral("p/"));
  const QString ellipsis = QStringLiteral("\u2026");
  const QString separator = QStringLiteral("-");
  const QString download_folder = QStringLiteral("Download folder") + ellipsis;
  struct Case {
    QStringList selected; // "" for the ".." row
    QStringList entries;
  };
  // The ".." row plus two files drops the single-object entries such as Rename and Properties and
  // adds Change selected objects; a file plus a folder keeps only the common commands and Download
  // folder.
  const Case cases[] = {
      {{}, texts({"Paste"})},
      {{QString()}, texts({"Paste"})},
      {texts({"p/a.txt"}),
       {QStringLiteral("Paste"), QStringLiteral("Copy S3 URI"), QStringLiteral("Copy"),
        QStringLiteral("Cut"), QStringLiteral("Rename") + ellipsis,
        QStringLiteral("Preview") + ellipsis, QStringLiteral("Download") + ellipsis,
        QStringLiteral("Delete"), QStringLiteral("-"), QStringLiteral("Properties") + ellipsis,
        QStringLiteral("Share link") + ellipsis, separator, QStringLiteral("Open"),
        QStringLiteral("Open with") + ellipsis}},
      {texts({"p/b.bin"}),
       {QStringLiteral("Paste"), QStringLiteral("Copy S3 URI"), QStringLiteral("Copy"),
        QStringLiteral("Cut"), QStringLiteral("Rename") + ellipsis,
        QStringLiteral("Download") + ellipsis, QStringLiteral("Delete"), QStringLiteral("-"),
        QStringLiteral("Properties") + ellipsis, QStringLiteral("Share link") + ellipsis, separator,
        QStringLiteral("Open"), QStringLiteral("Open with") + ellipsis}},
      {texts({"p/d/"}),
       {QStringLiteral("Paste"), QStringLiteral("Copy S3 URI"), QStringLiteral("Copy"),
        QStringLiteral("Cut"), QStringLiteral("Rename") + ellipsis, QStringLiteral("Delete"),
        separator, QStringLiteral("Properties") + ellipsis,
        QStringLiteral("Upload link") + ellipsis, separator, download_folder, separator,
        QStringLiteral("Size") + ellipsis}},
      {{QString(), QStringLiteral("p/a.txt"), QStringLiteral("p/b.bin")},
       {QStringLiteral("Paste"), QStringLiteral("Copy"), QStringLiteral("Cut"),
        QStringLiteral("Download") + ellipsis, QStringLiteral("Delete"), separator,
        QStringLiteral("Share link") + ellipsis,
        QStringLiteral("Change selected objects") + ellipsis}},
      {texts({"p/a.txt", "p/d/"}),
       {QStringLiteral("Paste"), QStringLiteral("Copy"), QStringLiteral("Cut"),
        QStringLiteral("Delete"), separator, download_folder}},
  };
  // Busy is the outer loop, so occupy() runs once and covers every inner case.
  for (const bool busy : {false, true}) {
    if (busy)
      occupy();
    for (const bool filled : {false, true}) {
      // A null clipboard stands for nothing copied; an empty clipboard object already counts as
      // filled.
      x->_clipboard = filled ? std::make_shared<const ExplorerClipboard>() : nullptr;
      for (const Case& c : cases) {
        SCOPED_TRACE(c.selected.join(QLatin1Char(',')).toStdString() + (busy ? " busy" : "") +
                     (filled ? " filled" : ""));
        select(c.selected);
        // _make_tree_menu hands over a new menu, which the unique_ptr deletes after each case.
        std::unique_ptr<QMenu> menu(x->_make_tree_menu());
        EXPECT_EQ(entries(*menu), c.entries);
        // Only Paste is ever disabled; the commands check the slot themselves.
        QStringList expected = c.entries;
        expected.removeAll(separator);
        // Paste is the first entry of every case, so it is the one removed: disabled when busy or
        // when the clipboard is null, enabled only when idle and filled.
        if (busy || !filled)
          expected.removeFirst();
        EXPECT_EQ(enabled(*menu), expected);
      }
    }
  }
  release();
  // The right-click part starts with nothing copied, so the Paste enabled at its end can only come
  // from its own Cut.
  x->_clipboard.reset();

  // A right-click on the tree: the menu at that point runs the commands on
  // the selection.
  auto right_click = [&](const QPoint& at) -> QMenu* {
    // The right click sets the selection; the context menu event is sent after it, by hand, to
    // open the menu at the same point.
    QTest::mouseClick(x->tree->viewport(), Qt::RightButton, {}, at);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, x->tree->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(x->tree->viewport(), &event);
    // The menu is found by its object name as a child of the tree; null means no menu was opened.
    QMenu* menu = x->tree->findChild<QMenu*>(QStringLiteral("tree_menu"));
    if (menu) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(menu));
    }
    return menu;
  };
  // Triggers the entry whose text matches exactly, then hides the menu; a missing entry is
  // reported as a test failure.
  auto choose = [](QMenu* menu, const char* text) {
    for (QAction* a : menu->actions())
      if (a->text() == QLatin1String(text)) {
        a->trigger();
        menu->hide();
        return;
      }
    ADD_FAILURE() << "no entry " << text;
  };
  QSignalSpy status(explorer.get(), &ExplorerWidget::status_message);
  x->tree->clearSelection();
  // x = 20 lies inside the row of p/a.txt; y is that row's centre.
  const QPoint on_a(20, test::row_rect(x->tree, row(QStringLiteral("p/a.txt"))).center().y());
  QMenu* menu = right_click(on_a);
  ASSERT_NE(menu, nullptr);
  // The menu opens at the pointer, in global coordinates.
  EXPECT_EQ(menu->pos(), x->tree->viewport()->mapToGlobal(on_a));
  EXPECT_EQ(x->_selected_objects(),
            (std::vector<std::pair<QString, bool>>{{QStringLiteral("p/a.txt"), false}}));
  choose(menu, "Copy S3 URI");
  // Copy S3 URI reports itself with exactly one status message.
  ASSERT_EQ(status.count(), 1);
  EXPECT_EQ(status[0][0].toString(), QStringLiteral("S3 URI copied"));
  // Flushing the deferred deletes shows that the menu was deleted once hidden, leaving no QMenu
  // behind under the tree.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(x->tree->findChild<QMenu*>(), nullptr); // each menu goes after use

  menu = right_click(on_a);
  ASSERT_NE(menu, nullptr);
  choose(menu, "Cut");
  ASSERT_NE(x->_clipboard, nullptr);
  EXPECT_TRUE(x->_clipboard->move);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  // Below the last row: the selection goes, Paste alone is offered.
  menu = right_click(QPoint(50, x->tree->viewport()->height() - 5));
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(x->_selected_objects().empty());
  EXPECT_EQ(entries(*menu), texts({"Paste"}));
  // Paste is enabled because the Cut above filled the clipboard.
  EXPECT_TRUE(menu->actions()[0]->isEnabled());
  menu->hide();
  EXPECT_TRUE(ui.asked.empty());
}

TEST_F(MenusTest, BucketMenuOpensTheIncompleteUploadsOfTheBucketUnderThePointer) {
  // Reloading fills the bucket list that the pointer is aimed at.
  explorer->reload();
  settle();
  QListWidgetItem* item = nullptr;
  for (int i = 0; i < x->bucket_list->count(); ++i)
    if (x->bucket_list->item(i)->text() == qs(bucket->name()))
      item = x->bucket_list->item(i);
  ASSERT_NE(item, nullptr);
  // Scrolling first keeps the item's rectangle inside the viewport, so the event hits it.
  x->bucket_list->scrollToItem(item);
  const QPoint at = x->bucket_list->visualItemRect(item).center();
  QContextMenuEvent event(QContextMenuEvent::Mouse, at,
                          x->bucket_list->viewport()->mapToGlobal(at));
  QCoreApplication::sendEvent(x->bucket_list->viewport(), &event);
  auto* menu = x->bucket_list->findChild<QMenu*>(QStringLiteral("bucket_menu"));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(entries(*menu), texts({"Incomplete uploads\u2026", "-", "Versioning\u2026"}));
  // The first entry opens the uploads dialog for the bucket under the pointer.
  menu->actions().front()->trigger();
  menu->hide();
  ASSERT_TRUE(x->uploads_dialog);
  // The bucket only has objects stored by put(), so once loading ends the dialog reports no
  // incomplete uploads.
  EXPECT_TRUE(wait_for([&] { return x->uploads_dialog && !x->uploads_dialog->loading(); }));
  EXPECT_EQ(x->uploads_dialog->status_label->text(),
            QStringLiteral("This bucket has no incomplete uploads."));
  x->uploads_dialog->close();
}

TEST_F(MenusTest, CommandKeysAndTheirContexts) {
  struct Binding {
    QKeySequence key;
    QWidget* on;
  };
  // Every key is bound on the tree except Ctrl+U, which is bound on the Explorer itself and so
  // works from any widget inside it.
  const Binding bindings[] = {
      {QKeySequence(Qt::CTRL | Qt::Key_C), x->tree},
      {QKeySequence(Qt::CTRL | Qt::Key_X), x->tree},
      {QKeySequence(Qt::CTRL | Qt::Key_V), x->tree},
      {QKeySequence(Qt::Key_F2), x->tree},
      {QKeySequence(Qt::Key_Delete), x->tree},
      {QKeySequence(Qt::CTRL | Qt::Key_A), x->tree},
      {QKeySequence(Qt::CTRL | Qt::Key_U), explorer.get()},
      {QKeySequence(Qt::ALT | Qt::Key_Return), x->tree},
  };
  const auto shortcuts = explorer->findChildren<QShortcut*>();
  for (const Binding& b : bindings) {
    SCOPED_TRACE(b.key.toString().toStdString());
    int found = 0;
    // Each key must have exactly one shortcut, parented as listed, active only while the focus is
    // in that widget or its children, and with a single key sequence.
    for (const QShortcut* s : shortcuts)
      if (s->key() == b.key) {
        ++found;
        EXPECT_EQ(s->parent(), b.on);
        EXPECT_EQ(s->context(), Qt::WidgetWithChildrenShortcut);
        EXPECT_EQ(s->keys().size(), 1); // the platform's primary binding alone
      }
    EXPECT_EQ(found, 1);
  }

  open(QStringLiteral("p/"));
  QTreeView* tree = x->tree;
  // In the filter field the tree's keys do nothing of the Explorer's.
  x->filter_edit->setFocus();
  // The selection is set while the filter field has the focus, so the tree's keys have something
  // to act on if they wrongly fire.
  select(texts({"p/a.txt"}));
  for (const auto key : {Qt::Key_C, Qt::Key_X})
    QTest::keyClick(x->filter_edit, key, Qt::ControlModifier);
  QTest::keyClick(x->filter_edit, Qt::Key_F2);
  QTest::keyClick(x->filter_edit, Qt::Key_Delete);
  // No clipboard, no question and no rename prompt: the tree's keys did nothing while typing in
  // the filter.
  EXPECT_EQ(x->_clipboard, nullptr);
  EXPECT_TRUE(ui.asked.empty());
  EXPECT_TRUE(ui.texts_asked.empty());
  // Ctrl+U works anywhere in the Explorer.
  QTest::keyClick(x->filter_edit, Qt::Key_U, Qt::ControlModifier);
  // Ctrl+U from the filter field opened the file chooser once.
  ASSERT_EQ(ui.files_asked.size(), 1u);

  // In the tree: select all (the ".." row counts for nothing), copy, cut.
  tree->setFocus();
  // Select all gives three objects: p/a.txt, p/b.bin and p/d/.
  QTest::keyClick(tree, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(x->_selected_objects().size(), 3u);
  QTest::keyClick(tree, Qt::Key_C, Qt::ControlModifier);
  ASSERT_NE(x->_clipboard, nullptr);
  EXPECT_EQ(x->_clipboard->items.size(), 3u);
  EXPECT_FALSE(x->_clipboard->move);
  select(texts({"p/a.txt"}));
  QTest::keyClick(tree, Qt::Key_X, Qt::ControlModifier);
  EXPECT_TRUE(x->_clipboard->move);
  // Ctrl+U also works from the tree, giving a second file question.
  QTest::keyClick(tree, Qt::Key_U, Qt::ControlModifier);
  EXPECT_EQ(ui.files_asked.size(), 2u);
  QTest::keyClick(tree, Qt::Key_F2); // cancelled
  ASSERT_EQ(ui.texts_asked.size(), 1u);
  EXPECT_EQ(ui.texts_asked[0].title, QStringLiteral("Rename"));
  // After a Cut of p/a.txt, pasting into p/ is refused with the overlap message and the key in it.
  QTest::keyClick(tree, Qt::Key_V, Qt::ControlModifier); // into the folder it came from
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0].text, QStringLiteral("Source and destination overlap.\nBucket: %1\nKey: "
                                             "p/a.txt")
                                  .arg(qs(bucket->name())));

  // The keys stay active while an operation runs; the commands decide:
  // copy, rename and paste refuse, delete of one file still asks.
  occupy();
  // The clipboard pointer is kept so the check below can show that no new clipboard replaced it.
  const auto before = x->_clipboard;
  select(texts({"p/b.bin"}));
  QTest::keyClick(tree, Qt::Key_C, Qt::ControlModifier);
  QTest::keyClick(tree, Qt::Key_F2);
  QTest::keyClick(tree, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(x->_clipboard, before);
  // F2 while busy opened no new rename prompt; the count stays at the one from before.
  EXPECT_EQ(ui.texts_asked.size(), 1u);
  // Answering No to the delete question keeps p/b.bin.
  ui.answers = {QMessageBox::No};
  QTest::keyClick(tree, Qt::Key_Delete);
  ASSERT_EQ(ui.asked.size(), 2u);
  EXPECT_EQ(ui.asked[1].title, QStringLiteral("Delete"));
  release();
  // All three objects are still there: the refused paste and the declined delete changed nothing.
  EXPECT_EQ(bucket->keys(), (std::vector<std::string>{"p/a.txt", "p/b.bin", "p/d/x"}));
}

} // namespace
} // namespace tamsel
