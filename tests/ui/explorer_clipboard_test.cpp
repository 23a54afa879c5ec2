// The Explorer's clipboard, paste and rename: the plain decisions by tables,
// then real widgets against the moto server of the test run, with what they
// stored read back through boto3 (keys exactly, bytes by SHA-256).
#include "ui/explorer_clipboard.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <map>
#include <memory>
#include <ostream>
#include <set>

#include "config/config_store.h"
#include "config/secret_store.h"
#include "s3/client.h"
#include "s3/client_support.h"
#include "support/bucket_support.h"
#include "support/explorer_rows.h"
#include "support/qt_dialogs.h"
#include "support/qt_explorer.h"
#include "support/qt_support.h"
#include "support/storage_support.h"
#include "support/test_support.h"
#include "support/wire_support.h"
#include "ui/explorer.h"
#include "ui/transfer_list.h"

// Lets gtest print QString values in failure messages instead of raw bytes.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace tamsel {

// Prints a target as {source, is_prefix, destination} when an EXPECT_EQ on targets fails.
inline void PrintTo(const TransferTarget& t, std::ostream* os) {
  *os << '{' << t.source_key.toStdString() << ", " << t.is_prefix << ", "
      << t.destination_key.toStdString() << '}';
}

namespace {

using nlohmann::json;
using test::texts;
using test::wait_for;
using Items = std::vector<std::pair<QString, bool>>;

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

// Source literals are UTF-8, so fromUtf8 keeps characters such as the arrow and the ellipsis
// intact.
QString u(const char* text) {
  return QString::fromUtf8(text);
}

// ---- plain decisions ------------------------------------------------------------------

TEST(ClipboardDecisions, PasteTargetsKeepNamesInTheCurrentFolder) {
  // Each item is a key and whether it is a folder prefix; "%1" and quotes in a key must come
  // through unchanged.
  const Items items = {{u("a/b/c.txt"), false},
                       {u("a/b/"), true},
                       {u("top"), false},
                       {u("x//"), true},
                       {u("d/%1 \"q\".txt"), false}};
  // Only the last name segment is kept under the destination folder: "a/b/c.txt" becomes
  // "dst/c.txt", and the folder "x//" becomes "dst/x/" with a single trailing slash.
  EXPECT_EQ(paste_targets(items, u("dst/")),
            (std::vector<TransferTarget>{{u("a/b/c.txt"), false, u("dst/c.txt")},
                                         {u("a/b/"), true, u("dst/b/")},
                                         {u("top"), false, u("dst/top")},
                                         {u("x//"), true, u("dst/x/")},
                                         {u("d/%1 \"q\".txt"), false, u("dst/%1 \"q\".txt")}}));
  // With no current folder the target lands at the bucket root: "a/b/" becomes "b/".
  EXPECT_EQ(paste_targets(items, QString()).at(1).destination_key, u("b/"));
  // item_name takes the last segment, ignores a trailing slash and does not interpret "..".
  for (const auto& [key, name] : {std::pair{"a/b/", "b"}, std::pair{"a/c.txt", "c.txt"},
                                  std::pair{"plain", "plain"}, std::pair{"a/..", ".."}})
    EXPECT_EQ(item_name(u(key)), u(name)) << key;
}

TEST(ClipboardDecisions, OverlapOnlyWithinOneBucket) {
  struct Case {
    const char* source_bucket;
    const char* bucket;
    TransferTarget target;
    bool overlaps;
  };
  // Folders overlap when the destination equals the source, lies below it or lies above it; plain
  // objects clash only when the keys are equal. Different buckets never overlap, and bucket names
  // and keys are compared case-sensitively.
  const Case cases[] = {
      {"b", "b", {u("a.txt"), false, u("a.txt")}, true},  // pasted where it is
      {"b", "b", {u("a/"), true, u("a/x/a/")}, true},     // into its own subfolder
      {"b", "b", {u("a/b/"), true, u("a/")}, true},       // onto a folder above it
      {"b", "b", {u("a/"), true, u("ab/")}, false},       // a neighbour, not below
      {"b", "b", {u("a/"), true, u("a/")}, true},         // renamed to its own name
      {"b", "b", {u("a"), false, u("a/b")}, false},       // objects only clash as equals
      {"b", "c", {u("a/"), true, u("a/x/a/")}, false},    // another bucket
      {"b", "c", {u("a.txt"), false, u("a.txt")}, false}, // the same key elsewhere
      {"b", "B", {u("a.txt"), false, u("a.txt")}, false}, // names compare exactly
      {"b", "b", {u("a/c/"), true, u("a/C/")}, false},    // keys compare exactly
  };
  std::vector<TransferTarget> all;
  for (const Case& c : cases) {
    EXPECT_EQ(overlaps(u(c.source_bucket), u(c.bucket), c.target), c.overlaps)
        << c.target.source_key.toStdString() << " -> " << c.target.destination_key.toStdString();
    all.push_back(c.target);
  }
  // The first case overlaps, so the first match in order is all[0].
  EXPECT_EQ(first_overlap(u("b"), u("b"), all), all[0]);
  // all[3] and all[5] do not overlap, so the search walks past them to all[2].
  EXPECT_EQ(first_overlap(u("b"), u("b"), {all[3], all[5], all[2]}), all[2]);
  EXPECT_EQ(first_overlap(u("b"), u("b"), {all[3], all[5]}), std::nullopt);
  // Across buckets nothing overlaps, even targets whose case listed bucket "b" twice.
  EXPECT_EQ(first_overlap(u("b"), u("c"), all), std::nullopt);
}

TEST(ClipboardDecisions, RenameInputAndTarget) {
  // Input is trimmed of spaces, tabs and newlines; "." and "..", any slash, and input that is
  // empty after trimming give no name. Longer dot runs and a trailing dot are accepted.
  const std::pair<const char*, std::optional<const char*>> cases[] = {
      {" new name ", "new name"},
      {"\tx.txt\n", "x.txt"},
      {"...", "..."},
      {"x.", "x."},
      {"%1", "%1"},
      {" .. ", std::nullopt},
      {".", std::nullopt},
      {"a/b", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"b/ ", std::nullopt},
  };
  for (const auto& [input, name] : cases) {
    const std::optional<QString> got = rename_name(u(input));
    if (name)
      EXPECT_EQ(got, u(*name)) << input;
    else
      EXPECT_EQ(got, std::nullopt) << input;
  }
  // A folder keeps its trailing slash: "a/b/" renamed to "c" in "a/" becomes "a/c/"; a file gets
  // the plain key "a/g.txt".
  EXPECT_EQ(rename_target(u("a/b/"), true, u("a/"), u("c")),
            (TransferTarget{u("a/b/"), true, u("a/c/")}));
  EXPECT_EQ(rename_target(u("a/f.txt"), false, u("a/"), u("g.txt")),
            (TransferTarget{u("a/f.txt"), false, u("a/g.txt")}));
}

TEST(ClipboardDecisions, QuestionSaysWhatCannotBeRolledBack) {
  const std::vector<TransferTarget> targets = {{u("s/a %1.txt"), false, u("d/a %1.txt")},
                                               {u("s/f/"), true, u("d/f/")}};
  // The shared part of the question: the item count, both bucket names quoted, one "source →
  // destination" line per target, and the warnings about overwrite, stopping at the first error
  // and no roll-back.
  const QString common =
      u("Transfer 2 selected item(s) from \"src %2\" to \"dst\"?\n"
        "s/a %1.txt \u2192 d/a %1.txt\n"
        "s/f/ \u2192 d/f/\n"
        "Existing destination objects will be overwritten. The first error stops the operation. "
        "Errors or cancellation do not roll back copies or overwritten objects. ");
  // A copy gets the title Copy and ends by saying the sources stay unchanged.
  EXPECT_EQ(transfer_question(u("src %2"), u("dst"), targets, false),
            std::pair(u("Copy"), common + u("Source objects remain unchanged.")));
  // A move gets the title Move and ends with the copy-then-delete order and what a failure can
  // leave behind.
  EXPECT_EQ(transfer_question(u("src %2"), u("dst"), targets, true),
            std::pair(u("Move"),
                      common + u("Each selected item is copied before its sources are deleted. A "
                                 "copy failure keeps that item\u2019s sources; deletion errors or "
                                 "cancellation may leave some sources deleted and others present. "
                                 "Earlier selected items may already have been moved.")));
  // Titles and done messages use the same "selected item(s)" wording for any count, zero included.
  EXPECT_EQ(transfer_title(3, true), u("Moving 3 selected item(s)"));
  EXPECT_EQ(transfer_title(1, false), u("Copying 1 selected item(s)"));
  EXPECT_EQ(transfer_done_message(1, true), u("Moved 1 selected item(s)"));
  EXPECT_EQ(transfer_done_message(0, false), u("Copied 0 selected item(s)"));
}

TEST(ClipboardDecisions, SummaryCountsWhatWasDoneAndWhereItStopped) {
  // Three targets; the summary lists completed ones in order, stops at targets[done], and counts 3
  // - done - 1 as not started.
  const std::vector<TransferTarget> targets = {
      {u("a"), false, u("d/a")}, {u("b %1/"), true, u("d/b %1/")}, {u("c"), false, u("d/c")}};
  const QString tail = u("Destination copies and confirmed source deletions remain.\n\n");
  // The first item failed: no completed sources, an empty line.
  EXPECT_EQ(transfer_summary(targets, {}, u("Could not copy.")),
            u("Completed selected items: 0/3.\n\nStopped at: a. This item may be partially "
              "transferred.\nNot started: 2.\n") +
                tail + u("Could not copy."));
  // One completed: the list holds "a", the stop is "b %1/", and 3 - 1 - 1 = 1 is not started; the
  // error text is appended unchanged.
  EXPECT_EQ(transfer_summary(targets, texts({"a"}), u("Transfer cancelled.\nKey: %2")),
            u("Completed selected items: 1/3.\na\nStopped at: b %1/. This item may be partially "
              "transferred.\nNot started: 1.\n") +
                tail + u("Transfer cancelled.\nKey: %2"));
  // Two completed: the stop is the last target and 3 - 2 - 1 = 0 are not started.
  EXPECT_EQ(transfer_summary(targets, texts({"a", "b %1/"}), u("x")),
            u("Completed selected items: 2/3.\na\nb %1/\nStopped at: c. This item may be "
              "partially transferred.\nNot started: 0.\n") +
                tail + u("x"));
}

// ---- against the server ---------------------------------------------------------------

std::shared_ptr<S3Client> moto() {
  // Default client factory for the fixture: a fresh client to the test server on each call.
  return std::make_shared<S3Client>(test::moto_client());
}

// Every object of the bucket under `prefix` (the prefix cut off) with the
// SHA-256 of its bytes, as boto3 reads them.
std::map<std::string, std::string> stored(const test::TestBucket& bucket,
                                          const std::string& prefix = {}) {
  // The Python runs through test::boto_run with args b and p; the paginator reads past 1000 keys,
  // and each key is stored with its prefix cut off and mapped to the SHA-256 hex of its bytes.
  return test::boto_run(R"(
out = {}
for page in s3.get_paginator("list_objects_v2").paginate(Bucket=args["b"], Prefix=args["p"]):
    for o in page.get("Contents", []):
        body = s3.get_object(Bucket=args["b"], Key=o["Key"])["Body"].read()
        out[o["Key"][len(args["p"]):]] = hashlib.sha256(body).hexdigest()
)",
                        {{"b", bucket.name()}, {"p", prefix}})
      .get<std::map<std::string, std::string>>();
}

