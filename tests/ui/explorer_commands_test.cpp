// The Explorer's commands in real widgets against the moto server of the test
// run; what they stored is read back with boto3 (bytes by SHA-256, keys
// exactly). Faults come from the scripted fault server in front of moto,
// from a moto server that checks keys, and from the local disk.
#include "ui/explorer_commands.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <QUrl>

#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <tuple>

#include "config/config_store.h"
#include "s3/client.h"
#include "s3/client_support.h"
#include "s3/errors.h"
#include "s3/friendly.h"
#include "s3/wire/transfer_manager.h"
#include "support/bucket_support.h"
#include "support/qt_dialogs.h"
#include "support/qt_explorer.h"
#include "support/qt_support.h"
#include "support/test_support.h"
#include "ui/dialogs.h"
#include "ui/encryption_dialog.h"
#include "ui/explorer.h"
#include "ui/explorer_items.h"
#include "ui/path_bar.h"
#include "ui/preview_window.h"
#include "ui/transfer_list.h"

namespace tamsel {
namespace {

using test::row_at;
using test::row_count;
using test::row_rect;
using test::TreeRow;

namespace fs = std::filesystem;
using nlohmann::json;
using test::texts;
using test::wait_for;

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

QString path_text(const fs::path& path) {
  return QString::fromStdString(path.string());
}

// The friendly sentence of a service error code.
QString sentence(std::string_view code) {
  for (const auto& [c, s] : FRIENDLY)
    if (c == code)
      return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
  return {};
}

// ---- plain decisions ------------------------------------------------------------------

TEST(ExplorerCommandTexts, OverwriteQuestionListsFiveNamesAndCountsTheRest) {
  // A single clashing name is listed with its count of 1, and the sentence about replacing follows
  // after a blank line.
  EXPECT_EQ(overwrite_question_text(texts({"a.txt"})),
            QStringLiteral("1 file(s) already exist here: a.txt.\n\nUploading replaces them. "
                           "This cannot be undone."));
  // Exactly five names are all listed, with no "and N more" tail.
  EXPECT_EQ(overwrite_question_text(texts({"1", "2", "3", "4", "5"})),
            QStringLiteral("5 file(s) already exist here: 1, 2, 3, 4, 5.\n\nUploading replaces "
                           "them. This cannot be undone."));
  // Seven names give the first five and "and 2 more". The sixth name, "%1", falls into the counted
  // part, so it never shows up in the text.
  EXPECT_EQ(overwrite_question_text(texts({"1", "2", "3", "4", "5", "%1", "7"})),
            QStringLiteral("7 file(s) already exist here: 1, 2, 3, 4, 5 and 2 more.\n\nUploading "
                           "replaces them. This cannot be undone."));
}

TEST(ExplorerCommandTexts, UploadPlanFollowsTheAnswer) {
  // The chosen paths come from two local folders. "/l/sub" stands for a folder, and the order here
  // is the order every expected result must keep.
  const QStringList paths = texts({"/l/a.txt", "/m/b.txt", "/l/sub", "/l/c.txt"});
  // "p/sub/" is a folder key. It must not count as a clash for the chosen "sub", because only the
  // exact key "p/sub" would.
  const QSet<QString> existing = {QStringLiteral("p/a.txt"), QStringLiteral("p/c.txt"),
                                  QStringLiteral("p/sub/"), QStringLiteral("b.txt")};
  // With prefix "p/", a.txt and c.txt map to existing keys. b.txt maps to "p/b.txt" and sub to
  // "p/sub", neither of which is present. Clashes come back as base names, in input order.
  EXPECT_EQ(upload_clashes(paths, QStringLiteral("p/"), existing), texts({"a.txt", "c.txt"}));
  // With no prefix the base name itself is the key, so only "b.txt" clashes.
  EXPECT_EQ(upload_clashes(paths, QString(), existing), texts({"b.txt"}));
  // Overwrite keeps every chosen path unchanged and in order, clashing or not.
  EXPECT_EQ(upload_plan(paths, QStringLiteral("p/"), existing, OverwriteAnswer::overwrite), paths);
  // Skip drops the two clashing paths and keeps the rest in their original order.
  EXPECT_EQ(upload_plan(paths, QStringLiteral("p/"), existing, OverwriteAnswer::skip),
            texts({"/m/b.txt", "/l/sub"}));
  // Cancel yields an empty plan, which the commands treat as nothing to upload.
  EXPECT_TRUE(
      upload_plan(paths, QStringLiteral("p/"), existing, OverwriteAnswer::cancel).isEmpty());
}

TEST(ExplorerCommandTexts, FolderNamesAndDeleteQuestions) {
  // The input is trimmed of whitespace, including tab and newline, and leading and trailing
  // slashes are stripped. Inner doubled slashes stay ("a//b"), and input of only slashes or spaces
  // comes out empty.
  for (const auto& [input, name] :
       {std::pair{" /a/b/ ", "a/b"}, std::pair{"///", ""}, std::pair{"  ", ""}, std::pair{"x", "x"},
        std::pair{"\t//x y//\n", "x y"}, std::pair{"a//b", "a//b"}})
    EXPECT_EQ(folder_name_from_input(QString::fromUtf8(input)), QString::fromUtf8(name)) << input;

  // selected holds the key with its is-folder flag; count is the total of objects the delete would
  // remove.
  struct Case {
    std::vector<std::pair<QString, bool>> selected;
    std::int64_t count;
    const char* title;
    const char* text;
  };
  // A single file gets the title "Delete" and its key in quotes, with inner quotes left as they
  // are. A single folder gets its object count with thousands separators (1234 becomes "1,234").
  // Two items give the item count 2 plus the grand total 1,000,001.
  const Case cases[] = {
      {{{QStringLiteral("d/a \"b\".txt"), false}},
       1,
       "Delete",
       "Delete \"d/a \"b\".txt\"? This cannot be undone."},
      {{{QStringLiteral("photos/"), true}},
       1234,
       "Delete folder",
       "Delete folder \"photos/\" and all 1,234 objects in it (including subfolders)? This "
       "cannot be undone."},
      {{{QStringLiteral("a"), false}, {QStringLiteral("b/"), true}},
       1000001,
       "Delete selection",
       "Delete 2 selected items (1,000,001 objects in total, including folder contents)? This "
       "cannot be undone."},
  };
  for (const Case& c : cases) {
    // delete_question returns a title and text pair, taken apart here by structured binding.
    const auto [title, text] = delete_question(c.selected, c.count);
    EXPECT_EQ(title, QString::fromUtf8(c.title));
    EXPECT_EQ(text, QString::fromUtf8(c.text));
  }
  // The text after the last slash is returned as is, so ".." is not resolved, and a name without a
  // slash comes back whole.
  EXPECT_EQ(last_name_segment(QStringLiteral("a/b/c.txt")), QStringLiteral("c.txt"));
  EXPECT_EQ(last_name_segment(QStringLiteral("x/..")), QStringLiteral(".."));
  EXPECT_EQ(last_name_segment(QStringLiteral("plain")), QStringLiteral("plain"));
}

TEST(ExplorerCommandTexts, NumberedSnapshotsKeepEverythingButTheirPlace) {
  std::vector<TransferProgress> seen;
  // _numbered wraps the callback so that every snapshot passing through carries file 2 of 3.
  const ProgressCallback numbered =
      test::ExplorerAccess::_numbered([&](const TransferProgress& p) { seen.push_back(p); }, 2, 3);
  TransferProgress p;
  p.operation = "upload";
  p.bucket = "b";
  p.key = "k";
  p.bytes_transferred = 5;
  p.total_bytes = 10;
  numbered(p);
  ASSERT_EQ(seen.size(), 1u);
  // The expected value is a full copy of the input, so any field the wrapper changed besides the
  // two placement fields would fail the equality.
  TransferProgress expected = p;
  expected.file_index = 2;
  expected.file_count = 3;
  EXPECT_EQ(seen[0], expected);
}

// ---- helpers against the servers -------------------------------------------------------

std::shared_ptr<S3Client> moto(const std::string& region = "us-east-1") {
  // Connects to the test run's moto endpoint with fixed test credentials. The region is a
  // parameter so that bucket creation can be checked against a location constraint.
  return std::make_shared<S3Client>(
      S3Client::from_credentials(test::s3_endpoint(), region, "testing", "testing"));
}

// A client whose transfers go in parts of 5 MiB from 5 MiB on, one or two at
// a time, so that multipart transfers run with objects of a few parts.
std::shared_ptr<S3Client> small_parts(int concurrency) {
  auto c = moto();
  wire::TransferConfig config;
  // Threshold and part size are both 5 MiB. A 48 MiB file therefore goes up in ceil(48/5) = 10
  // parts, and a 40 MiB file in 8.
  config.multipart_threshold = 5 * wire::MiB;
  config.part_size = 5 * wire::MiB;
  config.max_concurrency = concurrency;
  c->_set_transfer_config(config);
  return c;
}

// Every object of the bucket with the SHA-256 of its bytes, as boto3 reads them.
std::map<std::string, std::string> stored(const test::TestBucket& bucket) {
  // The paginator follows continuation pages, so buckets with more keys than one listing page are
  // read completely. The returned JSON is decoded into a key-to-digest map, and comparing maps
  // checks names and bytes together.
  return test::boto_run(R"(
out = {}
for page in s3.get_paginator("list_objects_v2").paginate(Bucket=args["b"]):
    for o in page.get("Contents", []):
        body = s3.get_object(Bucket=args["b"], Key=o["Key"])["Body"].read()
        out[o["Key"]] = hashlib.sha256(body).hexdigest()
)",
                        {{"b", bucket.name()}})
      .get<std::map<std::string, std::string>>();
}

// Lists only the direct entries of dir, not recursively. Symlinks and hidden names are included,
// so a file written through a link or a stray temporary file would show up.
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  // Only the file name is kept, so the set can be compared against plain names regardless of where
  // dir lives.
  for (const auto& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

// Takes root's way around file permissions away from this thread and from the
// threads it starts meanwhile, so that a file without read permission or a
// folder without write permission stops the program as it stops any user.
class WithoutPermissionOverride {
public:
  WithoutPermissionOverride() {
    ::syscall(SYS_capget, &_header, _saved);
    // Version 3 capabilities span two data words. Both CAP_DAC bits are below 32, so clearing them
    // in word 0 is enough. Only the effective set is reduced; the permitted set is kept so the
    // saved state can be put back.
    __user_cap_data_struct reduced[2] = {_saved[0], _saved[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ::syscall(SYS_capset, &_header, reduced);
  }
  // Puts the saved sets back, which works because the permitted set was never lowered.
  ~WithoutPermissionOverride() { ::syscall(SYS_capset, &_header, _saved); }
  // Not copyable, so exactly one destructor restores the saved capabilities.
  WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
  WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

private:
  // A pid of 0 in the header addresses the calling thread; capget and capset act per thread.
  __user_cap_header_struct _header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct _saved[2] = {};
};

// A tmpfs of `size` at `dir`, in a mount namespace of this thread's own (the
// threads it starts see it too), so nothing of it outlives the test program.
class SmallDisk {
public:
  SmallDisk(const fs::path& dir, const std::string& size) : _dir(dir) {
    // The static runs the unshare and private remount once per process; later instances reuse that
    // result. Marking "/" recursively private keeps the tmpfs mount from propagating out of this
    // namespace.
    static const bool private_mounts =
        ::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    // Stays false when either the namespace setup or the tmpfs mount fails, for example without
    // the privilege to mount. Callers must check it before relying on the size limit.
    mounted =
        private_mounts && ::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallDisk() {
    // Only what this instance mounted is unmounted. MNT_DETACH lets the unmount go through even
    // while files on the tmpfs are still open.
    if (mounted)
      ::umount2(_dir.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted = false;

private:
  fs::path _dir;
};

// ---- the fixture -------------------------------------------------------------------------

class CommandsTest : public test::ExplorerFixture {
protected:
  // Opens the bucket's listing at prefix through the fixture; an empty prefix is the bucket's
  // root.
  void open(const test::TestBucket& bucket, const QString& prefix = {}) {
    open_folder(bucket.name(), prefix);
  }

  static void click(QPushButton* button) {
    // Checks the button is enabled, since a click on a disabled button is silently ignored. A
    // failing ASSERT here returns from this helper only.
    ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
  }

  void double_click(const QString& key) {
    // Fails the calling helper when the key has no row in the current listing.
    TreeRow item = row(key);
    ASSERT_NE(item, nullptr) << key.toStdString();
    const QPoint at = row_rect(x->tree, item).center();
    // A single click first makes the row current and selected; then the double-click at the same
    // point triggers the row's open action.
    QTest::mouseClick(x->tree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(x->tree->viewport(), Qt::LeftButton, {}, at);
  }

  // The error dialogs shown so far.
  std::vector<dialogs::Request> errors() const {
    std::vector<dialogs::Request> out;
    // Only Critical requests count as errors. Questions and information boxes recorded in ui.asked
    // are left out, and the order of the remaining ones is kept.
    for (const auto& r : ui.asked)
      if (r.kind == dialogs::Kind::Critical)
        out.push_back(r);
    return out;
  }

  // A fresh temporary folder per test, used for local files, download targets and the config
  // store.
  test::TempDir dir;
};

// ---- upload ------------------------------------------------------------------------------

TEST_F(CommandsTest, UploadAsksAboutExistingFilesOnlyAndFollowsTheAnswer) {
  // answer is what the overwrite question returns; files and uploaded are base names below the
  // local case folder.
  struct Case {
    const char* what;
    QMessageBox::StandardButton answer;
    std::vector<const char*> files;    // chosen, in this order
    std::vector<const char*> uploaded; // what the bucket gets
  };
  // up/a.txt always exists and b.bin and sub never do. The last case chooses only a.txt and skips
  // it, so nothing at all is left to upload.
  const Case cases[] = {
      {"replace", QMessageBox::YesToAll, {"a.txt", "b.bin", "sub"}, {"a.txt", "b.bin", "sub"}},
      {"skip existing", QMessageBox::NoToAll, {"a.txt", "b.bin", "sub"}, {"b.bin", "sub"}},
      {"cancel", QMessageBox::Cancel, {"a.txt", "b.bin", "sub"}, {}},
      {"skip, all exist", QMessageBox::NoToAll, {"a.txt"}, {}},
  };
  // One config store serves all cases; each case sets the SSE-S3 preference for its own fresh
  // bucket.
  ConfigStore store(dir / "config");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TestBucket bucket("upload");
    bucket.put("up/a.txt", "old a");
    bucket.put("up/sub/inner.txt", "a folder is no clash for a file"); // the folder up/sub/
    // The preference is stored locally only. It is checked later through the AES256 header on each
    // uploaded object.
    store.set_bucket_encryption(bucket.name(), BucketEncryption{"SSE-S3", ""});
    // The expected state starts as the bucket's current contents. Only uploaded names get new
    // digests, so a skipped a.txt keeps the hash of "old a".
    std::map<std::string, std::string> expected = stored(bucket);

    const fs::path local = dir / c.what;
    fs::create_directories(local);
    // b.bin is 300 KiB of seeded random bytes, below the multipart threshold.
    const std::map<std::string, std::string> contents = {
        {"a.txt", "new a"}, {"b.bin", test::random_bytes(300 * 1024, 7)}, {"sub", "s"}};
    QStringList chosen;
    for (const char* name : c.files) {
      test::write_file(local / name, contents.at(name));
      chosen << path_text(local / name);
    }
    for (const char* name : c.uploaded)
      expected["up/" + std::string(name)] = test::sha256_hex_of(contents.at(name));

    ExplorerWidget& e = make([] { return moto(); }, &store);
    open(bucket, QStringLiteral("up/"));
    // Recorded so the cases that upload nothing can prove that no transfer row was added.
    const int rows_before = static_cast<int>(x->transfers->rows().size());

    // The order of events of a typical upload.
    QStringList events;
    // Connection states, status messages and the question marker go into one list, which checks
    // the order in which the upload does its work.
    QObject::connect(&e, &ExplorerWidget::connection_state, &e,
                     [&](ConnectionState state) { events << connection_state_name(state); });
    QObject::connect(&e, &ExplorerWidget::status_message, &e,
                     [&](const QString& text) { events << QStringLiteral("status: ") + text; });
    std::vector<TransferProgress> snapshots;
    QObject::connect(&e.background(), &Background::_transfer_progress, &e,
                     [&](const TransferProgress& p) { snapshots.push_back(p); });
    ui.file_answers = {chosen};
    ui.answers = {c.answer};
    const auto asked_before = ui.asked.size();
    // The responder replaces the fixture's answering. It pushes each request into ui.asked itself,
    // so the size check and errors() still see it, and marks where the question falls among the
    // signals.
    dialogs::set_responder([&](const dialogs::Request& r) {
      events << QStringLiteral("question");
      ui.asked.push_back(r);
      return c.answer;
    });

    click(x->upload_btn);
    settle();

    // One multi-file picker, titled with the bucket and prefix the files go to.
    ASSERT_EQ(ui.files_asked.size(), 1u);
    EXPECT_EQ(ui.files_asked[0].kind, dialogs::FileKind::OpenMany);
    EXPECT_EQ(ui.files_asked[0].title,
              QStringLiteral("Upload to s3://%1/up/").arg(qs(bucket.name())));
    ASSERT_EQ(ui.asked.size(), asked_before + 1); // the question, and no error
    const dialogs::Request& q = ui.asked.back();
    EXPECT_EQ(q.kind, dialogs::Kind::Question);
    EXPECT_EQ(q.title, QStringLiteral("Replace existing files?"));
    // Only a.txt is named, although up/sub/ also exists, because a folder is no clash for the file
    // "sub".
    EXPECT_EQ(q.text, overwrite_question_text(texts({"a.txt"})));
    // Two custom choices plus the standard Cancel. Cancel is the default button, so the
    // destructive Replace is never the one taken by default.
    ASSERT_EQ(q.choices.size(), 2);
    EXPECT_EQ(q.choices[0].text, QStringLiteral("Replace"));
    EXPECT_EQ(q.choices[0].role, QMessageBox::DestructiveRole);
    EXPECT_EQ(q.choices[1].text, QStringLiteral("Skip existing"));
    EXPECT_EQ(q.choices[1].role, QMessageBox::AcceptRole);
    EXPECT_EQ(q.buttons, QMessageBox::StandardButtons(QMessageBox::Cancel));
    EXPECT_EQ(q.default_button, QMessageBox::Cancel);

    EXPECT_EQ(stored(bucket), expected);
    const auto n = static_cast<int>(c.uploaded.size());
    // Both the cancel and the skip-everything cases end right after the question, with no second
    // check, no transfer and no row.
    if (n == 0) {
      // Nothing to upload: no row, nothing reported.
      EXPECT_EQ(events, texts({"checking", "connected", "question"}));
      EXPECT_EQ(x->transfers->rows().size(), rows_before);
      ui.files_asked.clear();
      continue;
    }
    // The plural "s" is added only when n is not 1; here n is 3 for replace and 2 for skip.
    const QString uploaded =
        QStringLiteral("status: Uploaded %1 file%2 to s3://%3/up/")
            .arg(QString::number(n), n == 1 ? QString() : QStringLiteral("s"), qs(bucket.name()));
    // Check without a refresh, the question, the transfer, its message, then
    // the listing.
    EXPECT_EQ(events, QStringList({QStringLiteral("checking"), QStringLiteral("connected"),
                                   QStringLiteral("question"), QStringLiteral("checking"),
                                   QStringLiteral("connected"), uploaded,
                                   QStringLiteral("checking"), QStringLiteral("connected")}));
    // The row title counts only the files actually uploaded, not those chosen.
    ASSERT_NE(last_row(), nullptr);
    EXPECT_EQ(last_row()->title_label->text(), QStringLiteral("Uploading %1 files").arg(n));
    EXPECT_EQ(last_row()->status_label->text(), QStringLiteral("Done"));
    // Each file's snapshots carry its place among the uploaded files, in order.
    int index = 1;
    // index starts at 1 and may only grow. Each snapshot's key must be the uploaded name at index
    // - 1, so in the skip case index 1 is b.bin and 2 is sub.
    std::set<int> finished;
    for (const TransferProgress& p : snapshots) {
      EXPECT_EQ(p.file_count, n);
      EXPECT_GE(p.file_index, index);
      index = p.file_index;
      EXPECT_EQ(p.key, "up/" + std::string(c.uploaded[static_cast<std::size_t>(index - 1)]));
      if (p.finished)
        finished.insert(p.file_index);
    }
    // Every uploaded file reported a finished snapshot.
    EXPECT_EQ(finished.size(), static_cast<std::size_t>(n));
    // The bucket's local encryption preference went with every upload.
    for (const char* name : c.uploaded)
      EXPECT_EQ(test::boto_run(R"(out = s3.head_object(Bucket=args["b"], Key=args["k"]).get(
    "ServerSideEncryption"))",
                               {{"b", bucket.name()}, {"k", "up/" + std::string(name)}}),
                "AES256")
          << name;
    // The listing shows the new files.
    for (const char* name : c.uploaded)
      EXPECT_NE(row(QStringLiteral("up/") + QString::fromUtf8(name)), nullptr) << name;
    // Cleared so the next case's check of exactly one picker holds.
    ui.files_asked.clear();
  }
}

TEST_F(CommandsTest, UploadCancelledInAMultipartFileLeavesNoOpenUpload) {
  test::TestBucket bucket("cancel");
  // first.txt is small and goes first; big.bin is 48 MiB, so with small_parts(2) it becomes a
  // multipart upload of 10 parts, two at a time.
  test::write_file(dir / "first.txt", "first");
  test::write_file(dir / "big.bin", test::random_bytes(48 * 1024 * 1024, 3));
  ExplorerWidget& e = make([] { return small_parts(2); });
  open(bucket);
  QSignalSpy status(&e, &ExplorerWidget::status_message);
  bool cancelled = false;
  // The cancel button is clicked from inside the progress slot, at the first snapshot of file 2
  // that shows bytes moved but is not finished. The flag keeps it to one click.
  QObject::connect(
      &e.background(), &Background::_transfer_progress, &e, [&](const TransferProgress& p) {
        if (!cancelled && p.file_index == 2 && p.bytes_transferred > 0 && !p.finished) {
          cancelled = true;
          QTest::mouseClick(last_row()->cancel_btn, Qt::LeftButton);
        }
      });
  ui.file_answers = {{path_text(dir / "first.txt"), path_text(dir / "big.bin")}};
  click(x->upload_btn);
  settle();

  // Proves the cancel happened while file 2 was in progress, not after the transfer ended.
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(last_row()->status_label->text(), QStringLiteral("Cancelled"));
  EXPECT_EQ(last_row()->title_label->text(), QStringLiteral("Uploading 2 files"));
  ASSERT_GE(status.count(), 1);
  // The first status message is the cancellation, and no error dialog is shown for it.
  EXPECT_EQ(status[0][0].toString(), QStringLiteral("Transfer cancelled"));
  EXPECT_TRUE(ui.asked.empty()); // no dialog
  // No multipart upload is left open for big.bin, and only the finished first file is stored.
  EXPECT_TRUE(bucket.open_uploads().empty());
  EXPECT_EQ(stored(bucket),
            (std::map<std::string, std::string>{{"first.txt", test::sha256_hex_of("first")}}));
}

TEST_F(CommandsTest, SnapshotsWaitingForTheInterfaceAreCoalescedInOrder) {
  ExplorerWidget& e = make([] { return moto(); });
  std::vector<TransferProgress> seen;
  QObject::connect(&e.background(), &Background::_transfer_progress, &e,
                   [&](const TransferProgress& p) { seen.push_back(p); });
  // Sent while the interface thread waits here, away from its event loop.
  std::promise<void> emitted;
  std::future<void> all_sent = emitted.get_future();
  // _run_transfer runs the body on a worker and returns at once. The body sends 2 × 10000
  // snapshots and then fulfils the promise, while this thread blocks in wait() and cannot deliver
  // any of them until settle().
  ASSERT_TRUE(e.background()._run_transfer(
      QStringLiteral("Uploading 2 files"),
      [&emitted](const ProgressCallback& progress, TransferControl*) {
        // Everything is sent before the interface thread looks.
        for (int file = 1; file <= 2; ++file) {
          TransferProgress p;
          p.key = "k" + std::to_string(file);
          p.total_bytes = 10000;
          p.file_index = file;
          p.file_count = 2;
          // The last of each file's 10000 snapshots is the only finished one.
          for (int i = 1; i <= 10000; ++i) {
            p.bytes_transferred = i;
            p.finished = i == 10000;
            progress(p);
          }
        }
        emitted.set_value();
      },
      nullptr, nullptr, false));
  // Blocking here keeps the interface thread away from its event loop until all 20000 snapshots
  // are queued.
  all_sent.wait();
  settle();
  // Per file only the newest: its finished snapshot, which is never dropped.
  std::vector<std::tuple<int, std::int64_t, bool>> got;
  for (const TransferProgress& p : seen)
    got.emplace_back(p.file_index, p.bytes_transferred, p.finished);
  // Exactly two entries, so no intermediate snapshot survives and file 1 still comes before file
  // 2.
  EXPECT_EQ(got,
            (std::vector<std::tuple<int, std::int64_t, bool>>{{1, 10000, true}, {2, 10000, true}}));
  EXPECT_EQ(last_row()->status_label->text(), QStringLiteral("Done"));
}

// ---- download ------------------------------------------------------------------------------

TEST_F(CommandsTest, DownloadOfHostileNamesStaysInTheChosenFolder) {
  test::TestBucket bucket("hostile");
  // Names with spaces, percent signs, hash, non-ASCII, URL-reserved characters, a percent-encoded
  // "../", "..." and a hidden name. Each must arrive as a file of exactly that name inside target.
  const std::vector<std::string> names = {
      "with space.txt", "100%.txt",    "#hash.txt", "ünïcøde ✓.txt",
      "a+b=c&d;e.txt",  "%2e%2e%2fup", "...",       ".hidden"};
  std::map<std::string, std::string> data;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Sizes 1000 + i differ per object and the seed is the index, so no two files share a digest.
    data[names[i]] = test::random_bytes(1000 + i, static_cast<std::uint32_t>(i));
    bucket.put("dl/" + names[i], data[names[i]]);
  }
  ExplorerWidget& e = make([] { return moto(); });
  open(bucket, QStringLiteral("dl/"));
  x->tree->selectAll();
  // selectAll must yield all 8 objects, so none of the odd names was lost from the listing.
  ASSERT_EQ(x->_selected_objects().size(), names.size());
  const fs::path target = dir / "target";
  fs::create_directories(target);
  QSignalSpy status(&e, &ExplorerWidget::status_message);

  // Resets the recorded requests before each click, so counts and titles refer to this download
  // only. Answers are consumed in order by questions.
  auto download = [&](std::vector<QMessageBox::StandardButton> answers) {
    ui.file_answers = {{path_text(target)}};
    ui.answers.assign(answers.begin(), answers.end());
    ui.asked.clear();
    ui.files_asked.clear();
    click(x->download_btn);
    settle();
  };
  // Digest of each file directly in target, keyed by its name.
  auto local = [&] {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(target))
      out[entry.path().filename().string()] = test::sha256_hex_of(test::read_file(entry.path()));
    return out;
  };
  std::map<std::string, std::string> expected;
  for (const auto& [name, bytes] : data)
    expected[name] = test::sha256_hex_of(bytes);

  // The target is empty at first, so no question is asked.
  download({});
  ASSERT_EQ(ui.files_asked.size(), 1u);
  EXPECT_EQ(ui.files_asked[0].kind, dialogs::FileKind::Directory);
  EXPECT_EQ(ui.files_asked[0].title, QStringLiteral("Download 8 files to"));
  EXPECT_TRUE(ui.asked.empty());
  EXPECT_EQ(local(), expected);
  // Nothing was written beside target, so no name such as the encoded "../" escaped it.
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"target"})); // nothing beside it
  EXPECT_EQ(last_row()->title_label->text(), QStringLiteral("Downloading 8 files"));
  EXPECT_EQ(last_row()->status_label->text(), QStringLiteral("Done"));
  EXPECT_EQ(status.last()[0].toString(), QStringLiteral("Downloaded to ") + path_text(target));

