// The transfer manager against the moto server of the test run, with boto3 as
// the peer that checks what reached the server. Thresholds are lowered so that
// every multipart path runs with objects of a few MiB (moto, like S3, wants
// parts of at least 5 MiB).
#include "s3/wire/crypto.h"
#include "s3/wire/sender.h"
#include "s3/wire/transfer_manager.h"
#include "support/bucket_support.h"
#include "support/storage_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

namespace tamsel::wire {
namespace {

using nlohmann::json;
using tamsel::test::random_bytes;
using tamsel::test::read_file;
using tamsel::test::sha256_hex_of;
using tamsel::test::TempDir;
using tamsel::test::TestBucket;
using tamsel::test::write_file;

using tamsel::test::PART;
using tamsel::test::small_parts;

ClientConfig config_for(const std::string& endpoint) {
  ClientConfig c;
  c.credentials =
      std::make_shared<StaticCredentialsProvider>(Credentials{"testing", "testing", "", {}});
  c.region = "us-east-1";
  c.endpoint_url = endpoint;
  return c;
}

// What the manager told about one transfer and its multipart uploads.
struct Recorder : tamsel::test::ProgressRecorder {
  std::vector<std::string> created, completed, aborted;

  TransferHooks hooks() {
    auto add = [this](std::vector<std::string>& to) {
      return [this, &to](const std::string& id) {
        std::scoped_lock lock(mutex);
        to.push_back(id);
      };
    };
    TransferHooks h;
    h.created = [this](const MultipartPlan& plan) {
      std::scoped_lock lock(mutex);
      created.push_back(plan.upload_id);
    };
    h.completed = add(completed);
    h.aborted = add(aborted);
    return h;
  }
  std::int64_t min_step() {
    std::int64_t prev = 0, least = 0;
    for (const auto& s : all) {
      least = std::min(least, s.bytes_transferred - prev);
      prev = s.bytes_transferred;
    }
    return least;
  }
};

class TransferManagerTest : public ::testing::Test {
protected:
  TestBucket bucket{"tm"};
  S3 s3{config_for(tamsel::test::s3_endpoint())};
  TempDir dir;
  Recorder rec;

  // Runs one transfer to its end with a subscriber and a control.
  void run(TransferManager& m,
           const std::function<std::shared_ptr<TransferFuture>(TransferSubscriber*)>& submit,
           TransferControl* control = nullptr) {
    TransferSubscriber sub("upload", bucket.name(), "k", rec.callback(), control);
    auto f = submit(&sub);
    try {
      f->result();
      sub.emit(f, true);
    } catch (...) {
      m.shutdown();
      if (control)
        control->_unbind(f);
      throw;
    }
    m.shutdown();
    if (control)
      control->_unbind(f);
  }
};

TEST(PartSize, GrowsSoThatNoObjectNeedsMoreThanTenThousandParts) {
  struct Case {
    std::int64_t size, wanted, expected;
  };
  const Case cases[] = {
      {0, 16 * MiB, 16 * MiB},
      {100 * MiB, 16 * MiB, 16 * MiB},
      {10000 * 16 * MiB, 16 * MiB, 16 * MiB},     // exactly 10,000 parts
      {10000 * 16 * MiB + 1, 16 * MiB, 32 * MiB}, // one byte more
      {5 * 1024 * GiB, 8 * MiB, 1024 * MiB},      // 5 TiB
      {5 * 1024 * GiB, 1, 1024 * MiB},            // doubling from a tiny wish
      {6 * GiB, 512 * MiB, 512 * MiB},            // a copy: 12 parts
      {80000 * GiB, 16 * MiB, MAX_PART_SIZE},     // beyond S3's limits: capped
  };
  for (const auto& c : cases) {
    std::int64_t part = adjusted_part_size(c.size, c.wanted);
    EXPECT_EQ(part, c.expected) << c.size;
    if (c.size <= 5 * 1024 * GiB) {
      EXPECT_LE((c.size + part - 1) / part, MAX_PARTS);
    }
  }
}

struct SizeCase {
  std::int64_t size;
  int parts; // 0: a single request
};

class Sizes : public TransferManagerTest, public ::testing::WithParamInterface<SizeCase> {};

// Upload, download and copy of one size each: the bytes arrive intact, a
// multipart object has the expected number of parts, progress adds up to the
// size, and the extra arguments go on the request that creates the object.
TEST_P(Sizes, UploadDownloadAndCopyKeepEveryByte) {
  const auto [size, parts] = GetParam();
  const std::string data = random_bytes(static_cast<std::size_t>(size), 7);
  write_file(dir / "src", data);
  const ExtraArgs args = {{"ServerSideEncryption", "AES256"}, {"ContentType", "text/x-test"}};

  {
    TransferManager m(s3, small_parts(3), rec.hooks());
    run(m,
        [&](TransferSubscriber* s) { return m.upload(dir / "src", bucket.name(), "up", args, s); });
  }
  json head = tamsel::test::boto_run(R"(
h = s3.head_object(Bucket=args["b"], Key="up")
out = {"etag": h["ETag"], "sse": h.get("ServerSideEncryption", ""), "type": h["ContentType"]}
)",
                                     {{"b", bucket.name()}});
  EXPECT_EQ(bucket.sha256("up"), sha256_hex_of(data));
  EXPECT_EQ(head["sse"], "AES256");
  EXPECT_EQ(head["type"], "text/x-test");
  const std::string etag = head["etag"];
  EXPECT_EQ(etag.ends_with("-" + std::to_string(parts) + "\""), parts > 0) << etag;
  EXPECT_EQ(rec.created.size(), parts ? 1u : 0u);
  EXPECT_EQ(rec.completed, rec.created);
  EXPECT_TRUE(rec.aborted.empty());
  ASSERT_FALSE(rec.all.empty());
  EXPECT_EQ(rec.all.back().bytes_transferred, size);
  EXPECT_EQ(rec.all.back().total_bytes, size);

