/*
 * Checks the explorer pane from its pure helpers up to the whole widget talking to a storage
 * server. The helpers cover how a failure maps to a connection state and a folder's parent prefix.
 * The ObjectModel tests cover sorting, filtering and appending rows, including the worker path
 * past BACKGROUND_ROWS, plus VersionIds and version rows across blocks and pages, and the
 * ListingFeed that hands blocks to the tree. The ExplorerWidget tests build a widget with `make`,
 * optionally passing a client factory. They hold worker bodies on Gates (`blocked`, `failing`)
 * until `open`, call `settle` so queued results arrive, and read recorded dialog requests from
 * `shown` instead of showing dialogs. The tests at the end list real buckets through `moto`, a
 * client for the test S3 endpoint.
 */
#include "ui/explorer.h"

#include <gtest/gtest.h>

#include "support/qt_support.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>
#include <QThread>
#include <QTreeView>

#include <thread>

#include "common/errors.h"
#include "s3/client.h"
#include "s3/errors.h"
#include "s3/friendly.h"
#include "s3/versions.h"
#include "support/bucket_support.h"
#include "support/qt_dialogs.h"
#include "support/qt_explorer.h"
#include "support/test_support.h"
#include "ui/dialogs.h"
#include "ui/explorer_items.h"
#include "ui/path_bar.h"
#include "ui/transfer_list.h"
#include "ui/worker.h"

namespace tamsel {
namespace {

using test::row_at;
using test::row_count;
using test::row_rect;
using test::TreeRow;

using test::Gate;
using test::state_of;
using test::states;
using test::texts;
using test::wait_for;

// ---- connection_state_for ----------------------------------------------------------

TEST(ConnectionStateFor, ClassifiesOutcomes) {
  // One row of the table: a null error stands for success, and state and detail are the name and
  // text the classifier must give.
  struct Case {
    std::exception_ptr error;
    const char* state;
    const char* detail;
  };
  // Only failures that say nothing about one object count as a connection problem. NoSuchKey, a
  // cancelled transfer and BucketAlreadyExists leave the state "connected". An AccessDenied error
  // keeps just its message as detail, without the bucket appended.
  const Case cases[] = {
      {nullptr, "connected", ""},
      {std::make_exception_ptr(NoProfileError("No profile configured.")), "no_profile",
       "No profile configured."},
      {std::make_exception_ptr(TamselError("Could not list buckets.: refused")), "error",
       "Could not list buckets.: refused"},
      {std::make_exception_ptr(TamselError("Could not list.", "AccessDenied", "b")), "error",
       "Could not list."},
      {std::make_exception_ptr(TamselError("Renew.", "UnauthorizedSSOTokenError")), "error",
       "Renew."},
      {std::make_exception_ptr(TamselError("Could not read.", "NoSuchKey", "b", "k")), "connected",
       ""},
      {std::make_exception_ptr(TransferCancelled()), "connected", ""},
      {std::make_exception_ptr(TamselError("Taken.", "BucketAlreadyExists")), "connected", ""},
      {std::make_exception_ptr(LookupError("unknown profile: dev")), "error",
       "unknown profile: dev"},
  };
  // Each detail and state is streamed into the other's failure message, so a failing row names its
  // case.
  for (const Case& c : cases) {
    const auto [state, detail] = connection_state_for(c.error);
    EXPECT_EQ(connection_state_name(state), QString::fromUtf8(c.state)) << c.detail;
    EXPECT_EQ(detail, QString::fromUtf8(c.detail)) << c.state;
  }
  // Pins the size of the code table, so adding or dropping an error code breaks this test on
  // purpose.
  EXPECT_EQ(CONNECTION_ERROR_CODES.size(), 11u);
}

// ---- the object tree's rows ---------------------------------------------------------

TEST(ObjectTree, ParentPrefix) {
  // "a/b//" gives "a/": the doubled slash belongs to the child's name, so only the part before "b"
  // is the parent. Both "a/" and "" give the root, "".
  for (const auto& [prefix, parent] :
       {std::pair{"a/b/", "a/"}, std::pair{"a/", ""}, std::pair{"", ""}, std::pair{"a/b//", "a/"},
        std::pair{"a/b/c/", "a/b/"}})
    EXPECT_EQ(parent_prefix(QString::fromUtf8(prefix)), QString::fromUtf8(parent)) << prefix;
}

// A listing entry: a folder when the key ends in "/"; a time of 0 is none.
ListingEntry entry(const char* key, std::int64_t size = 0, double seconds = 0,
                   const char* storage_class = "") {
  // Each field has a known value even where the arguments leave it unset, so a test sees only what
  // it asked for.
  ListingEntry e;
  e.key = key;
  e.is_prefix = e.key.ends_with('/');
  // A folder never carries a size, even if one is passed.
  e.size = e.is_prefix ? 0 : size;
  // A fractional second such as 1709647620.5 passes through a double duration cast to the clock's
  // own tick, so the half second is kept as far as that tick allows.
  if (!e.is_prefix && seconds > 0)
    e.last_modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(seconds)));
  e.storage_class = storage_class;
  return e;
}

// Includes the ".." row when the model shows one, so expected lists begin with "..".
QStringList model_names(const ObjectModel& model) {
  QStringList names;
  for (int i = 0; i < model.rowCount(); ++i)
    names << model.index(i, 0).data().toString();
  return names;
}

// Folders, then files; "same.txt" arrives before "Same.txt", which it equals
// by name; "c.txt" has no time.
const std::vector<ListingEntry>& sample_entries() {
  // Built once and shared by every case. The times are 1.7e9 plus a small offset that mostly
  // tracks the size, so a time order differs from a size order only where c.txt (no time) and the
  // two equal sizes of same.txt and Same.txt fall.
  static const std::vector<ListingEntry> entries = {
      entry("p/b/"),
      entry("p/A//"),
      entry("p/c.txt", 5),
      entry("p/B.txt", 300, 1.7e9 + 300),
      entry("p/a.txt", 40, 1.7e9 + 40),
      entry("p/same.txt", 7, 1.7e9 + 7),
      entry("p/Same.txt", 7, 1.7e9 + 8),
      entry("p/z.txt", 1000, 1.7e9 + 1000),
      entry("p/\u00e9.txt", 2, 1.7e9 + 2),
      entry("p/\uff5a.txt", 3, 1.7e9 + 3),
      entry("p/\U0001F600.txt", 4, 1.7e9 + 4),
  };
  return entries;
}