  // Some exist now: the question names them. Skip keeps the local ones and
  // fetches the rest; Cancel and Replace do as they say.
  fs::remove(target / "100%.txt");
  // Three of the eight are removed and #hash.txt is changed, so 8 - 3 = 5 files still exist and
  // the question counts 5.
  fs::remove(target / "...");
  test::write_file(target / "#hash.txt", "changed here");
  auto changed = expected;
  changed["#hash.txt"] = test::sha256_hex_of("changed here");
  fs::remove(target / "with space.txt");
  // Cancel writes nothing: the same 5 files remain.
  download({QMessageBox::Cancel});
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0].title, QStringLiteral("Replace existing files?"));
  EXPECT_TRUE(ui.asked[0].text.startsWith(QStringLiteral("5 file(s) already exist here: ")))
      << ui.asked[0].text.toStdString();
  EXPECT_EQ(local().size(), 5u);
  // Skip fetches only the 3 missing files and keeps the locally changed #hash.txt, so the row
  // reads "Downloading 3 files".
  download({QMessageBox::NoToAll});
  EXPECT_EQ(local(), changed);
  EXPECT_EQ(last_row()->title_label->text(), QStringLiteral("Downloading 3 files"));
  // Replace fetches all 8 again, which restores #hash.txt.
  download({QMessageBox::YesToAll});
  EXPECT_EQ(local(), expected);
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"target"}));
}

