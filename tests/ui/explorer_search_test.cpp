// Searching under a folder by name, going from a result to its folder, and the
// size of a folder, with real widgets against the test run's storage server.
#include "ui/explorer_search.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <initializer_list>
#include <memory>
#include <string>

#include "s3/client.h"
#include "s3/client_support.h"
#include "support/bucket_support.h"
#include "support/qt_explorer.h"
#include "support/qt_support.h"
#include "support/wire_support.h"
#include "ui/explorer.h"
#include "ui/folder_properties_dialog.h"
#include "ui/path_bar.h"

namespace tamsel {
namespace {

using nlohmann::json;
using test::texts;
using test::wait_for;

// ---- the pattern ---------------------------------------------------------------------

struct PatternCase {
  const char* pattern;
  const char* key; // below the folder searched
  bool matches;
};

const PatternCase PATTERN_CASES[] = {
    // A substring of the name, case ignored, also beyond ASCII.
    {"WHAT", "sub/What.txt", true},
    {"what", "what/else.txt", false}, // only the name counts, not the folders
    {"\u00e9t\u00e9", "deep/caf\u00e9 \u00c9T\u00c9.txt", true},
    {"%cent+", "per%cent+plus.txt", true},
    {"cent plus", "per%cent+plus.txt", false},
    // "*", "?" and "[" make a wildcard that must match the whole name.
    {"what?.txt", "what?.txt", true},
    {"what?.txt", "whatX.txt", true},
    {"what?.txt", "what.txt", false},
    {"what[?]*", "what?.txt", true},
    {"what[?]*", "whatX.txt", false},
    {"*.TXT", "a/b/c.txt", true},
    {"*.txt", "c.txt.gz", false},
    {"star*", "star*name.txt", true},
    {"[!a]*", "apple", false},
    {"[!a]*", "banana", true},
    // With "/", the path below the folder; "*" stays within one folder.
    {"sub/what", "sub/whatX.txt", true},
    {"sub/what", "other/whatX.txt", false},
    {"sub/*.txt", "sub/what.txt", true},
    {"sub/*.txt", "sub/deep/what.txt", false},
    {"*/*/*.txt", "sub/deep/what.txt", true},
};

TEST(SearchPatternTest, MatchesTheNameOrThePath) {
  for (const PatternCase& c : PATTERN_CASES) {
    const SearchPattern pattern(QString::fromUtf8(c.pattern));
    EXPECT_TRUE(pattern.valid()) << c.pattern;
    EXPECT_EQ(pattern.matches(QString::fromUtf8(c.key)), c.matches)
        << c.pattern << " against " << c.key;
  }
}

TEST(SearchPatternTest, KindOfPattern) {
  EXPECT_FALSE(SearchPattern(QStringLiteral("plain name")).wildcard());
  EXPECT_TRUE(SearchPattern(QStringLiteral("a[bc]")).wildcard());
  EXPECT_TRUE(SearchPattern(QStringLiteral("a/b")).whole_path());
  EXPECT_FALSE(SearchPattern(QStringLiteral("a*b")).whole_path());
  // An open bracket is no pattern: refused, and never matches.
  const SearchPattern open_bracket(QStringLiteral("[abc"));
  EXPECT_FALSE(open_bracket.valid());
  EXPECT_FALSE(open_bracket.matches(QStringLiteral("[abc")));
}

// ---- search in the Explorer --------------------------------------------------------------

// Keys under "f/" and beside it; "f/sub/" is a folder's placeholder.
const char* const KEYS[] = {
    "f/with space.txt",
    "f/what?.txt",
    "f/star*name.txt",
    "f/sub/",
    "f/sub/what.txt",
    "f/sub/whatX.txt",
    "f/sub/per%cent+plus.txt",
    "f/sub/deep/caf\u00e9 \u00c9T\u00c9.txt",
    "f/\u00fcn\u00ef/emoji \U0001F600 what.json",
    "f-sibling/what.txt",
    "other/what?.txt",
};

class SearchTest : public test::ExplorerFixture {
protected:
  static void SetUpTestSuite() {
    bucket = new test::TestBucket("search");
    json keys = json::array();
    for (const char* key : KEYS)
      keys.push_back(key);
    test::boto_run(R"(
for i, key in enumerate(args["keys"]):
    s3.put_object(Bucket=args["b"], Key=key, Body=b"x" * (0 if key.endswith("/") else i + 1))
)",
                   {{"b", bucket->name()}, {"keys", keys}});
  }
  static void TearDownTestSuite() { delete bucket; }

  // The Explorer in the folder, its client from `factory`.
  void open(ClientFactory factory, const QString& prefix = QStringLiteral("f/")) {
    make(std::move(factory));
    explorer->reload();
    settle();
    open_folder(bucket->name(), prefix);
  }
  static ClientFactory moto(int page_size = 1000) {
    return [page_size] {
      auto c = std::make_shared<S3Client>(test::moto_client());
      c->_set_page_size(page_size);
      return c;
    };
  }

