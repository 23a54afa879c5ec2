// Rows dragged out of the tree: the plain decisions by tables, then real
// widgets against the moto server of the test run. Drops are sent as the
// drag-enter and drop events a drag would bring, with the data the tree's own
// drag makes; what they stored is read back through boto3.
#include "ui/explorer_drag.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeView>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
#include "ui/opened_files.h"
#include "ui/path_bar.h"
#include "ui/transfer_list.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::texts;
using Keys = std::vector<std::string>;

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

QString u(const char* text) {
  return QString::fromUtf8(text);
}

// Decodes the native path bytes with the file system's own name encoding rather than assuming
// UTF-8, so a URI built from it names the same file on disk.
QString path_text(const fs::path& path) {
  return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

// ---- plain decisions ------------------------------------------------------------------

ObjectDrag drag_of(const char* bucket, std::vector<ObjectDrag::Entry> items) {
  // Only the DragDecisions tests use this: profile "p" and the endpoint are only carried in the
  // drag and compared, never contacted, since these tests call pure functions.
  return {u("p"), u("http://127.0.0.1:1"), u(bucket), std::move(items)};
}

// The drag holds file a/f.txt (3 bytes) and folder a/d/ (size -1). "a/" is where f.txt already
// lies; "a/d/" and "a/d/e/" are inside the dragged folder; "a/dd/" starts with the text "a/d" but
// is not inside it, so the check must compare whole segments; bucket "c" shows that a prefix only
// counts within the same bucket.
TEST(DragDecisions, RefusedIntoThemselvesOrWhereTheyAre) {
  const ObjectDrag drag = drag_of("b", {{u("a/f.txt"), false, 3}, {u("a/d/"), true, -1}});
  struct Case {
    const char* bucket;
    const char* prefix;
    const char* refusal; // null: taken
  };
  const Case cases[] = {
      {"b", "a/", "\"f.txt\" is already in this folder. Drop it onto another folder."},
      {"b", "a/d/", "\"d\" cannot be moved or copied into itself."},
      {"b", "a/d/e/", "\"d\" cannot be moved or copied into itself."},
      {"b", "", nullptr},
      {"b", "a/dd/", nullptr},
      {"b", "a/e/", nullptr},
      {"c", "a/", nullptr}, // the same place in another bucket
  };
  for (const Case& c : cases) {
    // The result is an optional message: a value means refused, and nullopt means the drop is
    // taken.
    const auto got = drag_refusal(drag, u(c.bucket), u(c.prefix));
    if (c.refusal)
      EXPECT_EQ(got, u(c.refusal)) << c.bucket << "/" << c.prefix;
    else
      EXPECT_EQ(got, std::nullopt) << c.bucket << "/" << c.prefix;
  }
}

// Round trip over every hostile key, then payloads that must not pass as a drag: empty bytes, a
// uri-list, a bare array, a drag without items, one with an empty bucket, one with an empty items
// list, and an item without a key.
TEST(DragDecisions, WhatADragCarriesRoundTripsAndNothingElseIsTakenForIt) {
  std::vector<ObjectDrag::Entry> items;
  for (const std::string& key : test::hostile_keys())
    items.push_back({qs(key), key.ends_with('/'), static_cast<std::int64_t>(key.size())});
  const ObjectDrag drag = drag_of("b", items);
  EXPECT_EQ(decode_object_drag(encode_object_drag(drag)), drag);
  for (const char* foreign :
       {"", "file:///tmp/a.txt\r\n", "[]", R"({"profile":"p","endpoint":"","bucket":"b"})",
        R"({"profile":"p","endpoint":"","bucket":"","items":[{"key":"k"}]})",
        R"({"profile":"p","endpoint":"","bucket":"b","items":[]})",
        R"({"profile":"p","endpoint":"","bucket":"b","items":[{"folder":true}]})"})
    EXPECT_EQ(decode_object_drag(QByteArray(foreign)), std::nullopt) << foreign;
}

// The sizes are summed against the limit: 6+4=10 fits a limit of 10 but 6+5=11 does not. A folder,
// an unknown size (-1) or an empty drag refuses the copy, while a single 0-byte file fits even a
// limit of 0.
TEST(DragDecisions, TemporaryCopyOnlyForFilesUpToTheLimit) {
  using E = ObjectDrag::Entry;
  EXPECT_TRUE(temp_copy_allowed(drag_of("b", {E{u("a"), false, 6}, E{u("b"), false, 4}}), 10));
  EXPECT_FALSE(temp_copy_allowed(drag_of("b", {E{u("a"), false, 6}, E{u("b"), false, 5}}), 10));
  EXPECT_FALSE(temp_copy_allowed(drag_of("b", {E{u("a"), false, 1}, E{u("d/"), true, -1}}), 10));
  EXPECT_FALSE(temp_copy_allowed(drag_of("b", {E{u("a"), false, -1}}), 10)); // size unknown
  EXPECT_TRUE(temp_copy_allowed(drag_of("b", {E{u("empty"), false, 0}}), 0));
  EXPECT_FALSE(temp_copy_allowed(drag_of("b", {}), 10));
}

TEST(DragDecisions, DirectSaveNamesAndTheFolderATargetWritesBack) {
  using E = ObjectDrag::Entry;
  // The name comes from the last segment of the first entry only. A folder loses its trailing
  // slash, and a segment such as ".." falls back to the cache's file name for that key.
  EXPECT_EQ(direct_save_name(drag_of("b", {E{u("a/b c.txt"), false, 1}, E{u("a/x"), false, 1}})),
            u("b c.txt"));
  EXPECT_EQ(direct_save_name(drag_of("b", {E{u("a/d/"), true, -1}})), u("d"));
  EXPECT_EQ(direct_save_name(drag_of("b", {E{u("a/.."), false, 1}})), cache_file_name(u("a/..")));

  // The target writes back the file URI it chose, and the folder is its parent. Percent-encoding
  // is decoded, "localhost" counts as this machine, a trailing CRLF is dropped and raw UTF-8 is
  // accepted. Other hosts, other schemes, a bare name, a URI ending in a slash and an empty answer
  // all give no folder.
  const std::pair<const char*, std::optional<const char*>> cases[] = {
      {"file:///home/ann/Desktop/b%20c.txt", "/home/ann/Desktop"},
      {"file://localhost/tmp/x", "/tmp"},
      {"file:///x", "/"},
      {"file:///tmp/%C3%BC/n\r\n", "/tmp/\xc3\xbc"},
      {"file:///tmp/a b \xc3\xbc/n", "/tmp/a b \xc3\xbc"}, // not encoded
      {"file://elsewhere.example/tmp/x", std::nullopt}, // another machine
      {"http://example.invalid/x", std::nullopt},
      {"b c.txt", std::nullopt}, // the proposed name, not written back
      {"file:///tmp/folder/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [uri, folder] : cases) {
    const auto got = direct_save_folder(QByteArray(uri));
    if (folder)
      EXPECT_EQ(got, u(*folder)) << uri;
    else
      EXPECT_EQ(got, std::nullopt) << uri;
  }
}

// ---- drags in real widgets ------------------------------------------------------------

std::shared_ptr<S3Client> moto() {
  // Each call gives a new client against the test run's moto server; it is handed to make() as the
  // client factory.
  return std::make_shared<S3Client>(test::moto_client());
}

// Drives the explorer built by the fixture with synthetic drag events; ui.asked records each
// dialog shown and ui.answers holds the replies given to them.
class DragTest : public test::ExplorerFixture {
protected:
  void open(const test::TestBucket& bucket, const QString& prefix = {}) {
    open_folder(bucket.name(), prefix);
  }
  // What the tree's drag of these rows carries.
  std::unique_ptr<QMimeData> drag(const QStringList& keys) {
    // Rows must be selected first, because the drag data is built from the tree's selected rows;
    // the unique_ptr takes the returned mime data.
    select(keys);
    return std::unique_ptr<QMimeData>(x->_drag_data(x->tree->selectionModel()->selectedRows()));
  }
  // Sends the drag onto `at` of `target` and, when it was taken, its drop,
  // then lets what the drop started finish; true when the drag was taken.
  bool drop(QWidget* target, const QPoint& at, const QMimeData& mime,
            Qt::KeyboardModifiers keys = Qt::NoModifier) {
    // Both actions are offered, as a real drag would offer them, so the widget picks move or copy
    // from the keyboard modifiers passed in.
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, keys);
    QCoreApplication::sendEvent(target, &enter);
    // A real drag never drops where the enter was refused, so the drop is not sent then either.
    if (!enter.isAccepted())
      return false;
    QDropEvent event(QPointF(at), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, keys);
    QCoreApplication::sendEvent(target, &event);
    QCoreApplication::processEvents(); // the move starts after the drop
    settle();
    return event.isAccepted();
  }
  // The centre of the row's rectangle, in the tree viewport's coordinates where the events are
  // sent.
  QPoint on_row(const QString& key) const { return row_rect(x->tree, row(key)).center(); }
  QPoint on_bucket(const test::TestBucket& bucket) const {
    // Matched exactly and expected once, so a bucket whose name merely contains this one cannot be
    // hit instead.
    const auto found = x->bucket_list->findItems(qs(bucket.name()), Qt::MatchExactly);
    EXPECT_EQ(found.size(), 1);
    // Scrolled into view first, because the rectangle of an off-screen item would lie outside the
    // viewport.
    x->bucket_list->scrollToItem(found[0]);
    return x->bucket_list->visualItemRect(found[0]).center();
  }
  // The error dialogs shown so far.
  std::vector<dialogs::Request> errors() const {
    std::vector<dialogs::Request> out;
    for (const auto& r : ui.asked)
      if (r.kind == dialogs::Kind::Critical)
        out.push_back(r);
    return out;
  }
  QPoint on_crumb(const QString& prefix) const {
    // Crumbs are buttons carrying their prefix in the "crumb_prefix" property, with an empty
    // QString for the bucket root. The point is mapped into path_label's coordinates because the
    // drop is sent to path_label, not to the button.
    for (auto* crumb : x->path_label->findChildren<QPushButton*>())
      if (crumb->isVisible() && crumb->property("crumb_prefix") == prefix)
        return crumb->mapTo(x->path_label, crumb->rect().center());
    // On a missing crumb the test records a failure and returns (0,0), so the drop that follows
    // misses any crumb.
    ADD_FAILURE() << "no crumb for " << prefix.toStdString();
    return {};
  }
};

TEST_F(DragTest, MovedOntoFoldersAndCrumbsAndCopiedOntoABucketWithCtrl) {
  test::TestBucket a("drag-a"), b("drag-b");
  a.put("src/one.txt", "one");
  a.put("src/dir/x.txt", "x");
  a.put("src/into/", "");
  ExplorerWidget& e = make(moto);
  // Fills the bucket list, which on_bucket needs further down.
  e.reload(); // the bucket list
  settle();
  QSignalSpy status(&e, &ExplorerWidget::status_message);

  // Onto a folder row: a move, after the clipboard's question.
  open(a, QStringLiteral("src/"));
  // One file and one folder, so both kinds of entry appear in the move question.
  auto mime = drag(texts({"src/one.txt", "src/dir/"}));
  ASSERT_NE(mime, nullptr);
  // One Yes for the one question the move asks before it starts.
  ui.answers = {QMessageBox::Yes};
  ASSERT_TRUE(drop(x->tree->viewport(), on_row(QStringLiteral("src/into/")), *mime));
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0].title, QStringLiteral("Move"));
  EXPECT_TRUE(ui.asked[0].text.contains(QStringLiteral("src/dir/ \u2192 src/into/dir/")));
  // The folder marker src/into/ stays, and both items now sit below it with their structure:
  // src/dir/x.txt becomes src/into/dir/x.txt.
  EXPECT_EQ(a.keys(), (Keys{"src/into/", "src/into/dir/x.txt", "src/into/one.txt"}));
  EXPECT_EQ(last_row()->title_label->text(), QStringLiteral("Moving 2 selected item(s)"));
  EXPECT_EQ(status.last()[0].toString(), QStringLiteral("Moved 2 selected item(s)"));
  EXPECT_NE(row(QStringLiteral("src/into/")), nullptr); // listed again
  EXPECT_EQ(row(QStringLiteral("src/one.txt")), nullptr);

  // With Ctrl onto another bucket: a copy into its root; the view stays.
  x->_navigate(QStringLiteral("src/into/"));
  settle();
  mime = drag(texts({"src/into/one.txt", "src/into/dir/"}));
  ui.asked.clear();
  ui.answers = {QMessageBox::Yes};
  ASSERT_TRUE(drop(x->bucket_list->viewport(), on_bucket(b), *mime, Qt::ControlModifier));
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0].title, QStringLiteral("Copy"));
  // Copied into b's root: src/into/ is stripped from the keys, and a keeps its own copies.
  EXPECT_EQ(b.keys(), (Keys{"dir/x.txt", "one.txt"}));
  EXPECT_EQ(a.keys(), (Keys{"src/into/", "src/into/dir/x.txt", "src/into/one.txt"}));
  EXPECT_EQ(x->_current_prefix, QStringLiteral("src/into/"));

  // Onto the bucket's crumb, and the folder back onto the ".." row.
  mime = drag(texts({"src/into/one.txt"}));
  ui.answers = {QMessageBox::Yes};
  // The empty prefix is the bucket's crumb, so one.txt moves to the root. The ".." row below
  // stands for src/, the parent of the open folder, so dir goes back to src/dir/.
  ASSERT_TRUE(drop(x->path_label, on_crumb(QString()), *mime));
  mime = drag(texts({"src/into/dir/"}));
  ui.answers = {QMessageBox::Yes};
  ASSERT_TRUE(drop(x->tree->viewport(), on_row(QString()), *mime));
  EXPECT_EQ(a.keys(), (Keys{"one.txt", "src/dir/x.txt", "src/into/"}));

  // Answering No leaves everything.
  x->_navigate(QStringLiteral("src/"));
  settle();
  mime = drag(texts({"src/dir/"}));
  ui.answers = {QMessageBox::No};
  // The drop is still taken; the No only cancels the move after the question.
  ASSERT_TRUE(drop(x->path_label, on_crumb(QString()), *mime));
  EXPECT_EQ(a.keys(), (Keys{"one.txt", "src/dir/x.txt", "src/into/"}));
  EXPECT_TRUE(errors().empty());
}