  rec.all.clear();
  write_file(dir / "dst", "old content");
  {
    TransferManager m(s3, small_parts(3));
    run(m, [&](TransferSubscriber* s) { return m.download(bucket.name(), "up", dir / "dst", s); });
  }
  EXPECT_EQ(read_file(dir / "dst"), data);
  EXPECT_EQ(rec.all.back().bytes_transferred, size);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2)
      << "no temporary file stays behind";

  rec.all.clear();
  rec.created.clear();
  rec.completed.clear();
  {
    TransferManager m(s3, small_parts(3), rec.hooks());
    run(m, [&](TransferSubscriber* s) {
      return m.copy(bucket.name(), "up", bucket.name(), "copied",
                    {{"ServerSideEncryption", "AES256"}}, s);
    });
  }
  json copied = tamsel::test::boto_run(R"(
h = s3.head_object(Bucket=args["b"], Key="copied")
out = {"etag": h["ETag"], "sse": h.get("ServerSideEncryption", ""), "type": h["ContentType"]}
)",
                                       {{"b", bucket.name()}});
  EXPECT_EQ(bucket.sha256("copied"), sha256_hex_of(data));
  EXPECT_EQ(copied["sse"], "AES256");
  EXPECT_EQ(copied["type"], "text/x-test") << "a multipart copy keeps the content type";
  EXPECT_EQ(rec.created.size(), size > PART ? 1u : 0u);
  EXPECT_EQ(rec.all.back().bytes_transferred, size);
}

INSTANTIATE_TEST_SUITE_P(TransferManager, Sizes,
                         ::testing::Values(SizeCase{0, 0}, SizeCase{1000, 0}, SizeCase{PART - 1, 0},
                                           SizeCase{PART, 1}, SizeCase{2 * PART + 12345, 3}));

TEST_F(TransferManagerTest, MultipartCopyCarriesOverMetadataAndHeaders) {
  tamsel::test::boto_run(R"(
s3.put_object(Bucket=args["b"], Key="src", Body=b"m" * (6 * 1024 * 1024), ContentType="image/png",
              CacheControl="no-cache", ContentDisposition="inline", Metadata={"colour": "blue"})
)",
                         {{"b", bucket.name()}});
  {
    TransferManager m(s3, small_parts(3));
    m.copy(bucket.name(), "src", bucket.name(), "dst", {{"CacheControl", "max-age=60"}})->result();
  }
  json h = tamsel::test::boto_run(R"(
h = s3.head_object(Bucket=args["b"], Key="dst")
out = [h["ETag"], h["ContentType"], h.get("CacheControl"), h.get("ContentDisposition"), h["Metadata"]]
)",
                                  {{"b", bucket.name()}});
  EXPECT_TRUE(h[0].get<std::string>().ends_with("-2\"")) << h[0];
  EXPECT_EQ(h[1], "image/png");
  EXPECT_EQ(h[2], "max-age=60") << "the caller's arguments win";
  EXPECT_EQ(h[3], "inline");
  EXPECT_EQ(h[4], json({{"colour", "blue"}}));
}