  QAction* action(const char* name) {
    return explorer->findChild<QAction*>(QString::fromLatin1(name));
  }
  template <typename T> T* child(const char* name) {
    return explorer->findChild<T*>(QString::fromLatin1(name));
  }
  QWidget* bar() { return child<QWidget>("search_bar"); }
  QPushButton* stop_btn() { return child<QPushButton>("search_stop_btn"); }
  QPushButton* close_btn() { return child<QPushButton>("search_close_btn"); }
  QString bar_count() { return child<QLabel>("search_count_label")->text(); }
  // Searches for `pattern` as Ctrl+Shift+F and the dialog do it.
  void search(const QString& pattern) {
    ui.text_answers.push_back(pattern);
    x->tree->setFocus();
    QTest::keyClick(x->tree, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
  }
  // The Name texts shown, sorted.
  QStringList names() {
    QStringList n = test::row_names(x->tree);
    n.sort();
    return n;
  }

  static inline test::TestBucket* bucket = nullptr;
};

TEST_F(SearchTest, FindsByNameOrWildcardBelowTheFolder) {
  open(moto(3));
  QSignalSpy status(explorer.get(), &ExplorerWidget::status_message);

  // A substring: literal, case ignored, in every subfolder, never beside it.
  search(QStringLiteral("WHAT"));
  ASSERT_TRUE(wait_for([&] { return x->_listing == nullptr; }));
  settle();
  ASSERT_EQ(ui.texts_asked.size(), 1u);
  EXPECT_TRUE(ui.texts_asked[0].label.contains(
      QStringLiteral("s3://%1/f/").arg(QString::fromStdString(bucket->name()))));
  EXPECT_EQ(names(), texts({"sub/what.txt", "sub/whatX.txt", "what?.txt",
                            "\u00fcn\u00ef/emoji \U0001F600 what.json"}));
  // No ".." row: every row is a result, its key the full one.
  EXPECT_EQ(test::tree_row(x->tree, QString()), nullptr);
  EXPECT_NE(test::tree_row(x->tree, QStringLiteral("f/sub/whatX.txt")), nullptr);
  EXPECT_EQ(status.last().at(0).toString(),
            QStringLiteral("Search complete: 4 found, 8 looked at."));
  EXPECT_EQ(x->_current_prefix, QStringLiteral("f/"));
  // The bar over the results says what they are after the status bar has
  // moved on; its controls come between the path bar and the tree.
  ASSERT_TRUE(bar()->isVisible());
  EXPECT_EQ(child<QLabel>("search_label")->text(),
            QStringLiteral("Search results for \u201cWHAT\u201d in f/"));
  EXPECT_EQ(bar_count(), QStringLiteral("4 found, 8 looked at"));
  EXPECT_FALSE(stop_btn()->isEnabled());
  EXPECT_TRUE(close_btn()->isEnabled());
  for (QWidget* w : std::initializer_list<QWidget*>{child<QLabel>("search_label"),
                                                    child<QLabel>("search_count_label"), stop_btn(),
                                                    close_btn()})
    EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
  QList<QWidget*> chain;
  for (QWidget* w = x->path_label; w && w != x->tree; w = w->nextInFocusChain())
    chain << w;
  EXPECT_GT(chain.indexOf(stop_btn()), 0);
  EXPECT_GT(chain.indexOf(close_btn()), chain.indexOf(stop_btn()));

  // A wildcard: "?" stands for any one character and the whole name must match.
  search(QStringLiteral("what?.txt"));
  ASSERT_TRUE(wait_for([&] { return x->_listing == nullptr; }));
  settle();
  EXPECT_EQ(names(), texts({"sub/whatX.txt", "what?.txt"}));

  // The filter works on the results.
  QTest::keyClicks(x->filter_edit, QStringLiteral("SUB/"));
  ASSERT_TRUE(wait_for([&] { return names() == texts({"sub/whatX.txt"}); }));
  x->filter_edit->clear();

  // Commands act on the full key: a result is deleted where it is.
  test::select_rows(x->tree, {QStringLiteral("f/sub/whatX.txt")});
  EXPECT_TRUE(x->download_btn->isEnabled());
  ui.answers.push_back(QMessageBox::Yes);
  x->delete_btn->click();
  settle();
  const json left = test::boto_run(R"(
out = [o["Key"] for o in s3.list_objects_v2(Bucket=args["b"], Prefix="f/sub/what")["Contents"]]
)",
                                   {{"b", bucket->name()}});
  EXPECT_EQ(left, json::array({"f/sub/what.txt"}));
}

// Esc and the bar's Stop stop a search and keep what it found; Close results
// goes back to the folder searched, which stops it too. Either way no further
// page is asked for (counted at the server).
TEST_F(SearchTest, StopAndCloseAskForNoFurtherPage) {
  test::FaultServer proxy;
  proxy.upstream(test::s3_endpoint());
  open([url = proxy.url()] {
    auto c = std::make_shared<S3Client>(test::fault_client(url));
    c->_set_page_size(2);
    return c;
  });
  proxy.script(
      json::array(
          {{{"match", "continuation-token"}, {"proxy", true}, {"delay", 1.0}, {"repeat", 30}}})
          .dump());
  // Further pages of a search: a listing without delimiter.
  auto pages_asked = [&] {
    int n = 0;
    for (const json& r : json::parse(proxy.requests())) {
      const auto path = r["path"].get<std::string>();
      n += path.find("continuation-token") != std::string::npos &&
                   path.find("delimiter") == std::string::npos
               ? 1
               : 0;
    }
    return n;
  };
  QSignalSpy status(explorer.get(), &ExplorerWidget::status_message);

  enum class How { escape, stop_button, close_results };
  for (const How how : {How::escape, How::stop_button, How::close_results}) {
    SCOPED_TRACE(static_cast<int>(how));
    const int before = pages_asked();
    search(QStringLiteral("*"));
    ASSERT_TRUE(wait_for([&] { return test::row_count(x->tree) > 0; }));
    ASSERT_TRUE(wait_for([&] { return pages_asked() == before + 1; }));
    EXPECT_TRUE(status.last().at(0).toString().startsWith(QStringLiteral("Searching\u2026 ")));
    ASSERT_TRUE(bar()->isVisible());
    EXPECT_TRUE(stop_btn()->isEnabled());
    EXPECT_TRUE(bar_count().startsWith(QStringLiteral("Searching\u2026 ")))
        << bar_count().toStdString();
    switch (how) {
    case How::escape:
      QTest::keyClick(x->tree, Qt::Key_Escape);
      break;
    case How::stop_button:
      QTest::mouseClick(stop_btn(), Qt::LeftButton);
      break;
    case How::close_results:
      QTest::mouseClick(close_btn(), Qt::LeftButton);
      break;
    }
    const bool stopped = how != How::close_results;
    if (stopped) {
      // The first page: "f/star*name.txt" and the placeholder "f/sub/".
      EXPECT_EQ(status.last().at(0).toString(),
                QStringLiteral("Search stopped: 1 found, 1 looked at."));
      EXPECT_EQ(x->_listing, nullptr);
      EXPECT_TRUE(bar()->isVisible());
      EXPECT_FALSE(stop_btn()->isEnabled());
      EXPECT_EQ(bar_count(), QStringLiteral("Stopped: 1 found, 1 looked at"));
    }
    settle();
    QTest::qWait(2500); // time for the pages the search would still ask for
    EXPECT_EQ(pages_asked(), before + 1);
    if (stopped) {
      EXPECT_EQ(test::row_names(x->tree), texts({"star*name.txt"})); // what it found stays
    } else {
      EXPECT_FALSE(bar()->isVisible());
      EXPECT_EQ(x->_current_prefix, QStringLiteral("f/"));
      EXPECT_NE(test::tree_row(x->tree, QString()), nullptr); // the folder, with its ".." row
      EXPECT_TRUE(x->tree->hasFocus());
    }
  }
}

TEST_F(SearchTest, GoToFolderSelectsTheResult) {
  open(moto(2), QString());
  search(QStringLiteral("caf\u00e9"));
  ASSERT_TRUE(wait_for([&] { return x->_listing == nullptr; }));
  settle();
  const QString key = QStringLiteral("f/sub/deep/caf\u00e9 \u00c9T\u00c9.txt");
  ASSERT_EQ(names(), QStringList{key});
  test::select_rows(x->tree, {key});
  QAction* go = action("go_to_folder_action");
  ASSERT_TRUE(go->isEnabled());
  go->trigger();
  settle();
  EXPECT_EQ(x->_current_prefix, QStringLiteral("f/sub/deep/"));
  EXPECT_EQ(x->_selected_object(), std::make_pair(key, false));
  EXPECT_TRUE(test::row_names(x->tree).contains(QStringLiteral(".."))); // a folder again
}

// Size… counts everything under a folder, at any depth and by any name.
TEST_F(SearchTest, SizeCountsEverythingUnderTheFolder) {
  open(moto(2), QString());
  const json expected = test::boto_run(R"(
objects = [o for page in s3.get_paginator("list_objects_v2").paginate(Bucket=args["b"], Prefix="f/")
           for o in page.get("Contents", [])]
out = [len(objects), sum(o["Size"] for o in objects)]
)",
                                       {{"b", bucket->name()}});
  test::select_rows(x->tree, {QStringLiteral("f/")});
  QMenu* menu = x->_make_tree_menu();
  QAction* size = nullptr;
  for (QAction* a : menu->actions())
    if (a->text() == QStringLiteral("Size\u2026"))
      size = a;
  ASSERT_NE(size, nullptr);
  size->trigger();
  auto* dialog = explorer->findChild<FolderPropertiesDialog*>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Size of f/"));
  ASSERT_TRUE(wait_for([&] { return dialog->state_label->text() == QStringLiteral("Counted."); }));
  const auto bytes = expected[1].get<std::int64_t>();
  EXPECT_EQ(dialog->totals_label->text(), QStringLiteral("%1 objects, %2 (%3 bytes)")
                                              .arg(expected[0].get<int>())
                                              .arg(format_size(bytes))
                                              .arg(bytes));
  dialog->close();
  delete menu;
  settle();
}

} // namespace
} // namespace tamsel
