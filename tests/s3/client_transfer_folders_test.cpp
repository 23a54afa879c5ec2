// Copies and moves of objects and folders (S3Client::transfer) against the
// moto server of the test run: validation, numbering, the encryption
// preference, the deletion phase, and where a cancellation takes effect.
#include "s3/transfer_support.h"

namespace tamsel {
namespace {

using nlohmann::json;
using test::expect_error;

// Describes one transfer that must be refused: where it goes, whether it is a folder transfer, and
// the expected message.
struct RefusedCase {
  const char* name;
  std::string source, destination;
  bool other_bucket, is_prefix;
  std::string message;
  bool carries_destination; // else: the source (missing folder) or nothing
};

class Refused : public ClientTransfers, public testing::WithParamInterface<RefusedCase> {};

TEST_P(Refused, BeforeAnythingIsCopied) {
  const auto& c = GetParam();
  // Creates the placeholder "a/" and the object "a/x".
  put_folder("a/", {"", "x"});
  TestBucket other("xfer-other");
  const std::string to = c.other_bucket ? other.name() : bucket.name();
  // Each case is refused before any request changes data, so both buckets keep exactly their
  // starting keys. The empty error code shows the refusal comes from the client, not the server.
  auto e = expect_error(
      [&] { client.transfer(bucket.name(), c.source, to, c.destination, c.is_prefix, true); });
  EXPECT_EQ(e.message, c.message);
  EXPECT_EQ(e.code, "");
  // Overlap refusals name the destination, a missing source folder names the source, and a missing
  // slash names neither.
  if (c.carries_destination) {
    EXPECT_EQ(std::tie(e.bucket, e.key), std::tie(to, c.destination));
  } else if (c.message == "Source folder no longer exists.") {
    EXPECT_EQ(std::tie(e.bucket, e.key), std::tie(bucket.name(), c.source));
  } else {
    EXPECT_EQ(e.bucket + e.key, "");
  }
  EXPECT_EQ(bucket.keys(), (std::vector<std::string>{"a/", "a/x"}));
  EXPECT_TRUE(other.keys().empty());
}

// "none/" has no keys, so the folder transfer is refused even though its destination is in another
// bucket. The lambda turns each case's name into its test-name suffix.
INSTANTIATE_TEST_SUITE_P(ClientTransfers, Refused,
                         testing::Values(RefusedCase{"SourceWithoutSlash", "a", "b/", false, true,
                                                     "Folder keys must end with a slash.", false},
                                         RefusedCase{"DestinationWithoutSlash", "a/", "b", false,
                                                     true, "Folder keys must end with a slash.",
                                                     false},
                                         RefusedCase{"IntoItself", "a/", "a/b/", false, true,
                                                     "Source and destination overlap.", true},
                                         RefusedCase{"IntoItsParent", "a/x/", "a/", false, true,
                                                     "Source and destination overlap.", true},
                                         RefusedCase{"ObjectOntoItself", "a/x", "a/x", false, false,
                                                     "Source and destination overlap.", true},
                                         RefusedCase{"EmptyFolder", "none/", "a/b/", true, true,
                                                     "Source folder no longer exists.", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientTransfers, FolderCopyAndMoveWithNumberingAndDeletionPhase) {
  // Creates three keys: the "a/" placeholder, "a/x" and "a/sub/y".
  put_folder("a/", {"", "x", "sub/y"});
  // ab/ does not start with a/, so this is no overlap.
  client.transfer(bucket.name(), "a/", bucket.name(), "ab/", true, false, std::nullopt,
                  snaps.callback());
  // One finished snapshot per file, numbered 1..3 in key order; "a/sub/y" sorts before "a/x".
  // substr(2) drops "a/", so "a/sub/y" becomes "ab/sub/y".
  auto done = snaps.finished();
  ASSERT_EQ(done.size(), 3u);
  const char* keys[] = {"a/", "a/sub/y", "a/x"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(std::pair(done[i].file_index, done[i].file_count), std::pair(i + 1, 3));
    EXPECT_EQ(done[i].source_key, keys[i]);
    EXPECT_EQ(done[i].key, "ab/" + std::string(keys[i]).substr(2));
  }
  EXPECT_EQ(bucket.keys(),
            (std::vector<std::string>{"a/", "a/sub/y", "a/x", "ab/", "ab/sub/y", "ab/x"}));

  snaps.all.clear();
  // The sixth argument is now true, so the sources are removed after copying, unlike the copy
  // above.
  client.transfer(bucket.name(), "ab/", bucket.name(), "moved/", true, true, std::nullopt,
                  snaps.callback());
  EXPECT_EQ(bucket.keys(),
            (std::vector<std::string>{"a/", "a/sub/y", "a/x", "moved/", "moved/sub/y", "moved/x"}));
  // The deletion phase reports twice: at its start (0 deleted, unfinished) and at its end (3
  // deleted, finished). Both keep operation "copy", the folder keys, no byte counts, and file 3 of
  // 3.
  std::vector<TransferProgress> deletion;
  for (const auto& p : snaps.all)
    if (p.phase == "delete")
      deletion.push_back(p);
  ASSERT_EQ(deletion.size(), 2u);
  for (const auto& p : deletion) {
    EXPECT_EQ(p.operation, "copy");
    EXPECT_EQ(std::tie(p.bucket, p.key), std::tie(bucket.name(), "moved/"));
    EXPECT_EQ(p.source_key, "ab/");
    EXPECT_EQ(p.bytes_transferred, 0);
    EXPECT_EQ(p.total_bytes, std::nullopt);
    EXPECT_EQ(std::pair(p.file_index, p.file_count), std::pair(3, 3));
  }
  EXPECT_EQ(std::pair(deletion[0].files_deleted, deletion[0].finished), std::pair(0L, false));
  EXPECT_EQ(std::pair(deletion[1].files_deleted, deletion[1].finished), std::pair(3L, true));
  EXPECT_EQ(snaps.all.back().phase, "delete");

  // A single object moves the same way, into another name.
  client.transfer(bucket.name(), "a/x", bucket.name(), "x-moved");
  EXPECT_EQ(bucket.sha256("x-moved"), bucket.sha256("a/x"));
  client.transfer(bucket.name(), "x-moved", bucket.name(), "x-again", false, true);
  // sha256 gives "" for a missing key, so this confirms the move removed "x-moved".
  EXPECT_EQ(bucket.sha256("x-moved"), "");
}

// A key with a control character cannot travel in a DeleteObjects body: the
// move deletes it on its own, and the folder moves whole.
TEST_F(ClientTransfers, AFolderWithAControlCharacterInAKeyMovesWhole) {
  // Keys containing BEL (0x07) and unit separator (0x1f).
  put_folder("a/", {"x", "bell\x07", "unit\x1f/y"});
  client.transfer(bucket.name(), "a/", bucket.name(), "b/", true, true, std::nullopt,
                  snaps.callback());
  EXPECT_EQ(bucket.keys(), (std::vector<std::string>{"b/bell\x07", "b/unit\x1f/y", "b/x"}));
  EXPECT_EQ(snaps.all.back().phase, "delete");
  // All three sources count as deleted in the final snapshot even though the control-character
  // keys could not go into a DeleteObjects batch.
  EXPECT_EQ(snaps.all.back().files_deleted, 3);
  EXPECT_TRUE(snaps.all.back().finished);
}

TEST_F(ClientTransfers, TheDestinationsPreferenceAppliesOnlyWhenNoArgumentsAreGiven) {
  put_folder("", {"o"});
  // Sets the bucket's stored encryption preference to SSE-S3.
  store.set_bucket_encryption(bucket.name(), BucketEncryption{"SSE-S3", ""});
  // With extra arguments left at nullopt, the store's preference applies; S3 reports that as
  // AES256. An explicit empty vector means no preference at all, hence the null.
  client.transfer(bucket.name(), "o", bucket.name(), "preferred");
  client.transfer(bucket.name(), "o", bucket.name(), "plain", false, false,
                  std::vector<ExtraArg>{});
  json sse = test::boto(R"(
out = [s3.head_object(Bucket=args["b"], Key=k).get("ServerSideEncryption") for k in ["preferred", "plain"]]
)",
                        {{"b", bucket.name()}});
  EXPECT_EQ(sse, json::array({"AES256", nullptr}));
}

// ---- cancellation ----------------------------------------------------------------------

enum class Moment { BeforeListing, BetweenFiles, WhileCopying, BeforeDeletion };

struct CancelCase {
  const char* name;
  Moment moment;
  bool carries_key;       // the interrupted file's destination
  std::int64_t remaining; // of the move's sources
  std::size_t copies;     // objects that reached the destination
};

class CancelTransfer : public ClientTransfers, public testing::WithParamInterface<CancelCase> {};

// A move of three sources (the second one large enough for a multipart copy)
// cancelled at each moment: what the caller gets and what stays behind.
TEST_P(CancelTransfer, TakesEffectAtItsMoment) {
  const auto& c = GetParam();
  // Sources in key order are src/1, src/2big, src/3, so file 2 is the large one that takes a
  // multipart copy.
  put_folder("src/", {"1", "3"}, "2big");
  TransferControl control;
  if (c.moment == Moment::BeforeListing)
    control.cancel();
  // Cancels at a fixed point: after file 1 finishes, after file 2 reports its first bytes, or
  // after file 3 finishes (just before deletion). BeforeListing is already cancelled above.
  snaps.on = [&](const TransferProgress& p) {
    bool now = false;
    switch (c.moment) {
    case Moment::BetweenFiles:
      now = p.finished && p.file_index == 1;
      break;
    case Moment::WhileCopying:
      now = p.file_index == 2 && p.bytes_transferred > 0 && !p.finished;
      break;
    case Moment::BeforeDeletion:
      now = p.finished && p.file_index == 3;
      break;
    default:
      break;
    }
    if (now)
      control.cancel();
  };
  auto e = expect_error<TransferCancelled>([&] {
    client.transfer(bucket.name(), "src/", bucket.name(), "dst/", true, true, std::nullopt,
                    snaps.callback(), &control);
  });
  EXPECT_EQ(e.message, "Transfer cancelled.");
  EXPECT_EQ(e.code, "Cancelled");
  if (c.carries_key) {
    EXPECT_EQ(std::tie(e.bucket, e.key), std::tie(bucket.name(), "dst/2big"));
  } else {
    EXPECT_EQ(e.bucket + e.key, "");
  }
  // Nothing is ever deleted. `remaining` is 3 only when all three sources were copied before the
  // deletion phase; earlier cancellations report 0.
  EXPECT_EQ(std::pair(e.deleted, e.remaining), Counts(0, c.remaining));

  auto keys = bucket.keys();
  // Every source survives in every case, and the rest of the bucket are copies. No multipart
  // upload is left open, so the interrupted large copy leaves nothing behind.
  EXPECT_EQ(
      std::count_if(keys.begin(), keys.end(), [](const auto& k) { return k.starts_with("src/"); }),
      3)
      << "no source deleted";
  EXPECT_EQ(keys.size() - 3, c.copies);
  EXPECT_TRUE(bucket.open_uploads().empty());
}

INSTANTIATE_TEST_SUITE_P(
    ClientTransfers, CancelTransfer,
    testing::Values(CancelCase{"BeforeListing", Moment::BeforeListing, false, 0, 0},
                    CancelCase{"BetweenFiles", Moment::BetweenFiles, false, 0, 1},
                    CancelCase{"WhileCopying", Moment::WhileCopying, true, 0, 1},
                    CancelCase{"BeforeDeletion", Moment::BeforeDeletion, false, 3, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// Between two deletion batches: the count so far and what is left.
TEST_F(ClientTransfers, CancellingBetweenDeletionBatchesReportsTheCounts) {
  std::vector<std::string> names;
  // 1001 keys make two deletion batches: 1000, then 1.
  for (int i = 0; i < 1001; ++i)
    names.push_back(std::to_string(10000 + i));
  put_folder("many/", names);
  TransferControl control;
  snaps.on = [&](const TransferProgress& p) {
    // Cancels once the first batch is reported, before the second batch runs.
    if (p.phase == "delete" && p.files_deleted == 1000)
      control.cancel();
  };
  auto e = expect_error<TransferCancelled>([&] {
    client.transfer(bucket.name(), "many/", bucket.name(), "moved/", true, true, std::nullopt,
                    snaps.callback(), &control);
  });
  EXPECT_EQ(std::pair(e.deleted, e.remaining), Counts(1000, 1));
  EXPECT_EQ(e.bucket + e.key, "");
  // 1001 copies plus the one source the second batch would have deleted.
  EXPECT_EQ(bucket.keys().size(), 1001u + 1u);
}

} // namespace
} // namespace tamsel
