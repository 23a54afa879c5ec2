// The storage client against the moto server of the test run, with boto3 as
// the reference peer for setting up and checking.
#include "common/errors.h"
#include "config/config_store.h"
#include "config/secret_store.h"
#include "s3/client.h"
#include "s3/client_support.h"
#include "s3/friendly.h"
#include "support/bucket_support.h"
#include "support/storage_support.h"

#include <gtest/gtest.h>

namespace tamsel {
namespace {

using nlohmann::json;
using test::boto;
using test::expect_error;
using test::moto_client;
using test::unique_bucket;

std::vector<std::string> keys_of(const std::vector<ListingEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries)
    out.push_back(e.key + (e.is_prefix ? " (folder)" : ""));
  return out;
}

// ---- buckets ---------------------------------------------------------------------------

TEST(Buckets, CreateListAndDeleteWithTheLocationConstraintRule) {
  const std::string east = unique_bucket("east"), frankfurt = unique_bucket("fra"),
                    plain = unique_bucket("plain");
  moto_client("us-east-1").create_bucket(east);
  moto_client("eu-central-1").create_bucket(frankfurt);
  // An empty region string goes straight to the session. The test expects this bucket, like the
  // us-east-1 one, to be created without a location constraint.
  S3Client::from_credentials(test::s3_endpoint(), "", "testing", "testing").create_bucket(plain);
  // The Python side iterates `args` (the JSON array of the three names) and builds a dict keyed by
  // bucket name, so each result is looked up by name rather than by position.
  json where = boto(R"(
out = {b: s3.get_bucket_location(Bucket=b).get("LocationConstraint") for b in args})",
                    json::array({east, frankfurt, plain}));
  // S3 reports a us-east-1 bucket with a null LocationConstraint. Here that holds for both `east`
  // and `plain`; only `frankfurt` carries its region.
  EXPECT_EQ(where[east], nullptr);
  EXPECT_EQ(where[frankfurt], "eu-central-1");
  EXPECT_EQ(where[plain], nullptr);

  // Other tests share the same moto server, so the result is only checked for order and for
  // containing the three new names, never for equality.
  std::vector<std::string> names = moto_client().list_buckets();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (const auto& b : {east, frankfurt, plain})
    EXPECT_NE(std::find(names.begin(), names.end(), b), names.end()) << b;

  // boto3 puts one object into `plain` so that the following delete meets a non-empty bucket.
  boto(R"(s3.put_object(Bucket=args["b"], Key="x", Body=b"1"))", {{"b", plain}});
  // With no template argument, expect_error catches any TamselError and returns it by value, so
  // its fields can be read after the lambda ends.
  auto not_empty = expect_error([&] { moto_client().delete_bucket(plain); });
  EXPECT_EQ(not_empty.message, "Could not delete bucket \"" + plain + "\". Is it empty?");
  EXPECT_EQ(not_empty.code, "BucketNotEmpty");
  EXPECT_EQ(not_empty.bucket, plain);
  EXPECT_FALSE(not_empty.request_id.empty());
  // friendly_message turns the BucketNotEmpty code into an instruction for the user, distinct from
  // the technical message above.
  EXPECT_EQ(friendly_message(not_empty), "The bucket is not empty. Delete its objects first.");

  moto_client().delete_bucket(east);
  // Deleting a bucket that is already gone is an error (NoSuchBucket), not a silent no-op.
  auto gone = expect_error([&] { moto_client().delete_bucket(east); });
  EXPECT_EQ(gone.code, "NoSuchBucket");
  names = moto_client().list_buckets();
  EXPECT_EQ(std::find(names.begin(), names.end(), east), names.end());
}

// ---- listings --------------------------------------------------------------------------