// A multipart upload and a multipart copy tell each part once, as it is
// stored, with what the completion lists: its number, its ETag (the MD5 of
// its bytes) and, for an upload, the checksum it was sent with.
TEST_F(TransferManagerTest, EveryStoredPartIsToldOnce) {
  const std::string data = random_bytes(2 * PART + 12345, 6);
  write_file(dir / "src", data);
  std::mutex mutex;
  std::vector<std::string> created;
  std::vector<std::pair<std::string, CompletedPart>> told;
  TransferHooks hooks;
  hooks.created = [&](const MultipartPlan& plan) {
    std::scoped_lock lock(mutex);
    created.push_back(plan.upload_id);
  };
  hooks.part_completed = [&](const std::string& id, const CompletedPart& part) {
    std::scoped_lock lock(mutex);
    told.emplace_back(id, part);
  };
  for (const bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "copy" : "upload");
    created.clear();
    told.clear();
    {
      TransferManager m(s3, small_parts(3), hooks);
      (copy ? m.copy(bucket.name(), "up", bucket.name(), "copied")
            : m.upload(dir / "src", bucket.name(), "up"))
          ->result();
    }
    ASSERT_EQ(created.size(), 1u);
    ASSERT_EQ(told.size(), 3u);
    std::sort(told.begin(), told.end(), [](const auto& a, const auto& b) {
      return a.second.part_number < b.second.part_number;
    });
    for (std::size_t i = 0; i < told.size(); ++i) {
      const auto& [id, part] = told[i];
      EXPECT_EQ(id, created[0]);
      EXPECT_EQ(part.part_number, static_cast<int>(i + 1));
      const std::string bytes = data.substr(i * PART, PART);
      EXPECT_EQ(part.etag, "\"" + hex(md5(bytes)) + "\"") << part.part_number;
      EXPECT_EQ(part.checksum.empty(), copy) << part.part_number;
    }
  }
}

// Many transfers at once on fewer threads than transfers: all finish, and
// shutdown returns only when they have.
TEST_F(TransferManagerTest, ManySmallTransfersShareTheThreads) {
  std::vector<std::shared_ptr<TransferFuture>> futures;
  TransferManager m(s3, small_parts(3));
  for (int i = 0; i < 40; ++i) {
    write_file(dir / std::to_string(i), std::string(100 + i, 'a' + i % 26));
    futures.push_back(
        m.upload(dir / std::to_string(i), bucket.name(), "many/" + std::to_string(i)));
  }
  m.shutdown();
  for (auto& f : futures) {
    EXPECT_TRUE(f->done());
    EXPECT_NO_THROW(f->result());
  }
  EXPECT_EQ(bucket.keys().size(), 40u);
  EXPECT_THROW(m.upload(dir / "0", bucket.name(), "late"), std::logic_error);
}

// Tasks of a user on this system, threads included: what RLIMIT_NPROC counts.
int tasks_of(uid_t uid) {
  int n = 0;
  std::error_code ec;
  for (const auto& process : std::filesystem::directory_iterator("/proc", ec)) {
    std::error_code gone;
    for (const auto& task : std::filesystem::directory_iterator(process.path() / "task", gone)) {
      struct stat st {};
      if (::stat(task.path().c_str(), &st) == 0 && st.st_uid == uid)
        ++n;
    }
  }
  return n;
}