// Each case fills a fresh model, then sorts, then filters, and compares the visible names joined
// by spaces.
TEST(ObjectModel, OrderAndFilterFollowTheRowRules) {
  // column: 0 is name, 1 size, 2 time.
  struct Case {
    int column;
    Qt::SortOrder order;
    const char* needle;
    const char* names; // space-separated
  };
  // A worked example: U+1F600 is stored as a surrogate pair that begins below U+FF5A. Comparing
  // UTF-16 code units would therefore put it first, and the expected last place shows that whole
  // code points are compared. By size, é.txt (2), then ｚ.txt (3), 😀.txt (4), c.txt (5). The equal
  // sizes 7 keep same.txt before Same.txt. By time, c.txt comes first as 0. The filter "é" under a
  // size sort shows that filtering does not depend on the sort column.
  const Case cases[] = {
      // By code point of the lower-cased name; a character beyond U+FFFF
      // after every other; equal names keep their order in both directions.
      {0, Qt::AscendingOrder, "",
       ".. A/ b/ a.txt B.txt c.txt same.txt Same.txt z.txt \u00e9.txt \uff5a.txt \U0001F600.txt"},
      {0, Qt::DescendingOrder, "",
       ".. b/ A/ \U0001F600.txt \uff5a.txt \u00e9.txt z.txt same.txt Same.txt c.txt B.txt a.txt"},
      // Sizes by value; folders above files either way.
      {1, Qt::AscendingOrder, "",
       ".. A/ b/ \u00e9.txt \uff5a.txt \U0001F600.txt c.txt same.txt Same.txt a.txt B.txt z.txt"},
      {1, Qt::DescendingOrder, "",
       ".. A/ b/ z.txt B.txt a.txt same.txt Same.txt c.txt \U0001F600.txt \uff5a.txt \u00e9.txt"},
      // Times by value, a missing one counting as 0.
      {2, Qt::AscendingOrder, "",
       ".. A/ b/ c.txt \u00e9.txt \uff5a.txt \U0001F600.txt same.txt Same.txt a.txt B.txt z.txt"},
      // The filter: lower-cased names, ".." always; folder names end in "/".
      {0, Qt::AscendingOrder, "a", ".. A/ a.txt same.txt Same.txt"},
      {0, Qt::AscendingOrder, "/", ".. A/ b/"},
      {0, Qt::AscendingOrder, "\U0001F600", ".. \U0001F600.txt"},
      {1, Qt::DescendingOrder, "\u00e9", ".. \u00e9.txt"},
      {0, Qt::AscendingOrder, "nothing", ".."},
  };
  // A new model per case, so no order or filter carries over from the previous case.
  for (const Case& c : cases) {
    ObjectModel model;
    model.replace(QStringLiteral("p/"), make_row_blocks(sample_entries(), QStringLiteral("p/")));
    model.sort(c.column, c.order);
    model.set_filter(QString::fromUtf8(c.needle));
    EXPECT_EQ(model_names(model).join(u' '), QString::fromUtf8(c.names))
        << c.column << " " << c.order << " " << c.needle;
  }
}

// The archive-note callback turns a storage class into the accessible description. Rows with no
// class get no description at all (row 3), not an empty one.
TEST(ObjectModel, RowsReadAsTheTreeShowsThem) {
  ObjectModel model;
  model.set_archive_note([](const QString& cls) { return QStringLiteral("archived in ") + cls; });
  std::vector<ListingEntry> entries = {entry("p/dir//"), entry("p/f.csv", 2048, 1709647620.5),
                                       entry("p/cold", 1, 0, "GLACIER")};
  model.replace(QStringLiteral("p/"), make_row_blocks(entries, QStringLiteral("p/")));
  ASSERT_EQ(model.rowCount(), 4);
  // Reads one cell under a role, display text by default.
  auto at = [&](int row, int column, int role = Qt::DisplayRole) {
    return model.index(row, column).data(role);
  };
  // Row 0 is the ".." row under a non-root prefix. It has no key, so key-based actions cannot
  // reach it.
  EXPECT_TRUE(at(0, 0, ROLE_IS_UP).toBool());
  EXPECT_FALSE(at(0, 0, ROLE_KEY).isValid());
  // The folder's name has one "/", its key all of them; no sort values.
  EXPECT_EQ(at(1, 0).toString(), QStringLiteral("dir/"));
  EXPECT_EQ(at(1, 0, ROLE_KEY).toString(), QStringLiteral("p/dir//"));
  EXPECT_TRUE(at(1, 0, ROLE_IS_PREFIX).toBool());
  EXPECT_EQ(at(1, 1).toString(), QStringLiteral("\u2014"));
  EXPECT_FALSE(at(1, 1, ROLE_SORT).isValid());
  EXPECT_FALSE(at(1, 2, ROLE_SORT).isValid());
  // Objects by name: "cold" before "f.csv".
  EXPECT_EQ(at(2, 0, ROLE_KEY).toString(), QStringLiteral("p/cold"));
  EXPECT_TRUE(at(2, 0, ROLE_ARCHIVED).toBool());
  EXPECT_EQ(at(2, 0, Qt::AccessibleDescriptionRole).toString(),
            QStringLiteral("archived in GLACIER"));
  // "cold" was built with seconds 0, so it has no time and its Modified cell is blank rather than
  // a formatted epoch.
  EXPECT_TRUE(at(2, 2).toString().isEmpty());
  EXPECT_EQ(at(3, 1).toString(), QStringLiteral("2.0 KiB"));
  EXPECT_EQ(at(3, 1, ROLE_SORT).toLongLong(), 2048);
  // The display text is in UTC, so this holds whatever the test machine's time zone is.
  EXPECT_EQ(at(3, 2).toString(), QStringLiteral("2024-03-05 14:07")); // UTC
  // The sort value keeps the fractional second that the display text drops.
  EXPECT_DOUBLE_EQ(at(3, 2, ROLE_SORT).toDouble(), 1709647620.5);
  EXPECT_FALSE(at(3, 0, ROLE_ARCHIVED).isValid());
  EXPECT_FALSE(at(3, 0, Qt::AccessibleDescriptionRole).isValid());
}

// Fatal mode aborts at the first signal or index that breaks Qt's model rules. Every append, sort,
// filter and replace below is therefore checked as it happens, not only at the end.
TEST(ObjectModel, PassesTheModelTesterThroughAppendsSortsAndFilters) {
  ObjectModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.replace(QStringLiteral("p/"), {});
  const std::vector<ListingEntry> first = {entry("p/m/"), entry("p/k.txt", 1), entry("p/n.txt", 2)};
  const std::vector<ListingEntry> later = {entry("p/a/"), entry("p/l.txt", 3), entry("p/z.txt", 4)};
  // Two pages appended block by block. The later page's "a/" and "l.txt" must be inserted among
  // the earlier rows, not added at the end.
  for (const auto& page : {first, later})
    for (auto& block : make_row_blocks(page, QStringLiteral("p/")))
      model.append(block);
  // Folders stay above files, and each group stays sorted by name across the two pages.
  EXPECT_EQ(model_names(model).join(u' '), QStringLiteral(".. a/ m/ k.txt l.txt n.txt z.txt"));
  model.sort(1, Qt::DescendingOrder);
  model.set_filter(QStringLiteral("l"));
  model.set_filter(QString());
  model.sort(0, Qt::AscendingOrder);
  // An empty prefix is the bucket root. The last replace leaves zero rows, which shows the root
  // has no ".." row.
  model.replace(QString(), make_row_blocks(first, QString()));
  model.replace(QString(), {});
  EXPECT_EQ(model.rowCount(), 0);
}

