// Interrupted transfers going on through the storage client: what a process
// killed in the middle of an upload, a download or a copy leaves behind (a
// multipart upload with some parts, a partial temporary file, an entry of a
// process that has gone) is built here directly, then resumed, restarted or
// discarded against moto. The client talks to moto through the fault
// server, which counts what was sent again; boto3 checks the result.
#include "s3/journal.h"
#include "s3/transfer_support.h"
#include "s3/wire/crypto.h"
#include "s3/wire/s3.h"

#include <mutex>

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::expect_error;
using test::random_bytes;
using test::read_file;
using test::sha256_hex_of;
using test::write_file;

// Five parts of PART, the last one short.
constexpr std::int64_t SIZE = 4 * PART + 1234;
constexpr int PARTS = 5;
constexpr int STORED = 2;

class ClientJournal : public testing::Test {
protected:
  ClientJournal() {
    proxy.upstream(test::s3_endpoint());
    store.save_profile("proxied", proxy.url(), "us-east-1", "testing", "testing");
  }

  S3Client client(ResumePolicy policy = ResumePolicy::Resume) {
    S3Client c(store, "proxied");
    c._set_transfer_config(small_parts(2));
    c.set_journal({journal, policy,
                   [this](const std::string& text) {
                     std::scoped_lock lock(mutex);
                     notices.push_back(text);
                   },
                   std::nullopt});
    return c;
  }

  // Straight to moto, as the killed process did before it went.
  wire::S3 direct() {
    wire::ClientConfig c;
    c.credentials = std::make_shared<wire::StaticCredentialsProvider>(
        wire::Credentials{"testing", "testing", "", {}});
    c.region = "us-east-1";
    c.endpoint_url = test::s3_endpoint();
    return wire::S3(c);
  }

  JournalEntry entry(const std::string& kind, const std::string& key) {
    JournalEntry e;
    e.kind = kind;
    e.profile = "proxied";
    e.source = SOURCE_KEYRING;
    e.endpoint = proxy.url();
    e.bucket = bucket.name();
    e.key = key;
    return e;
  }

  // Saved as a process that has ended since would have left it.
  JournalEntry left_behind(JournalEntry e) {
    TransferJournal gone(journal->dir());
    gone.save(e);
    return e;
  }

  JournalEntry interrupted_upload(const std::string& key) {
    write_file(dir / "big.bin", data);
    JournalEntry e = entry(JOURNAL_UPLOAD, key);
    e.local_path = dir / "big.bin";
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
    return left_behind(e);
  }

  JournalEntry interrupted_copy(const std::string& key) {
    bucket.put("source", data);
    JournalEntry e = entry(JOURNAL_COPY, key);
    e.source_bucket = bucket.name();
    e.source_key = "source";
    wire::S3 s3 = direct();
    const std::string etag = s3.head_object({bucket.name(), "source"}).etag;
    e.multipart.plan = {bucket.name(), key, "", SIZE, PART, std::nullopt, etag};
    e.multipart.plan.upload_id = s3.create_multipart_upload({bucket.name(), key});
    for (int n = 1; n <= STORED; ++n) {
      wire::UploadPartCopyRequest r;
      r.source_bucket = bucket.name();
      r.source_key = "source";
      r.copy_source_range =
          "bytes=" + std::to_string((n - 1) * PART) + "-" + std::to_string(n * PART - 1);
      r.bucket = bucket.name();
      r.key = key;
      r.upload_id = e.multipart.plan.upload_id;
      r.part_number = n;
      e.multipart.parts.push_back({n, s3.upload_part_copy(r).etag});
    }
    return left_behind(e);
  }