// The system may refuse the manager every thread after its first: the parts
// then take turns on that one, and the download completes without leftovers.
TEST_F(TransferManagerTest, ADownloadGoesOnWhenNoFurtherThreadCanStart) {
  // A thread limit exact to one thread needs a user of the download's own:
  // root runs it as "nobody", where nothing else starts tasks meanwhile.
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root, to run the download as another user";
  const std::string data = random_bytes(3 * PART + 7, 11);
  bucket.put("big", data);
  TempDir out;
  std::filesystem::permissions(out.path(), std::filesystem::perms::all);
  const std::string endpoint = tamsel::test::s3_endpoint();
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 2;
    try {
      const passwd* nobody = ::getpwnam("nobody");
      if (!nobody || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
        ::_exit(3);
      const auto allowed = static_cast<rlim_t>(tasks_of(::getuid()) + 1);
      rlimit limit{allowed, allowed};
      if (::setrlimit(RLIMIT_NPROC, &limit) != 0)
        ::_exit(4);
      S3 own(config_for(endpoint));
      {
        TransferManager m(own, small_parts(4));
        m.download(bucket.name(), "big", out / "big")->result();
      }
      const bool whole = read_file(out / "big") == data;
      const bool alone = std::distance(std::filesystem::directory_iterator(out.path()), {}) == 1;
      code = whole && alone ? 0 : 1;
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong content or a leftover, 2: the download failed";
}

enum class Kind { Upload, Download, Copy };

struct CancelCase {
  const char* name;
  Kind kind;
  // Cancel once this many bytes have moved; -1: before anything is sent.
  std::int64_t after_bytes;
};

class Cancelling : public TransferManagerTest, public ::testing::WithParamInterface<CancelCase> {};

// Cancelled before the first request, or while parts are in flight: the
// result is a cancellation, no multipart upload stays open, no object or
// partial file appears, and an existing target keeps its content.
TEST_P(Cancelling, LeavesNothingBehind) {
  const auto c = GetParam();
  const std::string data = random_bytes(4 * PART + 1000, 3);
  write_file(dir / "src", data);
  if (c.kind != Kind::Upload) {
    TransferManager m(s3, small_parts(3));
    m.upload(dir / "src", bucket.name(), "obj")->result();
  }
  write_file(dir / "target", "keep me");

  TransferControl control;
  if (c.after_bytes < 0)
    control.cancel();
  std::atomic<bool> done{false};
  rec.on = [&](const TransferProgress& p) {
    if (c.after_bytes >= 0 && p.bytes_transferred > c.after_bytes && !done.exchange(true))
      control.cancel();
  };
  TransferManager m(s3, small_parts(2), rec.hooks());
  EXPECT_THROW(run(
                   m,
                   [&](TransferSubscriber* s) {
                     switch (c.kind) {
                     case Kind::Upload:
                       return m.upload(dir / "src", bucket.name(), "obj", {}, s);
                     case Kind::Download:
                       return m.download(bucket.name(), "obj", dir / "target", s);
                     default:
                       return m.copy(bucket.name(), "obj", bucket.name(), "copy", {}, s);
                     }
                   },
                   &control),
               CancelledError);

  EXPECT_TRUE(bucket.open_uploads().empty());
  EXPECT_EQ(rec.aborted, rec.created);
  EXPECT_TRUE(rec.completed.empty());
  EXPECT_EQ(read_file(dir / "target"), "keep me");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
  auto keys = bucket.keys();
  EXPECT_EQ(keys,
            c.kind == Kind::Upload ? std::vector<std::string>{} : std::vector<std::string>{"obj"});
}

INSTANTIATE_TEST_SUITE_P(TransferManager, Cancelling,
                         ::testing::Values(CancelCase{"UploadBeforeStart", Kind::Upload, -1},
                                           CancelCase{"UploadFirstPart", Kind::Upload, 0},
                                           CancelCase{"UploadLaterPart", Kind::Upload,
                                                      2 * PART + 100},
                                           CancelCase{"DownloadBeforeStart", Kind::Download, -1},
                                           CancelCase{"DownloadInParts", Kind::Download, PART},
                                           CancelCase{"CopyBeforeStart", Kind::Copy, -1},
                                           CancelCase{"CopyAfterFirstPart", Kind::Copy, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferManagerTest, FailuresLeaveNothingHalfWritten) {
  TransferManager m(s3, small_parts(3));
  // A local file that cannot be read: nothing is sent.
  EXPECT_THROW(m.upload(dir / "missing", bucket.name(), "k")->result(), std::system_error);
  write_file(dir / "d-is-a-file", "x");
  EXPECT_THROW(m.upload(dir.path(), bucket.name(), "k")->result(), std::system_error);

  // An object that does not exist: the service's answer, no file.
  try {
    m.download(bucket.name(), "nothing", dir / "out")->result();
    FAIL();
  } catch (const ServiceError& e) {
    EXPECT_EQ(e.http_status, 404);
  }
  // A target directory that cannot take the file.
  write_file(dir / "in", random_bytes(1000));
  m.upload(dir / "in", bucket.name(), "small")->result();
  EXPECT_THROW(m.download(bucket.name(), "small", dir / "no-such-dir" / "out")->result(),
               std::system_error);
  EXPECT_THROW(m.download(bucket.name(), "small", dir / "d-is-a-file" / "out")->result(),
               std::system_error);
  EXPECT_THROW(m.download(bucket.name(), "small", dir.path())->result(), std::system_error);
  m.shutdown();
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
  EXPECT_EQ(bucket.keys(), std::vector<std::string>{"small"});
}

// Through the fault server in front of moto: a connection reset in the
// middle of a part is retried, the rewind shows as a negative increment, and
// the object is byte for byte the file.
TEST_F(TransferManagerTest, AResetInTheMiddleOfAPartIsRetried) {
  tamsel::test::FaultServer proxy;
  proxy.upstream(tamsel::test::s3_endpoint());
  S3 through(config_for(proxy.url()));
  const std::string data = random_bytes(3 * PART - 10, 11);
  write_file(dir / "src", data);

  // The upload: the second part is cut off after 1 MiB of its body the first
  // time; the sender has read that much of it and must send it all again.
  proxy.script(json::array({{{"match", "partNumber=2"}, {"reset_in_body", 1 << 20}}}).dump());
  {
    TransferManager m(through, small_parts(1), rec.hooks());
    run(m,
        [&](TransferSubscriber* s) { return m.upload(dir / "src", bucket.name(), "obj", {}, s); });
  }
  EXPECT_EQ(bucket.sha256("obj"), sha256_hex_of(data));
  EXPECT_LT(rec.min_step(), 0) << "the rewind is reported";
  EXPECT_EQ(rec.all.back().bytes_transferred, static_cast<std::int64_t>(data.size()));
  json served = json::parse(proxy.requests());
  int part_puts = 0;
  for (const auto& r : served) {
    std::string path = r["path"];
    if (r["method"] == "PUT") {
      ++part_puts;
      EXPECT_EQ(r["headers"].value("x-amz-checksum-crc32c", "").size(), 8u) << path;
      EXPECT_FALSE(r["headers"].contains("content-md5")) << path;
      EXPECT_EQ(r["headers"].value("x-amz-content-sha256", "").size(), 64u)
          << "over plain HTTP the body's hash is signed";
    }
  }
  EXPECT_EQ(part_puts, 4) << "three parts and one retry";

  // The download, part by part: the reply of the first GET is reset after 1 MiB.
  proxy.script(
      json::array({{{"match", "GET /"}, {"proxy", true}, {"reset_after", 1 << 20}}}).dump());
  rec.all.clear();
  {
    TransferManager m(through, small_parts(1));
    run(m, [&](TransferSubscriber* s) { return m.download(bucket.name(), "obj", dir / "dst", s); });
  }
  EXPECT_EQ(read_file(dir / "dst"), data);
  EXPECT_LT(rec.min_step(), 0);
  for (const auto& r : json::parse(proxy.requests()))
    if (r["method"] == "GET") {
      EXPECT_TRUE(r["headers"].contains("if-match"));
      EXPECT_NE(r["path"].get<std::string>().find("partNumber="), std::string::npos);
    }
}

// An object that changes while it is downloaded: If-Match stops the parts
// that follow, and the old file stays.
TEST_F(TransferManagerTest, AnObjectReplacedDuringADownloadFailsIt) {
  write_file(dir / "src", random_bytes(3 * PART, 1));
  TransferManager up(s3, small_parts(3));
  up.upload(dir / "src", bucket.name(), "obj")->result();
  up.shutdown();
  write_file(dir / "target", "old");

  std::atomic<bool> replaced{false};
  rec.on = [&](const TransferProgress& p) {
    if (p.bytes_transferred > 0 && !replaced.exchange(true))
      bucket.put("obj", "new content");
  };
  TransferManager m(s3, small_parts(1));
  try {
    run(m,
        [&](TransferSubscriber* s) { return m.download(bucket.name(), "obj", dir / "target", s); });
    FAIL();
  } catch (const ServiceError& e) {
    EXPECT_EQ(e.http_status, 412);
  }
  EXPECT_EQ(read_file(dir / "target"), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// ---- checksums -----------------------------------------------------------------------

// boto3 reads back what the server stored with a single PUT and with every
// part of a multipart upload, and recomputes each CRC32C from the bytes.
TEST_F(TransferManagerTest, UploadsStoreTheCrc32cOfTheirBytes) {
  write_file(dir / "small", random_bytes(1000, 3));
  write_file(dir / "big", random_bytes(2 * PART + 12345, 4));
  {
    TransferManager m(s3, small_parts(3));
    m.upload(dir / "small", bucket.name(), "small")->result();
    m.upload(dir / "big", bucket.name(), "big")->result();
    m.shutdown();
  }
  json got = tamsel::test::boto_run(R"(
import base64
from awscrt import checksums
def crc(b):
    return base64.b64encode(checksums.crc32c(b).to_bytes(4, "big")).decode()
out = {}
for key in ("small", "big"):
    whole = s3.get_object(Bucket=args["b"], Key=key, ChecksumMode="ENABLED")
    body = whole["Body"].read()
    parts = []
    etag = whole["ETag"].strip('"')
    for n in range(1, int(etag.rsplit("-", 1)[1]) + 1 if "-" in etag else 1):
        p = s3.get_object(Bucket=args["b"], Key=key, PartNumber=n, ChecksumMode="ENABLED")
        parts.append([p.get("ChecksumCRC32C", ""), crc(p["Body"].read())])
    out[key] = {"stored": whole.get("ChecksumCRC32C", ""), "whole": crc(body), "parts": parts,
                "composite": crc(b"".join(base64.b64decode(p[0]) for p in parts))}
)",
                                    {{"b", bucket.name()}});
  EXPECT_EQ(got["small"]["stored"], got["small"]["whole"]);
  EXPECT_EQ(got["big"]["parts"].size(), 3u);
  for (const auto& part : got["big"]["parts"])
    EXPECT_EQ(part[0], part[1]);
  EXPECT_EQ(got["big"]["stored"], got["big"]["composite"].get<std::string>() + "-3");
  EXPECT_EQ(bucket.sha256("big"), sha256_hex_of(read_file(dir / "big")));
}

// A server (the fault server in front of moto) that flips one byte of some
// replies: the piece is read once more, and a second bad reply fails the
// download with the checksum's error, the old file untouched and no
// temporary file left.
TEST_F(TransferManagerTest, CorruptedDownloadsAreReadAgainThenRefused) {
  tamsel::test::FaultServer proxy;
  proxy.upstream(tamsel::test::s3_endpoint());
  S3 through(config_for(proxy.url()));
  const std::string small = random_bytes(1000, 5), big = random_bytes(2 * PART + 99, 6);
  write_file(dir / "small", small);
  write_file(dir / "big", big);
  {
    // "whole": one PUT, so a full-object checksum that ranges must add up to.
    TransferConfig single = small_parts(3);
    single.multipart_threshold = 1LL << 40;
    TransferManager m(s3, single);
    m.upload(dir / "big", bucket.name(), "whole")->result();
    m.shutdown();
    TransferManager parts(s3, small_parts(3));
    parts.upload(dir / "small", bucket.name(), "small")->result();
    parts.upload(dir / "big", bucket.name(), "parts")->result();
    parts.shutdown();
  }
  struct Case {
    const char* name;
    const char* key;
    const char* match; // the GETs whose reply loses a byte
    int times;
    int reads; // the GETs that match, the reads again included
    bool kept;
  };
  const Case cases[] = {
      {"single GET, once", "small", "GET /", 1, 2, true},
      {"single GET, twice", "small", "GET /", 2, 2, false},
      {"part read, once", "parts", "partNumber=2", 1, 2, true},
      {"part read, twice", "parts", "partNumber=2", 2, 2, false},
      {"ranges of a full-object checksum, once", "whole", "GET /", 1, 6, true},
      {"ranges of a full-object checksum, every time", "whole", "GET /", 100, 6, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& data = std::string(c.key) == "small" ? small : big;
    write_file(dir / "target", "old");
    proxy.script(
        json::array(
            {{{"match", c.match}, {"proxy", true}, {"corrupt_at", 50}, {"repeat", c.times}}})
            .dump());
    TransferManager m(through, small_parts(3));
    auto f = m.download(bucket.name(), c.key, dir / "target");
    if (c.kept) {
      EXPECT_NO_THROW(f->result());
      EXPECT_EQ(read_file(dir / "target"), data);
    } else {
      try {
        f->result();
        ADD_FAILURE() << "no error";
      } catch (const ClientError& e) {
        EXPECT_EQ(e.kind, ClientError::Kind::ChecksumMismatch);
        EXPECT_NE(std::string(e.what()).find("did not match its checksum"), std::string::npos)
            << e.what();
      }
      EXPECT_EQ(read_file(dir / "target"), "old");
    }
    m.shutdown();
    int reads = 0;
    for (const auto& r : json::parse(proxy.requests()))
      reads +=
          r["method"] == "GET" &&
          (r["method"].get<std::string>() + " " + r["path"].get<std::string>()).find(c.match) !=
              std::string::npos;
    EXPECT_EQ(reads, c.reads) << "the bad bytes are read once more, all ranges when they join";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3)
        << "no temporary file stays behind";
  }
}

// A server that refuses the checksum headers (400 InvalidArgument, as older
// S3-compatible servers answer a header they do not know): by default the
// refused request goes again with Content-MD5 and so does every later one to
// that server; with request_checksum_calculation when_required nothing is
// refused in the first place. A BadDigest is the checksum doing its job and
// stays the request's error.
TEST_F(TransferManagerTest, ServersThatRefuseChecksumHeadersGetContentMd5) {
  const json refuse = {
      {"with_header", {"x-amz-checksum-crc32c", "x-amz-checksum-algorithm"}},
      {"status", 400},
      {"body", "<Error><Code>InvalidArgument</Code><Message>Unknown header</Message></Error>"},
      {"repeat", 1000}};
  write_file(dir / "small", random_bytes(1000, 8));
  write_file(dir / "big", random_bytes(2 * PART + 1, 9));
  for (const ChecksumWhen when : {ChecksumWhen::WhenSupported, ChecksumWhen::WhenRequired}) {
    SCOPED_TRACE(when == ChecksumWhen::WhenSupported ? "when_supported" : "when_required");
    detail::Sender::forget_checksum_refusals();
    tamsel::test::FaultServer proxy;
    proxy.upstream(tamsel::test::s3_endpoint());
    proxy.script(json::array({refuse}).dump());
    ClientConfig config = config_for(proxy.url());
    config.request_checksum_calculation = when;
    S3 through(config);
    TransferManager m(through, small_parts(3));
    m.upload(dir / "big", bucket.name(), "big")->result();
    m.upload(dir / "small", bucket.name(), "small")->result();
    m.shutdown();
    EXPECT_EQ(bucket.sha256("big"), sha256_hex_of(read_file(dir / "big")));
    EXPECT_EQ(bucket.sha256("small"), sha256_hex_of(read_file(dir / "small")));
    int refused = 0, with_md5 = 0;
    for (const auto& r : json::parse(proxy.requests())) {
      const json& h = r["headers"];
      if (h.contains("x-amz-checksum-crc32c") || h.contains("x-amz-checksum-algorithm"))
        ++refused;
      else if (r["method"] == "PUT" && h.contains("content-md5"))
        ++with_md5;
    }
    EXPECT_EQ(refused, when == ChecksumWhen::WhenSupported ? 1 : 0)
        << "only the first request tries the checksums";
    EXPECT_EQ(with_md5, 4) << "three parts and the small file";
  }
  detail::Sender::forget_checksum_refusals();

  tamsel::test::FaultServer proxy;
  proxy.script(json::array({{{"match", "PUT /"},
                             {"status", 400},
                             {"body", "<Error><Code>BadDigest</Code><Message>The CRC32C you "
                                      "specified did not match the calculated "
                                      "checksum.</Message></Error>"}}})
                   .dump());
  S3 bad(config_for(proxy.url()));
  TransferManager m(bad, small_parts(3));
  try {
    m.upload(dir / "small", bucket.name(), "small")->result();
    ADD_FAILURE() << "no error";
  } catch (const ServiceError& e) {
    EXPECT_EQ(e.code, "BadDigest");
  }
  m.shutdown();
  EXPECT_EQ(json::parse(proxy.requests()).size(), 1u);
}

} // namespace
} // namespace tamsel::wire