// A selection stays on its rows while rows arrive before, between and after
// them, and while the filter and order change.
TEST(ObjectModel, SelectionStaysOnItsRowsWhileRowsArrive) {
  // The selection follows rows through persistent indexes. The model must therefore report moves
  // and inserts rather than reset, or the selection would be lost or land on other rows.
  ObjectModel model;
  QItemSelectionModel selection(&model);
  model.replace(QStringLiteral("p/"),
                make_row_blocks({entry("p/m.txt", 1), entry("p/q.txt", 2)}, QStringLiteral("p/")));
  auto select = [&](int row) {
    selection.select(model.index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  };
  // Keys are sorted so the check does not depend on the view's row order.
  auto selected = [&] {
    QStringList keys;
    for (const QModelIndex& index : selection.selectedRows(0))
      keys << index.data(ROLE_KEY).toString();
    keys.sort();
    return keys;
  };
  // Rows 1 and 2 are m.txt and q.txt, because row 0 is "..".
  select(1);
  select(2);
  // a.txt lands before both selected rows, n.txt between them and z.txt after them.
  for (auto& block : make_row_blocks({entry("p/a.txt"), entry("p/n.txt"), entry("p/z.txt")},
                                     QStringLiteral("p/")))
    model.append(block);
  EXPECT_EQ(model_names(model).join(u' '), QStringLiteral(".. a.txt m.txt n.txt q.txt z.txt"));
  EXPECT_EQ(selected(), texts({"p/m.txt", "p/q.txt"}));
  model.sort(0, Qt::DescendingOrder);
  EXPECT_EQ(selected(), texts({"p/m.txt", "p/q.txt"}));
  // Filtering out m.txt drops it from the selection, since a hidden row cannot stay selected.
  model.set_filter(QStringLiteral("q"));
  EXPECT_EQ(selected(), texts({"p/q.txt"}));
}

// Past BACKGROUND_ROWS, sorting and filtering run on a worker: the old order
// stays until the new one is applied at once, keys typed meanwhile are not
// lost and the last one wins, and rows added meanwhile find their places.
TEST(ObjectModel, LargeFoldersSortAndFilterOnAWorker) {
  // 5000 rows above the threshold make sure the worker path is taken. The offset 100000 gives
  // every name six digits, so "123" can only match inside the number.
  const int n = static_cast<int>(ObjectModel::BACKGROUND_ROWS) + 5000;
  std::vector<ListingEntry> entries;
  for (int i = 0; i < n; ++i)
    entries.push_back(entry(("o-" + std::to_string(100000 + i)).c_str(), i));
  ObjectModel model;
  // The root prefix means no ".." row, so the row count equals the entry count.
  model.replace(QString(), make_row_blocks(entries, QString()));
  ASSERT_TRUE(model.settling());
  EXPECT_EQ(model.rowCount(), 0); // the old (empty) rows until the order is ready
  ASSERT_TRUE(wait_for([&] { return !model.settling(); }));
  ASSERT_EQ(model.rowCount(), n);

  model.sort(1, Qt::DescendingOrder);
  // Only the last filter, "123", may win. "1" and "12" typed while the worker runs must not leave
  // their results behind.
  for (const char* typed : {"1", "12", "123"})
    model.set_filter(QString::fromLatin1(typed));
  // A page arriving while the worker runs.
  for (auto& block : make_row_blocks({entry("o-123-late", 1 << 30), entry("o-999", 1)}, QString()))
    model.append(block);
  ASSERT_TRUE(wait_for([&] { return !model.settling(); }));
  const QStringList names = model_names(model);
  ASSERT_FALSE(names.isEmpty());
  EXPECT_EQ(names.front(), QStringLiteral("o-123-late"));
  for (const QString& name : names)
    ASSERT_TRUE(name.contains(QStringLiteral("123"))) << name.toStdString();
  // Worked count: each number from 100000 to 100000+n-1 whose digits contain "123", plus the late
  // row.
  int expected = 1; // o-123-late
  for (int i = 0; i < n; ++i)
    expected += QString::number(100000 + i).contains(QStringLiteral("123")) ? 1 : 0;
  EXPECT_EQ(names.size(), expected);
  // Row 0 is already known to be the largest. From row 1 on, sizes must never increase.
  for (int i = 2; i < names.size(); ++i)
    ASSERT_GE(model.index(i - 1, 1).data(ROLE_SORT).toLongLong(),
              model.index(i, 1).data(ROLE_SORT).toLongLong());
}

// Version IDs read back as they were given, whichever form they are kept in:
// the service's IDs and lower-case UUIDs packed, anything else as it is.
TEST(VersionIds, ReadBackAsGivenWhateverTheirForm) {
  // Each case also gives an upper bound on memory, to show the compact forms are really used.
  struct Case {
    std::vector<std::string> ids; // "-": a row without an ID
    std::size_t most_bytes;       // held at most for these rows
  };
  // The bounds show the costs. A 32-character service ID costs 24 bytes and a UUID 16, which is
  // its 128 bits. "null" costs 3 for three rows, and a row without an ID still counts in the first
  // case's 3 * 24. Anything not packed costs its text plus 4 bytes per row. So "null" with a
  // service ID is 4 + 32 = 36 plus 2 * 4, and an empty ID with "abc" is 3 plus 2 * 4. The
  // 64-character ID and the short one beside it come to 67 bytes of text, plus 2 * 4.
  const Case cases[] = {
      {{"Rb_l2BA0ZcZT4lW4BUDqEa.nPsJhO4Qe", "-", "3HL4kqtJlcpXroDTDmjVBH40Nr8X8gdR"}, 3 * 24},
      {{"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "ffffffff-0000-1111-aaaa-99999999999f"}, 2 * 16},
      {{"null", "null", "null"}, 3 * 3},
      // Kept as they are: upper-case hexadecimal, mixed lengths, characters
      // outside the service's, an empty ID.
      {{"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"}, 36 + 4},
      {{"null", "Rb_l2BA0ZcZT4lW4BUDqEa.nPsJhO4Qe"}, 36 + 2 * 4},
      {{"3/L4kqtJlcpXroDTDmJ+rmSpXd3dIbrHY+MTRCxf3vjVBH40Nr8X8gdRQBpUMLUo", "v\xc3\xa9"},
       67 + 2 * 4},
      {{"", "abc"}, 3 + 2 * 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ids.front());
    // As many rows as a block holds, so that what is held is the rows'.
    const std::size_t repeat = 1000;
    VersionIds ids;
    for (std::size_t r = 0; r < repeat; ++r)
      for (const std::string& id : c.ids)
        ids.add(id == "-" ? std::string_view() : std::string_view(id), id != "-");
    // finish must come before any at or bytes, since the loop below reads only afterwards.
    ids.finish();
    // The step of repeat - 1 visits only the first and the last copy, r = 0 and r = 999. This
    // checks both ends of the stored run.
    for (std::size_t r = 0; r < repeat; r += repeat - 1)
      for (std::size_t i = 0; i < c.ids.size(); ++i) {
        if (c.ids[i] != "-") {
          EXPECT_EQ(ids.at(static_cast<int>(r * c.ids.size() + i)), c.ids[i]) << i;
        }
      }
    // The bound is per case row, so it is scaled by the number of copies.
    EXPECT_LE(ids.bytes(), c.most_bytes * repeat);
  }
}

// A version listing's keys whose entries go on across a block's end and into
// the next page, after that page's folder: each key's rows stay together,
// newest first, and a sort by size or time orders keys by their newest entry
// in either direction.
TEST(VersionRows, KeysAcrossBlocksAndPagesStayTogether) {
  using namespace std::chrono;
  // A key's versions on each page, and its newest version's size and time, which alone should
  // decide the key's place.
  struct Key {
    const char* name;
    int entries_first_page, entries_second_page;
    std::int64_t newest_size;
    int newest_second;
  };
  // "p/a" lies only on the first page. The 4500 entries of "p/m" overrun a block and go on for 3
  // entries onto the second page. "p/z" appears only on the second page, after that page's folder
  // "p/e/".
  const Key keys[] = {{"p/a", 3, 0, 50, 300}, {"p/m", 4500, 3, 10, 100}, {"p/z", 0, 2, 30, 200}};
  auto version = [](const Key& k, int rank) {
    ObjectVersion v;
    v.key = k.name;
    char id[16];
    // An ID such as "m.000042": the key without "p/", then the rank, where 0 is newest. The loop
    // below rebuilds the same text to check the order.
    std::snprintf(id, sizeof id, "%s.%06d", k.name + 2, rank);
    v.version_id = id;
    v.is_latest = rank == 0;
    // Older entries are larger and older, so that only the newest one's size
    // and time can give the key's place.
    v.size = rank == 0 ? k.newest_size : 1000 + rank;
    v.last_modified = system_clock::time_point(seconds(k.newest_second - rank));
    return v;
  };
  VersionRowMaker maker(QStringLiteral("p/"));
  RowBlocks blocks;
  VersionPage first, second;
  first.prefixes = {"p/d/"};
  second.prefixes = {"p/e/"};
  for (const Key& k : keys) {
    for (int r = 0; r < k.entries_first_page; ++r)
      first.versions.push_back(version(k, r));
    for (int r = 0; r < k.entries_second_page; ++r)
      second.versions.push_back(version(k, k.entries_first_page + r));
  }
  // The first page's versions arrive oldest first, so the row maker has to restore newest first
  // within each key.
  std::reverse(first.versions.begin(), first.versions.end()); // any order within a page
  for (const VersionPage* page : {&first, &second})
    for (auto& block : maker.add(*page))
      blocks.push_back(block);
  ASSERT_GE(blocks.size(), 3u); // the first page's rows fill more than a block

  struct Case {
    int column;
    Qt::SortOrder order;
    const char* keys; // the order of the keys
  };
  // By size or time ascending the newest entries give m (10 / 100), z (30 / 200), a (50 / 300),
  // hence "mza". The larger, older entries of each key must not move it.
  const Case cases[] = {{0, Qt::AscendingOrder, "amz"}, {0, Qt::DescendingOrder, "zma"},
                        {1, Qt::AscendingOrder, "mza"}, {1, Qt::DescendingOrder, "azm"},
                        {2, Qt::AscendingOrder, "mza"}, {2, Qt::DescendingOrder, "azm"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.column) + (c.order == Qt::AscendingOrder ? " up" : " down"));
    ObjectModel model;
    model.set_version_column(true);
    model.replace(QStringLiteral("p/"), blocks);
    model.sort(c.column, c.order);
    ASSERT_TRUE(wait_for([&] { return !model.settling(); }));
    // 1 ".." row, the folders d/ and e/, and the 3, 4503 and 2 versions of a, m and z.
    ASSERT_EQ(model.rowCount(), 1 + 2 + 3 + 4503 + 2);
    EXPECT_TRUE(model.index(1, 0, {}).data(ROLE_IS_PREFIX).toBool());
    EXPECT_TRUE(model.index(2, 0, {}).data(ROLE_IS_PREFIX).toBool());
    QString order;
    int rank = 0;
    // A new key starts where the last letter of the key changes. Within a key, IDs must count up
    // from rank 0, and column 3's sort value equals the rank. Only rank 0 is the latest version.
    for (int row = 3; row < model.rowCount(); ++row) {
      const QString key = model.index(row, 0).data(ROLE_KEY).toString();
      if (order.isEmpty() || key.back() != order.back()) {
        order += key.back();
        rank = 0;
      }
      const QString expected_id = key.mid(2) + QStringLiteral(".") +
                                  QStringLiteral("%1").arg(rank, 6, 10, QLatin1Char('0'));
      ASSERT_EQ(model.index(row, 0).data(ROLE_VERSION_ID).toString(), expected_id) << row;
      ASSERT_EQ(model.index(row, 3).data(ROLE_SORT).toLongLong(), rank) << row;
      ASSERT_EQ(model.index(row, 0).data(ROLE_IS_LATEST).toBool(), rank == 0) << row;
      ++rank;
    }
    EXPECT_EQ(order, QString::fromLatin1(c.keys));
  }
}

// Blocks posted faster than the tree takes them are handed on in turns, in
// order, and the end of the listing waits for the last of them; a stopped
// listing hands on nothing more and never calls back.
TEST(ListingFeed, HandsOnEveryBlockInOrderBeforeTheEnd) {
  // The same postings run twice: once delivered normally, and once stopped before the event loop
  // ever runs a turn.
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped" : "running");
    std::shared_ptr<ListingFeed> feed = ListingFeed::make();
    std::vector<QString> seen;
    // The 3 ms delay makes the consumer slower than the producer, so blocks pile up and must be
    // delivered over several turns.
    feed->on_block = [&](std::shared_ptr<const RowBlock> block, bool) {
      seen.push_back(block->key(0).toString());
      QThread::msleep(3); // slower than the worker: several turns
    };
    // All 12 posts are made from a plain thread. The flag is false only on the twelfth post.
    std::thread worker([feed] {
      for (int i = 0; i < 12; ++i)
        for (auto& block : make_row_blocks({entry(("b" + std::to_string(i)).c_str())}, QString()))
          feed->post(std::move(block), i < 11);
    });
    // After the join every block has been posted, but delivery runs on the event loop, which has
    // not turned yet.
    worker.join();
    bool done = false;
    // Registered after every post, yet it must wait until the last posted block has been handed
    // on.
    feed->when_drained([&] { done = true; });
    EXPECT_FALSE(done); // nothing handed on yet: the first turn is still queued
    // Stopping and clearing the callback before the loop runs must deliver nothing and never
    // report drained.
    if (stopped) {
      feed->stop = true;
      feed->on_block = nullptr;
    }
    // Lets the event loop run long enough for all delivery turns.
    QTest::qWait(200);
    EXPECT_EQ(done, !stopped);
    ASSERT_EQ(seen.size(), stopped ? 0u : 12u);
    // Blocks must come in posting order: b0, b1, … b11.
    for (std::size_t i = 0; i < seen.size(); ++i)
      EXPECT_EQ(seen[i], QStringLiteral("b%1").arg(i));
  }
}

// ---- fixtures --------------------------------------------------------------------

class ExplorerTest : public test::ExplorerFixture {
protected:
  // The dialog requests the fixture recorded in place of showing them.
  std::vector<dialogs::Request>& shown = ui.asked;
};

// ---- the widget ---------------------------------------------------------------------

TEST_F(ExplorerTest, LayoutFieldsAndFirstState) {
  ExplorerWidget& e = make();
  // Each of these widgets is looked up by object name, so renaming one breaks this check.
  for (const char* name :
       {"bucket_list", "view_stack", "empty_state", "path_label", "filter_edit", "tree",
        "transfers", "upload_btn", "download_btn", "preview_btn", "new_folder_btn",
        "new_bucket_btn", "encryption_btn", "refresh_btn", "delete_btn", "busy_label"})
    EXPECT_NE(e.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;

  // The button row, left to right, with its tooltips.
  struct ButtonCase {
    QPushButton* button;
    const char* text;
    const char* tip;
  };
  // In the order they must appear from left to right.
  const ButtonCase buttons[] = {
      {x->upload_btn, "Upload\u2026", "Upload files to the current folder (Ctrl+U)"},
      {x->download_btn, "Download\u2026", "Download the selected files"},
      {x->preview_btn, "Preview\u2026", "Preview the selected file"},
      {x->new_folder_btn, "New folder\u2026", "Create a folder here"},
      {x->new_bucket_btn, "New bucket\u2026", "Create a new bucket"},
      {x->encryption_btn, "Encryption\u2026", "Set the encryption of this bucket"},
      {x->refresh_btn, "Refresh", "Reload the list (F5)"},
      {x->delete_btn, "Delete", "Delete the selected objects (Del)"},
  };
  int last_x = -1;
  // The widget is sized and shown so the buttons get real positions to compare.
  e.resize(1200, 600);
  e.show();
  for (const ButtonCase& b : buttons) {
    EXPECT_EQ(b.button->text(), QString::fromUtf8(b.text));
    EXPECT_EQ(b.button->toolTip(), QString::fromUtf8(b.tip));
    // Each button must lie right of the one before, and the busy label right of them all.
    EXPECT_GT(b.button->mapTo(&e, QPoint()).x(), last_x) << b.text;
    last_x = b.button->mapTo(&e, QPoint()).x();
  }
  EXPECT_GT(x->busy_label->mapTo(&e, QPoint()).x(), last_x);
  EXPECT_EQ(x->upload_btn->property("role").toString(), QStringLiteral("primary"));
  EXPECT_EQ(x->busy_label->property("role").toString(), QStringLiteral("muted"));
  // The 7 buttons that a running operation disables. Refresh is kept out, so it stays usable while
  // busy.
  EXPECT_EQ(x->_op_buttons.size(), 7);
  EXPECT_FALSE(x->_op_buttons.contains(x->refresh_btn));

  EXPECT_EQ(x->tree->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
  EXPECT_EQ(x->tree->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Size"));
  EXPECT_EQ(x->tree->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Modified"));
  EXPECT_EQ(x->tree->columnWidth(0), 400);
  EXPECT_FALSE(x->tree->rootIsDecorated());
  EXPECT_EQ(x->tree->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(x->tree->header()->sortIndicatorSection(), 0);
  EXPECT_EQ(x->tree->header()->sortIndicatorOrder(), Qt::AscendingOrder);
  EXPECT_EQ(x->tree->contextMenuPolicy(), Qt::CustomContextMenu);
  EXPECT_EQ(x->filter_edit->placeholderText(), QStringLiteral("Filter this folder (Ctrl+F)"));
  EXPECT_TRUE(x->filter_edit->isClearButtonEnabled());
  EXPECT_EQ(x->splitter->count(), 2);
  EXPECT_TRUE(x->transfers->isHidden());

  // Constructed: "Select a bucket", idle.
  EXPECT_EQ(x->_empty_kind, QStringLiteral("no_selection"));
  EXPECT_EQ(x->view_stack->currentWidget(), x->empty_state);
  EXPECT_EQ(x->empty_state->heading->text(), QStringLiteral("Select a bucket"));
  EXPECT_EQ(x->empty_state->body->text(), QStringLiteral("Pick a bucket on the left."));
  EXPECT_FALSE(x->empty_state->button->isVisible());
  EXPECT_FALSE(e._busy());
  EXPECT_TRUE(x->busy_label->text().isEmpty());
  EXPECT_TRUE(x->upload_btn->isEnabled());
  EXPECT_FALSE(x->download_btn->isEnabled());   // nothing selected
  EXPECT_FALSE(x->encryption_btn->isEnabled()); // no bucket

  // Every control a user can reach has a name for assistive technology.
  for (QWidget* w : e.findChildren<QWidget*>()) {
    if (w->focusPolicy() == Qt::NoFocus || qobject_cast<QLabel*>(w) || !w->isVisible())
      continue;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->text(QAccessible::Name).isEmpty())
        << w->metaObject()->className() << " " << w->objectName().toStdString();
  }
}

// ---- view reads ----------------------------------------------------------------------

TEST_F(ExplorerTest, SupersededOrInvalidatedReadsAreDroppedWithoutATrace) {
  ExplorerWidget& e = make();
  // Repeated for every read kind, each with its own spy and call log.
  for (const ReadKind kind : READ_KINDS) {
    const int name = static_cast<int>(kind);
    QSignalSpy state(&e, &ExplorerWidget::connection_state);
    std::vector<std::string> calls;
    // Builds a success callback that ignores its arguments and records the tag, so the order of
    // delivered results can be compared.
    auto ok = [&](const char* tag) {
      return [&calls, tag](const auto&...) { calls.push_back(tag); };
    };
    const auto refused = std::make_exception_ptr(TamselError("Could not list.", "AccessDenied"));

    // Read 1 is superseded by read 2; it fails, and nobody hears of it.
    Gate& first = gate();
    Gate& second = gate();
    // Two reads of the same kind: the second replaces the first.
    e.background()._read(kind, failing(first, refused), ok("first"));
    e.background()._read(kind, blocked(second, 2), ok("second"));
    // A read of another kind in flight is not affected.
    Gate& other = gate();
    const ReadKind other_kind = kind == ReadKind::buckets ? ReadKind::objects : ReadKind::buckets;
    e.background()._read(other_kind, blocked(other), ok("other"));
    // The second read is released and awaited before the first, so the superseded first fails only
    // after its replacement has landed.
    second.open();
    ASSERT_TRUE(wait_for([&] { return calls.size() == 1; }));
    first.open();
    other.open();
    settle();
    EXPECT_EQ(calls, (std::vector<std::string>{"second", "other"})) << name;
    // Each of the three reads emits "checking" when it starts. Only the second and the other-kind
    // read report "connected", and the superseded failure emits nothing.
    EXPECT_EQ(states(state), texts({"checking", "checking", "checking", "connected", "connected"}))
        << name;

    // An invalidated read: no callback, no dialog, no connection state.
    state.clear();
    calls.clear();
    Gate& late = gate();
    e.background()._read(kind, failing(late, refused), ok("late"));
    // Invalidating the kind while the read is blocked drops it. Its later failure must not reach a
    // callback, a dialog or the connection state, beyond its starting "checking".
    e.background()._invalidate({kind});
    late.open();
    settle();
    EXPECT_TRUE(calls.empty()) << name;
    EXPECT_EQ(states(state), texts({"checking"})) << name;
    EXPECT_TRUE(shown.empty()) << name;
  }
}

TEST_F(ExplorerTest, FailedReadWithoutHandlerShowsTheErrorDialog) {
  ExplorerWidget& e = make();
  QSignalSpy state(&e, &ExplorerWidget::connection_state);
  // Only a success callback is given, so the failure falls back to the error dialog and the
  // "error" state. That state carries the exception's message as detail.
  e.background()._read(
      ReadKind::objects, [] { throw std::runtime_error("disk full"); }, [] {});
  settle();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, QStringLiteral("Tamsel \u2014 S3 operation failed"));
  EXPECT_EQ(shown[0].text, QStringLiteral("disk full"));
  EXPECT_EQ(shown[0].parent, &e);
  ASSERT_EQ(state.count(), 2);
  EXPECT_EQ(state_of(state[1]), QStringLiteral("error"));
  EXPECT_EQ(state[1][1].toString(), QStringLiteral("disk full"));
}

// ---- the operation slot ------------------------------------------------------------

TEST_F(ExplorerTest, WorkerThatRaisesReachesTheErrorDialog) {
  ExplorerWidget& e = make();
  QSignalSpy state(&e, &ExplorerWidget::connection_state);
  // A failure whose code is AccessDenied and which names a bucket, key and request ID.
  ASSERT_TRUE(e.background()._run_op(
      [] { throw TamselError("Could not delete \"k\".", "AccessDenied", "b", "k", "R1"); }));
  settle();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, dialogs::Kind::Critical);
  EXPECT_EQ(shown[0].title, QStringLiteral("Tamsel \u2014 S3 operation failed"));
  // The dialog text puts the AccessDenied sentence first, then a blank line, then the message and
  // one line per field. The state's detail is just the message.
  EXPECT_EQ(
      shown[0].text,
      QString::fromUtf8(ACCESS_DENIED_SENTENCE.data()) +
          QStringLiteral("\n\nCould not delete \"k\".\nError code: AccessDenied\nBucket: b\nKey: "
                         "k\nRequest-ID: R1"));
  EXPECT_TRUE(shown[0].detailed_text.startsWith(QStringLiteral("TamselError(message=")));
  EXPECT_EQ(states(state), texts({"checking", "error"}));
  EXPECT_EQ(state[1][1].toString(), QStringLiteral("Could not delete \"k\"."));
  EXPECT_FALSE(e._busy());

  // The factory's failure through _client_or_error: state and dialog, no client.
  shown.clear();
  state.clear();
  // The default factory has no profile, so asking for a client both reports no_profile and opens
  // the dialog, and returns null.
  EXPECT_EQ(e.background()._client_or_error(), nullptr);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text,
            QStringLiteral(
                "No profile configured. Use Profiles \u2192 Manage profiles\u2026 to add one."));
  EXPECT_EQ(states(state), texts({"no_profile"}));
}

TEST_F(ExplorerTest, SecondOperationIsRefusedAndOnlyLogged) {
  test::LogCapture log;
  ExplorerWidget& e = make();
  QSignalSpy busy(&e, &ExplorerWidget::busy_changed);
  QSignalSpy status(&e, &ExplorerWidget::status_message);
  Gate& g = gate();
  // The gate keeps the first operation running, so the slot stays taken during the checks below.
  ASSERT_TRUE(e.background()._run_op(blocked(g)));
  EXPECT_TRUE(e._busy());
  EXPECT_EQ(x->busy_label->text(), QStringLiteral("Working\u2026"));
  // All operation buttons are off while the slot is taken, but refresh stays on.
  for (QPushButton* b : x->_op_buttons)
    EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
  EXPECT_TRUE(x->refresh_btn->isEnabled());

  std::atomic<bool> ran{false};
  // Both a plain operation and a transfer are refused while the slot is taken, and return false at
  // once.
  EXPECT_FALSE(e.background()._run_op([&ran] { ran = true; }));
  EXPECT_FALSE(e.background()._run_transfer(
      QStringLiteral("Uploading 1 file"),
      [&ran](const ProgressCallback&, TransferControl*) { ran = true; }));
  EXPECT_EQ(
      log.count("INFO tamsel.ui.explorer: operation ignored: another operation is still running"),
      1)
      << log.text();
  // A refused transfer must not leave a row behind.
  EXPECT_TRUE(x->transfers->rows().isEmpty());

  g.open();
  settle();
  // The refused bodies never run later either: refusal is not queueing.
  EXPECT_FALSE(ran);
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(status.count(), 0);
  // Exactly one busy cycle, from the accepted operation alone.
  ASSERT_EQ(busy.count(), 2);
  EXPECT_TRUE(busy[0][0].toBool());
  EXPECT_FALSE(busy[1][0].toBool());
  EXPECT_TRUE(x->busy_label->text().isEmpty());
  EXPECT_TRUE(x->upload_btn->isEnabled());
}

TEST_F(ExplorerTest, FollowUpOperationFromACallbackIsAccepted) {
  ExplorerWidget& e = make();
  QSignalSpy busy(&e, &ExplorerWidget::busy_changed);
  bool accepted = false;
  int second = 0;
  // The callback runs with the slot already freed, which is why an operation started from inside
  // it is accepted.
  ASSERT_TRUE(e.background()._run_op([] { return 1; },
                                     [&](const int& first) {
                                       EXPECT_EQ(first, 1);
                                       EXPECT_FALSE(e._busy());
                                       accepted = e.background()._run_op(
                                           [] { return 2; }, [&](const int& v) { second = v; });
                                     }));
  ASSERT_TRUE(wait_for([&] { return second == 2; }));
  settle();
  EXPECT_TRUE(accepted);
  QList<bool> seen;
  for (const auto& args : busy)
    seen << args[0].toBool();
  // Two full busy cycles, with no overlap between them.
  EXPECT_EQ(seen, (QList<bool>{true, false, true, false}));
}

TEST_F(ExplorerTest, OperationOfAnEarlierProfileLeavesTheStatusBarAlone) {
  ExplorerWidget& e = make();
  const auto refused = std::make_exception_ptr(TamselError("Could not delete.", "AccessDenied"));
  std::vector<std::exception_ptr> errors;
  auto record = [&](const std::exception_ptr& error) { errors.push_back(error); };

  Gate& g = gate();
  // An error callback is given, so the failure goes to it and never to the dialog.
  ASSERT_TRUE(e.background()._run_op(failing(g, refused), nullptr, record));
  // The spy is created after the operation starts, so its "checking" is not counted.
  QSignalSpy state(&e, &ExplorerWidget::connection_state);
  // Raising the epoch marks the running operation as belonging to an earlier profile.
  e.background()._raise_connection_epoch();
  g.open();
  settle();
  // The stale outcome leaves the connection state alone.
  EXPECT_EQ(state.count(), 0);
  ASSERT_EQ(errors.size(), 1u); // its callback still runs
  EXPECT_EQ(errors[0], refused);
  EXPECT_FALSE(e._busy());
  EXPECT_TRUE(shown.empty());

  // Under the current profile the outcome does reach the status bar.
  ASSERT_TRUE(e.background()._run_op(failing(gate(), refused), nullptr, record));
  gates.back().open();
  settle();
  EXPECT_EQ(states(state), texts({"checking", "error"}));
}

// Another active profile: what was asked under the old one no longer
// speaks, the bucket and the clipboard go, and the buckets are listed anew
// (here: none, there is no profile).
TEST_F(ExplorerTest, ProfileSwitchSilencesWhatTheOldProfileStarted) {
  ExplorerWidget& e = make();
  const auto refused = std::make_exception_ptr(TamselError("Could not delete.", "AccessDenied"));
  // One gate holds both the read and the operation, so a single open releases them together.
  Gate& g = gate();
  bool late_read = false;
  std::exception_ptr operation_error;
  e.background()._read(ReadKind::objects, blocked(g), [&] { late_read = true; });
  ASSERT_TRUE(
      e.background()._run_op(failing(g, refused), nullptr,
                             [&](const std::exception_ptr& error) { operation_error = error; }));
  // A non-empty clipboard, so the switch can be seen clearing it.
  x->_clipboard = std::make_shared<const ExplorerClipboard>();
  QSignalSpy state(&e, &ExplorerWidget::connection_state);

  // The fixture has no profile, so the new listing ends in no_profile at once.
  e.switch_profile();
  EXPECT_FALSE(x->_clipboard);
  EXPECT_TRUE(x->_current_bucket.isEmpty());
  EXPECT_EQ(x->_empty_kind, QStringLiteral("no_profile"));
  g.open();
  settle();
  // The read's success callback belongs to the old profile and is dropped.
  EXPECT_FALSE(late_read);
  EXPECT_EQ(operation_error, refused); // its callback still runs
  EXPECT_EQ(states(state), texts({"no_profile"}));
  EXPECT_TRUE(shown.empty());
}

TEST_F(ExplorerTest, WaitForWorkersIsBoundedAndLeavesReapingToTheLoop) {
  ExplorerWidget& e = make();
  // With no workers, even a zero wait succeeds.
  EXPECT_TRUE(e.wait_for_workers(0));
  Gate& g = gate();
  e.background()._run_op(blocked(g));
  // The blocked worker cannot finish within 20 ms, so the wait reports false instead of hanging.
  EXPECT_FALSE(e.wait_for_workers(20));
  g.open();
  EXPECT_TRUE(e.wait_for_workers(test::WAIT_TIMEOUT_MS));
  // Waiting only joins the thread. Removing it from the worker list is left to the event loop,
  // which has not run yet.
  EXPECT_EQ(x->_workers.size(), 1); // finished, not yet reaped
  EXPECT_TRUE(e.wait_for_workers(0));
  settle();
  EXPECT_FALSE(e.has_workers());
  EXPECT_FALSE(e._busy());
}

// ---- transfers ----------------------------------------------------------------------

TEST_F(ExplorerTest, TransferRowFollowsProgressAndCancellationWithoutADialog) {
  ExplorerWidget& e = make();
  e.show();
  QSignalSpy status(&e, &ExplorerWidget::status_message);
  std::exception_ptr seen;
  bool ok_called = false;
  // The last argument is false here, as it is for the second transfer below.
  ASSERT_TRUE(e.background()._run_transfer(
      QStringLiteral("Uploading 1 file"),
      [](const ProgressCallback& progress, TransferControl* control) {
        // Snapshots come from the transfer manager's own threads.
        std::thread([progress] {
          TransferProgress p;
          p.key = "dir/a.bin";
          p.bytes_transferred = 10;
          p.total_bytes = 100;
          progress(p);
        }).join();
        // Runs until the row's cancel button sets the control, then ends the way a cancelled
        // transfer does.
        while (!control->cancelled())
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        throw TransferCancelled();
      },
      [&] { ok_called = true; }, [&](const std::exception_ptr& error) { seen = error; }, false));
  ASSERT_EQ(x->transfers->rows().size(), 1);
  TransferRow* row = x->transfers->rows()[0];
  EXPECT_EQ(x->_transfer_row, row);
  EXPECT_FALSE(x->transfers->isHidden());
  // The label shows only the last part of the key, a.bin, and the bytes as done of total.
  ASSERT_TRUE(wait_for([&] {
    return row->status_label->text() == QStringLiteral("a.bin \u00b7 10 B of 100 B");
  })) << row->status_label->text().toStdString();

  // Cancelling ends the row as "Cancelled" and frees the current-row pointer. It sends one status
  // message and passes the error to the error callback, without a dialog and without the success
  // callback.
  QTest::mouseClick(row->cancel_btn, Qt::LeftButton);
  settle();
  EXPECT_EQ(row->status_label->text(), QStringLiteral("Cancelled"));
  EXPECT_TRUE(row->done);
  EXPECT_EQ(x->_transfer_row, nullptr);
  ASSERT_EQ(status.count(), 1);
  EXPECT_EQ(status[0][0].toString(), QStringLiteral("Transfer cancelled"));
  EXPECT_TRUE(error_is<TransferCancelled>(seen));
  EXPECT_FALSE(ok_called);
  EXPECT_TRUE(shown.empty());

  // A success ends its row with "Done", and the callback sees the row finished.
  bool row_done_in_callback = false;
  ASSERT_TRUE(e.background()._run_transfer(
      QStringLiteral("Downloading 1 file"), [](const ProgressCallback&, TransferControl*) {},
      [&] { row_done_in_callback = x->transfers->rows().back()->done && !e._busy(); }, nullptr,
      false));
  settle();
  EXPECT_TRUE(row_done_in_callback);
  EXPECT_EQ(x->transfers->rows().back()->status_label->text(), QStringLiteral("Done"));
}

TEST_F(ExplorerTest, ClosingWhileWorkersRunDropsTheirResults) {
  auto& e = make();
  Gate& g = gate();
  bool called = false;
  // A transfer and a read share one gate, so both stay running when the widget is destroyed.
  e.background()._run_transfer(
      QStringLiteral("Uploading 1 file"),
      [f = g.future](const ProgressCallback& progress, TransferControl*) {
        // The progress call after the wait reaches a widget that no longer exists and must be
        // ignored.
        f.wait();
        progress(TransferProgress{}); // reports to a widget that is gone
      },
      [&] { called = true; });
  e.background()._read(ReadKind::buckets, blocked(g), [&] { called = true; });
  // Destroying the widget leaves both workers detached and still running.
  explorer.reset();
  EXPECT_EQ(detached_count(), 2);
  g.open();
  // Deferred deletes are flushed on each poll, so detached workers can be cleaned up once they
  // finish.
  ASSERT_TRUE(wait_for([] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return detached_count() == 0;
  }));
  QCoreApplication::processEvents();
  // Neither success callback may run for a widget that is gone.
  EXPECT_FALSE(called);
}

// ---- against the storage server -------------------------------------------------------

std::shared_ptr<S3Client> moto() {
  // Fixed test credentials against the test endpoint, in region us-east-1.
  return std::make_shared<S3Client>(
      S3Client::from_credentials(test::s3_endpoint(), "us-east-1", "testing", "testing"));
}

// Each row as "name|size", which compares the first two columns at once.
QStringList tree_rows(const QTreeView* tree) {
  QStringList rows;
  for (int i = 0; i < row_count(tree); ++i)
    rows << row_at(tree, i)->text(0) + QLatin1Char('|') + row_at(tree, i)->text(1);
  return rows;
}

TEST_F(ExplorerTest, ReloadWithoutAUsableProfile) {
  ExplorerWidget& e = make();
  QSignalSpy state(&e, &ExplorerWidget::connection_state);
  QSignalSpy profile(&e, &ExplorerWidget::profile_requested);
  // With the default factory there is no profile: no buckets, a no_profile state, and an empty
  // state that offers to create one.
  e.reload();
  EXPECT_EQ(states(state), texts({"no_profile"}));
  EXPECT_EQ(x->bucket_list->count(), 0);
  EXPECT_EQ(
      x->path_label->text(),
      QStringLiteral("No profile configured \u2014 use Profiles \u2192 Manage profiles\u2026"));
  EXPECT_EQ(x->_empty_kind, QStringLiteral("no_profile"));
  EXPECT_EQ(x->empty_state->heading->text(), QStringLiteral("Connect to S3"));
  EXPECT_EQ(x->empty_state->button->text(), QStringLiteral("Create profile\u2026"));
  e.show();
  // The empty-state button asks for the profile manager through a signal, without a dialog of its
  // own.
  QTest::mouseClick(x->empty_state->button, Qt::LeftButton);
  EXPECT_EQ(profile.count(), 1);
  EXPECT_TRUE(shown.empty());

  explorer.reset();
  // A factory that throws LookupError makes the profile unusable. The message is shown both in the
  // empty state and in the path label, still without a dialog.
  ExplorerWidget& bad =
      make([]() -> std::shared_ptr<S3Client> { throw LookupError("unknown profile: dev"); });
  bad.reload();
  EXPECT_EQ(x->_empty_kind, QStringLiteral("bad_profile"));
  EXPECT_EQ(x->empty_state->heading->text(), QStringLiteral("This profile cannot be used"));
  EXPECT_EQ(x->empty_state->body->text(),
            QStringLiteral("Cannot use the active profile: unknown profile: dev"));
  EXPECT_EQ(x->empty_state->button->text(), QStringLiteral("Open profiles\u2026"));
  EXPECT_EQ(x->path_label->text(),
            QStringLiteral("Cannot use the active profile: unknown profile: dev"));
  EXPECT_TRUE(shown.empty());
}

TEST_F(ExplorerTest, BucketListThatCannotLoadShowsWhyThenTheDialog) {
  ExplorerWidget& e = make([] {
    // Port 9 on localhost, so the bucket listing fails to connect. The retry settings are set so
    // the failure arrives within the test's wait.
    auto c = std::make_shared<S3Client>(
        S3Client::from_credentials("http://127.0.0.1:9", "us-east-1", "AKID", "SECRET"));
    c->_set_retry_config({std::chrono::seconds(2), std::chrono::seconds(2), "standard", 1});
    return c;
  });
  e.reload();
  // Before the failure arrives, the empty state shows loading.
  EXPECT_EQ(x->_empty_kind, QStringLiteral("loading"));
  EXPECT_EQ(x->empty_state->heading->text(), QStringLiteral("Loading buckets\u2026"));
  // Once the dialog is shown, the empty state has switched to load_failed.
  ASSERT_TRUE(wait_for([&] { return !shown.empty(); }));
  EXPECT_EQ(x->_empty_kind, QStringLiteral("load_failed"));
  EXPECT_EQ(x->empty_state->body->text(),
            QStringLiteral("Check the profile, then press F5 to try again."));
  EXPECT_TRUE(shown[0].text.startsWith(
      QString::fromUtf8(UNREACHABLE.data(), static_cast<qsizetype>(UNREACHABLE.size()))))
      << shown[0].text.toStdString();
}

TEST_F(ExplorerTest, ListsBucketsAndFoldersOfTheServer) {
  test::TestBucket bucket("explorer");
  bucket.put("a.txt", "hello");
  bucket.put("dir/b.txt", std::string(2048, 'x'));
  bucket.put("dir/sub/c.txt", "c");
  const QString name = QString::fromStdString(bucket.name());

  ExplorerWidget& e = make(moto);
  QSignalSpy state(&e, &ExplorerWidget::connection_state);
  e.reload();
  // The listing runs on a worker, so the test polls until the bucket appears.
  ASSERT_TRUE(
      wait_for([&] { return !x->bucket_list->findItems(name, Qt::MatchExactly).isEmpty(); }));
  EXPECT_EQ(x->_empty_kind, QStringLiteral("no_selection"));
  EXPECT_EQ(state_of(state.last()), QStringLiteral("connected"));

  x->bucket_list->setCurrentItem(x->bucket_list->findItems(name, Qt::MatchExactly)[0]);
  EXPECT_EQ(x->view_stack->currentWidget(), x->objects_page);
  EXPECT_EQ(x->path_label->uri(), QStringLiteral("s3://") + name + QLatin1Char('/'));
  ASSERT_TRUE(wait_for([&] { return row_count(x->tree) == 2; }));
  // Folders come first, and a folder's size reads "—". A 5-byte file reads "5 B".
  EXPECT_EQ(tree_rows(x->tree), texts({"dir/|\u2014", "a.txt|5 B"}));
  // A time is 16 characters, date then hours and minutes.
  EXPECT_EQ(row_at(x->tree, 1)->text(2).size(), 16); // 2024-03-05 14:07

  // Into the folder: the ".." row leads back.
  x->_navigate(QStringLiteral("dir/"));
  // Inside "dir/" the ".." row comes first, then sub/, then b.txt at 2048 bytes, which reads 2.0
  // KiB.
  ASSERT_TRUE(wait_for([&] { return row_count(x->tree) == 3; }));
  EXPECT_EQ(tree_rows(x->tree), texts({"..|", "sub/|\u2014", "b.txt|2.0 KiB"}));
  EXPECT_EQ(row_at(x->tree, 2)->data(0, ROLE_KEY).toString(), QStringLiteral("dir/b.txt"));
  EXPECT_EQ(row_at(x->tree, 2)->data(1, ROLE_SORT).toLongLong(), 2048);

  // The filter hides rows in place; ".." stays.
  x->tree->selectAll();
  EXPECT_TRUE(x->delete_btn->isEnabled());
  // The folder sub/ is selected, and selecting a folder turns download off.
  EXPECT_FALSE(x->download_btn->isEnabled()); // a folder is selected
  // Spaces and upper case in the filter are dropped before matching, so " B.T " matches b.txt.
  x->filter_edit->setText(QStringLiteral(" B.T "));
  EXPECT_EQ(test::row_names(x->tree), texts({"..", "b.txt"}));
  // Rows hidden by the filter leave the selection. Only b.txt stays selected, which turns download
  // back on.
  EXPECT_EQ(x->_selected_objects().size(), 1u);
  EXPECT_TRUE(x->download_btn->isEnabled()); // only visible rows count
  x->filter_edit->clear();
  x->tree->clearSelection();

  // Reloading the bucket list keeps the bucket and the folder.
  e.reload();
  settle();
  EXPECT_EQ(x->_current_prefix, QStringLiteral("dir/"));
  EXPECT_EQ(x->view_stack->currentWidget(), x->objects_page);
  EXPECT_EQ(tree_rows(x->tree), texts({"..|", "sub/|\u2014", "b.txt|2.0 KiB"}));

  // An operation with the view refresh: its outcome, then the listing's.
  bucket.put("dir/new.txt", "n");
  state.clear();
  bool callback_saw_no_listing = false;
  // The operation does nothing, then reloads the view. Its callback runs after the operation's own
  // "checking, connected" and before the listing's.
  ASSERT_TRUE(e.background()._run_op(
      [] {},
      [&] {
        callback_saw_no_listing = states(state) == texts({"checking", "connected"});
      }));
  ASSERT_TRUE(wait_for([&] { return row_count(x->tree) == 4; }));
  settle();
  EXPECT_TRUE(callback_saw_no_listing);
  EXPECT_EQ(states(state), texts({"checking", "connected", "checking", "connected"}));

  // Going up returns to the bucket root, where the two root rows show again.
  x->go_up();
  ASSERT_TRUE(wait_for([&] { return row_count(x->tree) == 2; }));
  EXPECT_EQ(x->_current_prefix, QString());
  settle();
}

} // namespace
} // namespace tamsel