class Listing : public testing::Test {
protected:
  // Runs once for all Listing tests, which only read the shared bucket. It holds twelve keys: the
  // ten from put_all plus "sized" (10 bytes) and "empty" (0 bytes). "f/" is a zero-byte
  // placeholder that sits next to objects under the same prefix.
  static void SetUpTestSuite() {
    bucket = unique_bucket("listing");
    boto(R"(
s3.create_bucket(Bucket=args["b"])
put_all(args["b"], ["a.txt", "b/1", "c.txt", "d/1", "e.txt", "f/", "f/x.txt", "f/sub/y",
                    "f/sub/z", "f/w.txt"])
s3.put_object(Bucket=args["b"], Key="sized", Body=b"0123456789")
s3.put_object(Bucket=args["b"], Key="empty", Body=b"")
)",
         {{"b", bucket}});
  }
  // A small page size forces the listing over several requests. nullopt leaves the client's own
  // page size in place; failure output only labels that case as 1000.
  static S3Client client(std::optional<int> page_size) {
    S3Client c = moto_client();
    c._set_page_size(page_size);
    return c;
  }
  static inline std::string bucket;
};

TEST_F(Listing, FoldersComeFirstWhateverThePageBoundaries) {
  // Two entries a page: folders and objects alternate across five pages.
  for (std::optional<int> page : std::vector<std::optional<int>>{2, 3, std::nullopt}) {
    // The root collapses into three prefixes (b/, d/, f/) and five objects. Folders must come
    // first, each group in key order, whatever the page size.
    std::vector<ListingEntry> root = client(page).list_objects(bucket);
    EXPECT_EQ(keys_of(root),
              (std::vector<std::string>{"b/ (folder)", "d/ (folder)", "f/ (folder)", "a.txt",
                                        "c.txt", "e.txt", "empty", "sized"}))
        << "page size " << page.value_or(1000);
    for (const auto& e : root) {
      // Prefix entries carry no modification time and a size of 0; object entries always carry a
      // time.
      EXPECT_EQ(e.last_modified.has_value(), !e.is_prefix) << e.key;
      if (e.is_prefix) {
        EXPECT_EQ(e.size, 0);
      }
    }
    // The last entry is "sized", so its 10 bytes show that object sizes come through.
    EXPECT_EQ(root.back().size, 10);
  }
}

TEST_F(Listing, AFolderDoesNotListItsOwnPlaceholder) {
  // Listing under "f/" hides the "f/" placeholder itself and collapses f/sub/y and f/sub/z into
  // the single prefix "f/sub/".
  std::vector<ListingEntry> f = client(2).list_objects(bucket, "f/");
  EXPECT_EQ(keys_of(f), (std::vector<std::string>{"f/sub/ (folder)", "f/w.txt", "f/x.txt"}));
  // The entries agree with boto3's view of the same objects.
  json ref = boto(R"(
c = s3.list_objects_v2(Bucket=args["b"], Prefix="f/w.txt")["Contents"][0]
out = {"size": c["Size"], "time": int(c["LastModified"].timestamp())})",
                  {{"b", bucket}});
  // Index 1 is "f/w.txt" in the order asserted just above.
  const ListingEntry& w = f[1];
  EXPECT_EQ(w.size, ref["size"].get<std::int64_t>());
  // Python's int() truncates boto3's timestamp to whole seconds, so the client's time is cut to
  // seconds before comparing.
  EXPECT_EQ(
      std::chrono::duration_cast<std::chrono::seconds>(w.last_modified->time_since_epoch()).count(),
      ref["time"].get<std::int64_t>());
}

