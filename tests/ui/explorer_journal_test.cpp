// The transfer journal in the window against the moto server of the test run:
// what a killed window left behind (written here as the dead process would
// have: a multipart upload with some of its parts and its entry) is offered
// at start, resumed, discarded or started over; the incomplete uploads of a
// bucket are listed and aborted. boto3 checks what reached the server.
#include "config/config_store.h"
#include "config/secret_store.h"
#include "s3/client.h"
#include "s3/journal.h"
#include "s3/wire/s3.h"
#include "support/bucket_support.h"
#include "support/qt_explorer.h"
#include "support/storage_support.h"
#include "support/test_support.h"
#include "ui/interrupted_dialog.h"
#include "ui/uploads_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>

#include <algorithm>

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using test::PART;
using test::wait_for;

// Five parts of PART, the last one short, two of them stored before the kill.
constexpr std::int64_t SIZE = 4 * PART + 1234;
constexpr int STORED = 2;

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

QStringList row_texts(const QTreeWidget& list, int row) {
  QStringList out;
  for (int c = 0; c < list.columnCount(); ++c)
    out << list.topLevelItem(row)->text(c);
  return out;
}

class JournalTest : public test::ExplorerFixture {
protected:
  JournalTest() {
    store.save_profile("work", test::s3_endpoint(), "us-east-1", "testing", "testing");
  }

  void TearDown() override {
    if (explorer && x->uploads_dialog)
      x->uploads_dialog->close();
    ExplorerFixture::TearDown();
  }

  // The window as it starts: the journal set, the buckets listed, and what
  // the journal holds offered.
  void start() {
    make(
        [this] {
          auto client = std::make_shared<S3Client>(store, "work");
          client->_set_transfer_config(test::small_parts(2));
          return client;
        },
        &store);
    status.emplace(explorer.get(), &ExplorerWidget::status_message);
    QObject::connect(&explorer->background(), &Background::_transfer_progress, explorer.get(),
                     [this](const TransferProgress& p) { snapshots.push_back(p); });
    explorer->set_journal(journal);
    explorer->reload();
    settle();
  }

  wire::S3 direct() {
    wire::ClientConfig c;
    c.credentials = std::make_shared<wire::StaticCredentialsProvider>(
        wire::Credentials{"testing", "testing", "", {}});
    c.region = "us-east-1";
    c.endpoint_url = test::s3_endpoint();
    return wire::S3(c);
  }

  // An upload of `file` to `key` as a window killed after STORED parts left it.
  JournalEntry interrupted_upload(const std::string& key, const std::string& file = "big.bin",
                                  const std::string& profile = "work") {
    test::write_file(dir / file, data);
    JournalEntry e;
    e.kind = JOURNAL_UPLOAD;
    e.profile = profile;
    e.source = SOURCE_KEYRING;
    e.endpoint = test::s3_endpoint();
    e.bucket = bucket.name();
    e.key = key;
    e.local_path = dir / file;
    e.local_size = SIZE;
    e.local_mtime_ns = file_mtime_ns(e.local_path);
    wire::S3 s3 = direct();
    const auto crc = wire::ChecksumAlgorithm::Crc32c;
    e.multipart.plan = {bucket.name(), key, "", SIZE, PART, crc, ""};
    e.multipart.plan.upload_id = s3.create_multipart_upload({bucket.name(), key, {}, {}, crc});
    for (int n = 1; n <= STORED; ++n) {
      wire::MemoryBody body(data.substr(std::size_t(n - 1) * PART, PART));
      auto done = s3.upload_part({bucket.name(), key, e.multipart.plan.upload_id, n, crc}, body);
      e.multipart.parts.push_back({n, done.etag, crc, done.checksum});
    }
    TransferJournal gone(journal->dir());
    gone.save(e);
    return e;
  }

  std::size_t journal_files() {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(journal->dir(), ec), end; !ec && it != end; ++it)
      n += it->path().extension() == ".json";
    return n;
  }

  InterruptedTransfersDialog* offered() {
    EXPECT_TRUE(
        wait_for([&] { return x->interrupted_dialog && x->interrupted_dialog->isVisible(); }));
    return x->interrupted_dialog;
  }

  const std::string data = test::random_bytes(SIZE, 41);
  test::TempDir dir;
  ConfigStore store{dir / "config", make_memory_secret_store()};
  std::shared_ptr<TransferJournal> journal =
      std::make_shared<TransferJournal>(TransferJournal::in(dir / "config"));
  test::TestBucket bucket{"wjournal"};
  std::optional<QSignalSpy> status;
  std::vector<TransferProgress> snapshots;
};