TEST_F(CommandsTest, DownloadRefusesNamesThatWouldLeaveTheFolder) {
  test::TestBucket bucket("escape");
  // Keys whose last segment is "..", ".", an ordinary name, and "link.txt", a name that each
  // target will hold as a symlink.
  for (const char* key : {"x/..", "x/.", "x/ok.txt", "x/link.txt"})
    bucket.put(key, key);
  make([] { return moto(); });
  open(bucket, QStringLiteral("x/"));
  const fs::path outside = dir / "outside.txt";
  test::write_file(outside, "outside");

  struct Case {
    const char* what;
    QStringList keys;
    const char* refused; // the key named in the error
    const char* reason;
  };
  // The refused key comes second, first, then second again. In every case the error names it, and
  // the ordinary file beside it is not written either, so the check runs before any writing.
  const Case cases[] = {
      {"dot dot", texts({"x/ok.txt", "x/.."}), "x/..", "Unsafe download path: '..'"},
      {"dot", texts({"x/.", "x/ok.txt"}), "x/.", "Unsafe download path: '.'"},
      {"link out", texts({"x/ok.txt", "x/link.txt"}), "x/link.txt",
       "Download path escapes target folder: 'link.txt'"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path target = dir / ("t" + std::to_string(++n));
    fs::create_directories(target);
    // target/link.txt points at a file outside. Writing the object "link.txt" there would go
    // through the link and overwrite outside.txt.
    fs::create_symlink(outside, target / "link.txt");
    const auto before = listing(dir.path());
    const int rows_before = static_cast<int>(x->transfers->rows().size());
    select(c.keys);
    ui.asked.clear();
    ui.file_answers = {{path_text(target)}};
    click(x->download_btn);
    settle();
    const auto shown = errors();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, QStringLiteral("Tamsel \u2014 S3 operation failed"));
    // %1 is used twice: the quoted key in the first line and the Key line at the end. The bucket
    // line sits in between.
    EXPECT_EQ(shown[0].text, QStringLiteral("Could not download \"%1\".: %2\nBucket: %3\nKey: %1")
                                 .arg(QString::fromUtf8(c.refused), QString::fromUtf8(c.reason),
                                      qs(bucket.name())));
    // Nothing written anywhere, no transfer started.
    EXPECT_EQ(listing(target), (std::set<std::string>{"link.txt"}));
    EXPECT_EQ(listing(dir.path()), before);
    EXPECT_EQ(test::read_file(outside), "outside");
    EXPECT_EQ(x->transfers->rows().size(), rows_before);
  }

  // One key goes through the save dialog, which never proposes "..".
  select(texts({"x/.."}));
  // Without settle() only the save dialog's request is checked, not what happens after it.
  ui.files_asked.clear();
  click(x->download_btn);
  ASSERT_EQ(ui.files_asked.size(), 1u);
  EXPECT_EQ(ui.files_asked[0].kind, dialogs::FileKind::Save);
  EXPECT_EQ(ui.files_asked[0].title, QStringLiteral("Download to"));
  // The save dialog proposes no name for a key whose last segment is "..".
  EXPECT_EQ(ui.files_asked[0].proposed, QString());
}