TEST_F(Listing, ListKeysTakesEverythingUnderThePrefix) {
  // Unlike list_objects, list_keys is recursive and collapses nothing: it includes the "f/"
  // placeholder and both nested keys, in key order.
  EXPECT_EQ(client(2).list_keys(bucket, "f/"),
            (std::vector<std::string>{"f/", "f/sub/y", "f/sub/z", "f/w.txt", "f/x.txt"}));
  // 12 = the ten put_all keys + "sized" + "empty". A page size of 4 takes three requests to gather
  // them.
  EXPECT_EQ(client(4).list_keys(bucket, "").size(), 12u);
  EXPECT_TRUE(client(4).list_keys(bucket, "nothing/").empty());

  TransferControl control;
  // The control is cancelled before the call, so list_keys must throw TransferCancelled rather
  // than return. No bucket is named and nothing counts as deleted.
  control.cancel();
  auto cancelled =
      expect_error<TransferCancelled>([&] { client(2).list_keys(bucket, "f/", &control); });
  EXPECT_EQ(cancelled.message, "Transfer cancelled.");
  EXPECT_EQ(cancelled.code, "Cancelled");
  EXPECT_EQ(cancelled.bucket, "");
  EXPECT_EQ(cancelled.deleted, 0);
}

TEST_F(Listing, FailuresCarryTheBucket) {
  auto objects = expect_error([&] { client(2).list_objects("no-such-bucket-here"); });
  EXPECT_EQ(objects.message, "Could not list objects in \"no-such-bucket-here\".");
  EXPECT_EQ(objects.code, "NoSuchBucket");
  EXPECT_EQ(objects.bucket, "no-such-bucket-here");
  // A failed list_keys names the bucket but leaves `key` empty; the prefix appears only in the
  // message.
  auto keys = expect_error([&] { client(2).list_keys("no-such-bucket-here", "p/"); });
  EXPECT_EQ(keys.message, "Could not list objects under \"p/\".");
  EXPECT_EQ(keys.bucket, "no-such-bucket-here");
  EXPECT_EQ(keys.key, "");
}

TEST_F(Listing, ReadHeadReadsAtMostOneByteMoreThanAsked) {
  S3Client c = client(std::nullopt);
  // read_head returns up to n+1 bytes. n=4 gives 5 bytes "01234", n=9 gives all 10 bytes, and
  // n=100 stops at the object's end. An empty object gives "".
  EXPECT_EQ(c.read_head(bucket, "sized", 4), "01234");
  EXPECT_EQ(c.read_head(bucket, "sized", 9), "0123456789");
  EXPECT_EQ(c.read_head(bucket, "sized", 100), "0123456789");
  EXPECT_EQ(c.read_head(bucket, "empty", 4), "");
  auto missing = expect_error([&] { c.read_head(bucket, "nope", 4); });
  EXPECT_EQ(missing.message, "Could not read \"nope\".");
  EXPECT_EQ(missing.code, "NoSuchKey");
  EXPECT_EQ(missing.bucket, bucket);
  EXPECT_EQ(missing.key, "nope");
}

// ---- writing and deleting --------------------------------------------------------------

TEST(Objects, CreateFolderAndDeleteObject) {
  const std::string b = unique_bucket("folders");
  S3Client c = moto_client();
  c.create_bucket(b);
  // create_folder appends a missing trailing slash: "x"→"x/", "y/" stays, "y/z"→"y/z/". Each call
  // makes one zero-byte key.
  c.create_folder(b, "x");
  c.create_folder(b, "y/");
  c.create_folder(b, "y/z");
  EXPECT_EQ(c.list_keys(b, ""), (std::vector<std::string>{"x/", "y/", "y/z/"}));
  json head = boto(R"(
h = s3.head_object(Bucket=args["b"], Key="x/")
out = [h["ContentLength"], h.get("ServerSideEncryption")])",
                   {{"b", b}});
  // The folder object is zero bytes and has no server-side encryption header.
  EXPECT_EQ(head, json::array({0, nullptr}));
  c.delete_object(b, "x/");
  EXPECT_EQ(c.list_keys(b, ""), (std::vector<std::string>{"y/", "y/z/"}));

  // The error carries the key after normalisation ("q/"), not the argument as given ("q").
  auto folder = expect_error([&] { c.create_folder("no-such-bucket-here", "q"); });
  EXPECT_EQ(folder.message, "Could not create folder \"q/\".");
  EXPECT_EQ(folder.key, "q/");
  EXPECT_EQ(folder.code, "NoSuchBucket");
}