class ClipboardTest : public test::ExplorerFixture {
protected:
  // Builds the explorer around the given factory; tests pass their own to route requests through a
  // proxy or a chosen profile.
  ExplorerWidget& make(ClientFactory factory = moto) {
    return ExplorerFixture::make(std::move(factory));
  }

  void open(const std::string& bucket, const QString& prefix = {}) { open_folder(bucket, prefix); }

  // Actions are found by object name. A missing or disabled action fails the test here instead of
  // doing nothing.
  void trigger(const char* action) {
    auto* a = explorer->findChild<QAction*>(QString::fromLatin1(action));
    ASSERT_NE(a, nullptr) << action;
    ASSERT_TRUE(a->isEnabled()) << action;
    a->trigger();
  }

  // Keeps only the recorded dialog requests of one kind, in the order they were asked.
  std::vector<dialogs::Request> of_kind(dialogs::Kind kind) const {
    std::vector<dialogs::Request> out;
    for (const auto& r : ui.asked)
      if (r.kind == kind)
        out.push_back(r);
    return out;
  }
  std::vector<dialogs::Request> errors() const { return of_kind(dialogs::Kind::Critical); }
};

TEST_F(ClipboardTest, CopyAndCutOfMixedSelectionsBetweenFoldersAndBuckets) {
  test::TestBucket a("clip-a"), b("clip-b");
  a.put("src/one.txt", "one");
  a.put("src/two.bin", test::random_bytes(200 * 1024, 2));
  a.put("src/dir/", "");
  a.put("src/dir/x.txt", "x");
  a.put("src/dir/sub/y.txt", "y");
  a.put("other/keep.txt", "keep");
  // Hashes of the sources taken before any paste, so every later copy is compared with the
  // original bytes.
  const auto source = stored(a, "src/");
  // Builds the expected map from the source hashes of the given names, so a missing, extra or
  // altered key fails the check.
  auto expect_under = [&](const test::TestBucket& bucket, const std::string& prefix,
                          const std::set<std::string>& names) {
    std::map<std::string, std::string> expected;
    for (const std::string& name : names)
      expected[name] = source.at(name);
    EXPECT_EQ(stored(bucket, prefix), expected) << prefix;
  };
  ExplorerWidget& e = make();
  QSignalSpy status(&e, &ExplorerWidget::status_message);

  // Copy a file and a folder, answer No: nothing is sent.
  open(a.name(), QStringLiteral("src/"));
  select(texts({"src/one.txt", "src/dir/"}));
  trigger("copy_action");
  // Copy records only the bucket, the selected keys and their folder flags; nothing is sent yet.
  ASSERT_NE(x->_clipboard, nullptr);
  EXPECT_EQ(x->_clipboard->source_bucket, a.name());
  EXPECT_FALSE(x->_clipboard->move);
  EXPECT_EQ(x->_clipboard->items, (std::vector<std::pair<std::string, bool>>{{"src/one.txt", false},
                                                                             {"src/dir/", true}}));
  x->_navigate(QStringLiteral("dst/"));
  settle();
  // The queued answer No declines the question, which must default to No.
  ui.answers = {QMessageBox::No};
  trigger("paste_action");
  settle();
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0].kind, dialogs::Kind::Question);
  EXPECT_EQ(ui.asked[0].default_button, QMessageBox::No);
  EXPECT_EQ(ui.asked[0].title, QStringLiteral("Copy"));
  // The question shown must be exactly the text transfer_question builds for these two targets.
  EXPECT_EQ(ui.asked[0].text, transfer_question(qs(a.name()), qs(a.name()),
                                                {{u("src/one.txt"), false, u("dst/one.txt")},
                                                 {u("src/dir/"), true, u("dst/dir/")}},
                                                false)
                                  .second);
  expect_under(a, "dst/", {});
  // Declining creates no transfer row.
  EXPECT_TRUE(x->transfers->rows().isEmpty());

  // Yes: copied into the other folder, every key of the folder with it.
  ui.answers = {QMessageBox::Yes};
  trigger("paste_action");
  settle();
  // The folder is copied with its marker key "dir/" and every key below it, while the sources stay
  // in place.
  expect_under(a, "dst/", {"one.txt", "dir/", "dir/x.txt", "dir/sub/y.txt"});
  expect_under(a, "src/", {"one.txt", "two.bin", "dir/", "dir/x.txt", "dir/sub/y.txt"});
  ASSERT_NE(last_row(), nullptr);
  EXPECT_EQ(last_row()->title_label->text(), QStringLiteral("Copying 2 selected item(s)"));
  EXPECT_EQ(last_row()->status_label->text(), QStringLiteral("Done"));
  EXPECT_EQ(status.last()[0].toString(), QStringLiteral("Copied 2 selected item(s)"));
  // The destination folder is listed again after the paste, so its new folder row is visible.
  EXPECT_NE(row(QStringLiteral("dst/dir/")), nullptr); // listed again
  // A copy stays on the clipboard, and pastes again into another bucket.
  EXPECT_NE(x->_clipboard, nullptr);
  EXPECT_TRUE(x->paste_action->isEnabled());
  // The same clipboard pastes into the root of another bucket, and the question names both
  // buckets.
  open(b.name());
  ui.answers = {QMessageBox::Yes};
  trigger("paste_action");
  settle();
  EXPECT_TRUE(ui.asked.back().text.startsWith(
      QStringLiteral("Transfer 2 selected item(s) from \"%1\" to \"%2\"?\n")
          .arg(qs(a.name()), qs(b.name()))));
  expect_under(b, "", {"one.txt", "dir/", "dir/x.txt", "dir/sub/y.txt"});

  // Cut a file and the folder into a folder of the other bucket: moved.
  open(a.name(), QStringLiteral("src/"));
  select(texts({"src/two.bin", "src/dir/"}));
  trigger("cut_action");
  EXPECT_TRUE(x->_clipboard->move);
  open(b.name(), QStringLiteral("moved/"));
  ui.answers = {QMessageBox::Yes};
  trigger("paste_action");
  settle();
  EXPECT_EQ(ui.asked.back().title, QStringLiteral("Move"));
  expect_under(b, "moved/", {"two.bin", "dir/", "dir/x.txt", "dir/sub/y.txt"});
  // After the move only one.txt is left under src/, the item that was not cut.
  expect_under(a, "src/", {"one.txt"});
  EXPECT_EQ(last_row()->title_label->text(), QStringLiteral("Moving 2 selected item(s)"));
  EXPECT_EQ(last_row()->status_label->text(), QStringLiteral("Done"));
  EXPECT_EQ(status.last()[0].toString(), QStringLiteral("Moved 2 selected item(s)"));
  // A move empties the clipboard.
  EXPECT_EQ(x->_clipboard, nullptr);
  // With the clipboard emptied, paste is disabled.
  EXPECT_FALSE(x->paste_action->isEnabled());

  // Cut within one bucket, from a folder into its neighbour.
  open(a.name());
  select(texts({"src/", "other/"}));
  trigger("cut_action");
  open(a.name(), QStringLiteral("dst/"));
  ui.answers = {QMessageBox::Yes};
  trigger("paste_action");
  settle();
  // dst/ already held the earlier copies; the move adds other/keep.txt and src/, which by now
  // holds only one.txt, and leaves nothing at the old keys.
  EXPECT_EQ(a.keys(),
            (std::vector<std::string>{"dst/dir/", "dst/dir/sub/y.txt", "dst/dir/x.txt",
                                      "dst/one.txt", "dst/other/keep.txt", "dst/src/one.txt"}));
  EXPECT_TRUE(errors().empty());
}

