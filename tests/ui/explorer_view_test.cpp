// What the Explorer shows and how the user moves through it, with real widgets
// against the test run's storage server.
#include "ui/explorer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTreeView>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <ostream>

#include "common/errors.h"
#include "config/config_store.h"
#include "s3/client.h"
#include "s3/client_support.h"
#include "support/bucket_support.h"
#include "support/qt_dialogs.h"
#include "support/qt_explorer.h"
#include "support/qt_support.h"
#include "support/test_support.h"
#include "support/wire_support.h"
#include "ui/explorer_items.h"
#include "ui/path_bar.h"

// Readable failures: QString and lists of it print as text.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace tamsel {
namespace {

using test::row_at;
using test::row_count;
using test::row_rect;
using test::TreeRow;

using nlohmann::json;
using test::states;
using test::texts;
using test::wait_for;

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

std::shared_ptr<S3Client> moto() {
  return std::make_shared<S3Client>(
      S3Client::from_credentials(test::s3_endpoint(), "us-east-1", "testing", "testing"));
}

// A factory whose clients talk to the server through a fault server.
[[maybe_unused]] ClientFactory through(const test::FaultServer& proxy) {
  return [url = proxy.url()] { return std::make_shared<S3Client>(test::fault_client(url)); };
}

// "name|size" of each row the user can see, top to bottom.
QStringList shown_rows(const QTreeView* tree) {
  QStringList rows;
  for (int i = 0; i < row_count(tree); ++i)
    rows << row_at(tree, i)->text(0) + QLatin1Char('|') + row_at(tree, i)->text(1);
  return rows;
}

QStringList shown_names(const QTreeView* tree) {
  QStringList names;
  for (const QString& row : shown_rows(tree))
    names << row.section(QLatin1Char('|'), 0, 0);
  return names;
}

TreeRow row_named(const QTreeView* tree, const QString& name) {
  for (int i = 0; i < row_count(tree); ++i)
    if (row_at(tree, i)->text(0) == name)
      return row_at(tree, i);
  return {};
}

QPushButton* crumb(const PathBar* bar, const QString& text) {
  for (QPushButton* button : bar->findChildren<QPushButton*>())
    if (button->text() == text)
      return button;
  return nullptr;
}

// The root of the seeded bucket, as the tree lists it by Name ascending.
const char* const ROOT_ROWS[] = {
    "a/|\u2014",
    "big/|\u2014",
    "folder/|\u2014",
    "alpha.bin|2.9 KiB",
    "na\u00efve caf\u00e9.TXT|12 B",
    "odd +%#?.txt|5 B",
    "with space.txt|1 B",
    "Zeta.txt|0 B",
    // U+FF5A sorts before U+1F600 by character code, after it by UTF-16 unit.
    "\uff5a-wide.txt|2.0 KiB",
    "\U0001F600 smile.json|100 B",
};

class ExplorerViewTest : public test::ExplorerFixture {
protected:
  // One bucket with every kind of name, and an empty one, for all the tests.
  static void SetUpTestSuite() {
    // Times must show as the service reports them, in UTC, whatever the zone.
    setenv("TZ", "Asia/Kathmandu", 1);
    tzset();
    seeded = new test::TestBucket("view");
    empty = new test::TestBucket("view-empty");
    modified = test::boto_run(R"(
from concurrent.futures import ThreadPoolExecutor
b = args["b"]
def put(item):
    s3.put_object(Bucket=b, Key=item[0], Body=b"x" * item[1])
with ThreadPoolExecutor(8) as pool:
    list(pool.map(put, args["keys"] + [["big/object-%04d.dat" % i, 0] for i in range(2500)]))
out = {o["Key"]: o["LastModified"].strftime("%Y-%m-%d %H:%M")
       for o in s3.list_objects_v2(Bucket=b, Delimiter="/")["Contents"]}
)",
                              {{"b", seeded->name()},
                               {"keys", json::array({{"folder/", 0},
                                                     {"folder/inside.txt", 3},
                                                     {"a/top.csv", 7},
                                                     {"a/b/c/deep.txt", 4},
                                                     {"alpha.bin", 3000},
                                                     {"na\u00efve caf\u00e9.TXT", 12},
                                                     {"odd +%#?.txt", 5},
                                                     {"with space.txt", 1},
                                                     {"Zeta.txt", 0},
                                                     {"\uff5a-wide.txt", 2048},
                                                     {"\U0001F600 smile.json", 100}})}});
  }
  static void TearDownTestSuite() {
    delete seeded;
    delete empty;
    unsetenv("TZ");
    tzset();
  }

  // The Explorer in an active window, its bucket list loaded.
  ExplorerWidget& open(ClientFactory factory = moto, ConfigStore* store = nullptr) {
    ExplorerWidget& e = make(std::move(factory), store);
    e.reload();
    settle();
    return e;
  }