  JournalEntry interrupted_download(const std::string& key) {
    bucket.put(key, data);
    JournalEntry e = entry(JOURNAL_DOWNLOAD, key);
    e.local_path = dir / "down.bin";
    const std::string etag = direct().head_object({bucket.name(), key}).etag;
    e.download.plan = {bucket.name(),           key,   etag, "",   SIZE,
                       dir / ".tamsel-partial", false, PART, PARTS};
    // The pieces written, with holes where the others go.
    std::string partial(static_cast<std::size_t>(SIZE), '\0');
    for (int i = 0; i < STORED; ++i) {
      const std::string piece = data.substr(std::size_t(i) * PART, PART);
      partial.replace(std::size_t(i) * PART, PART, piece);
      wire::Checksum crc(wire::ChecksumAlgorithm::Crc32c);
      crc.update(piece.data(), piece.size());
      e.download.pieces.push_back({i, i * PART, PART, static_cast<std::uint32_t>(crc.crc())});
    }
    write_file(e.download.plan.temp, partial);
    return left_behind(e);
  }

  // Requests the proxy saw since the last call, whose "METHOD path" holds
  // `what`.
  int sent(const std::string& what) {
    int n = 0;
    for (const auto& r : json::parse(proxy.requests()))
      if ((r["method"].get<std::string>() + " " + r["path"].get<std::string>()).find(what) !=
          std::string::npos)
        ++n;
    return n;
  }
  int ranged_gets() {
    int n = 0;
    for (const auto& r : json::parse(proxy.requests()))
      if (r["method"] == "GET" && r["headers"].contains("range"))
        ++n;
    return n;
  }
  std::vector<fs::path> journal_files() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(journal->dir(), ec), end; !ec && it != end; ++it)
      if (it->path().extension() == ".json")
        out.push_back(it->path());
    return out;
  }
  // Neither an open upload, nor a temporary file, nor an entry is left.
  void nothing_left() {
    EXPECT_TRUE(bucket.open_uploads().empty());
    EXPECT_TRUE(journal_files().empty());
    for (const auto& f : fs::directory_iterator(dir.path()))
      EXPECT_FALSE(f.path().filename().string().starts_with(".tamsel-")) << f.path();
  }

  const std::string data = random_bytes(SIZE, 29);
  TempDir dir;
  test::FaultServer proxy;
  ConfigStore store{dir / "tamsel", make_memory_secret_store()};
  std::shared_ptr<TransferJournal> journal =
      std::make_shared<TransferJournal>(TransferJournal::in(dir / "tamsel"));
  TestBucket bucket{"journal"};
  std::mutex mutex;
  std::vector<std::string> notices;
  test::ProgressRecorder snaps;
};

// Only the parts and pieces that are not there yet are sent; the progress
// starts from what was done; the result is the object or file as a whole.
TEST_F(ClientJournal, ResumesWithWhatIsMissingOnly) {
  const std::int64_t done = STORED * PART;
  {
    SCOPED_TRACE("upload");
    const JournalEntry e = interrupted_upload("up");
    proxy.script("[]");
    client().resume_transfer(e, snaps.callback());
    EXPECT_EQ(bucket.sha256("up"), sha256_hex_of(data));
    EXPECT_EQ(sent("PUT /" + bucket.name() + "/up?partNumber="), PARTS - STORED);
    EXPECT_EQ(sent("POST /" + bucket.name() + "/up?uploadId="), 1); // the completion
    EXPECT_EQ(snaps.all.front().bytes_transferred, 0);              // queued
    EXPECT_EQ(snaps.all.at(1).bytes_transferred, done);
    EXPECT_EQ(snaps.all.back().bytes_transferred, SIZE);
    // The completion named every part with its checksum: the object's
    // checksum is the one of its five parts' CRC32C values, recomputed here
    // from the bytes.
    const json sums = test::boto_run(R"(
import base64
from awscrt import checksums
body = s3.get_object(Bucket=args["b"], Key="up")["Body"].read()
parts = b"".join(checksums.crc32c(body[i:i + args["part"]]).to_bytes(4, "big")
                 for i in range(0, len(body), args["part"]))
out = {"stored": s3.get_object(Bucket=args["b"], Key="up",
                               ChecksumMode="ENABLED").get("ChecksumCRC32C", ""),
       "expected": base64.b64encode(checksums.crc32c(parts).to_bytes(4, "big")).decode() + "-5"}
)",
                                     {{"b", bucket.name()}, {"part", PART}});
    EXPECT_EQ(sums["stored"], sums["expected"]);
    nothing_left();
  }
  {
    SCOPED_TRACE("copy");
    const JournalEntry e = interrupted_copy("copied");
    proxy.script("[]");
    client().resume_transfer(e);
    EXPECT_EQ(bucket.sha256("copied"), sha256_hex_of(data));
    EXPECT_EQ(sent("PUT /" + bucket.name() + "/copied?partNumber="), PARTS - STORED);
    nothing_left();
  }
  {
    SCOPED_TRACE("download");
    const JournalEntry e = interrupted_download("down");
    proxy.script("[]");
    snaps.all.clear();
    client().resume_transfer(e, snaps.callback());
    EXPECT_EQ(read_file(dir / "down.bin"), data);
    EXPECT_EQ(ranged_gets(), PARTS - STORED);
    EXPECT_EQ(snaps.all.at(1).bytes_transferred, done);
    nothing_left();
  }
}