TEST_F(ClipboardTest, KeysWithHostileCharacters) {
  test::TestBucket bucket("clip-hostile");
  // Names of one segment, short enough for a folder in front; moto's router
  // cannot match a path holding a line break, so those stay out.
  std::vector<std::string> names;
  // Keys with a slash would add folder levels, and those under 900 bytes leave room for the "h/"
  // and "to/" prefixes within the 1024-byte key limit.
  for (const std::string& key : test::hostile_keys())
    if (key.find_first_of("/\r\n") == std::string::npos && key.size() < 900)
      names.push_back(key);
  // Adds names with arg() placeholders and markup, which must show up as plain text.
  for (const char* more : {"%1 %2", "\"quoted\" <b>bold"})
    names.emplace_back(more);
  const std::string folder = "dir %1 \xc3\xbc &amp;/";
  for (std::size_t i = 0; i < names.size(); ++i)
    bucket.put("h/" + names[i], "content " + std::to_string(i));
  bucket.put("h/" + folder + "in %2 ?#.txt", "inner");
  const auto before = stored(bucket, "h/");
  // One object per name plus the file inside the folder.
  ASSERT_EQ(before.size(), names.size() + 1);

  make();
  open(bucket.name(), QStringLiteral("h/"));
  // Every row, by the keys a person uses.
  x->tree->setFocus();
  // Ctrl+A selects every row: each name plus the one folder row.
  QTest::keyClick(x->tree, Qt::Key_A, Qt::ControlModifier);
  ASSERT_EQ(x->_selected_objects().size(), names.size() + 1);
  QTest::keyClick(x->tree, Qt::Key_X, Qt::ControlModifier);
  ASSERT_NE(x->_clipboard, nullptr);
  ASSERT_TRUE(x->_clipboard->move);
  x->_navigate(QStringLiteral("to/"));
  settle();
  ui.answers = {QMessageBox::Yes};
  x->tree->setFocus();
  // Ctrl+X and Ctrl+V go through the same cut and paste as the actions, and the paste asks a
  // single question.
  QTest::keyClick(x->tree, Qt::Key_V, Qt::ControlModifier);
  settle();
  ASSERT_EQ(ui.asked.size(), 1u);
  // The question names each key as it is.
  for (const std::string& name : names)
    EXPECT_TRUE(ui.asked[0].text.contains(qs("h/" + name + " \u2192 to/" + name + "\n"))) << name;
  EXPECT_TRUE(ui.asked[0].text.contains(qs("h/" + folder + " \u2192 to/" + folder + "\n")));
  // Every moved object keeps its bytes under to/, and nothing is left under h/.
  EXPECT_EQ(stored(bucket, "to/"), before);
  EXPECT_TRUE(stored(bucket, "h/").empty());
  EXPECT_TRUE(errors().empty());

  // Renamed to a hostile name and back into view.
  select({qs("to/" + folder)});
  // The input is trimmed to "%2 & <i>x"; the Yes answers the Move question that a rename asks.
  ui.text_answers = {QStringLiteral(" %2 & <i>x ")};
  ui.answers = {QMessageBox::Yes};
  x->tree->setFocus();
  QTest::keyClick(x->tree, Qt::Key_F2);
  settle();
  ASSERT_EQ(ui.texts_asked.size(), 1u);
  // The rename prompt is prefilled with the folder name without its trailing slash.
  EXPECT_EQ(ui.texts_asked[0].value, qs("dir %1 \xc3\xbc &amp;"));
  EXPECT_EQ(
      stored(bucket, "to/%2 & <i>x/"),
      (std::map<std::string, std::string>{{"in %2 ?#.txt", before.at(folder + "in %2 ?#.txt")}}));
  EXPECT_NE(row(QStringLiteral("to/%2 & <i>x/")), nullptr);
}