// Only the active profile's entries are offered; a damaged file is reported
// once without stopping anything; Resume sends what is missing and the
// transfer's row counts from the bytes done before the kill.
TEST_F(JournalTest, OfferedAtStartAndResumedToTheSameObject) {
  interrupted_upload("dir/big.bin");
  interrupted_upload("other.bin", "other.bin", "someone-else");
  fs::create_directories(journal->dir());
  test::write_file(journal->dir() / "cut.json", "{\"format\": 1, \"kind\": \"upl");

  start();
  InterruptedTransfersDialog* dialog = offered();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Interrupted transfers"));
  EXPECT_FALSE(dialog->isModal());
  ASSERT_EQ(dialog->list->topLevelItemCount(), 1);
  const QStringList row = row_texts(*dialog->list, 0);
  EXPECT_EQ(
      row.mid(0, 4),
      (QStringList{QStringLiteral("Upload"),
                   QStringLiteral("s3://") + qs(bucket.name()) + QStringLiteral("/dir/big.bin"),
                   qs((dir / "big.bin").string()), QStringLiteral("10.0 MiB of 20.0 MiB")}));
  EXPECT_FALSE(row[4].isEmpty());
  // Return closes and keeps everything; it never discards.
  EXPECT_TRUE(dialog->later_btn->isDefault());
  for (QPushButton* b :
       {dialog->resume_btn, dialog->resume_all_btn, dialog->discard_btn, dialog->discard_all_btn})
    EXPECT_FALSE(b->isDefault());
  for (int c = 0; c < dialog->list->columnCount(); ++c)
    EXPECT_GE(dialog->list->columnWidth(c), dialog->list->fontMetrics().horizontalAdvance(row[c]))
        << c;
  QStringList damaged;
  for (const auto& args : *status)
    if (args.at(0).toString().contains(QStringLiteral("damaged")))
      damaged << args.at(0).toString();
  EXPECT_EQ(damaged, QStringList{QStringLiteral("1 damaged file of the transfer journal was set "
                                                "aside. The log says which.")});

  dialog->list->topLevelItem(0)->setSelected(true);
  dialog->resume_btn->click();
  settle();
  EXPECT_FALSE(x->interrupted_dialog); // nothing left to decide: it went
  EXPECT_EQ(bucket.sha256("dir/big.bin"), test::sha256_hex_of(data));
  // The other profile's upload is left alone, and so is its entry.
  EXPECT_EQ(bucket.open_uploads(), std::vector<std::string>{"other.bin"});
  EXPECT_EQ(journal_files(), 1u);
  ASSERT_FALSE(snapshots.empty());
  for (const TransferProgress& p : snapshots) {
    if (p.bytes_transferred > 0) {
      EXPECT_GE(p.bytes_transferred, STORED * PART);
    }
  }
  EXPECT_EQ(snapshots.back().bytes_transferred, SIZE);
  ASSERT_NE(last_row(), nullptr);
  EXPECT_TRUE(last_row()->title_label->text().startsWith(QStringLiteral("Resuming: upload of")));

  // Nothing is offered or reported a second time.
  status->clear();
  explorer->switch_profile();
  settle();
  EXPECT_FALSE(x->interrupted_dialog);
  for (const auto& args : *status)
    EXPECT_FALSE(args.at(0).toString().contains(QStringLiteral("damaged")));
}