// ---- delete ----------------------------------------------------------------------------------

TEST_F(CommandsTest, DeleteOfAFolderCountsEveryKeyUnderIt) {
  test::TestBucket bucket("delete");
  // Under big/ there are the placeholder, 2000 keys and 499 in big/sub/: 1 + 2000 + 499 = 2500.
  // The three other keys make 2503 in all, and big2/ shares the text "big" to test the prefix
  // boundary.
  test::boto(R"(
keys = ["big/"] + ["big/k%04d" % i for i in range(2000)] + ["big/sub/s%03d" % i for i in range(499)]
put_all(args["b"], keys, b"x")
put_all(args["b"], ["big2/x", "keep.txt", "gone/x"], b"y")
)",
             {{"b", bucket.name()}});
  ExplorerWidget& e = make([] { return moto(); });
  open(bucket);
  QSignalSpy status(&e, &ExplorerWidget::status_message);
  const QString title = QStringLiteral("Delete folder");
  // The count is written with thousands separators and includes the placeholder and the subfolder
  // keys.
  const QString question = QStringLiteral("Delete folder \"big/\" and all 2,500 objects in it "
                                          "(including subfolders)? This cannot be undone.");

  // No keeps everything.
  select(texts({"big/"}));
  ui.answers = {QMessageBox::No};
  click(x->delete_btn);
  settle();
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0].kind, dialogs::Kind::Question);
  EXPECT_EQ(ui.asked[0].title, title);
  EXPECT_EQ(ui.asked[0].text, question);
  // No is the default button of the delete question.
  EXPECT_EQ(ui.asked[0].default_button, QMessageBox::No);
  // After No, all 2503 keys remain and no status message was sent.
  EXPECT_EQ(bucket.keys().size(), 2503u);
  EXPECT_EQ(status.count(), 0);

  // Yes deletes all 2,500 keys, the placeholder and the subfolder included,
  // and nothing of the folder next to it.
  ui.answers = {QMessageBox::Yes};
  click(x->delete_btn);
  settle();
  ASSERT_EQ(ui.asked.size(), 2u);
  EXPECT_EQ(ui.asked[1].text, question);
  ASSERT_EQ(status.count(), 1);
  // Exactly one status message, carrying the full count deleted.
  EXPECT_EQ(status[0][0].toString(), QStringLiteral("Deleted 2,500 objects"));
  // Keys are compared in sorted order; big2/x survives, so the delete stopped at the "big/"
  // boundary.
  EXPECT_EQ(bucket.keys(), (std::vector<std::string>{"big2/x", "gone/x", "keep.txt"}));
  EXPECT_EQ(row(QStringLiteral("big/")), nullptr); // listed again

  // A folder whose keys are gone meanwhile: no question, the view is refreshed.
  bucket.remove("gone/x");
  // gone/ still shows in the view but has no keys left. The question count stays at 2, so no
  // question was asked, and after the refresh the row is gone.
  select(texts({"gone/"}));
  click(x->delete_btn);
  settle();
  EXPECT_EQ(ui.asked.size(), 2u);
  EXPECT_EQ(row(QStringLiteral("gone/")), nullptr);

  // A file and a folder.
  select(texts({"keep.txt", "big2/"}));
  // A file plus a folder holding one key: 1 + 1 = 2 objects, under the "Delete selection" title.
  ui.answers = {QMessageBox::Yes};
  click(x->delete_btn);
  settle();
  ASSERT_EQ(ui.asked.size(), 3u);
  EXPECT_EQ(ui.asked[2].title, QStringLiteral("Delete selection"));
  EXPECT_EQ(ui.asked[2].text, QStringLiteral("Delete 2 selected items (2 objects in total, "
                                             "including folder contents)? This cannot be undone."));
  EXPECT_EQ(status.last()[0].toString(), QStringLiteral("Deleted 2 objects"));
  EXPECT_TRUE(bucket.keys().empty());

  // One file.
  bucket.put("one \"1\".txt", "1");
  // Reloads the listing so the new key gets a row that can be selected.
  x->_load_view(false);
  settle();
  select(texts({"one \"1\".txt"}));
  ui.answers = {QMessageBox::Yes};
  click(x->delete_btn);
  settle();
  ASSERT_EQ(ui.asked.size(), 4u);
  EXPECT_EQ(ui.asked[3].title, QStringLiteral("Delete"));
  // A single file gets the plain "Delete" title, and the key's inner quotes are shown unchanged.
  EXPECT_EQ(ui.asked[3].text, QStringLiteral("Delete \"one \"1\".txt\"? This cannot be undone."));
  // The singular "object" is used for a count of 1.
  EXPECT_EQ(status.last()[0].toString(), QStringLiteral("Deleted 1 object"));
  EXPECT_TRUE(bucket.keys().empty());
  EXPECT_TRUE(errors().empty());
}

// ---- new folder, new bucket, copy URI ----------------------------------------------------------

TEST_F(CommandsTest, NewFolderNewBucketAndCopyUri) {
  test::TestBucket bucket("create");
  // A region with a location constraint.
  ExplorerWidget& e = make([] { return moto("eu-central-1"); });
  // The bucket list is loaded first, then the bucket is made current by setting the list row and
  // the view moves to "pre/".
  e.reload();
  settle();
  x->bucket_list->setCurrentItem(x->bucket_list->findItems(qs(bucket.name()), Qt::MatchExactly)[0]);
  x->_navigate(QStringLiteral("pre/"));
  settle();

  // Queued answers: two inputs that normalise to an empty name, a cancel, then " /a/b/ ". Four
  // clicks consume them in order, and only the last creates anything.
  for (const char* input : {"///", "   "})
    ui.text_answers.push_back(QString::fromUtf8(input));
  ui.text_answers.push_back(std::nullopt); // cancelled
  ui.text_answers.push_back(QStringLiteral(" /a/b/ "));
  for (int i = 0; i < 4; ++i) {
    click(x->new_folder_btn);
    settle();
  }
  ASSERT_EQ(ui.texts_asked.size(), 4u);
  EXPECT_EQ(ui.texts_asked[0].title, QStringLiteral("New folder"));
  EXPECT_EQ(ui.texts_asked[0].label, QStringLiteral("Folder name:"));
  // The nested name becomes one key, "pre/a/b/". The empty inputs and the cancel created nothing.
  EXPECT_EQ(bucket.keys(), (std::vector<std::string>{"pre/a/b/"}));
  // The listing derives the folder row "pre/a/" from that single key.
  EXPECT_NE(row(QStringLiteral("pre/a/")), nullptr);

  const std::string created = test::unique_bucket("tamsel-new");
  // The spaces and tab around the name are trimmed before the bucket is created.
  ui.text_answers = {QStringLiteral("  ") + qs(created) + QStringLiteral("\t")};
  click(x->new_bucket_btn);
  settle();
  EXPECT_EQ(ui.texts_asked.back().title, QStringLiteral("New bucket"));
  EXPECT_EQ(ui.texts_asked.back().label, QStringLiteral("Bucket name:"));
  // The location is read and the bucket deleted in the same script, so the created bucket does not
  // outlive the test.
  const json location = test::boto_run(R"(
out = s3.get_bucket_location(Bucket=args["b"]).get("LocationConstraint")
s3.delete_bucket(Bucket=args["b"])
)",
                                       {{"b", created}});
  // The bucket is created with the client's region as its location constraint.
  EXPECT_EQ(location, "eu-central-1");
  // The list was loaded again; the bucket shown stays, the new one is not selected.
  EXPECT_FALSE(x->bucket_list->findItems(qs(created), Qt::MatchExactly).isEmpty());
  EXPECT_EQ(x->bucket_list->currentItem()->text(), qs(bucket.name()));
  EXPECT_EQ(x->_current_bucket, qs(bucket.name()));
  EXPECT_EQ(x->_current_prefix, QStringLiteral("pre/"));
  EXPECT_TRUE(errors().empty());

  QSignalSpy status(&e, &ExplorerWidget::status_message);
  x->_copy_uri(QStringLiteral("pre/a/"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            QStringLiteral("s3://") + qs(bucket.name()) + QStringLiteral("/pre/a/"));
  ASSERT_EQ(status.count(), 1);
  EXPECT_EQ(status[0][0].toString(), QStringLiteral("S3 URI copied"));
}

TEST_F(CommandsTest, TheFirstBucketFromTheEmptyState) {
  // The server's first output line is a JSON object with the endpoint and the access keys to use.
  test::HelperProcess server("auth_s3_server.py"); // a server of its own: no buckets yet
  const json auth = json::parse(server.first_line());
  ExplorerWidget& e = make([auth] {
    return std::make_shared<S3Client>(S3Client::from_credentials(
        auth["endpoint"], "us-east-1", auth["access_key_id"], auth["secret_access_key"]));
  });
  e.reload();
  settle();
  // An account without buckets shows the "no_buckets" empty state, whose button creates a bucket.
  ASSERT_EQ(x->_empty_kind, QStringLiteral("no_buckets"));
  EXPECT_EQ(x->empty_state->button->text(), QStringLiteral("New bucket\u2026"));
  ui.text_answers = {QStringLiteral("first")};
  click(x->empty_state->button);
  settle();
  ASSERT_EQ(ui.texts_asked.size(), 1u);
  EXPECT_EQ(ui.texts_asked[0].title, QStringLiteral("New bucket"));
  // The list is reloaded with the one new bucket. It is not selected, hence the "no_selection"
  // state.
  ASSERT_EQ(x->bucket_list->count(), 1);
  EXPECT_EQ(x->bucket_list->item(0)->text(), QStringLiteral("first"));
  EXPECT_EQ(x->_empty_kind, QStringLiteral("no_selection"));
  EXPECT_TRUE(errors().empty());
}

// ---- preview -----------------------------------------------------------------------------------