// Whatever changed since the interruption is said plainly, the entry stays
// for a fresh start (or a discard), and the fresh start gives the right
// object or file.
TEST_F(ClientJournal, WhatNoLongerMatchesIsSaidAndStartsOver) {
  const std::string other = random_bytes(SIZE, 30);
  struct Case {
    const char* name;
    std::function<JournalEntry()> interrupt;
    std::function<void(const JournalEntry&)> change;
    std::string said;
    std::function<void()> check;
  };
  const std::string b = bucket.name();
  const Case cases[] = {
      {"file grew", [&] { return interrupted_upload("up"); },
       [&](const JournalEntry&) { write_file(dir / "big.bin", data + "more"); },
       "has changed since its upload began (its size or time differs)",
       [&] { EXPECT_EQ(bucket.sha256("up"), sha256_hex_of(data + "more")); }},
      {"file rewritten in place", [&] { return interrupted_upload("up"); },
       [&](const JournalEntry&) {
         // The same size and time, as a copy that keeps times would leave.
         const auto time = fs::last_write_time(dir / "big.bin");
         write_file(dir / "big.bin", other);
         fs::last_write_time(dir / "big.bin", time);
       },
       "has changed since its upload began (its content differs)",
       [&] { EXPECT_EQ(bucket.sha256("up"), sha256_hex_of(other)); }},
      {"upload aborted meanwhile", [&] { return interrupted_upload("up"); },
       [&](const JournalEntry& e) {
         test::boto("s3.abort_multipart_upload(Bucket=args['b'], Key='up', UploadId=args['u'])",
                    {{"b", b}, {"u", e.multipart.plan.upload_id}});
       },
       "is gone from the server: it was aborted, completed or expired",
       [&] { EXPECT_EQ(bucket.sha256("up"), sha256_hex_of(data)); }},
      {"object replaced", [&] { return interrupted_download("down"); },
       [&](const JournalEntry&) { bucket.put("down", other); },
       " has been replaced since its download began.",
       [&] { EXPECT_EQ(read_file(dir / "down.bin"), other); }},
      {"partial file gone", [&] { return interrupted_download("down"); },
       [&](const JournalEntry& e) { fs::remove(e.download.plan.temp); }, " is gone.",
       [&] { EXPECT_EQ(read_file(dir / "down.bin"), data); }},
      {"source replaced", [&] { return interrupted_copy("copied"); },
       [&](const JournalEntry&) { bucket.put("source", other); },
       " has been replaced since the copy began.",
       [&] { EXPECT_EQ(bucket.sha256("copied"), sha256_hex_of(other)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JournalEntry e = c.interrupt();
    c.change(e);
    S3Client resuming = client();
    const auto mismatch = expect_error<ResumeMismatch>([&] { resuming.resume_transfer(e); });
    EXPECT_NE(mismatch.message.find(c.said), std::string::npos) << mismatch.message;
    EXPECT_EQ(journal_files().size(), 1u) << "kept for a fresh start or a discard";
    resuming.restart_transfer(mismatch.entry);
    c.check();
    nothing_left();
  }
}

// A transfer that meets an interrupted one for its own target goes on with
// it when asked to and it still matches; otherwise it says so, discards it
// (aborting its upload) and starts over.
TEST_F(ClientJournal, NewTransfersMeetInterruptedOnesOfTheirTarget) {
  interrupted_upload("up");
  proxy.script("[]");
  client(ResumePolicy::Resume).upload_file(dir / "big.bin", bucket.name(), "up");
  EXPECT_EQ(sent("?partNumber="), PARTS - STORED);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "Resuming the upload of \"" + (dir / "big.bin").string() + "\" to \"s3://" +
                            bucket.name() + "/up\": " + std::to_string(STORED * PART) + " of " +
                            std::to_string(SIZE) + " bytes are done already.");
  nothing_left();

  notices.clear();
  interrupted_upload("up");
  proxy.script("[]");
  client(ResumePolicy::Restart).upload_file(dir / "big.bin", bucket.name(), "up");
  EXPECT_EQ(sent("?partNumber="), PARTS);
  EXPECT_EQ(sent("DELETE /" + bucket.name() + "/up?uploadId="), 1);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "Found an interrupted upload of \"" + (dir / "big.bin").string() +
                            "\" to \"s3://" + bucket.name() + "/up\" (" +
                            std::to_string(STORED * PART) + " of " + std::to_string(SIZE) +
                            " bytes done): discarded, starting over.");
  EXPECT_EQ(bucket.sha256("up"), sha256_hex_of(data));
  nothing_left();

  // Asked to go on, but the file is another one now: said, then from the start.
  notices.clear();
  interrupted_upload("up");
  write_file(dir / "big.bin", data + "x");
  client(ResumePolicy::Resume).upload_file(dir / "big.bin", bucket.name(), "up");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("has changed since its upload began"), std::string::npos);
  EXPECT_NE(notices[0].find("The interrupted transfer was discarded; it starts over."),
            std::string::npos);
  EXPECT_EQ(bucket.sha256("up"), sha256_hex_of(data + "x"));
  nothing_left();
}