// 2,500 keys in three requests. Only a few of them exist (creating all of them
// one request at a time would take minutes); DeleteObjects deletes a key that
// does not exist without complaint, as S3 does.
TEST(Objects, DeleteObjectsInBatchesOfAThousand) {
  const std::string b = unique_bucket("deletes");
  std::vector<std::string> keys;
  // 10000+i keeps every number five digits wide, so key order matches numeric order.
  for (int i = 0; i < 2500; ++i)
    keys.push_back("k/" + std::to_string(10000 + i));
  // Indexes 0/999, 1000/1999 and 2000/2499 are the first and last key of each of the three
  // batches, so every batch deletes something real. "keep/me" shows that only listed keys are
  // removed.
  const json seeded =
      json::array({keys[0], keys[999], keys[1000], keys[1999], keys[2000], keys[2499]});
  boto(R"(
s3.create_bucket(Bucket=args["b"])
put_all(args["b"], args["keys"] + ["keep/me"]))",
       {{"b", b}, {"keys", seeded}});

  std::vector<std::int64_t> progress;
  // The callback receives the running total after each batch: 1000, 2000, then 2500 for the short
  // last batch.
  moto_client().delete_objects(b, keys, nullptr, [&](std::int64_t n) { progress.push_back(n); });
  EXPECT_EQ(progress, (std::vector<std::int64_t>{1000, 2000, 2500}));
  EXPECT_EQ(boto(R"(out = keys_of(args["b"]))", {{"b", b}}), json::array({"keep/me"}));

  // An empty list sends nothing and reports nothing.
  moto_client().delete_objects("no-such-bucket-here", {}, nullptr,
                               [&](std::int64_t n) { progress.push_back(n); });
  // Still three entries: the empty list reached no bucket (the nonexistent one raised nothing) and
  // reported no progress.
  EXPECT_EQ(progress.size(), 3u);
}

// ---- construction and sessions ---------------------------------------------------------

class Sessions : public testing::Test {
protected:
  void SetUp() override {
    // Points the AWS SDK files into the temporary directory so no configuration outside the test
    // is read. AWS_ENDPOINT_URL sends requests to moto unless a profile names its own endpoint.
    env.set("AWS_CONFIG_FILE", (dir / "aws-config").string());
    env.set("AWS_SHARED_CREDENTIALS_FILE", (dir / "aws-credentials").string());
    env.set("AWS_ENDPOINT_URL", test::s3_endpoint());
  }
  test::TempDir dir;
  test::ScopedEnv env;
};

TEST_F(Sessions, LocalProfileWithKeysFromTheSecretStore) {
  ConfigStore store(dir / "tamsel", make_memory_secret_store());
  // The profile's endpoint is one where the test expects the connection to be refused.
  store.save_profile("dev", "http://127.0.0.1:9", "eu-west-1", "testing", "testing");
  S3Client c(store, "dev");
  EXPECT_EQ(c.store(), &store);
  EXPECT_EQ(c.profile_name(), "dev");
  EXPECT_EQ(c.endpoint_url(), "http://127.0.0.1:9");
  EXPECT_EQ(c.region(), "eu-west-1");
  // The profile's own endpoint wins over the environment's.
  auto refused = expect_error([&] {
    // A single attempt with 2-second connect and read timeouts makes the refused connection fail
    // fast. The field order is connect, read, retry mode, attempts.
    c._set_retry_config({std::chrono::seconds(2), std::chrono::seconds(2), "standard", 1});
    c.list_buckets();
  });
  // rfind(prefix, 0) == 0 is a starts-with check. The client's own text comes first, then ": " and
  // the underlying connection error.
  EXPECT_EQ(refused.message.rfind("Could not list buckets. Check profile credentials and "
                                  "endpoint.: Could not connect to the endpoint URL",
                                  0),
            0u)
      << refused.message;

  // With an empty endpoint the client reports no endpoint of its own. list_buckets still succeeds
  // because the environment endpoint from SetUp reaches moto.
  store.save_profile("moto", "", "", "testing", "testing");
  S3Client m(store, "moto");
  EXPECT_EQ(m.endpoint_url(), std::nullopt);
  EXPECT_NO_THROW(m.list_buckets());

  // Failures of the store itself are not storage failures: they pass as they are.
  EXPECT_THROW(S3Client(store, "unknown"), LookupError);
  EXPECT_THROW(S3Client(store, "dev", "elsewhere"), LookupError);
}

