// Every request of the wire layer against the moto server of the test run,
// with boto3 as the reference peer; hostile keys round-trip both ways.
#include "s3/wire/kms.h"
#include "s3/wire/s3.h"
#include "support/storage_support.h"
#include "support/wire_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <random>
#include <thread>

namespace tamsel::wire {
namespace {

using nlohmann::json;
using tamsel::test::run_python_with_input;

// moto's URL router cannot match a path holding a line feed (boto3 gets a 404
// for such a key too), so "new\nline" is left to the signing and parsing
// tests, which cover it against botocore.
const std::vector<std::string>& hostile_keys() {
  // Built once on first use; every later call returns the same vector, so an index names the same
  // key in each loop of the round-trip test.
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k = tamsel::test::hostile_keys();
    std::erase_if(k, [](const std::string& key) { return key.find('\n') != std::string::npos; });
    return k;
  }();
  return keys;
}

// The generator is seeded once per process; the suffix below 10^8 keeps the buckets of separate
// tests and runs apart, though a collision is not ruled out.
std::string unique_bucket(const std::string& stem) {
  static std::mt19937 rng{std::random_device{}()};
  return stem + "-" + std::to_string(rng() % 100000000);
}

// Static "testing" credentials and the test server's endpoint; the region decides the location
// constraint create_bucket sends.
ClientConfig moto_config(const std::string& region = "us-east-1") {
  ClientConfig c;
  c.credentials =
      std::make_shared<StaticCredentialsProvider>(Credentials{"testing", "testing", "", {}});
  c.region = region;
  c.endpoint_url = tamsel::test::s3_endpoint();
  return c;
}

// Runs boto3 code with `args` (JSON) on standard input; the code prints JSON.
json boto(const std::string& body, const json& args = json::object()) {
  // The prelude reads args as JSON from standard input and makes S3 and KMS clients on the
  // S3_ENDPOINT endpoint in us-east-1; the body is appended at top level, so it must be unindented
  // Python that sets out, which is printed as JSON. A body that never sets out yields JSON null.
  std::string code = R"(
import base64, json, os, sys
import boto3
args = json.loads(sys.stdin.read())
s3 = boto3.client("s3", endpoint_url=os.environ["S3_ENDPOINT"], region_name="us-east-1")
kms = boto3.client("kms", endpoint_url=os.environ["S3_ENDPOINT"], region_name="us-east-1")
def b64(b): return base64.b64encode(b).decode()
def unb64(s): return base64.b64decode(s)
out = None
)" + body + "\nprint(json.dumps(out))\n";
  auto r = run_python_with_input(code, args.dump());
  // A failing script throws with its standard error text, so the Python error shows in the test
  // output.
  if (r.exit_code != 0)
    throw std::runtime_error("boto3 failed: " + r.err);
  return json::parse(r.out);
}

// Every test gets a fresh bucket. TearDown uses boto3 to delete each listed object page by page
// and abort the open multipart uploads before deleting the bucket, since a bucket must be empty to
// be deleted.
class MotoS3 : public ::testing::Test {
protected:
  void SetUp() override {
    bucket = unique_bucket("wire");
    s3.create_bucket(bucket);
  }
  void TearDown() override {
    boto(R"(
b = args["bucket"]
for page in s3.get_paginator("list_objects_v2").paginate(Bucket=b):
    for o in page.get("Contents", []):
        s3.delete_object(Bucket=b, Key=o["Key"])
for u in s3.list_multipart_uploads(Bucket=b).get("Uploads", []):
    s3.abort_multipart_upload(Bucket=b, Key=u["Key"], UploadId=u["UploadId"])
s3.delete_bucket(Bucket=b)
)",
         {{"bucket", bucket}});
  }
  // Default region us-east-1; built before SetUp, which uses it to create the bucket.
  S3 s3{moto_config()};
  std::string bucket;
};