// Discard names what goes and aborts the upload at the server; closing the
// dialog instead keeps the entry for later, and the Object menu offers it again.
TEST_F(JournalTest, LaterKeepsDiscardAbortsAfterTheQuestion) {
  const JournalEntry e = interrupted_upload("gone.bin");
  start();
  offered()->later_btn->click();
  EXPECT_TRUE(wait_for([&] { return !x->interrupted_dialog; }));
  EXPECT_EQ(journal_files(), 1u);
  EXPECT_EQ(bucket.open_uploads(), std::vector<std::string>{"gone.bin"});

  ASSERT_TRUE(x->interrupted_action->isEnabled());
  x->interrupted_action->trigger();
  InterruptedTransfersDialog* dialog = offered();
  ASSERT_NE(dialog, nullptr);

  // Refused first, then accepted.
  ui.answers = {QMessageBox::Cancel, QMessageBox::Ok};
  dialog->discard_all_btn->click();
  settle();
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0].kind, dialogs::Kind::Confirm);
  EXPECT_EQ(ui.asked[0].accept_text, QStringLiteral("Discard"));
  EXPECT_EQ(ui.asked[0].text,
            QStringLiteral("Discard 1 interrupted transfer? This cannot be undone.\n\nThe upload "
                           "of \"") +
                qs(e.local_path.string()) + QStringLiteral("\" to s3://") + qs(bucket.name()) +
                QStringLiteral("/gone.bin: its unfinished upload (10.0 MiB stored) is aborted on "
                               "the server."));
  EXPECT_EQ(bucket.open_uploads(), std::vector<std::string>{"gone.bin"});
  ASSERT_TRUE(x->interrupted_dialog);

  dialog->discard_all_btn->click();
  settle();
  EXPECT_TRUE(bucket.open_uploads().empty());
  EXPECT_EQ(journal_files(), 0u);
  EXPECT_FALSE(x->interrupted_dialog);
  EXPECT_TRUE(fs::exists(e.local_path)); // the user's own file stays
}

// A file changed since the kill cannot go on: the message says so and offers
// a fresh start, a discard, or keeping it; never a mixed object.
TEST_F(JournalTest, MismatchOffersAFreshStartOrADiscard) {
  struct Case {
    QMessageBox::StandardButton answer;
    bool object; // the new content stored
    bool entry;  // the entry kept for later
  };
  const std::vector<Case> cases = {{QMessageBox::Retry, true, false},
                                   {QMessageBox::Discard, false, false},
                                   {QMessageBox::Cancel, false, true}};
  const std::string changed = test::random_bytes(SIZE, 42);
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    const JournalEntry e = interrupted_upload("changed.bin");
    test::write_file(e.local_path, changed); // same size, new content and time
    x->interrupted_action->trigger();
    InterruptedTransfersDialog* dialog = offered();
    ASSERT_NE(dialog, nullptr);
    ui.asked.clear();
    ui.answers = {c.answer};
    dialog->resume_all_btn->click();
    settle();
    ASSERT_EQ(ui.asked.size(), 1u);
    const dialogs::Request& asked = ui.asked[0];
    EXPECT_TRUE(asked.text.startsWith(QStringLiteral("The upload of \"")));
    EXPECT_TRUE(asked.text.contains(QStringLiteral("Start it over from the beginning")));
    EXPECT_EQ(asked.default_button, QMessageBox::Cancel);
    ASSERT_EQ(asked.choices.size(), 2);
    EXPECT_EQ(asked.choices[0].text, QStringLiteral("Start over"));
    EXPECT_EQ(asked.choices[1].text, QStringLiteral("Discard"));
    settle(); // a fresh start runs after the question
    EXPECT_EQ(bucket.sha256("changed.bin"), c.object ? test::sha256_hex_of(changed) : "");
    EXPECT_EQ(bucket.open_uploads().size(), c.entry ? 1u : 0u);
    EXPECT_EQ(journal_files(), c.entry ? 1u : 0u);
    if (c.entry) {
      // Kept: offered again, and discarded this time.
      x->interrupted_action->trigger();
      ASSERT_NE(offered(), nullptr);
      ASSERT_EQ(x->interrupted_dialog->entries().size(), 1u);
      x->interrupted_dialog->discard_all_btn->click();
      settle();
      EXPECT_TRUE(bucket.open_uploads().empty());
      EXPECT_EQ(journal_files(), 0u);
    }
    bucket.remove("changed.bin");
  }
}