TEST_F(DragTest, RefusedBeforeAnyRequestOntoThemselvesTheirFolderOrAnotherProfile) {
  test::TestBucket bucket("drag-refused");
  bucket.put("a/x/inner.txt", "i");
  bucket.put("a/f.txt", "f");
  // Requests go through this proxy in front of moto, so the test can check that a refused drop
  // sent none.
  test::FaultServer proxy;
  proxy.upstream(test::s3_endpoint());
  ExplorerWidget& e =
      make([url = proxy.url()] { return std::make_shared<S3Client>(test::fault_client(url)); });
  QSignalSpy status(&e, &ExplorerWidget::status_message);
  open(bucket);
  // Dragged while the bucket root is open, where row a/ is listed; then a/ is opened for the file
  // drag.
  const auto folder = drag(texts({"a/"}));
  open(bucket, QStringLiteral("a/"));
  const auto file = drag(texts({"a/f.txt"}));
  // The same drag re-encoded under another profile name, as a drag from a second window on another
  // profile would carry.
  ObjectDrag stranger = *decode_object_drag(file->data(OBJECT_DRAG_MIME));
  stranger.profile = QStringLiteral("another");
  QMimeData from_elsewhere;
  from_elsewhere.setData(OBJECT_DRAG_MIME, encode_object_drag(stranger));
  // Empty space under the two rows, which stands for the open folder a/ itself.
  const QPoint below(10, x->tree->viewport()->height() - 5);

  struct Case {
    const char* what;
    const QMimeData& mime;
    QWidget* target;
    QPoint at;
    bool taken; // the place takes the drag; the drop is refused
    const char* message;
  };
  const Case cases[] = {
      {"a folder into its own subfolder", *folder, x->tree->viewport(),
       on_row(QStringLiteral("a/x/")), false, "\"a\" cannot be moved or copied into itself."},
      {"a file into the folder it is in", *file, x->tree->viewport(), below, false,
       "\"f.txt\" is already in this folder. Drop it onto another folder."},
      {"onto the crumb of its folder", *file, x->path_label, on_crumb(QStringLiteral("a/")), false,
       "\"f.txt\" is already in this folder. Drop it onto another folder."},
      {"dragged under another profile", from_elsewhere, x->tree->viewport(),
       on_row(QStringLiteral("a/x/")), true,
       "Items can only be moved or copied within the profile they come from. Download them "
       "and upload them instead."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    proxy.script("[]"); // forgets the requests served so far
    status.clear();
    // Refused (and said why) while the drag moves over the place, and again
    // if it is dropped there all the same.
    QDragEnterEvent enter(c.at, Qt::MoveAction, &c.mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(c.target, &enter);
    // The enter is always taken; refusal shows up on the move event, so the drag can still say why
    // over each place.
    ASSERT_TRUE(enter.isAccepted());
    QDragMoveEvent move(c.at, Qt::MoveAction, &c.mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(c.target, &move);
    // Only the other-profile case accepts the move; the drop there is still refused with its
    // message.
    EXPECT_EQ(move.isAccepted(), c.taken);
    QDropEvent event(QPointF(c.at), Qt::MoveAction, &c.mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(c.target, &event);
    // A drop may be accepted only where the place took the drag.
    EXPECT_FALSE(event.isAccepted() && !c.taken);
    QCoreApplication::processEvents();
    settle();
    ASSERT_FALSE(status.isEmpty());
    EXPECT_EQ(status.last()[0].toString(), u(c.message));
    EXPECT_TRUE(ui.asked.empty());
    // An empty array means no request reached the proxy since it was reset.
    EXPECT_EQ(json::parse(proxy.requests()), json::array());
    EXPECT_TRUE(x->transfers->rows().isEmpty());
  }
  EXPECT_EQ(bucket.keys(), (Keys{"a/f.txt", "a/x/inner.txt"}));
}

TEST_F(DragTest, HostileKeysKeepTheirNamesWhenMoved) {
  test::TestBucket bucket("drag-hostile");
  // Names of one segment; moto's router cannot match a line break.
  Keys names;
  for (const std::string& key : test::hostile_keys())
    if (key.find_first_of("/\r\n") == std::string::npos && key.size() < 900)
      names.push_back(key);
  // A folder whose name holds a Qt "%1" placeholder, UTF-8 and an HTML entity, to catch names
  // passed through formatting or markup.
  names.emplace_back("dir %1 \xc3\xbc &amp;/");
  QStringList keys;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // A folder name gets an object in.txt inside it, so that the folder really exists and carries
    // content.
    bucket.put("h/" + names[i] + (names[i].ends_with('/') ? "in.txt" : ""),
               "content " + std::to_string(i));
    keys << qs("h/" + names[i]);
  }
  bucket.put("h/to/", "");
  make(moto);
  open(bucket, QStringLiteral("h/"));
  const auto mime = drag(keys);
  ui.answers = {QMessageBox::Yes};
  ASSERT_TRUE(drop(x->tree->viewport(), on_row(QStringLiteral("h/to/")), *mime));
  Keys expected{"h/to/"};
  for (const std::string& name : names)
    expected.push_back("h/to/" + name + (name.ends_with('/') ? "in.txt" : ""));
  // keys() lists in sorted order, as the expectations above show, so the expectation is sorted
  // too.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(bucket.keys(), expected);
  EXPECT_TRUE(errors().empty());
}

TEST_F(DragTest, FileManagersWithoutDirectSaveGetATemporaryCopyOfSmallSelections) {
  test::TestBucket bucket("drag-copy");
  bucket.put("d/a.txt", "alpha");
  // 200 KiB of random bytes under a name with a leading "-n", UTF-8 and a control byte.
  bucket.put("d/-n \xc3\xbc\x01.txt", test::random_bytes(200 * 1024, 4));
  bucket.put("d/sub/x.txt", "x");
  make(moto);
  open(bucket, QStringLiteral("d/"));

  auto mime = drag(texts({"d/a.txt", "d/-n \xc3\xbc\x01.txt"}));
  ASSERT_TRUE(mime->hasFormat(QStringLiteral("text/uri-list")));
  ASSERT_TRUE(mime->hasFormat(QStringLiteral("XdndDirectSave0")));
  // Asking for the URLs is what starts the download into the cache; settle() lets it complete.
  const QList<QUrl> urls = mime->urls();
  settle();
  ASSERT_EQ(urls.size(), 2);
  // In the tree's order; names the file system can hold, in the cache.
  const QString root = x->widget.findChild<OpenedFiles*>()->root();
  std::map<std::string, std::string> copied;
  for (const QUrl& url : urls) {
    const fs::path file = url.toLocalFile().toStdString();
    EXPECT_TRUE(url.toLocalFile().startsWith(root + QLatin1Char('/'))) << file;
    copied[file.filename().string()] = test::sha256_hex_of(test::read_file(file));
  }
  // The plain name keeps its own file name; the other is stored under cache_file_name of its key.
  // The hashes prove that the contents match the bucket's.
  EXPECT_EQ(copied, (std::map<std::string, std::string>{
                        {"a.txt", test::sha256_hex_of("alpha")},
                        {cache_file_name(u("d/-n \xc3\xbc\x01.txt")).toStdString(),
                         bucket.sha256("d/-n \xc3\xbc\x01.txt")}}));
  EXPECT_EQ(last_row()->title_label->text(), QStringLiteral("Downloading 2 files"));
  EXPECT_EQ(last_row()->status_label->text(), QStringLiteral("Done"));
  // Asked again, the target gets the same files without a second download.
  EXPECT_EQ(mime->urls(), urls);
  EXPECT_EQ(x->transfers->rows().size(), 1);

  // Over the limit, or with a folder, no files are offered.
  x->_drag_copy_limit = 200 * 1024;
  for (const QStringList& keys :
       {texts({"d/a.txt", "d/-n \xc3\xbc\x01.txt"}), texts({"d/a.txt", "d/sub/"})}) {
    mime = drag(keys);
    EXPECT_FALSE(mime->hasFormat(QStringLiteral("text/uri-list")));
    EXPECT_FALSE(mime->hasUrls());
    EXPECT_TRUE(mime->urls().isEmpty());
    EXPECT_TRUE(mime->hasFormat(QStringLiteral("XdndDirectSave0")));
  }
  settle();
  EXPECT_EQ(x->transfers->rows().size(), 1);
  EXPECT_TRUE(errors().empty());
}

TEST_F(DragTest, DirectSaveDownloadsIntoTheFolderTheTargetNames) {
  test::TestBucket bucket("drag-xds");
  bucket.put("d/a.txt", "alpha");
  bucket.put("d/sub/x.txt", "x");
  bucket.put("d/sub/deeper/y.txt", "y");
  bucket.put("d/sub/a/../b", "dots");
  test::TempDir dir;
  make(moto);
  open(bucket, QStringLiteral("d/"));
  // A file and a folder, so the saved tree shows both a top-level file and the structure kept
  // below the folder.
  const auto mime = drag(texts({"d/a.txt", "d/sub/"}));
  const ObjectDrag dragged = *decode_object_drag(mime->data(OBJECT_DRAG_MIME));
  // Without an X11 connection nobody wrote a target back: refused.
  EXPECT_EQ(mime->data(QStringLiteral("XdndDirectSave0")), QByteArray("E"));

  // A target elsewhere, or no local folder: refused, nothing written.
  QSignalSpy status(&x->widget, &ExplorerWidget::status_message);
  // A non-file URI gives "E" and a status message, and nothing is written to the folder.
  EXPECT_EQ(x->_direct_save(dragged, "http://example.invalid/a.txt"), QByteArray("E"));
  settle();
  EXPECT_EQ(status.last()[0].toString(),
            QStringLiteral("The items can only be saved into a local folder."));
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // The folder of the name the target wrote back, with the structure below
  // the dragged folder; a key with ".." is refused as the download refuses it.
  const QByteArray uri = QUrl::fromLocalFile(path_text(dir / "a.txt")).toEncoded();
  // "S" is returned although the key with ".." fails: its error dialog is shown and nothing is
  // written, not even a.txt.
  EXPECT_EQ(x->_direct_save(dragged, uri), QByteArray("S"));
  settle();
  auto shown = errors();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].text.startsWith(QStringLiteral("Could not download \"d/sub/a/../b\".")))
      << shown[0].text.toStdString();
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // Without that key the same save goes through, and ui.asked is cleared so that errors() counts
  // only this attempt.
  bucket.remove("d/sub/a/../b");
  ui.asked.clear();
  EXPECT_EQ(x->_direct_save(dragged, uri), QByteArray("S"));
  settle();
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(test::read_file(dir / "a.txt"), "alpha");
  // Only the structure below the dragged folder is kept: d/sub/deeper/y.txt lands at
  // sub/deeper/y.txt.
  EXPECT_EQ(test::read_file(dir / "sub" / "x.txt"), "x");
  EXPECT_EQ(test::read_file(dir / "sub" / "deeper" / "y.txt"), "y");
  EXPECT_EQ(last_row()->status_label->text(), QStringLiteral("Done"));

  // Saved there again: the download's overwrite question.
  ui.answers = {QMessageBox::Cancel};
  EXPECT_EQ(x->_direct_save(dragged, uri), QByteArray("S"));
  settle();
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0].title, QStringLiteral("Replace existing files?"));
}

} // namespace
} // namespace tamsel