TEST_F(MotoS3, BucketsListCreateDeleteAndEncryption) {
  auto names = s3.list_buckets().buckets;
  EXPECT_TRUE(
      std::any_of(names.begin(), names.end(), [&](const Bucket& b) { return b.name == bucket; }));

  // The first read may succeed on the test server, so only a thrown error is checked.
  try {
    s3.get_bucket_encryption(bucket);
    // moto may report a default; a real bucket without one answers with the error below
  } catch (const ServiceError& e) {
    EXPECT_EQ(e.code, "ServerSideEncryptionConfigurationNotFoundError");
  }
  // A KMS rule with the bucket key on; the later AES256 put must leave AES256 as the first rule.
  s3.put_bucket_encryption(bucket,
                           {{"aws:kms", "arn:aws:kms:us-east-1:123456789012:key/k1", true}});
  auto enc = s3.get_bucket_encryption(bucket);
  ASSERT_EQ(enc.rules.size(), 1u);
  EXPECT_EQ(enc.rules[0].sse_algorithm, "aws:kms");
  EXPECT_EQ(enc.rules[0].kms_master_key_id, "arn:aws:kms:us-east-1:123456789012:key/k1");
  EXPECT_EQ(enc.rules[0].bucket_key_enabled, true);
  s3.put_bucket_encryption(bucket, {{"AES256", std::nullopt, true}});
  EXPECT_EQ(s3.get_bucket_encryption(bucket).rules.at(0).sse_algorithm, "AES256");

  // A second bucket in another region gets its location constraint.
  S3 eu(moto_config("eu-central-1"));
  std::string other = unique_bucket("wire-eu");
  eu.create_bucket(other);
  // boto3 reads the constraint back, checking from outside what create_bucket sent.
  auto where =
      boto("out = s3.get_bucket_location(Bucket=args['b'])['LocationConstraint']", {{"b", other}});
  EXPECT_EQ(where, "eu-central-1");
  try {
    // Creating the other bucket again from the us-east-1 client fails; either code is accepted,
    // and the error must carry a request ID.
    s3.create_bucket(other);
    FAIL();
  } catch (const ServiceError& e) {
    EXPECT_TRUE(e.code == "BucketAlreadyOwnedByYou" || e.code == "BucketAlreadyExists") << e.code;
    EXPECT_FALSE(e.request_id.empty());
  }
  eu.delete_bucket(other);
  try {
    // Deleting a bucket that is already gone gives NoSuchBucket with status 404.
    eu.delete_bucket(other);
    FAIL();
  } catch (const ServiceError& e) {
    EXPECT_EQ(e.code, "NoSuchBucket");
    EXPECT_EQ(e.http_status, 404);
  }
}

TEST_F(MotoS3, ObjectsPutHeadGetCopyDelete) {
  tamsel::test::TempDir dir;
  std::string data;
  // Bytes run through i*7 mod 251, so the file holds NUL and non-ASCII bytes.
  for (int i = 0; i < 100000; ++i)
    data += static_cast<char>(i * 7 % 251);
  tamsel::test::write_file(dir / "src.bin", data);

  FileBody file(dir / "src.bin");
  std::int64_t sent = 0;
  RequestOptions o;
  // Progress steps add up to the bytes sent; one successful attempt gives exactly the file size.
  o.progress = [&](std::int64_t n) { sent += n; };
  // The extra arguments set encryption and content type, which HeadObject then reports back.
  auto put =
      s3.put_object({bucket,
                     "dir/file.bin",
                     {{"ServerSideEncryption", "AES256"}, {"ContentType", "application/x-test"}}},
                    file, o);
  EXPECT_FALSE(put.etag.empty());
  EXPECT_EQ(sent, 100000);

  auto head = s3.head_object({.bucket = bucket, .key = "dir/file.bin"});
  EXPECT_EQ(head.content_length, 100000);
  EXPECT_EQ(head.etag, put.etag);
  EXPECT_EQ(head.content_type, "application/x-test");
  EXPECT_EQ(head.server_side_encryption, "AES256");
  EXPECT_TRUE(head.last_modified.has_value());

  ObjectHead part;
  // bytes=10-19 is inclusive, 10 bytes from offset 10; part receives the reply's metadata, and
  // object_size gives the whole 100000 bytes, not the 10 of the range.
  std::string range = s3.get_object_bytes(
      {.bucket = bucket, .key = "dir/file.bin", .range = "bytes=10-19", .if_match = put.etag},
      std::nullopt, &part);
  EXPECT_EQ(range, data.substr(10, 10));
  EXPECT_EQ(part.object_size(), 100000);

  FileSink sink(dir / "copy.bin");
  s3.get_object({.bucket = bucket, .key = "dir/file.bin"}, sink);
  EXPECT_EQ(tamsel::test::read_file(dir / "copy.bin"), data);

  try {
    // An if_match that matches no ETag gives 412 PreconditionFailed.
    s3.get_object_bytes({.bucket = bucket, .key = "dir/file.bin", .if_match = "\"nope\""});
    FAIL();
  } catch (const ServiceError& e) {
    EXPECT_EQ(e.http_status, 412);
    EXPECT_EQ(e.code, "PreconditionFailed");
  }
  try {
    s3.head_object({.bucket = bucket, .key = "missing"});
    FAIL();
  } catch (const ServiceError& e) {
    EXPECT_EQ(e.code, "NoSuchKey");
  }

  auto copy = s3.copy_object({.source_bucket = bucket,
                              .source_key = "dir/file.bin",
                              .bucket = bucket,
                              .key = "copied/a b+c%.bin",
                              .extra_args = {{"ServerSideEncryption", "AES256"}}});
  EXPECT_FALSE(copy.etag.empty());
  EXPECT_EQ(s3.get_object_bytes({.bucket = bucket, .key = "copied/a b+c%.bin"}), data);

  MemoryBody empty;
  // An empty object named "folder/" shows as a common prefix beside the real directories; with
  // delimiter "/" only the three prefixes are listed, in sorted order.
  s3.put_object({bucket, "folder/", {}}, empty);
  auto listing = s3.list_objects_v2({.bucket = bucket, .delimiter = "/"});
  EXPECT_EQ(listing.common_prefixes, (std::vector<std::string>{"copied/", "dir/", "folder/"}));

  s3.delete_object(bucket, "folder/");
  // A key that never existed still counts as deleted, so all three land in deleted and none in
  // errors.
  auto result =
      s3.delete_objects({bucket, {"dir/file.bin", "copied/a b+c%.bin", "never-was"}, false});
  EXPECT_EQ(result.deleted.size(), 3u);
  EXPECT_TRUE(result.errors.empty());
  EXPECT_TRUE(s3.list_objects_v2({.bucket = bucket}).contents.empty());
}