// The bucket's open uploads, made by boto3 and by a killed window: listed
// with their parts and whether they can be resumed, aborted for the
// selection and for all after a question naming them.
TEST_F(JournalTest, IncompleteUploadsListedAndAborted) {
  interrupted_upload("known.bin");
  test::boto_run(R"(
b = args["b"]
for k in ["a b.txt", "caf\u00e9/x"]:
    s3.create_multipart_upload(Bucket=b, Key=k)
u = s3.create_multipart_upload(Bucket=b, Key="one-part")["UploadId"]
s3.upload_part(Bucket=b, Key="one-part", UploadId=u, PartNumber=1, Body=b"x" * 1000)
)",
                 {{"b", bucket.name()}});
  start();
  if (x->interrupted_dialog)
    x->interrupted_dialog->close();
  open_folder(bucket.name());
  ASSERT_TRUE(x->incomplete_uploads_action->isEnabled());
  x->incomplete_uploads_action->trigger();
  ASSERT_TRUE(x->uploads_dialog);
  IncompleteUploadsDialog* dialog = x->uploads_dialog;
  EXPECT_TRUE(wait_for([&] { return !dialog->loading(); }));
  EXPECT_FALSE(dialog->isModal());
  // In the server's order (moto's differs from S3's): compared as a set.
  QStringList shown;
  for (int i = 0; i < dialog->list->topLevelItemCount(); ++i) {
    const QStringList r = row_texts(*dialog->list, i);
    shown << QStringList{r[0], r[2], r[3], r[4]}.join(QLatin1Char('|'));
  }
  shown.sort();
  EXPECT_EQ(shown,
            (QStringList{QStringLiteral("a b.txt|0|0 B|"), QStringLiteral("caf\u00e9/x|0|0 B|"),
                         QStringLiteral("known.bin|2|10.0 MiB|Can be resumed"),
                         QStringLiteral("one-part|1|1000 B|")}));
  auto select = [&](const QStringList& keys) {
    dialog->list->clearSelection();
    for (int i = 0; i < dialog->list->topLevelItemCount(); ++i)
      if (keys.contains(dialog->list->topLevelItem(i)->text(0)))
        dialog->list->topLevelItem(i)->setSelected(true);
  };
  EXPECT_EQ(dialog->status_label->text(), QStringLiteral("4 incomplete uploads, 10.0 MiB stored."));
  EXPECT_TRUE(dialog->close_btn->isDefault());

  // Resume is for what the journal knows.
  select({QStringLiteral("a b.txt"), QStringLiteral("one-part")});
  EXPECT_FALSE(dialog->resume_btn->isEnabled());
  ui.answers = {QMessageBox::Ok};
  dialog->abort_btn->click();
  EXPECT_TRUE(wait_for([&] { return !dialog->loading(); }));
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0].accept_text, QStringLiteral("Abort 2 uploads"));
  EXPECT_TRUE(
      ui.asked[0].text.contains(QStringLiteral("\u2022 a b.txt (0 B)\n\u2022 one-part (1000 B)")));
  EXPECT_EQ(dialog->list->topLevelItemCount(), 2);
  std::vector<std::string> open = bucket.open_uploads();
  std::sort(open.begin(), open.end());
  EXPECT_EQ(open, (std::vector<std::string>{"caf\u00e9/x", "known.bin"}));

  // Resume from here runs the journal's transfer to its end.
  select({QStringLiteral("known.bin")});
  ASSERT_TRUE(dialog->resume_btn->isEnabled());
  dialog->resume_btn->click();
  settle();
  EXPECT_EQ(bucket.sha256("known.bin"), test::sha256_hex_of(data));

  // Refused, then all of what is left.
  dialog->refresh_btn->click();
  EXPECT_TRUE(wait_for([&] { return !dialog->loading(); }));
  ASSERT_EQ(dialog->list->topLevelItemCount(), 1);
  ui.asked.clear();
  ui.answers = {QMessageBox::Cancel, QMessageBox::Ok};
  dialog->abort_all_btn->click();
  EXPECT_EQ(bucket.open_uploads().size(), 1u);
  dialog->abort_all_btn->click();
  EXPECT_TRUE(wait_for([&] { return !dialog->loading(); }));
  EXPECT_EQ(ui.asked.size(), 2u);
  EXPECT_TRUE(bucket.open_uploads().empty());
  EXPECT_EQ(dialog->list->topLevelItemCount(), 0);
  EXPECT_EQ(dialog->status_label->text(), QStringLiteral("This bucket has no incomplete uploads."));
}

} // namespace
} // namespace tamsel