TEST_F(ClipboardTest, PasteThatFailsHalfWaySaysWhatWasDone) {
  test::TestBucket bucket("clip-fail");
  // Each object holds its own key as its content.
  for (const char* key : {"s/a.txt", "s/b.txt", "s/c/1", "s/c/2"})
    bucket.put(key, key);
  ExplorerWidget& e = make();
  open(bucket.name(), QStringLiteral("s/"));
  select(texts({"s/a.txt", "s/b.txt", "s/c/"}));
  trigger("cut_action");
  // The second source goes before its copy.
  bucket.remove("s/b.txt");
  open(bucket.name(), QStringLiteral("d/"));
  // The spy starts after opening d/, so only messages from the paste are counted.
  QSignalSpy status(&e, &ExplorerWidget::status_message);
  ui.answers = {QMessageBox::Yes};
  trigger("paste_action");
  settle();

  const auto shown = errors();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, QStringLiteral("Tamsel \u2014 S3 operation failed"));
  // One of three completed, stopped at s/b.txt, and c/ not started (3 - 1 - 1 = 1).
  const QString head = QStringLiteral(
      "Completed selected items: 1/3.\ns/a.txt\nStopped at: s/b.txt. This item may be partially "
      "transferred.\nNot started: 1.\nDestination copies and confirmed source deletions "
      "remain.\n\n");
  EXPECT_TRUE(shown[0].text.startsWith(head + QStringLiteral("Could not copy \"%1/s/b.txt\" to "
                                                             "\"d/b.txt\".")
                                                  .arg(qs(bucket.name()))))
      << shown[0].text.toStdString();
  EXPECT_TRUE(
      shown[0].text.contains(QStringLiteral("\nBucket: %1\nKey: d/b.txt").arg(qs(bucket.name()))))
      << shown[0].text.toStdString();
  EXPECT_EQ(last_row()->status_label->text(), QStringLiteral("Failed"));
  // A failed paste reports through the error box and emits no status message.
  EXPECT_EQ(status.count(), 0);
  // The first item moved; nothing of the items not copied was deleted.
  EXPECT_EQ(bucket.keys(), (std::vector<std::string>{"d/a.txt", "s/c/1", "s/c/2"}));
  // A failed move empties the clipboard all the same.
  EXPECT_EQ(x->_clipboard, nullptr);
}