TEST_F(MotoS3, ParallelRangedReadsIntoOneFile) {
  // What a ranged download does: one client, several threads, each part
  // written in place at its offset.
  std::string data(1 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(i * 31 % 253);
  MemoryBody body = MemoryBody::view(data);
  auto put = s3.put_object({bucket, "big", {}}, body);
  tamsel::test::TempDir dir;
  const auto target = dir / "big.bin";
  // The target is created empty first, so each sink opens an existing file and writes at its own
  // offset.
  tamsel::test::write_file(target, "");
  // The 1 MiB object splits into four parts of 262144 bytes; part i asks for bytes i*262144 to
  // (i+1)*262144-1, e.g. bytes=262144-524287 for i = 1.
  const std::size_t part = data.size() / 4;
  std::vector<std::thread> threads;
  // An exception cannot leave its thread, so each is counted and checked after the join.
  std::atomic<int> failures{0};
  for (std::size_t i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      try {
        FileSink sink(target, static_cast<std::int64_t>(i * part));
        std::string range =
            "bytes=" + std::to_string(i * part) + "-" + std::to_string((i + 1) * part - 1);
        // if_match with the upload's ETag ties every part to the same object.
        s3.get_object({.bucket = bucket, .key = "big", .range = range, .if_match = put.etag}, sink);
      } catch (const std::exception&) {
        ++failures;
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(tamsel::test::read_file(target), data);
}

TEST_F(MotoS3, ListingPagesFollowTheContinuationToken) {
  // Keys p/00 to p/06 are zero-padded, so listing order matches creation order.
  boto(R"(
for i in range(7):
    s3.put_object(Bucket=args["b"], Key="p/%02d" % i, Body=b"x" * i)
)",
       {{"b", bucket}});
  // max_keys 3 over 7 keys gives pages of 3, 3 and 1.
  ListObjectsV2Pager pager(s3, {.bucket = bucket, .prefix = "p/", .max_keys = 3});
  std::vector<std::string> keys;
  int pages = 0;
  while (auto page = pager.next()) {
    ++pages;
    for (const auto& o : page->contents) {
      keys.push_back(o.key);
      EXPECT_TRUE(o.last_modified.has_value());
    }
  }
  EXPECT_EQ(pages, 3);
  ASSERT_EQ(keys.size(), 7u);
  EXPECT_EQ(keys.front(), "p/00");
  EXPECT_EQ(keys.back(), "p/06");
}

TEST_F(MotoS3, MultipartUploadCopyCompleteAbortAndList) {
  // 5 MiB, 5242880 bytes, is the smallest size S3 accepts for a part that is not the last; the
  // 1000 extra bytes make a short last part.
  const std::size_t part = 5 << 20;
  tamsel::test::TempDir dir;
  std::string data(part + 1000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>('a' + i % 26);
  tamsel::test::write_file(dir / "big.bin", data);

  std::string id =
      s3.create_multipart_upload({bucket, "mp/object", {{"ServerSideEncryption", "AES256"}}});
  auto uploads = s3.list_multipart_uploads({.bucket = bucket, .prefix = "mp/"});
  ASSERT_EQ(uploads.uploads.size(), 1u);
  EXPECT_EQ(uploads.uploads[0].upload_id, id);

  // first covers bytes 0 to part-1 and second the rest of the file, so the two parts joined equal
  // data.
  FileBody first(dir / "big.bin", 0, part), second(dir / "big.bin", part);
  std::string e1 = s3.upload_part({bucket, "mp/object", id, 1}, first).etag;
  std::string e2 = s3.upload_part({bucket, "mp/object", id, 2}, second).etag;
  auto done = s3.complete_multipart_upload({bucket, "mp/object", id, {{1, e1}, {2, e2}}});
  EXPECT_FALSE(done.etag.empty());
  EXPECT_EQ(s3.get_object_bytes({.bucket = bucket, .key = "mp/object"}), data);

  // Multipart copy of that object in two ranges.
  std::string cid = s3.create_multipart_upload({bucket, "mp/copy", {}});
  // The copy ranges are bytes=0-5242879 and bytes=5242880-5243879, the same split as the upload.
  auto c1 = s3.upload_part_copy({.source_bucket = bucket,
                                 .source_key = "mp/object",
                                 .copy_source_range = "bytes=0-" + std::to_string(part - 1),
                                 .bucket = bucket,
                                 .key = "mp/copy",
                                 .upload_id = cid,
                                 .part_number = 1});
  auto c2 = s3.upload_part_copy(
      {.source_bucket = bucket,
       .source_key = "mp/object",
       .copy_source_range = "bytes=" + std::to_string(part) + "-" + std::to_string(data.size() - 1),
       .bucket = bucket,
       .key = "mp/copy",
       .upload_id = cid,
       .part_number = 2});
  s3.complete_multipart_upload({bucket, "mp/copy", cid, {{1, c1.etag}, {2, c2.etag}}});
  auto head = s3.head_object({.bucket = bucket, .key = "mp/copy"});
  EXPECT_EQ(head.content_length, static_cast<std::int64_t>(data.size()));

  // The aborted upload vanishes from the listing, and a second abort of it gives NoSuchUpload.
  std::string aid = s3.create_multipart_upload({bucket, "mp/aborted", {}});
  s3.abort_multipart_upload(bucket, "mp/aborted", aid);
  EXPECT_TRUE(s3.list_multipart_uploads({.bucket = bucket}).uploads.empty());
  try {
    s3.abort_multipart_upload(bucket, "mp/aborted", aid);
    FAIL();
  } catch (const ServiceError& e) {
    EXPECT_EQ(e.code, "NoSuchUpload");
  }
}

TEST_F(MotoS3, HostileKeysRoundTripWithBoto3BothWays) {
  // Ours → boto3.
  json cases = json::array();
  for (std::size_t i = 0; i < hostile_keys().size(); ++i) {
    const auto& key = hostile_keys()[i];
    // Each body holds the index and the key, so a mix-up between keys shows as a wrong body.
    std::string body = "body " + std::to_string(i) + " " + key;
    MemoryBody b(body);
    s3.put_object({bucket, "ours/" + key, {}}, b);
    cases.push_back({{"key", "ours/" + key}, {"body", body}});
  }
  // boto3 lists and reads back through the same keys; both sides are sorted because listing order
  // is the server's.
  json seen = boto(R"(
keys = []
for page in s3.get_paginator("list_objects_v2").paginate(Bucket=args["b"], Prefix="ours/"):
    keys += [o["Key"] for o in page.get("Contents", [])]
bodies = {c["key"]: s3.get_object(Bucket=args["b"], Key=c["key"])["Body"].read().decode()
          for c in args["cases"]}
out = {"keys": sorted(keys), "bodies": bodies}
)",
                   {{"b", bucket}, {"cases", cases}});
  std::vector<std::string> expected;
  for (const auto& c : cases)
    expected.push_back(c["key"]);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen["keys"].get<std::vector<std::string>>(), expected);
  for (const auto& c : cases)
    EXPECT_EQ(seen["bodies"][c["key"].get<std::string>()], c["body"]);

  // boto3 → ours, read by listing (decoded keys) and by GetObject.
  boto(R"(
for c in args["cases"]:
    s3.put_object(Bucket=args["b"], Key="theirs/" + c["key"][5:], Body=c["body"].encode())
)",
       {{"b", bucket}, {"cases", cases}});
  std::vector<std::string> listed;
  // max_keys 5 makes the pager cross page boundaries among hostile keys.
  ListObjectsV2Pager pager(s3, {.bucket = bucket, .prefix = "theirs/", .max_keys = 5});
  while (auto page = pager.next())
    for (const auto& o : page->contents)
      listed.push_back(o.key);
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> theirs;
  for (const auto& k : hostile_keys())
    theirs.push_back("theirs/" + k);
  std::sort(theirs.begin(), theirs.end());
  EXPECT_EQ(listed, theirs);
  for (std::size_t i = 0; i < hostile_keys().size(); ++i) {
    SCOPED_TRACE(hostile_keys()[i]);
    EXPECT_EQ(s3.get_object_bytes({.bucket = bucket, .key = "theirs/" + hostile_keys()[i]}),
              cases[i]["body"].get<std::string>());
    auto copy = s3.copy_object({.source_bucket = bucket,
                                .source_key = "theirs/" + hostile_keys()[i],
                                .bucket = bucket,
                                .key = "copy/" + hostile_keys()[i]});
    EXPECT_FALSE(copy.etag.empty());
  }

  // And every one of them goes in one DeleteObjects request.
  std::vector<std::string> all = listed;
  for (const auto& k : hostile_keys())
    all.push_back("ours/" + k);
  for (const auto& k : hostile_keys())
    all.push_back("copy/" + k);
  // A control character that XML cannot carry is refused before sending; such
  // keys go one by one.
  EXPECT_THROW(s3.delete_objects({bucket, all, true}), ClientError);
  // Only keys holding \x01 are deleted one by one and taken out of the batch; the rest then go in
  // one request that must report no errors.
  std::erase_if(all, [&](const std::string& key) {
    if (key.find('\x01') == std::string::npos)
      return false;
    s3.delete_object(bucket, key);
    return true;
  });
  auto result = s3.delete_objects({bucket, all, true});
  EXPECT_TRUE(result.errors.empty());
  EXPECT_TRUE(s3.list_objects_v2({.bucket = bucket}).contents.empty());
}