TEST_F(CommandsTest, PreviewOfTextTableAndParquetObjects) {
  test::TestBucket bucket("preview");
  // The quoted field holds a comma, so the second row's first cell must be "x, y" rather than two
  // cells.
  bucket.put("p/data.csv", "a,b\n\"x, y\",2\n");
  bucket.put("p/notes.txt", "hello\nworld");
  // Two control bytes, which the preview does not take as text.
  bucket.put("p/blob.bin", "\x01\x02");
  // A Parquet table of 3 rows whose last name is null.
  test::boto(R"(
import io, pyarrow as pa, pyarrow.parquet as pq
buf = io.BytesIO()
pq.write_table(pa.table({"id": [1, 2, 3], "name": ["a", "b", None]}), buf)
s3.put_object(Bucket=args["b"], Key="p/table.parquet", Body=buf.getvalue())
)",
             {{"b", bucket.name()}});
  make([] { return moto(); });
  open(bucket, QStringLiteral("p/"));
  // Preview windows are kept in the order they were opened; index i is the i-th window opened.
  auto window = [&](int i) { return static_cast<PreviewWindow*>(x->_preview_windows.at(i)); };
  // Reads a cell's display text through the model.
  auto cell = [](QTableView* view, int r, int c) {
    return view->model()->data(view->model()->index(r, c)).toString();
  };

  // The button, for a table.
  select(texts({"p/data.csv"}));
  click(x->preview_btn);
  settle();
  ASSERT_EQ(x->_preview_windows.size(), 1);
  EXPECT_EQ(window(0)->windowTitle(),
            QStringLiteral("Preview \u2014 s3://%1/p/data.csv").arg(qs(bucket.name())));
  EXPECT_TRUE(window(0)->isVisible());
  EXPECT_FALSE(window(0)->isModal());
  ASSERT_NE(window(0)->table_view, nullptr);
  // The header line "a,b" is row 0 of the model, so the CSV's two lines give 2 rows and the data
  // row is row 1.
  EXPECT_EQ(window(0)->table_view->model()->rowCount(), 2);
  EXPECT_EQ(cell(window(0)->table_view, 1, 0), QStringLiteral("x, y"));

  // A double-click, for text and Parquet; the first window stays open.
  double_click(QStringLiteral("p/notes.txt"));
  // Each double-click opens its own window, and the CSV window stays open.
  settle();
  double_click(QStringLiteral("p/table.parquet"));
  settle();
  ASSERT_EQ(x->_preview_windows.size(), 3);
  ASSERT_NE(window(1)->text_edit, nullptr);
  EXPECT_EQ(window(1)->text_edit->toPlainText(), QStringLiteral("hello\nworld"));
  ASSERT_NE(window(2)->schema_edit, nullptr);
  // The schema text lists each column with its type.
  EXPECT_TRUE(window(2)->schema_edit->toPlainText().contains(QStringLiteral("id: int64")));
  EXPECT_EQ(window(2)->notice_label->text(), QStringLiteral("Showing 3 of 3 rows."));
  // Row 0 holds the column names and rows 1 to 3 the data; the null name is shown as "None".
  EXPECT_EQ(cell(window(2)->table_view, 0, 1), QStringLiteral("name"));
  EXPECT_EQ(cell(window(2)->table_view, 3, 1), QStringLiteral("None"));

  // A file that cannot be previewed: the button is off and a double-click downloads.
  select(texts({"p/blob.bin"}));
  // The preview button is disabled for the binary object.
  EXPECT_FALSE(x->preview_btn->isEnabled());
  ui.file_answers = {{path_text(dir / "blob.bin")}};
  double_click(QStringLiteral("p/blob.bin"));
  settle();
  ASSERT_EQ(ui.files_asked.size(), 1u);
  EXPECT_EQ(ui.files_asked[0].kind, dialogs::FileKind::Save);
  // The save dialog proposes the key's last segment, and the bytes arrive unchanged.
  EXPECT_EQ(ui.files_asked[0].proposed, QStringLiteral("blob.bin"));
  EXPECT_EQ(test::read_file(dir / "blob.bin"), "\x01\x02");
  // The download opened no preview window.
  EXPECT_EQ(x->_preview_windows.size(), 3);

  // The window's Download… saves its own object.
  ui.file_answers = {{path_text(dir / "saved.csv")}};
  // The CSV preview window's own button saves the object it shows, whichever row is selected in
  // the tree.
  click(window(0)->download_btn);
  settle();
  EXPECT_EQ(ui.files_asked.back().proposed, QStringLiteral("data.csv"));
  EXPECT_EQ(test::read_file(dir / "saved.csv"), "a,b\n\"x, y\",2\n");
  EXPECT_TRUE(errors().empty());

  // Closing deletes a window and takes it off the list.
  window(1)->close();
  // Closing schedules the window for deferred deletion. Each poll flushes pending DeferredDelete
  // events so the destroyed window drops off the list.
  ASSERT_TRUE(wait_for([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return x->_preview_windows.size() == 2;
  }));
}

// ---- failures -------------------------------------------------------------------------------

std::string error_reply(const char* code, const char* message) {
  // An S3 error document carrying the given code and message.
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>") + code +
         "</Code><Message>" + message + "</Message><RequestId>R1</RequestId></Error>";
}

TEST_F(CommandsTest, EveryCommandsFailureReachesTheErrorDialog) {
  test::TestBucket bucket("failing");
  bucket.put("f/a.txt", "a");
  bucket.put("f/b.txt", "b");
  bucket.put("f/data.csv", "1,2");
  bucket.put("f/sub/x", "x");
  const std::string b = bucket.name();
  // The fault server forwards to moto everything except a request matching its script, which gets
  // the scripted answer instead.
  test::FaultServer proxy;
  proxy.upstream(test::s3_endpoint());
  const std::string url = proxy.url();
  make([url] {
    auto c = std::make_shared<S3Client>(test::fault_client(url));
    return c;
  });
  open(bucket, QStringLiteral("f/"));
  test::write_file(dir / "up.txt", "u");
  // Only a unique name; the scripted 409 answers its creation, so it never needs to exist
  // anywhere.
  const std::string taken = test::unique_bucket("tamsel-taken");

  struct Case {
    const char* what;
    // Matched by method and path, or by a query fragment such as "?delete".
    json reply; // the fault server's answer to the failing request
    std::function<void()> run;
    QString message; // the first line of the detail
    const char* code;
    bool row; // a transfer: its row shows "Failed"
  };
  // Builds a scripted XML error reply for the request that match names.
  auto reply = [&](const std::string& match, int status, const char* code) {
    return json{{"match", match},
                {"status", status},
                {"headers", {{"Content-Type", "application/xml"}}},
                {"body", error_reply(code, "refused")}};
  };
  const std::vector<Case> cases = {
      {"upload", reply("PUT /" + b + "/f/up.txt", 403, "AccessDenied"),
       [&] {
         ui.file_answers = {{path_text(dir / "up.txt")}};
         click(x->upload_btn);
       },
       QStringLiteral("Could not upload \"%1\" to \"f/up.txt\".").arg(path_text(dir / "up.txt")),
       "AccessDenied", true},
      {"download", reply("GET /" + b + "/f/b.txt", 404, "NoSuchKey"),
       [&] {
         select(texts({"f/a.txt", "f/b.txt"}));
         ui.file_answers = {{path_text(dir.path())}};
         click(x->download_btn);
       },
       QStringLiteral("Could not download \"f/b.txt\"."), "NoSuchKey", true},
      {"delete a file", reply("DELETE /" + b + "/f/a.txt", 403, "AccessDenied"),
       [&] {
         select(texts({"f/a.txt"}));
         ui.answers = {QMessageBox::Yes};
         click(x->delete_btn);
       },
       QStringLiteral("Could not delete \"f/a.txt\"."), "AccessDenied", false},
      {"delete a folder, one key refused",
       json{{"match", "?delete"},
            {"status", 200},
            {"headers", {{"Content-Type", "application/xml"}}},
            {"body", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DeleteResult><Error><Key>f/sub/x"
                     "</Key><Code>AccessDenied</Code><Message>Access Denied</Message></Error>"
                     "</DeleteResult>"}},
       [&] {
         select(texts({"f/sub/"}));
         ui.answers = {QMessageBox::Yes};
         click(x->delete_btn);
       },
       QStringLiteral("Could not delete 1 of 1 objects (first: Access Denied)."), "AccessDenied",
       false},
      {"new folder", reply("PUT /" + b + "/f/new/", 404, "NoSuchBucket"),
       [&] {
         ui.text_answers = {QStringLiteral("new")};
         click(x->new_folder_btn);
       },
       QStringLiteral("Could not create folder \"f/new/\"."), "NoSuchBucket", false},
      {"new bucket", reply("PUT /" + taken, 409, "BucketAlreadyExists"),
       [&] {
         ui.text_answers = {qs(taken)};
         click(x->new_bucket_btn);
       },
       QStringLiteral("Could not create bucket \"%1\".").arg(qs(taken)), "BucketAlreadyExists",
       false},
      {"preview", reply("GET /" + b + "/f/data.csv", 404, "NoSuchKey"),
       [&] {
         select(texts({"f/data.csv"}));
         click(x->preview_btn);
       },
       QStringLiteral("Could not read \"f/data.csv\"."), "NoSuchKey", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case replaces the script with its single reply.
    proxy.script(json::array({c.reply}).dump());
    ui.asked.clear();
    const int rows_before = static_cast<int>(x->transfers->rows().size());
    c.run();
    settle();
    const auto shown = errors();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, QStringLiteral("Tamsel \u2014 S3 operation failed"));
    // The text is the friendly sentence for the code, a blank line, the command's message and an
    // "Error code:" line. More detail may follow, hence startsWith.
    EXPECT_TRUE(shown[0].text.startsWith(sentence(c.code) + QStringLiteral("\n\n") + c.message +
                                         QStringLiteral("\nError code: ") +
                                         QString::fromUtf8(c.code)))
        << shown[0].text.toStdString();
    // Uploads and downloads add a row that ends as "Failed"; the other commands add no row.
    if (c.row) {
      ASSERT_EQ(x->transfers->rows().size(), rows_before + 1);
      EXPECT_EQ(last_row()->status_label->text(), QStringLiteral("Failed"));
    } else {
      EXPECT_EQ(x->transfers->rows().size(), rows_before);
    }
  }
  // The download's first file arrived; of the failed one there is nothing.
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"a.txt", "up.txt"}));
  // The upload refused with 403 stored nothing.
  EXPECT_EQ(stored(bucket).count("f/up.txt"), 0u);
}

// ---- encryption ------------------------------------------------------------------------------