TEST_F(ClipboardTest, CancelDuringAMultipartCopyLeavesNoOpenUpload) {
  test::TestBucket bucket("clip-cancel");
  bucket.put("s/first.txt", "first");
  // The 12 MiB object with small parts is copied in several parts, so a cancel can arrive between
  // them.
  bucket.put("s/big.bin", test::random_bytes(12 * 1024 * 1024, 5));
  // The second part of the big copy waits, so the cancellation meets it
  // under way.
  test::FaultServer proxy;
  proxy.upstream(test::s3_endpoint());
  // Requests for part 2 are forwarded upstream with a delay, which keeps the copy in progress when
  // the cancel is clicked.
  proxy.script(json::array({{{"match", "partNumber=2&"}, {"proxy", true}, {"delay", 2}}}).dump());
  // Every client for this explorer talks through the proxy with the small part size.
  ExplorerWidget& e = make([url = proxy.url()] {
    auto c = std::make_shared<S3Client>(test::fault_client(url));
    c->_set_transfer_config(test::small_parts(1));
    return c;
  });
  open(bucket.name(), QStringLiteral("s/"));
  select(texts({"s/first.txt", "s/big.bin"}));
  trigger("cut_action");
  open(bucket.name(), QStringLiteral("d/"));
  bool cancelled = false;
  QObject::connect(
      &e.background(), &Background::_transfer_progress, &e, [&](const TransferProgress& p) {
        // The flag makes the cancel button be clicked once, at the first progress of the big copy
        // that has moved bytes and is not finished.
        if (!cancelled && p.key == "d/big.bin" && p.bytes_transferred > 0 && !p.finished) {
          cancelled = true;
          QTest::mouseClick(last_row()->cancel_btn, Qt::LeftButton);
        }
      });
  QSignalSpy status(&e, &ExplorerWidget::status_message);
  ui.answers = {QMessageBox::Yes};
  trigger("paste_action");
  settle();

  ASSERT_TRUE(cancelled);
  EXPECT_EQ(last_row()->status_label->text(), QStringLiteral("Cancelled"));
  ASSERT_GE(status.count(), 1);
  // The first status message reports the cancellation, not a completed move.
  EXPECT_EQ(status[0][0].toString(), QStringLiteral("Transfer cancelled"));
  const auto shown = errors();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text,
            QStringLiteral("Completed selected items: 1/2.\ns/first.txt\nStopped at: s/big.bin. "
                           "This item may be partially transferred.\nNot started: 0.\n"
                           "Destination copies and confirmed source deletions remain.\n\n"
                           "Transfer cancelled.\nError code: Cancelled\nBucket: %1\nKey: "
                           "d/big.bin")
                .arg(qs(bucket.name())));
  // Cancelling must abort the multipart upload, leaving none open in the bucket.
  EXPECT_TRUE(bucket.open_uploads().empty());
  // first.txt was moved; big.bin was not copied, so its source is kept.
  EXPECT_EQ(bucket.keys(), (std::vector<std::string>{"d/first.txt", "s/big.bin"}));
  // The same size and seed regenerate the bytes, so the source is confirmed unchanged.
  EXPECT_EQ(bucket.sha256("s/big.bin"),
            test::sha256_hex_of(test::random_bytes(12 * 1024 * 1024, 5)));
}