TEST(MotoKms, DescribeKeyByIdArnAndAlias) {
  // The alias takes the first 8 characters of the key ID, so each created key gets its own alias.
  json key = boto(R"(
k = kms.create_key(Description="wire test")["KeyMetadata"]
name = "alias/wire-" + k["KeyId"][:8]
kms.create_alias(AliasName=name, TargetKeyId=k["KeyId"])
out = {"id": k["KeyId"], "arn": k["Arn"], "alias": name}
)");
  Kms kms(moto_config());
  // describe_key must resolve the ID, the ARN and the alias to the same metadata.
  for (const std::string& id : {key["id"].get<std::string>(), key["arn"].get<std::string>(),
                                key["alias"].get<std::string>()}) {
    SCOPED_TRACE(id);
    auto meta = kms.describe_key(id);
    EXPECT_EQ(meta.key_id, key["id"]);
    EXPECT_EQ(meta.arn, key["arn"]);
    EXPECT_EQ(meta.description, "wire test");
    EXPECT_EQ(meta.key_state, "Enabled");
    EXPECT_TRUE(meta.enabled);
  }
  try {
    kms.describe_key("alias/does-not-exist");
    FAIL();
  } catch (const ServiceError& e) {
    // A missing alias is NotFoundException with status 400 and a request ID.
    EXPECT_EQ(e.code, "NotFoundException");
    EXPECT_EQ(e.http_status, 400);
    EXPECT_FALSE(e.request_id.empty());
  }
}

} // namespace
} // namespace tamsel::wire
