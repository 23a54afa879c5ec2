// Managed transfers of the storage client against the moto server of the test
// run (boto3 checks the result), with lowered thresholds so that multipart
// uploads and copies run with objects of a few MiB; the fault server sits in
// front of moto where a request must fail on purpose.
#include "s3/friendly.h"
#include "s3/transfer_support.h"

#include <atomic>

namespace tamsel {
namespace {

using nlohmann::json;
using test::expect_error;
using test::random_bytes;
using test::read_file;
using test::sha256_hex_of;
using test::write_file;

// One object makes the round trip through the client: it is uploaded with SSE-S3 passed as an
// extra argument, downloaded over an existing file and then copied. The progress snapshots of each
// step are checked, and a copy onto itself must fail.
TEST_F(ClientTransfers, UploadDownloadAndCopyOfOneObject) {
  const std::string data = random_bytes(2 * PART + 99, 5);
  write_file(dir / "up.bin", data);
  // The extra argument goes through to the service, and the head_object check below reads it back
  // as the object's ServerSideEncryption.
  client.upload_file(dir / "up.bin", bucket.name(), "k/up.bin",
                     std::vector<ExtraArg>{{"ServerSideEncryption", "AES256"}}, snaps.callback());
  EXPECT_EQ(bucket.sha256("k/up.bin"), sha256_hex_of(data));
  EXPECT_EQ(test::boto("out = s3.head_object(Bucket=args['b'], Key='k/up.bin')"
                       ".get('ServerSideEncryption')",
                       {{"b", bucket.name()}}),
            "AES256");
  // Every snapshot is 1 of 1 of this upload; the last one is the only
  // finished one, with every byte.
  ASSERT_GE(snaps.all.size(), 3u);
  for (const auto& p : snaps.all) {
    EXPECT_EQ(p.operation, "upload");
    EXPECT_EQ(p.key, "k/up.bin");
    EXPECT_EQ(std::pair(p.file_index, p.file_count), std::pair(1, 1));
    EXPECT_EQ(p.source_key, std::nullopt);
  }
  // Snapshot sizes are int64, so the string length is cast once here for all the comparisons
  // below.
  const std::int64_t size = static_cast<std::int64_t>(data.size());
  // Exactly one snapshot may be flagged finished, and it must be the last, so no progress arrives
  // after completion.
  EXPECT_EQ(snaps.finished().size(), 1u);
  EXPECT_TRUE(snaps.all.back().finished);
  EXPECT_EQ(snaps.all.back().bytes_transferred, size);
  EXPECT_EQ(snaps.all.back().total_bytes, size);

  // The upload's snapshots are cleared so that back() and the loops below see only the next
  // operation's snapshots.
  snaps.all.clear();
  // The target already exists with different, shorter content; the download must replace it whole.
  write_file(dir / "down.bin", "older content");
  client.download_file(bucket.name(), "k/up.bin", dir / "down.bin", snaps.callback());
  EXPECT_EQ(read_file(dir / "down.bin"), data);
  EXPECT_EQ(snaps.all.back().operation, "download");
  EXPECT_EQ(snaps.all.back().bytes_transferred, size);
  // Counting the directory's entries shows that the download left no temporary file beside its
  // target.
  EXPECT_EQ(entries(dir.path()), 3u) << "tamsel/, up.bin, down.bin and nothing else";

  snaps.all.clear();
  // The trailing 2 and 5 come back as file_index and file_count in every copy snapshot, as the
  // loop below checks.
  client.copy_object(bucket.name(), "k/up.bin", bucket.name(), "k/copy.bin", std::nullopt,
                     snaps.callback(), nullptr, 2, 5);
  EXPECT_EQ(bucket.sha256("k/copy.bin"), sha256_hex_of(data));
  for (const auto& p : snaps.all) {
    EXPECT_EQ(p.operation, "copy");
    EXPECT_EQ(std::pair(p.file_index, p.file_count), std::pair(2, 5));
    // source_key is set for the copy, while every upload snapshot above had nullopt.
    EXPECT_EQ(p.source_key, "k/up.bin");
  }
  EXPECT_TRUE(snaps.all.back().finished);
  EXPECT_EQ(snaps.all.back().bytes_transferred, size);

  // A copy whose source and destination are the same object is refused with this message, and the
  // error names that object by bucket and key.
  auto same = expect_error(
      [&] { client.copy_object(bucket.name(), "k/up.bin", bucket.name(), "k/up.bin"); });
  EXPECT_EQ(same.message, "Source and destination are identical.");
  EXPECT_EQ(std::tie(same.bucket, same.key), std::tie(bucket.name(), "k/up.bin"));
}

// An upload told the ETag it may replace writes only over that object; the
// object's own checksum algorithm goes with it.
TEST_F(ClientTransfers, AnUploadWithIfMatchReplacesOnlyThatObject) {
  write_file(dir / "f.txt", "new");
  bucket.put("k", "old");
  const std::string etag =
      test::boto("out = s3.head_object(Bucket=args['b'], Key='k')['ETag']", {{"b", bucket.name()}});
  // An ETag that does not match makes the service refuse the write with PreconditionFailed, and
  // the old body stays.
  auto refused = expect_error([&] {
    client.upload_file(dir / "f.txt", bucket.name(), "k",
                       std::vector<ExtraArg>{{"IfMatch", "\"0123\""}});
  });
  EXPECT_EQ(refused.code, "PreconditionFailed");
  EXPECT_EQ(bucket.sha256("k"), sha256_hex_of("old"));
  client.upload_file(dir / "f.txt", bucket.name(), "k",
                     std::vector<ExtraArg>{{"IfMatch", etag}, {"ChecksumAlgorithm", "SHA256"}});
  EXPECT_EQ(bucket.sha256("k"), sha256_hex_of("new"));
  EXPECT_EQ(test::boto("out = 'ChecksumSHA256' in s3.head_object(Bucket=args['b'], Key='k', "
                       "ChecksumMode='ENABLED')",
                       {{"b", bucket.name()}}),
            true);
}

// Two local failures (a missing source file, a missing target directory) and two service failures
// (a missing object, a missing copy source) must each raise one error with the operation's
// wording, the service code if there is one, the bucket and the key, and must leave neither
// objects nor files behind.
TEST_F(ClientTransfers, LocalAndRemoteFailuresInTheOperationsWords) {
  write_file(dir / "small", "small");
  // This is the one object that exists; it is the source of the download into a missing directory
  // and the only key expected at the end.
  client.upload_file(dir / "small", bucket.name(), "small");
  const std::string missing = (dir / "missing.txt").string();
  const std::string no_dir = (dir / "no-such-dir" / "out").string();
  const std::string b = bucket.name();
  struct Case {
    const char* name;
    std::function<void()> run;
    std::string message; // the start of it
    std::string code, key;
  };
  // Local failures carry an empty code, and the copy's error reports its destination key x, not
  // the missing source.
  const std::vector<Case> cases = {
      {"UnreadableFile", [&] { client.upload_file(missing, b, "k"); },
       "Could not upload \"" + missing + "\" to \"k\".: Cannot open \"" + missing +
           "\": No such file or directory",
       "", "k"},
      {"UnwritableDirectory", [&] { client.download_file(b, "small", no_dir); },
       "Could not download \"small\".: Cannot create a temporary file in \"" +
           (dir / "no-such-dir").string() + "\": No such file or directory",
       "", "small"},
      // The answer to a HEAD has no body: its 404 is read as S3's own code.
      {"MissingObject", [&] { client.download_file(b, "gone", dir / "gone"); },
       "Could not download \"gone\".", "NoSuchKey", "gone"},
      {"MissingSource", [&] { client.copy_object(b, "gone", b, "x"); },
       "Could not copy \"" + b + "/gone\" to \"x\".", "NoSuchKey", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = expect_error(c.run);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.bucket, b);
    EXPECT_EQ(e.key, c.key);
    // Only the service's NoSuchKey has its friendly text checked, because the local failures have
    // no code.
    if (c.code == "NoSuchKey") {
      EXPECT_EQ(friendly_message(e), "This object does not exist (any more). Refresh the list.");
    }
  }
  EXPECT_EQ(bucket.keys(), std::vector<std::string>{"small"});
  // Two entries, tamsel/ and small, show that no temporary or partly written download survived.
  EXPECT_EQ(entries(dir.path()), 2u) << "nothing half-written";
}

// The source object is deleted from inside the progress callback once the copy has moved bytes, so
// the rest of the copy meets a missing source; the copy must fail and leave neither an open upload
// nor any object.
TEST_F(ClientTransfers, ASourceDeletedDuringACopyFailsItWithoutLeftovers) {
  put_folder("", {}, "big");
  client._set_transfer_config(small_parts(1));
  std::atomic<bool> deleted{false};
  snaps.on = [&](const TransferProgress& p) {
    // exchange lets only the first qualifying snapshot delete the source, even when several
    // snapshots pass the check, possibly from several threads.
    if (p.bytes_transferred > 0 && !deleted.exchange(true))
      test::boto("s3.delete_object(Bucket=args['b'], Key='big')", {{"b", bucket.name()}});
  };
  auto e = expect_error([&] {
    client.copy_object(bucket.name(), "big", bucket.name(), "dst", {}, snaps.callback());
  });
  EXPECT_EQ(e.message, "Could not copy \"" + bucket.name() + "/big\" to \"dst\".");
  // S3 says NoSuchKey; moto answers UploadPartCopy of a missing source with a
  // bare 404.
  EXPECT_TRUE(e.code == "NoSuchKey" || e.code == "NotFound") << e.code;
  // As in MissingSource, the error carries the destination key.
  EXPECT_EQ(e.key, "dst");
  // The multipart upload opened for the copy must have been aborted, and dst must never have been
  // completed.
  EXPECT_TRUE(bucket.open_uploads().empty());
  EXPECT_TRUE(bucket.keys().empty());
}

// The upload and then the download are each cancelled from the progress callback mid-transfer;
// each must throw TransferCancelled with zero counts, leave no multipart upload open and leave the
// local files as they were.
TEST_F(ClientTransfers, CancellingSingleObjectsWhilePartsAreInFlight) {
  const std::string data = random_bytes(3 * PART, 9);
  write_file(dir / "f", data);
  write_file(dir / "target", "untouched");
  // The upload pass runs first and, after its checks, stores obj for real so that the download
  // pass has something to fetch.
  for (const std::string op : {"upload", "download"}) {
    SCOPED_TRACE(op);
    TransferControl control;
    snaps.on = [&](const TransferProgress& p) {
      // The threshold is below the 3 * PART file size, so cancel() comes while the transfer still
      // has bytes to move.
      if (p.bytes_transferred > PART / 2)
        control.cancel();
    };
    auto e = expect_error<TransferCancelled>([&] {
      if (op == "upload")
        client.upload_file(dir / "f", bucket.name(), "obj", {}, snaps.callback(), &control);
      else
        client.download_file(bucket.name(), "obj", dir / "target", snaps.callback(), &control);
    });
    EXPECT_EQ(e.message, "Transfer cancelled.");
    EXPECT_EQ(e.code, "Cancelled");
    EXPECT_EQ(std::tie(e.bucket, e.key), std::tie(bucket.name(), "obj"));
    EXPECT_EQ(std::pair(e.deleted, e.remaining), Counts(0, 0));
    EXPECT_TRUE(bucket.open_uploads().empty());
    // The download target keeps its old contents, so a cancelled download never overwrites it.
    EXPECT_EQ(read_file(dir / "target"), "untouched");
    // Three entries remain, tamsel/, f and target, and there is no partial file.
    EXPECT_EQ(entries(dir.path()), 3u) << "no partial file";
    if (op == "upload") { // the object for the download
      // The callback is cleared first; otherwise it would cancel this setup upload too.
      snaps.on = nullptr;
      client.upload_file(dir / "f", bucket.name(), "obj");
    }
  }
}

// ---- pending multipart uploads after a failure ---------------------------------------

struct CleanupCase {
  // This name becomes the test-name suffix in the instantiation below.
  const char* name;
  json aborts;         // how the fault server treats AbortMultipartUpload
  const char* message; // what the caller gets
  const char* code;
  std::size_t left_open; // uploads still open afterwards
};

// The fixture keeps the ClientTransfers setup and takes one CleanupCase for each instantiated
// test.
class Cleanup : public ClientTransfers, public testing::WithParamInterface<CleanupCase> {};

// The second part fails for good; the manager's own abort and the client's
// cleanup then meet the fault server's answers.
TEST_P(Cleanup, OpenUploadsAreAbortedBeforeTheErrorArrives) {
  const auto& c = GetParam();
  // The fault server forwards requests to moto and answers from its script the requests that a
  // rule matches.
  test::FaultServer proxy;
  proxy.upstream(test::s3_endpoint());
  // The first rule fails part 2 with BadDigest, and the case's rules for aborts are appended after
  // it.
  json script =
      json::array({{{"match", "partNumber=2"},
                    {"status", 400},
                    {"body", "<Error><Code>BadDigest</Code><Message>no</Message></Error>"}}});
  for (const auto& a : c.aborts)
    script.push_back(a);
  proxy.script(script.dump());
  // A second client is pointed at the proxy, so only its requests meet the fault script; the
  // bucket checks below still go straight to moto.
  S3Client through = S3Client::from_credentials(proxy.url(), "us-east-1", "testing", "testing");
  through._set_transfer_config(small_parts(1));
  write_file(dir / "f", random_bytes(3 * PART));

  auto e = expect_error([&] { through.upload_file(dir / "f", bucket.name(), "obj"); });
  // The {} in the expected message stands for the local file path, which is known only at run
  // time.
  std::string message = c.message;
  if (auto at = message.find("{}"); at != std::string::npos)
    message.replace(at, 2, (dir / "f").string());
  EXPECT_EQ(e.message, message);
  EXPECT_EQ(e.code, c.code);
  EXPECT_EQ(std::tie(e.bucket, e.key), std::tie(bucket.name(), "obj"));
  // left_open is 1 only in the case whose DELETE is denied with repeat set to 2.
  EXPECT_EQ(bucket.open_uploads().size(), c.left_open);
  EXPECT_TRUE(bucket.keys().empty());
}

// An AccessDenied answer to the requests `where` selects.
json denied(json where) {
  // The rule is a 403 AccessDenied answer; update merges in the keys of where, which overwrite any
  // key both have.
  json a = {{"status", 403},
            {"body", "<Error><Code>AccessDenied</Code><Message>no</Message></Error>"}};
  a.update(where);
  return a;
}

// The cases add no abort rule, a denied DELETE, a denied DELETE that is also proxied, and a denied
// DELETE with repeat 2; only the last one leaves an upload open and replaces BadDigest with the
// cleanup error.
INSTANTIATE_TEST_SUITE_P(
    ClientTransfers, Cleanup,
    testing::Values(CleanupCase{"ManagerAborts", json::array(),
                                "Could not upload \"{}\" to \"obj\".", "BadDigest", 0},
                    CleanupCase{"ClientAbortsWhatTheManagerCouldNot",
                                json::array({denied(json{{"match", "DELETE"}})}),
                                "Could not upload \"{}\" to \"obj\".", "BadDigest", 0},
                    CleanupCase{"NoSuchUploadIsIgnored",
                                json::array({denied(json{{"match", "DELETE"}, {"proxy", true}})}),
                                "Could not upload \"{}\" to \"obj\".", "BadDigest", 0},
                    CleanupCase{"AFailedAbortReplacesTheError",
                                json::array({denied(json{{"match", "DELETE"}, {"repeat", 2}})}),
                                "Multipart cleanup failed; an unfinished upload may remain.",
                                "AccessDenied", 1}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tamsel