  void click_bucket(const std::string& name) {
    const auto found = x->bucket_list->findItems(qs(name), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << name;
    QTest::mouseClick(x->bucket_list->viewport(), Qt::LeftButton, {},
                      x->bucket_list->visualItemRect(found[0]).center());
  }

  // A double-click as the platform delivers it: press, release, double-click,
  // release (QTest::mouseDClick leaves out the first release).
  void double_click(const QString& name) {
    TreeRow row = row_named(x->tree, name);
    ASSERT_NE(row, nullptr) << name.toStdString();
    QWidget* viewport = x->tree->viewport();
    const QPoint at = row_rect(x->tree, row).center();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    QMouseEvent twice(QEvent::MouseButtonDblClick, at, viewport->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &twice);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
  }

  // Types a location into the path bar, as Ctrl+L and Return do it.
  void enter_location(const QString& text) {
    x->tree->setFocus();
    QTest::keyClick(x->tree, Qt::Key_L, Qt::ControlModifier);
    ASSERT_TRUE(x->path_label->is_editing());
    QLineEdit* editor = x->path_label->findChild<QLineEdit*>();
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
  }

  void select_rows(const QStringList& names) {
    x->tree->clearSelection();
    for (const QString& name : names)
      test::set_row_selected(x->tree, row_named(x->tree, name));
  }

  static inline test::TestBucket* seeded = nullptr;
  static inline test::TestBucket* empty = nullptr;
  static inline json modified; // key -> Modified text as boto3 reads it, UTC

  std::vector<dialogs::Request>& shown = ui.asked;
};

// ---- listing ---------------------------------------------------------------------------

TEST_F(ExplorerViewTest, ListsEveryKindOfKey) {
  ExplorerWidget& e = open();
  QSignalSpy state(&e, &ExplorerWidget::connection_state);
  click_bucket(seeded->name());
  EXPECT_EQ(x->view_stack->currentWidget(), x->objects_page);
  settle();

  QStringList expected;
  for (const char* row : ROOT_ROWS)
    expected << QString::fromUtf8(row);
  EXPECT_EQ(shown_rows(x->tree), expected);
  for (int i = 0; i < row_count(x->tree); ++i) {
    const TreeRow row = row_at(x->tree, i);
    const bool folder = row->text(0).endsWith(QLatin1Char('/'));
    const QString key = row->data(0, ROLE_KEY).toString();
    EXPECT_EQ(row->data(0, ROLE_IS_PREFIX).toBool(), folder) << key.toStdString();
    EXPECT_EQ(key, row->text(0)); // at the root the key is the name
    EXPECT_EQ(row->icon(0).isNull(), !folder) << key.toStdString();
    if (folder) {
      EXPECT_TRUE(row->text(2).isEmpty());
      EXPECT_FALSE(row->data(1, ROLE_SORT).isValid());
      continue;
    }
    // Modified in UTC as the service reports it, though the local zone is +05:45.
    EXPECT_EQ(row->text(2), qs(modified.at(key.toStdString()).get<std::string>()))
        << key.toStdString();
    EXPECT_GT(row->data(2, ROLE_SORT).toDouble(), 1.6e9);
  }
  EXPECT_EQ(row_named(x->tree, QStringLiteral("alpha.bin"))->data(1, ROLE_SORT).toLongLong(), 3000);
  EXPECT_EQ(x->tree->columnWidth(0), 400);
  EXPECT_EQ(test::state_of(state.last()), QStringLiteral("connected"));

  // The folder's own placeholder object is the folder, not a row in it.
  double_click(QStringLiteral("folder/"));
  settle();
  EXPECT_EQ(x->_current_prefix, QStringLiteral("folder/"));
  EXPECT_EQ(shown_rows(x->tree), texts({"..|", "inside.txt|3 B"}));
  const TreeRow up = row_at(x->tree, 0);
  EXPECT_TRUE(up->data(0, ROLE_IS_UP).toBool());
  EXPECT_FALSE(up->data(0, ROLE_KEY).isValid());
  EXPECT_FALSE(up->icon(0).isNull());
  EXPECT_EQ(row_at(x->tree, 1)->data(0, ROLE_KEY).toString(), QStringLiteral("folder/inside.txt"));

  // ".." leads back up.
  double_click(UP_LABEL);
  settle();
  EXPECT_EQ(x->_current_prefix, QString());
  EXPECT_EQ(shown_rows(x->tree), expected);

  // More keys than one page of the listing holds.
  double_click(QStringLiteral("big/"));
  settle();
  ASSERT_EQ(row_count(x->tree), 2501);
  EXPECT_EQ(row_at(x->tree, 0)->text(0), UP_LABEL);
  EXPECT_EQ(row_at(x->tree, 1)->text(0), QStringLiteral("object-0000.dat"));
  EXPECT_EQ(row_at(x->tree, 2500)->text(0), QStringLiteral("object-2499.dat"));

  // An empty bucket: the objects page without rows, and no complaint.
  click_bucket(empty->name());
  settle();
  EXPECT_EQ(x->view_stack->currentWidget(), x->objects_page);
  EXPECT_EQ(row_count(x->tree), 0);
  EXPECT_EQ(x->path_label->text(), qs("s3://" + empty->name() + "/"));
  EXPECT_TRUE(shown.empty());
}

TEST_F(ExplorerViewTest, SortOrderPersistsAcrossListings) {
  open();
  click_bucket(seeded->name());
  settle();
  // A click on the Name header turns the order round.
  QTest::mouseClick(x->tree->header()->viewport(), Qt::LeftButton, {},
                    QPoint(x->tree->header()->sectionViewportPosition(0) + 10, 5));
  ASSERT_EQ(x->tree->header()->sortIndicatorOrder(), Qt::DescendingOrder);
  QStringList descending;
  for (const char* folder : {"folder/", "big/", "a/"})
    descending << QString::fromUtf8(folder);
  for (int i = static_cast<int>(std::size(ROOT_ROWS)) - 1; i >= 3; --i)
    descending << QString::fromUtf8(ROOT_ROWS[i]).section(QLatin1Char('|'), 0, 0);
  EXPECT_EQ(shown_names(x->tree), descending);

  // It holds for the next folder, with ".." still first.
  x->_navigate(QStringLiteral("a/"));
  settle();
  EXPECT_EQ(shown_names(x->tree), texts({"..", "b/", "top.csv"}));
  x->go_up();
  settle();
  EXPECT_EQ(shown_names(x->tree), descending);

  // By size: folders above files either way, files by byte count.
  const QStringList by_size =
      texts({"Zeta.txt", "with space.txt", "odd +%#?.txt", "na\u00efve caf\u00e9.TXT",
             "\U0001F600 smile.json", "\uff5a-wide.txt", "alpha.bin"});
  x->tree->sortByColumn(1, Qt::AscendingOrder);
  EXPECT_EQ(shown_names(x->tree).mid(3), by_size);
  EXPECT_EQ(shown_names(x->tree).mid(0, 3).filter(QStringLiteral("/")).size(), 3);
  x->tree->sortByColumn(1, Qt::DescendingOrder);
  QStringList reversed(by_size.rbegin(), by_size.rend());
  EXPECT_EQ(shown_names(x->tree).mid(3), reversed);
  EXPECT_EQ(shown_names(x->tree).mid(0, 3).filter(QStringLiteral("/")).size(), 3);

  // By time, the sort value of every file counts, folders stay on top.
  x->tree->sortByColumn(2, Qt::DescendingOrder);
  EXPECT_EQ(shown_names(x->tree).mid(0, 3).filter(QStringLiteral("/")).size(), 3);
}

// ---- filter, selection and buttons -------------------------------------------------------

TEST_F(ExplorerViewTest, FilterHidesRowsInPlaceAndButtonsFollowTheVisibleSelection) {
  ExplorerWidget& e = open();
  click_bucket(seeded->name());
  settle();
  QSignalSpy state(&e, &ExplorerWidget::connection_state);

  struct Case {
    const char* needle;
    QStringList shown;
  };
  const Case cases[] = {
      {"/", texts({"a/", "big/", "folder/"})}, // folder names end in "/"
      {"  TXT ", texts({"na\u00efve caf\u00e9.TXT", "odd +%#?.txt", "with space.txt", "Zeta.txt",
                        "\uff5a-wide.txt"})},
      {"+%#?", texts({"odd +%#?.txt"})},
      {"\u00c9", texts({"na\u00efve caf\u00e9.TXT"})},
      {"\U0001F600", texts({"\U0001F600 smile.json"})},
      {"nothing like it", {}},
  };
  for (const Case& c : cases) {
    x->filter_edit->setText(QString::fromUtf8(c.needle));
    EXPECT_EQ(shown_names(x->tree), c.shown) << c.needle;
  }
  EXPECT_EQ(x->_rows->stored_rows(), 10u); // hidden, not removed
  EXPECT_EQ(state.count(), 0);             // and nothing listed again

  // Buttons from what is selected and visible.
  x->filter_edit->clear();
  struct Selection {
    QStringList rows;
    bool download, preview, del;
  };
  const Selection selections[] = {
      {texts({"with space.txt"}), true, true, true},
      {texts({"alpha.bin"}), true, false, true}, // not previewable
      {texts({"with space.txt", "Zeta.txt"}), true, false, true},
      {texts({"a/"}), false, false, true},
      {texts({"a/", "Zeta.txt"}), false, false, true},
      {{}, false, false, false},
  };
  for (const Selection& s : selections) {
    select_rows(s.rows);
    const std::string what = s.rows.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(x->download_btn->isEnabled(), s.download) << what;
    EXPECT_EQ(x->preview_btn->isEnabled(), s.preview) << what;
    EXPECT_EQ(x->delete_btn->isEnabled(), s.del) << what;
  }

  // Everything selected, then a filter: only the visible rows count.
  x->tree->selectAll();
  EXPECT_EQ(x->_selected_objects().size(), 10u);
  EXPECT_FALSE(x->download_btn->isEnabled());
  x->tree->setFocus();
  QTest::keyClick(x->tree, Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(x->filter_edit->hasFocus());
  QTest::keyClicks(x->filter_edit, QStringLiteral("zeta"));
  ASSERT_TRUE(x->_selected_object().has_value());
  EXPECT_EQ(*x->_selected_object(), std::make_pair(QStringLiteral("Zeta.txt"), false));
  EXPECT_TRUE(x->download_btn->isEnabled());
  EXPECT_TRUE(x->preview_btn->isEnabled());

  // Kept across a refresh of the same folder; cleared by navigation and by a
  // change of bucket. The ".." row is never hidden.
  x->_load_view(false);
  settle();
  EXPECT_EQ(x->filter_edit->text(), QStringLiteral("zeta"));
  EXPECT_EQ(shown_names(x->tree), texts({"Zeta.txt"}));
  x->_navigate(QStringLiteral("folder/"));
  EXPECT_TRUE(x->filter_edit->text().isEmpty());
  settle();
  x->filter_edit->setText(QStringLiteral("nothing like it"));
  EXPECT_EQ(shown_names(x->tree), texts({".."}));
  click_bucket(empty->name());
  EXPECT_TRUE(x->filter_edit->text().isEmpty());
  settle();
}

// ---- moving around -----------------------------------------------------------------------

TEST_F(ExplorerViewTest, KeysCrumbsAndTypedLocations) {
  ExplorerWidget& e = open();
  QSignalSpy status(&e, &ExplorerWidget::status_message);
  const QString bucket = qs(seeded->name());

  // Ctrl+F only works while there are objects to filter.
  x->refresh_btn->setFocus();
  QTest::keyClick(x->refresh_btn, Qt::Key_F, Qt::ControlModifier);
  EXPECT_FALSE(x->filter_edit->hasFocus());

  click_bucket(seeded->name());
  settle();
  enter_location(QStringLiteral("  s3://") + bucket + QStringLiteral("/a/b/c  "));
  EXPECT_EQ(x->_current_prefix, QStringLiteral("a/b/c/"));
  settle();
  EXPECT_EQ(shown_rows(x->tree), texts({"..|", "deep.txt|4 B"}));
  EXPECT_EQ(x->path_label->text(), QStringLiteral("s3://") + bucket + QStringLiteral("/a/b/c/"));

  // Backspace goes up from the tree, and from the bucket list as well.
  x->tree->setFocus();
  QTest::keyClick(x->tree, Qt::Key_Backspace);
  EXPECT_EQ(x->_current_prefix, QStringLiteral("a/b/"));
  x->bucket_list->setFocus();
  QTest::keyClick(x->bucket_list, Qt::Key_Backspace);
  EXPECT_EQ(x->_current_prefix, QStringLiteral("a/"));
  settle();
  // In the filter field it edits the text.
  x->filter_edit->setFocus();
  QTest::keyClicks(x->filter_edit, QStringLiteral("tox"));
  QTest::keyClick(x->filter_edit, Qt::Key_Backspace);
  EXPECT_EQ(x->filter_edit->text(), QStringLiteral("to"));
  EXPECT_EQ(x->_current_prefix, QStringLiteral("a/"));
  EXPECT_EQ(shown_names(x->tree), texts({"..", "top.csv"}));

  // Ctrl+F selects what the filter holds; Escape clears it, then does nothing.
  x->tree->setFocus();
  QTest::keyClick(x->tree, Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(x->filter_edit->hasFocus());
  EXPECT_EQ(x->filter_edit->selectedText(), QStringLiteral("to"));
  QTest::keyClick(x->filter_edit, Qt::Key_Escape);
  EXPECT_TRUE(x->filter_edit->text().isEmpty());
  EXPECT_TRUE(x->tree->hasFocus());
  QTest::keyClick(x->tree, Qt::Key_Escape);
  EXPECT_TRUE(x->tree->hasFocus());
  EXPECT_EQ(x->_current_prefix, QStringLiteral("a/"));

  // Escape leaves the path bar's edit mode.
  QTest::keyClick(x->tree, Qt::Key_L, Qt::ControlModifier);
  ASSERT_TRUE(x->path_label->is_editing());
  QTest::keyClick(x->path_label->findChild<QLineEdit*>(), Qt::Key_Escape);
  EXPECT_FALSE(x->path_label->is_editing());
  EXPECT_EQ(x->_current_prefix, QStringLiteral("a/"));

  // A crumb leads to its folder.
  x->_navigate(QStringLiteral("a/b/c/"));
  settle();
  QPushButton* a = crumb(x->path_label, QStringLiteral("a"));
  ASSERT_NE(a, nullptr);
  QTest::mouseClick(a, Qt::LeftButton);
  EXPECT_EQ(x->_current_prefix, QStringLiteral("a/"));
  settle();
  EXPECT_EQ(shown_names(x->tree), texts({"..", "b/", "top.csv"}));

  // A location naming an object is taken as a folder of that name: empty.
  enter_location(QStringLiteral("s3://") + bucket + QStringLiteral("/a/top.csv"));
  settle();
  EXPECT_EQ(x->_current_prefix, QStringLiteral("a/top.csv/"));
  EXPECT_EQ(shown_names(x->tree), texts({".."}));

  // Text that is no s3:// location, and a bucket this profile does not have,
  // leave everything where it was.
  for (const char* typed : {"https://example.com/", "s3://", "s3:///a/"}) {
    enter_location(QString::fromUtf8(typed));
    EXPECT_FALSE(x->path_label->is_editing()) << typed;
  }
  EXPECT_EQ(status.count(), 0);
  enter_location(QStringLiteral("s3://no-such-bucket/x/"));
  ASSERT_EQ(status.count(), 1);
  EXPECT_EQ(status[0][0].toString(),
            QStringLiteral("No bucket \"no-such-bucket\" in this profile."));
  EXPECT_EQ(x->_current_bucket, bucket);
  EXPECT_EQ(x->_current_prefix, QStringLiteral("a/top.csv/"));

  // Another bucket of the list: selected there, at the folder typed.
  enter_location(QStringLiteral("s3://") + bucket + QStringLiteral("/folder/"));
  settle();
  enter_location(qs("s3://" + empty->name() + "/some/where/"));
  EXPECT_EQ(x->bucket_list->currentItem()->text(), qs(empty->name()));
  EXPECT_EQ(x->_current_bucket, qs(empty->name()));
  EXPECT_EQ(x->_current_prefix, QStringLiteral("some/where/"));
  settle();
  EXPECT_EQ(shown_names(x->tree), texts({".."}));
  EXPECT_TRUE(shown.empty());

  // F5 lists the buckets again and keeps the place.
  QSignalSpy state(&e, &ExplorerWidget::connection_state);
  x->tree->setFocus();
  QTest::keyClick(x->tree, Qt::Key_F5);
  settle();
  // Buckets, then folder, encryption and versioning, each started and done.
  EXPECT_EQ(state.count(), 8);
  EXPECT_EQ(x->_current_bucket, qs(empty->name()));
  EXPECT_EQ(x->_current_prefix, QStringLiteral("some/where/"));
  EXPECT_EQ(x->view_stack->currentWidget(), x->objects_page);
  x->go_up();
  x->go_up();
  EXPECT_EQ(x->_current_prefix, QString());
  x->go_up(); // at the root: nothing
  EXPECT_EQ(x->_current_prefix, QString());
  settle();
}

// ---- late listings ------------------------------------------------------------------------

TEST_F(ExplorerViewTest, FastNavigationEndsOnTheLastTarget) {
  test::TestBucket a("view-a"), b("view-b");
  test::boto_run(R"(
for bucket, key in args["keys"]:
    s3.put_object(Bucket=bucket, Key=key, Body=b"")
)",
                 {{"keys", json::array({{a.name(), "a-one.txt"},
                                        {a.name(), "inner/a-inner.txt"},
                                        {b.name(), "b-root.txt"},
                                        {b.name(), "inner/b-inner.txt"}})}});
  test::FaultServer proxy;
  proxy.upstream(test::s3_endpoint());
  ExplorerWidget& e = open(through(proxy));
  // Everything asked of bucket A is answered late.
  proxy.script(
      json::array(
          {{{"match", "GET /" + a.name()}, {"proxy", true}, {"delay", 1.5}, {"repeat", 10}}})
          .dump());
  QStringList ever_shown;
  QObject::connect(x->tree->model(), &QAbstractItemModel::rowsInserted, &e,
                   [&](const QModelIndex&, int first, int last) {
                     for (int i = first; i <= last; ++i)
                       ever_shown << row_at(x->tree, i)->text(0);
                   });

  // A, then B, then a folder of B, quicker than any listing comes back.
  click_bucket(a.name());
  click_bucket(b.name());
  enter_location(qs("s3://" + b.name() + "/inner/"));
  ASSERT_TRUE(wait_for([&] { return shown_names(x->tree) == texts({"..", "b-inner.txt"}); }));
  settle(); // A's listing has arrived meanwhile, too late to count
  EXPECT_EQ(shown_names(x->tree), texts({"..", "b-inner.txt"}));
  EXPECT_FALSE(ever_shown.contains(QStringLiteral("a-one.txt")))
      << ever_shown.join(u' ').toStdString();
  EXPECT_FALSE(ever_shown.contains(QStringLiteral("b-root.txt")));
  EXPECT_EQ(x->path_label->text(), qs("s3://" + b.name() + "/inner/"));
  EXPECT_EQ(x->bucket_list->currentItem()->text(), qs(b.name()));
  EXPECT_TRUE(shown.empty());
  // A's listing was stopped before or at its first page: never a second one.
  const json requests = json::parse(proxy.requests());
  int asked_of_a = 0;
  for (const json& r : requests)
    asked_of_a += r["path"].get<std::string>().starts_with("/" + a.name() + "?delimiter=") ? 1 : 0;
  EXPECT_LE(asked_of_a, 1) << requests.dump();
}

// Pages after the first come slowly: the first page's rows are shown, and
// can be selected and filtered, long before the last page; the selection
// stays on its row while the rest arrives.
TEST_F(ExplorerViewTest, RowsStreamInPageByPage) {
  test::FaultServer proxy;
  proxy.upstream(test::s3_endpoint());
  ExplorerWidget& e = open(through(proxy));
  click_bucket(seeded->name());
  settle();
  proxy.script(
      json::array(
          {{{"match", "continuation-token"}, {"proxy", true}, {"delay", 1.0}, {"repeat", 10}}})
          .dump());
  QSignalSpy status(&e, &ExplorerWidget::status_message);
  x->_navigate(QStringLiteral("big/"));
  ASSERT_TRUE(wait_for([&] { return row_count(x->tree) > 1; }));
  // One page of 1000 keys, the others still on their way.
  EXPECT_EQ(row_count(x->tree), 1001);
  EXPECT_NE(x->_listing, nullptr);
  ASSERT_FALSE(status.isEmpty());
  EXPECT_EQ(status.last().at(0).toString(), QStringLiteral("Listing\u2026 1000 objects"));
  select_rows({QStringLiteral("object-0999.dat")});
  EXPECT_EQ(x->_selected_object()->first, QStringLiteral("big/object-0999.dat"));
  EXPECT_TRUE(x->download_btn->isEnabled());
  ASSERT_TRUE(wait_for([&] { return x->_listing == nullptr; }));
  EXPECT_EQ(row_count(x->tree), 2501);
  EXPECT_EQ(row_at(x->tree, 2500).text(0), QStringLiteral("object-2499.dat"));
  EXPECT_EQ(x->_selected_object()->first, QStringLiteral("big/object-0999.dat"));
  EXPECT_TRUE(status.last().at(0).toString().isEmpty()); // the count goes with the listing
  settle();
}

// Navigating away while a folder is listed drops its rows at once and asks
// for none of its further pages; a refresh keeps the old rows until its
// listing is complete.
TEST_F(ExplorerViewTest, LeavingAListingStopsItsRequests) {
  test::FaultServer proxy;
  proxy.upstream(test::s3_endpoint());
  open(through(proxy));
  click_bucket(seeded->name());
  settle();
  proxy.script(
      json::array(
          {{{"match", "continuation-token"}, {"proxy", true}, {"delay", 1.0}, {"repeat", 10}}})
          .dump());
  auto pages_asked = [&] {
    const json requests = json::parse(proxy.requests());
    int n = 0;
    for (const json& r : requests)
      n += r.dump().find("continuation-token") != std::string::npos ? 1 : 0;
    return n;
  };
  x->_navigate(QStringLiteral("big/"));
  ASSERT_TRUE(wait_for([&] { return row_count(x->tree) > 1 && pages_asked() == 1; }));
  x->go_up();
  EXPECT_EQ(test::row_names(x->tree).filter(QStringLiteral("object-")).size(), 0);
  settle();
  QTest::qWait(2500);          // time for the pages the old listing would still ask for
  EXPECT_EQ(pages_asked(), 1); // the one in flight, no more
  EXPECT_EQ(shown_rows(x->tree).size(), static_cast<qsizetype>(std::size(ROOT_ROWS)));

  // A refresh of a folder: the old rows stay until the last page is in.
  x->_navigate(QStringLiteral("big/"));
  ASSERT_TRUE(wait_for([&] { return x->_listing == nullptr; }));
  settle();
  ASSERT_EQ(row_count(x->tree), 2501);
  x->_load_view(false);
  ASSERT_TRUE(wait_for([&] { return pages_asked() >= 3; }));
  EXPECT_EQ(row_count(x->tree), 2501); // the old rows, all of them
  ASSERT_TRUE(wait_for([&] { return x->_listing == nullptr; }));
  EXPECT_EQ(row_count(x->tree), 2501);
  settle();
}

// ---- the bucket list and refused reads ----------------------------------------------------

std::string refused() {
  return json::array({{{"status", 403},
                       {"body", "<Error><Code>AccessDenied</Code><Message>Access Denied</Message>"
                                "</Error>"}}})
      .dump();
}

std::string bucket_names_reply(const std::vector<std::string>& names) {
  std::string body = "<ListAllMyBucketsResult><Buckets>";
  for (const std::string& name : names)
    body += "<Bucket><Name>" + name + "</Name></Bucket>";
  body += "</Buckets></ListAllMyBucketsResult>";
  return json::array({{{"body", body}}}).dump();
}

TEST_F(ExplorerViewTest, BucketListStatesAndRefusedListings) {
  test::FaultServer proxy;
  proxy.upstream(test::s3_endpoint());
  ExplorerWidget& e = open(through(proxy));
  QSignalSpy state(&e, &ExplorerWidget::connection_state);
  click_bucket(seeded->name());
  x->_navigate(QStringLiteral("folder/"));
  settle();
  const QStringList folder_rows = texts({"..|", "inside.txt|3 B"});
  ASSERT_EQ(shown_rows(x->tree), folder_rows);

  // The bucket list cannot load: the objects page stays while it loads, then
  // the panel says so and the dialog follows.
  proxy.script(refused());
  x->tree->setFocus();
  QTest::keyClick(x->tree, Qt::Key_F5);
  EXPECT_EQ(x->view_stack->currentWidget(), x->objects_page);
  settle();
  EXPECT_EQ(x->_empty_kind, QStringLiteral("load_failed"));
  EXPECT_EQ(x->view_stack->currentWidget(), x->empty_state);
  EXPECT_EQ(x->empty_state->heading->text(), QStringLiteral("Could not load the buckets"));
  EXPECT_EQ(x->empty_state->body->text(),
            QStringLiteral("Check the profile, then press F5 to try again."));
  EXPECT_FALSE(x->empty_state->button->isVisible());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, QStringLiteral("Tamsel \u2014 S3 operation failed"));
  EXPECT_EQ(states(state).last(), QStringLiteral("error"));

  // F5 once it works again: the same bucket and folder.
  x->bucket_list->setFocus();
  QTest::keyClick(x->bucket_list, Qt::Key_F5);
  EXPECT_EQ(x->_empty_kind, QStringLiteral("loading"));
  EXPECT_EQ(x->empty_state->heading->text(), QStringLiteral("Loading buckets\u2026"));
  settle();
  EXPECT_EQ(x->view_stack->currentWidget(), x->objects_page);
  EXPECT_TRUE(x->_empty_kind.isEmpty());
  EXPECT_EQ(x->_current_prefix, QStringLiteral("folder/"));
  EXPECT_EQ(shown_rows(x->tree), folder_rows);
  EXPECT_EQ(x->bucket_list->currentItem()->text(), qs(seeded->name()));

  // The bucket is gone: nothing selected.
  proxy.script(bucket_names_reply({"someone-else"}));
  e.reload();
  settle();
  EXPECT_EQ(x->bucket_list->count(), 1);
  EXPECT_EQ(x->_empty_kind, QStringLiteral("no_selection"));
  EXPECT_TRUE(x->_current_bucket.isEmpty());
  EXPECT_EQ(row_count(x->tree), 0);
  EXPECT_EQ(x->path_label->text(), QStringLiteral("/"));
  EXPECT_FALSE(x->encryption_btn->isEnabled());

  // No bucket at all.
  proxy.script(bucket_names_reply({}));
  e.reload();
  settle();
  EXPECT_EQ(x->_empty_kind, QStringLiteral("no_buckets"));
  EXPECT_EQ(x->empty_state->heading->text(), QStringLiteral("No buckets yet"));
  EXPECT_EQ(x->empty_state->body->text(),
            QStringLiteral("This account has no buckets. Create the first one."));
  EXPECT_TRUE(x->empty_state->button->isVisible());
  EXPECT_EQ(x->empty_state->button->text(), QStringLiteral("New bucket\u2026"));
  EXPECT_EQ(shown.size(), 1u);

  // A refused folder listing: the dialog, and nothing listed after a
  // navigation; a refused refresh keeps the rows.
  e.reload();
  settle();
  click_bucket(seeded->name());
  settle();
  state.clear();
  proxy.script(refused());
  x->_navigate(QStringLiteral("a/"));
  settle();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].title, QStringLiteral("Tamsel \u2014 S3 operation failed"));
  EXPECT_TRUE(shown[1].text.contains(qs("Could not list objects in \"" + seeded->name() + "\".")))
      << shown[1].text.toStdString();
  EXPECT_EQ(shown_names(x->tree), texts({".."}));
  EXPECT_EQ(states(state), texts({"checking", "error"}));
  x->go_up();
  settle();
  proxy.script(refused());
  x->_load_view(false);
  settle();
  EXPECT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown_rows(x->tree).size(), static_cast<qsizetype>(std::size(ROOT_ROWS)));
}