TEST_F(ClipboardTest, RenameOfAFolderOf1500Keys) {
  test::TestBucket bucket("clip-rename");
  // 1499 keys plus the marker p/big/ make 1500, more than one listing page; the neighbour shares
  // the "p/big" text without lying inside the folder.
  test::boto(R"(
put_all(args["b"], ["p/big/"] + ["p/big/k%04d" % i for i in range(1499)], b"k")
put_all(args["b"], ["p/big-neighbour.txt", "p/file.txt"], b"n")
)",
             {{"b", bucket.name()}});
  ExplorerWidget& e = make();
  open(bucket.name(), QStringLiteral("p/"));
  QSignalSpy status(&e, &ExplorerWidget::status_message);

  // Input that is no name: nothing happens.
  select(texts({"p/big/"}));
  // A closed prompt (nullopt), "..", a slash and blank input each give no name, so none of the
  // four reaches a question.
  ui.text_answers = {std::nullopt, QStringLiteral(" .. "), QStringLiteral("a/b"),
                     QStringLiteral("  ")};
  for (int i = 0; i < 4; ++i) {
    trigger("rename_action");
    settle();
  }
  ASSERT_EQ(ui.texts_asked.size(), 4u);
  EXPECT_EQ(ui.texts_asked[0].title, QStringLiteral("Rename"));
  EXPECT_EQ(ui.texts_asked[0].label, QStringLiteral("New name:"));
  EXPECT_EQ(ui.texts_asked[0].value, QStringLiteral("big"));
  EXPECT_TRUE(ui.asked.empty());

  // Its own name: the overlap, before any question.
  ui.text_answers = {QStringLiteral("big")};
  trigger("rename_action");
  settle();
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0].kind, dialogs::Kind::Critical);
  EXPECT_EQ(ui.asked[0].text, QStringLiteral("Source and destination overlap.\nBucket: %1\nKey: "
                                             "p/big/")
                                  .arg(qs(bucket.name())));

  // The spaces are trimmed, so the target is p/renamed/.
  ui.text_answers = {QStringLiteral(" renamed ")};
  ui.answers = {QMessageBox::Yes};
  trigger("rename_action");
  settle();
  ASSERT_EQ(ui.asked.size(), 2u);
  EXPECT_EQ(ui.asked[1].title, QStringLiteral("Move"));
  EXPECT_TRUE(ui.asked[1].text.contains(QStringLiteral("\np/big/ \u2192 p/renamed/\n")));
  // Sorted keys: the neighbour and file.txt stay put, then the marker and all 1499 keys under
  // p/renamed/.
  std::vector<std::string> expected = {"p/big-neighbour.txt", "p/file.txt", "p/renamed/"};
  for (int i = 0; i < 1499; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "p/renamed/k%04d", i);
    expected.emplace_back(key);
  }
  EXPECT_EQ(bucket.keys(), expected);
  EXPECT_EQ(last_row()->title_label->text(), QStringLiteral("Moving 1 selected item(s)"));
  EXPECT_EQ(last_row()->status_label->text(), QStringLiteral("Done"));
  EXPECT_EQ(status.last()[0].toString(), QStringLiteral("Moved 1 selected item(s)"));
  EXPECT_NE(row(QStringLiteral("p/renamed/")), nullptr);
  EXPECT_EQ(row(QStringLiteral("p/big/")), nullptr);

  // A file, by F2; the clipboard that held a copy is emptied by the move.
  select(texts({"p/file.txt"}));
  // Copying first puts file.txt on the clipboard, so the move below has a clipboard to clear.
  trigger("copy_action");
  ui.text_answers = {QStringLiteral("moved.txt")};
  ui.answers = {QMessageBox::Yes};
  x->tree->setFocus();
  QTest::keyClick(x->tree, Qt::Key_F2);
  settle();
  EXPECT_EQ(ui.texts_asked.back().value, QStringLiteral("file.txt"));
  EXPECT_EQ(bucket.sha256("p/moved.txt"), test::sha256_hex_of("n"));
  EXPECT_EQ(bucket.sha256("p/file.txt"), "");
  EXPECT_EQ(x->_clipboard, nullptr);
  // The only error is the overlap refused earlier.
  EXPECT_EQ(errors().size(), 1u);
}