TEST_F(CommandsTest, EncryptionOpensTheDialogWithWhatTheBucketReports) {
  ConfigStore store(dir / "config");
  test::TestBucket bucket("encryption");
  // Default encryption with AES256 is set on the bucket itself through boto3.
  test::boto_run(R"(s3.put_bucket_encryption(Bucket=args["b"], ServerSideEncryptionConfiguration={
    "Rules": [{"ApplyServerSideEncryptionByDefault": {"SSEAlgorithm": "AES256"}}]}))",
                 {{"b", bucket.name()}});
  test::FaultServer proxy;
  proxy.upstream(test::s3_endpoint());
  const std::string url = proxy.url();
  ExplorerWidget& e =
      make([url] { return std::make_shared<S3Client>(test::fault_client(url)); }, &store);
  open(bucket);
  // Nothing is shown in the path bar before any encryption preference is saved.
  EXPECT_EQ(x->_encryption_status, QString());

  // Read, then the dialog; saving SSE-S3 there shows in the path bar.
  QString server_status;
  // Handlers run in turn as dialogs are executed. This one reads the server's value, chooses
  // SSE-S3 by its item data, saves, and waits until the dialog is accepted.
  ui.handlers.push_back([&](QDialog& d) {
    auto& dialog = dynamic_cast<EncryptionDialog&>(d);
    server_status = dialog.server_label->text();
    dialog.method_combo->setCurrentIndex(dialog.method_combo->findData(QStringLiteral("SSE-S3")));
    dialog._save();
    EXPECT_TRUE(wait_for([&] { return dialog.result() == QDialog::Accepted; }));
  });
  click(x->encryption_btn);
  settle();
  EXPECT_EQ(ui.dialogs_run, 1);
  // The bucket's AES256 default is shown as SSE-S3.
  EXPECT_EQ(server_status, QStringLiteral("SSE-S3"));
  EXPECT_EQ(store.get_bucket_encryption(bucket.name()).method, "SSE-S3");
  // The saved preference appears as a suffix to the path and as the path label's tooltip.
  EXPECT_EQ(x->_encryption_status, QStringLiteral("   [SSE-S3]"));
  EXPECT_EQ(x->path_label->toolTip(),
            QStringLiteral("Uploads are encrypted with SSE-S3 (S3-managed keys)."));

  // A read that is refused: logged, and the dialog opens without a value.
  test::LogCapture log;
  // Only the read of the bucket's encryption setting is refused.
  proxy.script(json::array({json{{"match", "?encryption"},
                                 {"status", 403},
                                 {"headers", {{"Content-Type", "application/xml"}}},
                                 {"body", error_reply("AccessDenied", "no")}}})
                   .dump());
  QSignalSpy state(&e, &ExplorerWidget::connection_state);
  ui.handlers.push_back([&](QDialog& d) {
    server_status = dynamic_cast<EncryptionDialog&>(d).server_label->text();
    d.reject();
  });
  click(x->encryption_btn);
  settle();
  EXPECT_EQ(ui.dialogs_run, 2);
  // When the read is refused the dialog shows "unencrypted". The connection state turns to error
  // and one INFO line is logged, but no error dialog appears.
  EXPECT_EQ(server_status, QStringLiteral("unencrypted"));
  EXPECT_EQ(test::state_of(state.last()), QStringLiteral("error"));
  EXPECT_EQ(
      log.count("INFO tamsel.ui.explorer: could not read encryption for " + bucket.name() + ": "),
      1)
      << log.text();
  EXPECT_TRUE(errors().empty());
  // Rejecting the dialog leaves the locally saved preference and its suffix unchanged.
  EXPECT_EQ(x->_encryption_status, QStringLiteral("   [SSE-S3]"));
}

// ---- bad input and faults ------------------------------------------------------------------

TEST_F(CommandsTest, LocalFaultsFailTheRowAndLeaveNothingHalfWritten) {
  test::TestBucket bucket("local");
  bucket.put("d/small.bin", test::random_bytes(10 * 1024, 1));
  bucket.put("d/big.bin", test::random_bytes(3 * 1024 * 1024, 2));
  ExplorerWidget& e = make([] { return moto(); });
  open(bucket, QStringLiteral("d/"));

  // Expects exactly one error with the given start and fragment and a failed last row, then clears
  // the requests for the next block.
  auto expect_failed = [&](const QString& starts, const char* contains) {
    const auto shown = errors();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].text.startsWith(starts)) << shown[0].text.toStdString();
    EXPECT_TRUE(shown[0].text.contains(QString::fromUtf8(contains))) << shown[0].text.toStdString();
    EXPECT_EQ(last_row()->status_label->text(), QStringLiteral("Failed"));
    ui.asked.clear();
  };

  {
    SCOPED_TRACE("a local file that cannot be read");
    // Without the override, root too gets "Permission denied" on the unreadable file.
    WithoutPermissionOverride guard;
    const fs::path locked = dir / "locked.bin";
    test::write_file(dir / "a.txt", "a");
    test::write_file(locked, "secret");
    test::write_file(dir / "c.txt", "c");
    fs::permissions(locked, fs::perms::none);
    ui.file_answers = {{path_text(dir / "a.txt"), path_text(locked), path_text(dir / "c.txt")}};
    click(x->upload_btn);
    // The command returned at once; the work runs on a worker.
    EXPECT_TRUE(e._busy());
    // settle() waits for the worker to finish before the error is checked.
    settle();
    expect_failed(
        QStringLiteral("Could not upload \"%1\" to \"d/locked.bin\".: ").arg(path_text(locked)),
        "Permission denied");
    // The file before it stays; nothing after it is uploaded.
    EXPECT_EQ(bucket.keys(), (std::vector<std::string>{"d/a.txt", "d/big.bin", "d/small.bin"}));
    // Gives the file its permissions back while the guard is still active.
    fs::permissions(locked, fs::perms::owner_all);
  }
  {
    SCOPED_TRACE("a folder that cannot be written");
    WithoutPermissionOverride guard;
    const fs::path target = dir / "read-only";
    fs::create_directories(target);
    // Read and execute only: the folder can be listed but nothing can be created in it.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_exec);
    select(texts({"d/small.bin", "d/big.bin"}));
    ui.file_answers = {{path_text(target)}};
    click(x->download_btn);
    settle();
    // The first file already fails, and target stays empty.
    expect_failed(QStringLiteral("Could not download \"d/small.bin\".: "), "Permission denied");
    fs::permissions(target, fs::perms::owner_all);
    EXPECT_TRUE(listing(target).empty());
  }
  {
    SCOPED_TRACE("a full disk");
    const fs::path target = dir / "small-disk";
    fs::create_directories(target);
    // A 1 MiB tmpfs: small.bin (10 KiB) fits, big.bin (3 MiB) does not.
    SmallDisk disk(target, "1m");
    // Without the privilege to mount, this case only reports that it was skipped.
    if (!disk.mounted) {
      std::cerr << "no tmpfs could be mounted here; the full-disk case is skipped\n";
    } else {
      select(texts({"d/small.bin", "d/big.bin"}));
      ui.file_answers = {{path_text(target)}};
      click(x->download_btn);
      settle();
      expect_failed(QStringLiteral("Could not download \"d/big.bin\".: "),
                    "No space left on device");
      // The first file arrived whole; of the second there is nothing, no
      // temporary file either.
      EXPECT_EQ(listing(target), (std::set<std::string>{"small.bin"}));
      // small.bin holds exactly the bytes that were put.
      EXPECT_EQ(test::read_file(target / "small.bin"), test::random_bytes(10 * 1024, 1));
    }
  }
}

TEST_F(CommandsTest, ObjectChangedDuringADownloadFailsWithoutAFile) {
  test::TestBucket bucket("changing");
  // With one part at a time, the 40 MiB object takes 8 sequential parts, so the change lands while
  // the download is still running.
  ExplorerWidget& e = make([] { return small_parts(1); });
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* code;
  };
  // Replacing the object makes the download fail with PreconditionFailed; deleting it fails with
  // NoSuchKey.
  const Case cases[] = {
      {"replaced", [&] { bucket.put("c/object.bin", "new"); }, "PreconditionFailed"},
      {"deleted", [&] { bucket.remove("c/object.bin"); }, "NoSuchKey"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Re-put in each case, since the previous case replaced or deleted it.
    bucket.put("c/object.bin", test::random_bytes(40 * 1024 * 1024, 9));
    open(bucket, QStringLiteral("c/"));
    const fs::path target = dir / c.what;
    fs::create_directories(target);
    bool changed = false;
    // Kept so the slot is disconnected after each case and the change runs in its own case only.
    auto connection = QObject::connect(&e.background(), &Background::_transfer_progress, &e,
                                       [&](const TransferProgress& p) {
                                         if (!changed && p.bytes_transferred > 0 && !p.finished) {
                                           changed = true;
                                           c.change();
                                         }
                                       });
    select(texts({"c/object.bin"}));
    ui.file_answers = {{path_text(target / "object.bin")}};
    ui.asked.clear();
    click(x->download_btn);
    settle();
    QObject::disconnect(connection);
    ASSERT_TRUE(changed);
    const auto shown = errors();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].text.contains(QStringLiteral("Could not download \"c/object.bin\".\n"
                                                      "Error code: ") +
                                       QString::fromUtf8(c.code)))
        << shown[0].text.toStdString();
    EXPECT_EQ(last_row()->status_label->text(), QStringLiteral("Failed"));
    // The failed download leaves no file, partial or temporary, in target.
    EXPECT_TRUE(listing(target).empty());
  }
}