TEST_F(Sessions, SharedConfigurationProfile) {
  // These are the AWS shared-file formats: the credentials file uses a bare [team] section, the
  // config file uses [profile team].
  test::write_file(dir / "aws-credentials", "[team]\naws_access_key_id = testing\n"
                                            "aws_secret_access_key = testing\n");
  test::write_file(dir / "aws-config", "[profile team]\nregion = eu-central-1\n");
  ConfigStore store(dir / "tamsel", make_memory_secret_store());
  S3Client c(store, "team", SOURCE_AWS);
  EXPECT_EQ(c.region(), "eu-central-1");
  // A shared profile takes the endpoint the SDKs configure (AWS_ENDPOINT_URL here).
  EXPECT_EQ(c.endpoint_url(), test::s3_endpoint());
  EXPECT_NO_THROW(c.list_buckets());

  auto missing = expect_error([&] { S3Client(store, "absent", SOURCE_AWS); });
  // The failure happens at construction, before any request, so there is no service error code.
  EXPECT_EQ(missing.message, "Could not initialize session for profile 'absent': The config "
                             "profile (absent) could not be found");
  EXPECT_EQ(missing.code, "");
}

TEST_F(Sessions, EnvironmentAndTheDefaultChain) {
  env.set("AWS_ACCESS_KEY_ID", "testing");
  env.set("AWS_SECRET_ACCESS_KEY", "testing");
  env.set("AWS_REGION", "ap-south-1");
  ConfigStore store(dir / "tamsel", make_memory_secret_store());
  // Keys and region come only from the AWS_* variables set just above.
  S3Client c(store, ENVIRONMENT_PROFILE, SOURCE_ENVIRONMENT);
  EXPECT_EQ(c.region(), "ap-south-1");
  EXPECT_NO_THROW(c.list_buckets());

  // Only an endpoint: the default chain supplies the keys.
  S3Client only_endpoint = S3Client::from_credentials(test::s3_endpoint());
  EXPECT_EQ(only_endpoint.store(), nullptr);
  EXPECT_EQ(only_endpoint.profile_name(), "");
  EXPECT_EQ(only_endpoint.endpoint_url(), test::s3_endpoint());
  EXPECT_NO_THROW(only_endpoint.list_buckets());

  // Without any credentials the first request fails, not the construction.
  env.set("AWS_ACCESS_KEY_ID", std::nullopt);
  env.set("AWS_SECRET_ACCESS_KEY", std::nullopt);
  // Construction succeeds even though there are no keys; the missing credentials only surface on
  // the first request.
  S3Client none = S3Client::from_credentials(test::s3_endpoint());
  auto no_keys = expect_error([&] { none.list_buckets(); });
  EXPECT_EQ(no_keys.message.rfind("Could not list buckets. Check profile credentials and "
                                  "endpoint.: Unable to locate credentials",
                                  0),
            0u)
      << no_keys.message;
}

TEST_F(Sessions, HalfAKeyPairIsRefused) {
  // An access key id without a secret is rejected when the session is built, not on a request.
  auto partial = expect_error([] { S3Client::from_credentials("", "", "AKID"); });
  EXPECT_EQ(partial.message.rfind("Could not initialize session: Partial credentials found", 0), 0u)
      << partial.message;
}