TEST_F(ClientJournal, DiscardLeavesNothingBehind) {
  const JournalEntry up = interrupted_upload("up");
  const JournalEntry down = interrupted_download("down");
  const JournalEntry copy = interrupted_copy("copied");
  ASSERT_EQ(bucket.open_uploads().size(), 2u);
  S3Client c = client();
  for (const JournalEntry& e : {up, down, copy})
    c.discard_transfer(e);
  nothing_left();
  EXPECT_FALSE(fs::exists(dir / "down.bin"));
}

// Cancelled and failed transfers end as they always did (their upload
// aborted, their partial file removed) and leave no entry.
TEST_F(ClientJournal, CancelledAndFailedTransfersLeaveNoEntry) {
  write_file(dir / "big.bin", data);
  bucket.put("down", data);
  S3Client c = client();
  c._set_retry_config({std::chrono::seconds(5), std::chrono::seconds(5), "standard", 1});
  for (const bool cancel : {true, false}) {
    proxy.script(cancel ? "[]" : R"([{"match": "partNumber=3&", "status": 500, "repeat": 5},
                             {"header_has": ["range", "bytes=10485760-"], "status": 500,
                              "repeat": 5}])");
    for (const bool upload : {true, false}) {
      SCOPED_TRACE(std::string(cancel ? "cancelled " : "failed ") +
                   (upload ? "upload" : "download"));
      TransferControl control;
      test::ProgressRecorder recorder;
      recorder.on = [&](const TransferProgress& p) {
        if (cancel && p.bytes_transferred > PART)
          control.cancel();
      };
      const auto run = [&] {
        if (upload)
          c.upload_file(dir / "big.bin", bucket.name(), "up", std::nullopt, recorder.callback(),
                        &control);
        else
          c.download_file(bucket.name(), "down", dir / "down.bin", recorder.callback(), &control);
      };
      if (cancel)
        EXPECT_THROW(run(), TransferCancelled);
      else
        EXPECT_THROW(run(), TamselError);
      nothing_left();
    }
  }
  EXPECT_FALSE(fs::exists(dir / "down.bin"));
}

} // namespace
} // namespace tamsel