TEST_F(CommandsTest, KeyRevokedInTheMiddleOfACommand) {
  test::HelperProcess server("auth_s3_server.py");
  const json auth = json::parse(server.first_line());
  const std::string endpoint = auth["endpoint"];
  // key and secret are variables, not constants, because renew() replaces them.
  std::string key = auth["access_key_id"];
  std::string secret = auth["secret_access_key"];
  // Captures key and secret by reference, so every client made after renew() uses the new pair,
  // including clients made through the copy handed to make().
  auto client = [&] {
    return std::make_shared<S3Client>(
        S3Client::from_credentials(endpoint, "us-east-1", key, secret));
  };
  // The second user manages the first one's keys.
  auto iam = [&](const std::string& code) {
    // Runs boto3's IAM client with the admin keys; sys.argv[4] is the current key id.
    const auto r = test::run_python(
        "import boto3, json, sys\n"
        "iam = boto3.client('iam', endpoint_url=sys.argv[1], region_name='us-east-1',\n"
        "                   aws_access_key_id=sys.argv[2], aws_secret_access_key=sys.argv[3])\n" +
            code,
        {endpoint, auth["admin_access_key_id"], auth["admin_secret_access_key"], key});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  };
  auto revoke = [&] { iam("iam.delete_access_key(UserName='tester', AccessKeyId=sys.argv[4])"); };
  auto renew = [&] {
    // Creates a new access key for the user and keeps its id and secret for later clients.
    const json k = json::parse(iam(
        "print(json.dumps(iam.create_access_key(UserName='tester')['AccessKey'], default=str))"));
    key = k["AccessKeyId"];
    secret = k["SecretAccessKey"];
  };

  const std::string b = "revoked";
  // The bucket and both objects are set up through the client directly, before any widget exists.
  client()->create_bucket(b);
  test::write_file(dir / "a.txt", "old");
  client()->upload_file(dir / "a.txt", b, "a.txt");
  client()->upload_file(dir / "a.txt", b, "dir/x.txt");
  auto keys = [&] {
    std::vector<std::string> out;
    for (const ListingEntry& entry : client()->list_objects(b))
      out.push_back(entry.key);
    return out;
  };

  make(client);
  x->_on_bucket_selected(qs(b));
  settle();
  // The key goes while the question is open: after the check, before the transfer.
  std::vector<dialogs::Request> asked;
  // Every non-critical request revokes the key before it is answered. A question with custom
  // choices gets YesToAll (Replace), a plain one Yes, and errors Ok.
  dialogs::set_responder([&](const dialogs::Request& r) {
    asked.push_back(r);
    if (r.kind == dialogs::Kind::Critical)
      return QMessageBox::Ok;
    revoke();
    return r.choices.isEmpty() ? QMessageBox::Yes : QMessageBox::YesToAll;
  });
  // The chosen file is named a.txt, like the existing key, so the overwrite question is asked
  // after the clash check.
  test::write_file(dir / "new" / "a.txt", "new");
  ui.file_answers = {{path_text(dir / "new" / "a.txt")}};
  click(x->upload_btn);
  settle();
  // The upload's error, then that of the listing that follows it (the key is
  // still the revoked one).
  const QString unknown_key = sentence("InvalidAccessKeyId") + QStringLiteral("\n\n");
  // Three requests in all: the question, the upload's error and the listing's error.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[1].kind, dialogs::Kind::Critical);
  EXPECT_TRUE(asked[1].text.startsWith(unknown_key + QStringLiteral("Could not upload")))
      << asked[1].text.toStdString();
  EXPECT_TRUE(asked[2].text.startsWith(unknown_key + QStringLiteral("Could not list objects")))
      << asked[2].text.toStdString();
  EXPECT_EQ(last_row()->status_label->text(), QStringLiteral("Failed"));
  // The secret of the revoked key does not appear in the message.
  EXPECT_FALSE(asked[1].text.contains(qs(secret)));

  // Likewise between the collection of a folder's keys and their deletion.
  renew();
  // After renew() the listing loads with the new key, so dir/ can be selected.
  x->_load_view(false);
  settle();
  select(texts({"dir/"}));
  click(x->delete_btn);
  settle();
  // Three more requests: the delete question (which revokes), the delete error and the listing
  // error.
  ASSERT_EQ(asked.size(), 6u);
  EXPECT_EQ(asked[3].title, QStringLiteral("Delete folder"));
  EXPECT_TRUE(asked[4].text.startsWith(unknown_key +
                                       QStringLiteral("Could not delete objects (0 of 1 done).")))
      << asked[4].text.toStdString();
  renew();
  // With a new key both entries are still listed, so the delete removed nothing.
  EXPECT_EQ(keys(), (std::vector<std::string>{"dir/", "a.txt"}));
}

// ---- Download folder… -------------------------------------------------------------------

// Every file below `dir` by its path from there ("/"-separated) with the
// SHA-256 of its bytes; folders as "path/" with an empty value.
std::map<std::string, std::string> local_tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // generic_string gives "/" separators, so the keys compare against plain strings.
    const std::string relative = entry.path().lexically_relative(dir).generic_string();
    if (entry.is_directory())
      out[relative + "/"] = "";
    else
      out[relative] = test::sha256_hex_of(test::read_file(entry.path()));
  }
  return out;
}

TEST_F(CommandsTest, DownloadFolderKeepsTheStructureBelowTheCurrentFolder) {
  test::TestBucket bucket("dlfolder");
  // Nested folders, non-ASCII and emoji names, a tab in a name, an empty-folder placeholder, a
  // lone file and one object left unselected.
  const std::map<std::string, std::string> objects = {
      {"top/dir/a.txt", "a"},
      {"top/dir/sub/b.bin", test::random_bytes(300 * 1024, 3)},
      {"top/dir/with space & \xc3\xbcn\xc3\xaf \xe2\x9c\x93/c.txt", "c"},
      {"top/dir/emoji \xf0\x9f\x98\x80", "e"},
      {"top/dir/tab\there", "t"},
      {"top/dir/empty/", ""},
      {"top/lone.txt", "lone"},
      {"top/other.txt", "not selected"},
  };
  for (const auto& [key, data] : objects)
    bucket.put(key, data);
  ExplorerWidget& e = make([] { return moto(); });
  open(bucket, QStringLiteral("top/"));
  // The command is found by its object name, so the same action serves the menu and the trigger
  // calls.
  auto* action = e.findChild<QAction*>(QStringLiteral("download_folder_action"));
  ASSERT_NE(action, nullptr);

  // Only a selection with a folder in it offers the command.
  QMenu object_menu;
  // Emitting aboutToShow runs the menu's update of which actions are enabled for the current
  // selection.
  e.build_object_menu(&object_menu);
  select(texts({"top/lone.txt"}));
  Q_EMIT object_menu.aboutToShow();
  EXPECT_FALSE(action->isEnabled());
  std::unique_ptr<QMenu> files_menu(x->_make_tree_menu());
  // The tree's context menu offers no "Download folder" entry while only a file is selected.
  EXPECT_FALSE(files_menu->actions().constLast()->text().startsWith(QStringLiteral("Download f")));
  select(texts({"top/dir/", "top/lone.txt"}));
  Q_EMIT object_menu.aboutToShow();
  EXPECT_TRUE(action->isEnabled());
  const QList<QAction*> entries = object_menu.actions();
  const qsizetype at = entries.indexOf(action);
  ASSERT_GT(at, 0);
  // A separator sits directly before the action, so it forms a group of its own.
  EXPECT_TRUE(entries[at - 1]->isSeparator()) << "a group of its own";
  std::unique_ptr<QMenu> menu(x->_make_tree_menu());
  EXPECT_EQ(menu->actions().constLast()->text(), QStringLiteral("Download folder\u2026"));

  const fs::path target = dir / "target";
  fs::create_directories(target);
  QSignalSpy status(&e, &ExplorerWidget::status_message);
  auto download = [&](std::vector<QMessageBox::StandardButton> answers) {
    ui.file_answers = {{path_text(target)}};
    ui.answers.assign(answers.begin(), answers.end());
    ui.asked.clear();
    ui.files_asked.clear();
    action->trigger();
    settle();
  };
  // Expected files are keyed by their path below "top/"; key.substr(4) drops those 4 characters.
  // Folders appear as "path/" entries with empty values.
  std::map<std::string, std::string> expected = {
      {"dir/", ""}, {"dir/sub/", ""}, {"dir/empty/", ""}};
  for (const auto& [key, data] : objects)
    if (key != "top/other.txt" && !key.ends_with("/")) {
      const std::string relative = key.substr(4);
      expected[relative] = test::sha256_hex_of(data);
      // find('/', 4) searches past "dir/". For "dir/sub/b.bin" it finds the slash at 7 and adds
      // "dir/sub/"; "dir/a.txt" and "lone.txt" add nothing. Six files result.
      if (relative.find('/', 4) != std::string::npos)
        expected[relative.substr(0, relative.rfind('/') + 1)] = "";
    }

  download({});
  ASSERT_EQ(ui.files_asked.size(), 1u);
  EXPECT_EQ(ui.files_asked[0].kind, dialogs::FileKind::Directory);
  // The caption counts the two selected items, not the files inside them.
  EXPECT_EQ(ui.files_asked[0].title, QStringLiteral("Download 2 selected items to"));
  EXPECT_TRUE(ui.asked.empty());
  EXPECT_EQ(local_tree(target), expected);
  EXPECT_EQ(last_row()->title_label->text(), QStringLiteral("Downloading 6 files"));
  EXPECT_EQ(last_row()->status_label->text(), QStringLiteral("Done"));
  EXPECT_EQ(status.last()[0].toString(),
            QStringLiteral("Downloaded 6 files to ") + path_text(target));

  // Files there already: the question names them by their path; Skip keeps
  // the local ones, Cancel writes nothing, Replace fetches them again.
  test::write_file(target / "dir/a.txt", "changed here");
  // One file changed and one removed: 6 - 1 = 5 of the files exist, named by their paths,
  // dir/a.txt first.
  fs::remove(target / "dir/sub/b.bin");
  auto changed = expected;
  changed["dir/a.txt"] = test::sha256_hex_of("changed here");
  download({QMessageBox::Cancel});
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0].title, QStringLiteral("Replace existing files?"));
  EXPECT_TRUE(
      ui.asked[0].text.startsWith(QStringLiteral("5 file(s) already exist here: dir/a.txt, ")))
      << ui.asked[0].text.toStdString();
  // Cancel wrote nothing, so b.bin is still missing.
  EXPECT_FALSE(fs::exists(target / "dir/sub/b.bin"));
  // Skip fetches only b.bin, so the row reads "Downloading 1 file" and the changed a.txt stays.
  download({QMessageBox::NoToAll});
  EXPECT_EQ(local_tree(target), changed);
  EXPECT_EQ(last_row()->title_label->text(), QStringLiteral("Downloading 1 file"));
  download({QMessageBox::YesToAll});
  EXPECT_EQ(local_tree(target), expected);

  // One folder alone is named in the picker's caption.
  select(texts({"top/dir/"}));
  // The picker returns no folder, and without settle() only its caption is checked.
  ui.file_answers = {{}};
  ui.files_asked.clear();
  action->trigger();
  ASSERT_EQ(ui.files_asked.size(), 1u);
  EXPECT_EQ(ui.files_asked[0].title, QStringLiteral("Download \"dir\" to"));
}