TEST_F(ClipboardTest, PasteIntoItselfIsRefusedBeforeAnythingIsSent) {
  test::TestBucket bucket("clip-overlap");
  bucket.put("a/x/inner.txt", "i");
  bucket.put("a/f.txt", "f");
  test::FaultServer proxy;
  proxy.upstream(test::s3_endpoint());
  // The proxy forwards without faults and records each request, so the test can check that none
  // was sent.
  make([url = proxy.url()] { return std::make_shared<S3Client>(test::fault_client(url)); });
  open(bucket.name());
  select(texts({"a/"}));
  trigger("copy_action");
  // The clipboard holds a/ from the root; pasting into a/x/ targets a/x/a/, below its own source.
  open(bucket.name(), QStringLiteral("a/x/"));

  struct Case {
    const char* what;
    QStringList copied;
    const char* key; // the target named
  };
  const Case cases[] = {
      {"a folder into its own subfolder", texts({"a/"}), "a/x/a/"},
      {"a file where it is", texts({"a/x/inner.txt"}), "a/x/inner.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first case reuses the clipboard of a/; the second copies inner.txt so it is pasted onto
    // its own key.
    if (c.copied != texts({"a/"})) {
      select(c.copied);
      trigger("copy_action");
    }
    ui.asked.clear();
    // Clearing the script also clears the recorded requests, so the empty list below covers only
    // this paste.
    proxy.script("[]"); // forgets the requests served so far
    trigger("paste_action");
    settle();
    ASSERT_EQ(ui.asked.size(), 1u);
    EXPECT_EQ(ui.asked[0].kind, dialogs::Kind::Critical);
    EXPECT_EQ(ui.asked[0].title, QStringLiteral("Tamsel \u2014 S3 operation failed"));
    EXPECT_EQ(ui.asked[0].text, QStringLiteral("Source and destination overlap.\nBucket: %1\nKey: "
                                               "%2")
                                    .arg(qs(bucket.name()), u(c.key)));
    EXPECT_EQ(json::parse(proxy.requests()), json::array());
    EXPECT_TRUE(x->transfers->rows().isEmpty());
  }
  EXPECT_EQ(bucket.keys(), (std::vector<std::string>{"a/f.txt", "a/x/inner.txt"}));
  // A refused paste leaves the clipboard as it was.
  EXPECT_NE(x->_clipboard, nullptr);
}

TEST_F(ClipboardTest, PasteRefusedUnderAnotherProfile) {
  test::TempDir dir;
  // Two profiles with the same endpoint and credentials, differing only by name.
  ConfigStore store(dir / "tamsel", make_memory_secret_store());
  for (const char* name : {"one", "two"})
    store.save_profile(name, test::s3_endpoint(), "us-east-1", "testing", "testing");
  test::TestBucket bucket("clip-profiles");
  bucket.put("f.txt", "f");
  std::string active = "one";
  // The factory reads active by reference, so clients made after a change use the new profile.
  make([&] { return std::make_shared<S3Client>(store, active); });
  open(bucket.name());
  select(texts({"f.txt"}));
  trigger("copy_action");
  open(bucket.name(), QStringLiteral("d/"));

  auto paste_refused = [&] {
    ui.asked.clear();
    trigger("paste_action");
    settle();
    ASSERT_EQ(ui.asked.size(), 1u);
    EXPECT_EQ(ui.asked[0].kind, dialogs::Kind::Warning);
    EXPECT_EQ(ui.asked[0].title, QStringLiteral("Paste"));
    EXPECT_EQ(ui.asked[0].text, QStringLiteral("Copy and paste must use the same profile."));
    EXPECT_EQ(bucket.keys(), (std::vector<std::string>{"f.txt"}));
    // After the refusal no key was written and the clipboard stays for a later paste.
    EXPECT_NE(x->_clipboard, nullptr); // kept
  };
  {
    SCOPED_TRACE("another profile");
    // Only the profile name differs from the copy's, and that alone refuses the paste.
    active = "two";
    paste_refused();
  }
  {
    SCOPED_TRACE("the same profile, its endpoint changed");
    active = "one";
    const std::string endpoint = test::s3_endpoint();
    // Same profile name, but an endpoint differing by a trailing slash is also refused.
    store.save_profile("one", endpoint + "/", "us-east-1", "testing", "testing");
    paste_refused();
    // Restores the original endpoint so the last paste runs under the same settings as the copy.
    store.save_profile("one", endpoint, "us-east-1", "testing", "testing");
  }
  // With the original profile and endpoint back, the paste asks its Copy question and writes
  // d/f.txt.
  ui.asked.clear();
  ui.answers = {QMessageBox::Yes};
  trigger("paste_action");
  settle();
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0].title, QStringLiteral("Copy"));
  EXPECT_EQ(bucket.keys(), (std::vector<std::string>{"d/f.txt", "f.txt"}));
}

} // namespace
} // namespace tamsel