// ---- incomplete uploads ----------------------------------------------------------------

// Uploads begun by boto3 under the hostile keys moto takes (not the line
// breaks), two under one key; the client must see exactly what boto3 sees, in
// its order, and the parts of one of them.
TEST(IncompleteUploads, ListedOverPagesWithTheirPartsThenAborted) {
  test::TestBucket bucket("uploads");
  json keys = json::array();
  for (const std::string& key : test::hostile_keys())
    if (key.find_first_of("\r\n") == std::string::npos)
      keys.push_back(key);
  // Appending the first key again gives one key two uploads, which is how listed[i] is shown to
  // follow boto3's order for duplicates too.
  keys.push_back(test::hostile_keys().front());
  // Only the first upload of keys[0] gets parts: 7 bytes + 2 bytes = 9 bytes. `out` collects [key,
  // upload_id] pairs across every page of boto3's paginator.
  const json made = boto(R"(
b = args["b"]
ids = [s3.create_multipart_upload(Bucket=b, Key=k)["UploadId"] for k in args["keys"]]
s3.upload_part(Bucket=b, Key=args["keys"][0], UploadId=ids[0], PartNumber=1, Body=b"1234567")
s3.upload_part(Bucket=b, Key=args["keys"][0], UploadId=ids[0], PartNumber=2, Body=b"89")
out = []
for page in s3.get_paginator("list_multipart_uploads").paginate(Bucket=b):
    out += [[u["Key"], u["UploadId"]] for u in page.get("Uploads", [])]
)",
                         {{"b", bucket.name()}, {"keys", keys}});
  ASSERT_EQ(made.size(), keys.size());

  S3Client client = moto_client();
  // Compared index by index, so the client must keep the server's order, not just return the same
  // set.
  const std::vector<IncompleteUpload> listed = client.list_multipart_uploads(bucket.name());
  ASSERT_EQ(listed.size(), made.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i].key, made[i][0].get<std::string>()) << i;
    EXPECT_EQ(listed[i].upload_id, made[i][1].get<std::string>()) << i;
    EXPECT_TRUE(listed[i].initiated.has_value()) << i;
  }

  // Two uploads share keys[0]; the one with parts is picked by asking list_upload_parts for a
  // non-zero count. If none is found, the id is empty and the checks below fail.
  const std::string first_key = keys[0], first_id = [&] {
    for (const IncompleteUpload& u : listed)
      if (u.key == first_key && client.list_upload_parts(bucket.name(), u.key, u.upload_id).count)
        return u.upload_id;
    return std::string();
  }();
  const UploadParts parts = client.list_upload_parts(bucket.name(), first_key, first_id);
  EXPECT_EQ(parts.count, 2);
  EXPECT_EQ(parts.bytes, 9);

  // Aborting twice is no error: the upload is gone either way.
  for (int i = 0; i < 2; ++i)
    client.abort_multipart_upload(bucket.name(), first_key, first_id);
  const std::vector<std::string> left = bucket.open_uploads();
  EXPECT_EQ(left.size(), made.size() - 1);
  const auto gone =
      expect_error([&] { client.list_upload_parts(bucket.name(), first_key, first_id); });
  EXPECT_EQ(gone.code, "NoSuchUpload");

  // Cancelled before the call, so listing uploads stops with TransferCancelled.
  const auto cancelled = std::make_shared<TransferControl>();
  cancelled->cancel();
  EXPECT_THROW(client.list_multipart_uploads(bucket.name(), cancelled.get()), TransferCancelled);
  const auto missing =
      expect_error([&] { client.list_multipart_uploads(bucket.name() + "-none"); });
  EXPECT_EQ(missing.code, "NoSuchBucket");
}

} // namespace
} // namespace tamsel