// Each key that cannot be written where it belongs stops the whole download
// before anything is written, and the error names it.
TEST_F(CommandsTest, DownloadFolderRefusesUnsafeTargetsBeforeWritingAnything) {
  test::TestBucket bucket("dlunsafe");
  // Each "€" is 3 bytes; the loop stops at 100 of them, 300 bytes, longer than the local file
  // system accepts for one name.
  std::string long_name;
  while (long_name.size() + 3 <= 300)
    long_name += "\xe2\x82\xac"; // longer than a file name may be
  struct Case {
    const char* what;
    std::string key; // below the folder "f/"
    // Empty for the long name, where only the start of the message is checked.
    QString reason;  // empty: the file system's own words
  };
  const Case cases[] = {
      {"dot dot", "a/../b", QStringLiteral("Unsafe download path: 'f/a/../b'")},
      {"dot", "./x", QStringLiteral("Unsafe download path: 'f/./x'")},
      {"empty segment", "double//slash", QStringLiteral("Unsafe download path: 'f/double//slash'")},
      {"link on the way", "link/x.txt",
       QStringLiteral("Download path escapes target folder: 'f/link/x.txt'")},
      {"name too long", long_name, {}},
  };
  make([] { return moto(); });
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own prefix c1/, c2/ and so on, so earlier hostile keys are not part of
    // the later folders.
    const std::string folder = "c" + std::to_string(++n) + "/";
    // A harmless key beside the hostile one; it must not be written either.
    bucket.put(folder + "f/ok.txt", "ok");
    bucket.put(folder + "f/" + c.key, "hostile");
    open(bucket, QString::fromStdString(folder));
    const fs::path target = dir / ("t" + std::to_string(n));
    fs::create_directories(target / "f");
    // target/f/link points at outside, so the key "link/x.txt" would be written through it.
    fs::create_symlink(outside, target / "f" / "link");
    // Snapshot before the download; afterwards target, outside and the rows must all be unchanged.
    const auto before = local_tree(target);
    const auto rows_before = x->transfers->rows().size();
    select(texts({(folder + "f/").c_str()}));
    ui.asked.clear();
    ui.file_answers = {{path_text(target)}};
    explorer->findChild<QAction*>(QStringLiteral("download_folder_action"))->trigger();
    settle();
    const auto shown = errors();
    ASSERT_EQ(shown.size(), 1u);
    const QString key = QString::fromStdString(folder + "f/" + c.key);
    EXPECT_TRUE(shown[0].text.startsWith(QStringLiteral("Could not download \"%1\".: ").arg(key)))
        << shown[0].text.toStdString();
    if (!c.reason.isEmpty()) {
      EXPECT_TRUE(shown[0].text.contains(c.reason)) << shown[0].text.toStdString();
    }
    EXPECT_EQ(local_tree(target), before);
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(x->transfers->rows().size(), rows_before);
  }
}

// ---- drops from the file manager -------------------------------------------------------

// Sends a drag onto `at` of the widget and, when it was taken, the drop of
// these local paths; true when the drag was accepted.
bool drop_onto(QWidget* viewport, const QPoint& at, const std::vector<fs::path>& paths) {
  // Each local path becomes a file URL, as a file manager would send.
  QList<QUrl> urls;
  for (const fs::path& p : paths)
    urls << QUrl::fromLocalFile(path_text(p));
  QMimeData mime;
  mime.setUrls(urls);
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &enter);
  // A refused drag-enter means the drop itself is never sent.
  if (!enter.isAccepted())
    return false;
  // The drop event takes a floating-point position.
  QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(viewport, &drop);
  return drop.isAccepted();
}

TEST_F(CommandsTest, DroppedFilesAndFoldersUploadWithTheirStructure) {
  test::TestBucket bucket("drop");
  test::TestBucket other("dropother");
  bucket.put("up/root/a.txt", "old a");
  bucket.put("up/single.txt", "old single");
  bucket.put("keep.txt", "k");
  ConfigStore store(dir / "config");
  store.set_bucket_encryption(bucket.name(), BucketEncryption{"SSE-S3", ""});

  // root holds a clashing a.txt, a nested non-ASCII name, big.bin, an empty folder, a link to a
  // file, a directory link back to root's parent, and a named pipe. single.txt clashes as well.
  const fs::path root = dir / "local" / "root";
  const std::string hostile = "sub dir/\xc3\xbc \xe2\x9c\x93 & #%+.txt";
  test::write_file(root / "a.txt", "new a");
  test::write_file(root / hostile, "hostile");
  test::write_file(root / "big.bin", test::random_bytes(300 * 1024, 9));
  fs::create_directories(root / "empty");
  test::write_file(dir / "outside.txt", "outside");
  fs::create_symlink(dir / "outside.txt", root / "link.txt");
  // The link points at an ancestor of root, so following it would recurse without end.
  fs::create_directory_symlink(dir / "local", root / "loop");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  const fs::path single = dir / "local" / "single.txt";
  test::write_file(single, "new single");

  ExplorerWidget& e = make([] { return moto(); }, &store);
  e.reload(); // the bucket list, for the drop onto another bucket
  settle();
  open(bucket);
  QSignalSpy status(&e, &ExplorerWidget::status_message);

  // Web addresses carry nothing to upload: the drag is not taken.
  {
    // A non-file URL on the tree.
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.invalid/x"))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(x->tree->viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
  }

  // Onto the folder row "up/": both clash with what is there; Skip existing.
  TreeRow up = row(QStringLiteral("up/"));
  ASSERT_NE(up, nullptr);
  // NoToAll answers the overwrite question, Ok answers the notice about skipped items.
  ui.answers = {QMessageBox::NoToAll, QMessageBox::Ok};
  ASSERT_TRUE(drop_onto(x->tree->viewport(), row_rect(x->tree, up).center(), {root, single}));
  settle();
  ASSERT_GE(ui.asked.size(), 2u);
  EXPECT_EQ(ui.asked[0].title, QStringLiteral("Replace existing files?"));
  // Clashes are named by their path from the drop target.
  EXPECT_TRUE(ui.asked[0].text.startsWith(
      QStringLiteral("2 file(s) already exist here: root/a.txt, single.txt.")))
      << ui.asked[0].text.toStdString();
  EXPECT_EQ(ui.asked[1].kind, dialogs::Kind::Information);
  // The link, the loop and the pipe are skipped, each named by its full local path.
  EXPECT_TRUE(ui.asked[1].text.startsWith(QStringLiteral("3 items were skipped")))
      << ui.asked[1].text.toStdString();
  for (const char* name : {"link.txt", "loop", "pipe"})
    EXPECT_TRUE(ui.asked[1].text.contains(path_text(root / name))) << name;
  // Two files go up, the non-ASCII one and big.bin; a.txt and single.txt are skipped.
  EXPECT_EQ(last_row()->title_label->text(), QStringLiteral("Uploading 2 files"));
  EXPECT_EQ(last_row()->status_label->text(), QStringLiteral("Done"));
  EXPECT_EQ(status.last()[0].toString(),
            QStringLiteral("Uploaded 2 files to s3://%1/up/").arg(qs(bucket.name())));
  // The empty folder became the key "up/root/empty/" with an empty body, and the skipped files
  // kept their old contents.
  const std::map<std::string, std::string> expected = {
      {"keep.txt", test::sha256_hex_of("k")},
      {"up/root/a.txt", test::sha256_hex_of("old a")},
      {"up/root/" + hostile, test::sha256_hex_of("hostile")},
      {"up/root/big.bin", test::sha256_hex_of(test::read_file(root / "big.bin"))},
      {"up/root/empty/", test::sha256_hex_of("")},
      {"up/single.txt", test::sha256_hex_of("old single")},
  };
  EXPECT_EQ(stored(bucket), expected);
  // Uploaded with the bucket's encryption preference.
  EXPECT_EQ(
      test::boto_run(
          R"(out = s3.head_object(Bucket=args["b"], Key=args["k"]).get("ServerSideEncryption"))",
          {{"b", bucket.name()}, {"k", "up/root/big.bin"}}),
      "AES256");

  // Onto an empty part of the tree: the current folder; Replace.
  ui.asked.clear();
  ui.answers = {QMessageBox::YesToAll};
  // A point near the bottom of the viewport where no row lies.
  const QPoint below(10, x->tree->viewport()->height() - 5);
  ASSERT_FALSE(x->tree->indexAt(below).isValid());
  test::write_file(dir / "keep.txt", "replaced");
  ASSERT_TRUE(drop_onto(x->tree->viewport(), below, {dir / "keep.txt"}));
  settle();
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(stored(bucket).at("keep.txt"), test::sha256_hex_of("replaced"));
  // Two rows after the refresh: keep.txt and up/.
  EXPECT_EQ(row_count(x->tree), 2); // listed again: keep.txt and up/

  // Onto another bucket in the list: its root, no question.
  ui.asked.clear();
  const auto found = x->bucket_list->findItems(qs(other.name()), Qt::MatchExactly);
  ASSERT_EQ(found.size(), 1);
  // Scrolled so the bucket's item rectangle is visible and can be dropped on.
  x->bucket_list->scrollToItem(found[0]);
  ASSERT_TRUE(drop_onto(x->bucket_list->viewport(),
                        x->bucket_list->visualItemRect(found[0]).center(), {single}));
  settle();
  // A drop onto a bucket goes to its root; nothing clashes there, so no question is asked.
  EXPECT_TRUE(ui.asked.empty());
  EXPECT_EQ(stored(other), (std::map<std::string, std::string>{
                               {"single.txt", test::sha256_hex_of("new single")}}));
  // The view stays on the bucket it was showing.
  EXPECT_EQ(x->_current_bucket, qs(bucket.name())); // the view stays where it was
}

TEST_F(CommandsTest, DroppedFilesThatCannotBeReadFailClearly) {
  test::TestBucket bucket("dropfail");
  make([] { return moto(); });
  open(bucket);
  const QPoint below(10, x->tree->viewport()->height() - 5);

  // A path gone between the drag and the drop: nothing is uploaded.
  ASSERT_TRUE(drop_onto(x->tree->viewport(), below, {dir / "gone"}));
  // The path was never created. The drop is accepted, but reading the path fails and nothing is
  // uploaded.
  settle();
  auto shown = errors();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].text.startsWith(
      QStringLiteral("Could not read \"%1\". Check that it exists").arg(path_text(dir / "gone"))))
      << shown[0].text.toStdString();
  EXPECT_TRUE(stored(bucket).empty());

  // A file without read permission fails the transfer and names the file;
  // those before it stay.
  ui.asked.clear();
  // Stays in effect until the end of the test.
  WithoutPermissionOverride guard;
  const fs::path folder = dir / "locked";
  test::write_file(folder / "a.txt", "a");
  test::write_file(folder / "b.txt", "b");
  fs::permissions(folder / "b.txt", fs::perms::none);
  // A dropped folder goes up as "locked/…". a.txt is stored, and the unreadable b.txt fails the
  // transfer and is named in the error.
  ASSERT_TRUE(drop_onto(x->tree->viewport(), below, {folder}));
  settle();
  shown = errors();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].text.startsWith(
      QStringLiteral("Could not upload \"%1\"").arg(path_text(folder / "b.txt"))))
      << shown[0].text.toStdString();
  EXPECT_TRUE(shown[0].text.contains(QStringLiteral("Permission denied")));
  EXPECT_EQ(last_row()->status_label->text(), QStringLiteral("Failed"));
  EXPECT_EQ(stored(bucket),
            (std::map<std::string, std::string>{{"locked/a.txt", test::sha256_hex_of("a")}}));
}

} // namespace
} // namespace tamsel