// ---- encryption ---------------------------------------------------------------------------

TEST_F(ExplorerViewTest, PathBarShowsTheEncryptionPreference) {
  test::TempDir dir;
  ConfigStore store(dir.path());
  test::TestBucket bucket("view-enc");
  const std::string name = bucket.name();
  test::boto_run(R"(
s3.put_bucket_encryption(Bucket=args["b"], ServerSideEncryptionConfiguration={
    "Rules": [{"ApplyServerSideEncryptionByDefault": {"SSEAlgorithm": "AES256"}}]})
)",
                 {{"b", name}});
  test::LogCapture log;
  test::FaultServer proxy;
  proxy.upstream(test::s3_endpoint());
  bool broken = false;
  const ClientFactory via_proxy = through(proxy);
  ExplorerWidget& e = open(
      [&]() -> std::shared_ptr<S3Client> {
        if (broken)
          throw LookupError("unknown profile: dev");
        return via_proxy();
      },
      &store);
  EXPECT_FALSE(x->encryption_btn->isEnabled()); // no bucket

  // The server's default is only logged while the local preference is off.
  click_bucket(name);
  settle();
  const QString uri = qs("s3://" + name + "/");
  EXPECT_EQ(x->path_label->text(), uri);
  EXPECT_TRUE(x->path_label->toolTip().isEmpty());
  EXPECT_TRUE(x->encryption_btn->isEnabled());
  const std::string unconfigured = "INFO tamsel.ui.explorer: bucket " + name +
                                   " has server-side encryption SSE-S3 but no local config";
  EXPECT_EQ(log.count(unconfigured), 1) << log.text();

  // The preference as config.json holds it; a hand-edited SSE-KMS entry may
  // name no key.
  struct Case {
    json preference;
    const char* suffix;
    const char* tip;
  };
  const Case cases[] = {
      {{{"method", "SSE-S3"}},
       "   [SSE-S3]",
       "Uploads are encrypted with SSE-S3 (S3-managed keys)."},
      {{{"method", "SSE-KMS"}},
       "   [SSE-KMS]",
       "Uploads are encrypted with SSE-KMS.\nKey: default"},
      {{{"method", "SSE-KMS"}, {"key_arn", "arn:aws:kms:us-east-1:123456789012:key/k-1"}},
       "   [SSE-KMS]",
       "Uploads are encrypted with SSE-KMS.\nKey: arn:aws:kms:us-east-1:123456789012:key/k-1"},
      {json::object(), "", ""},
  };
  for (const Case& c : cases) {
    test::write_file(store.path(), json{{"bucket_encryption", {{name, c.preference}}}}.dump());
    ASSERT_EQ(store.get_bucket_encryption(name).method,
              c.preference.value("method", std::string("off")));
    e.reload();
    settle();
    EXPECT_EQ(x->path_label->text(), uri + QString::fromUtf8(c.suffix)) << c.tip;
    EXPECT_EQ(x->path_label->toolTip(), QString::fromUtf8(c.tip));
  }
  EXPECT_EQ(log.count(unconfigured), 2) << log.text(); // first and last

  // While an operation runs, the button waits.
  store.set_bucket_encryption(name, {"SSE-S3", ""});
  test::Gate& held = gate();
  ASSERT_TRUE(e.background()._run_op(blocked(held), nullptr, nullptr, false));
  EXPECT_FALSE(x->encryption_btn->isEnabled());
  held.open();
  settle();
  EXPECT_TRUE(x->encryption_btn->isEnabled());

  // A refused read: logged and shown as a connection problem, no dialog; the
  // suffix follows the local preference all the same.
  proxy.script(json::array({{{"match", "encryption"},
                             {"status", 403},
                             {"body", "<Error><Code>AccessDenied</Code></Error>"}}})
                   .dump());
  QSignalSpy state(&e, &ExplorerWidget::connection_state);
  e.reload();
  settle();
  EXPECT_EQ(
      log.count("INFO tamsel.ui.explorer: could not read bucket encryption for " + name + ": "), 1)
      << log.text();
  EXPECT_TRUE(states(state).contains(QStringLiteral("error")));
  EXPECT_EQ(x->path_label->text(), uri + QStringLiteral("   [SSE-S3]"));
  EXPECT_TRUE(shown.empty());

  // Without a client the refresh is only logged (the listing shows its dialog).
  broken = true;
  x->_on_bucket_selected(qs(name));
  settle();
  EXPECT_EQ(
      log.count("INFO tamsel.ui.explorer: no client for encryption status: unknown profile: dev"),
      1)
      << log.text();
  EXPECT_EQ(shown.size(), 1u);
}

} // namespace
} // namespace tamsel
