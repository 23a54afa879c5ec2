// One object's properties against the moto server: everything read back as
// boto3 set it, an edit saved header by header on a small and a multipart
// object, tags alone without a copy, refusals that send nothing, restores.
#include "s3/client.h"
#include "s3/client_support.h"
#include "s3/properties.h"

#include <gtest/gtest.h>

#include "support/storage_support.h"

namespace tamsel {
namespace {

using nlohmann::json;
using test::boto;
using test::expect_error;
using test::moto_client;
using test::unique_bucket;

// An object with every header, metadata, tags, SSE-KMS and a SHA256
// checksum, in a versioned bucket so that every rewrite shows as a version.
const char* PUT_FULL = R"(
s3.create_bucket(Bucket=args["b"])
s3.put_bucket_versioning(Bucket=args["b"], VersioningConfiguration={"Status": "Enabled"})
key = kms.create_key(Description="props")["KeyMetadata"]["Arn"]
extra = dict(ContentType="text/csv", CacheControl="max-age=60",
             ContentDisposition="attachment; filename=\"a.csv\"", ContentEncoding="identity",
             ContentLanguage="de", Expires="Wed, 21 Oct 2037 07:28:00 GMT",
             Metadata={"owner": "ann", "team": "data"}, Tagging="project=x%20y&env=test",
             StorageClass="STANDARD_IA", ServerSideEncryption="aws:kms", SSEKMSKeyId=key)
body = b"x" * args["size"]
if args["size"] <= 1024:
    s3.put_object(Bucket=args["b"], Key="k", Body=body, ChecksumAlgorithm="SHA256", **extra)
else:
    extra.pop("Tagging")
    s3.put_object(Bucket=args["b"], Key="k", Body=body, ChecksumAlgorithm="SHA256", **extra)
    s3.put_object_tagging(Bucket=args["b"], Key="k", Tagging={"TagSet": [
        {"Key": "project", "Value": "x y"}, {"Key": "env", "Value": "test"}]})
out = key)";

// What boto3 sees of the object: headers, metadata, tags, versions.
const char* SERVER_VIEW = R"(
h = s3.head_object(Bucket=args["b"], Key="k", ChecksumMode="ENABLED")
tags = s3.get_object_tagging(Bucket=args["b"], Key="k")["TagSet"]
versions = s3.list_object_versions(Bucket=args["b"]).get("Versions", [])
out = {n: h.get(n) for n in ["ContentType", "CacheControl", "ContentDisposition",
        "ContentEncoding", "ContentLanguage", "ExpiresString", "Metadata", "StorageClass",
        "ServerSideEncryption", "SSEKMSKeyId", "ContentLength", "ChecksumSHA256"]}
out["Tags"] = [[t["Key"], t["Value"]] for t in tags]
out["Versions"] = len(versions))";

TEST(ClientProperties, ReadsWhatTheObjectHas) {
  const std::string b = unique_bucket("props");
  const std::string key_arn = boto(PUT_FULL, {{"b", b}, {"size", 100}});
  S3Client c = moto_client();
  const ObjectProperties p = c.object_properties(b, "k");
  EXPECT_EQ(p.bucket, b);
  EXPECT_EQ(p.key, "k");
  EXPECT_EQ(p.size, 100);
  EXPECT_TRUE(p.last_modified);
  EXPECT_FALSE(p.etag.empty());
  EXPECT_EQ(p.checksum_algorithm, "SHA256");
  EXPECT_FALSE(p.checksum.empty());
  EXPECT_EQ(p.storage_class, "STANDARD_IA");
  const std::map<std::string, std::string> headers = {
      {"ContentType", "text/csv"},
      {"CacheControl", "max-age=60"},
      {"ContentDisposition", "attachment; filename=\"a.csv\""},
      {"ContentEncoding", "identity"},
      {"ContentLanguage", "de"},
      {"Expires", "Wed, 21 Oct 2037 07:28:00 GMT"}};
  EXPECT_EQ(p.headers, headers);
  EXPECT_EQ(p.metadata, (std::map<std::string, std::string>{{"owner", "ann"}, {"team", "data"}}));
  EXPECT_EQ(p.tags, (ObjectTags{{"project", "x y"}, {"env", "test"}}));
  EXPECT_EQ(p.server_side_encryption, "aws:kms");
  EXPECT_EQ(p.kms_key_id, key_arn);
  EXPECT_FALSE(p.version_id.empty());
  EXPECT_EQ(p.restore, "");

  auto e = expect_error([&] { c.object_properties(b, "missing"); });
  EXPECT_EQ(e.message, "Could not read the properties of \"missing\".");
}

// Saving changes what was edited and nothing else, by one copy that keeps
// the encryption key, the tags and the checksum algorithm; the multipart
// copy carries the same.
TEST(ClientProperties, SaveRewritesOnlyWhatWasEdited) {
  for (const int size : {100, static_cast<int>(2 * test::PART + 1)}) {
    SCOPED_TRACE(size);
    const std::string b = unique_bucket("props");
    boto(PUT_FULL, {{"b", b}, {"size", size}});
    json before = boto(SERVER_VIEW, {{"b", b}});
    S3Client c = moto_client();
    c._set_transfer_config(test::small_parts(2));
    const ObjectProperties p = c.object_properties(b, "k");
    ObjectEdit e = edit_of(p);
    e.headers["ContentType"] = "application/json";
    e.headers.erase("CacheControl");
    e.metadata.erase("team");
    e.metadata["owner"] = "bob";
    e.metadata["new-entry"] = "1";
    c.save_properties(p, e);

    json after = boto(SERVER_VIEW, {{"b", b}});
    json expected = before;
    expected["ContentType"] = "application/json";
    expected["CacheControl"] = nullptr;
    expected["Metadata"] = {{"owner", "bob"}, {"new-entry", "1"}};
    expected["Versions"] = 2;
    if (size > 1024) {
      // A multipart copy keeps the algorithm; the value is the server's
      // checksum of the parts, not the single object's.
      ASSERT_TRUE(after["ChecksumSHA256"].is_string()) << after.dump();
      expected["ChecksumSHA256"] = after["ChecksumSHA256"];
    }
    EXPECT_EQ(after, expected);
  }
}

TEST(ClientProperties, TagsAloneAreWrittenWithoutACopy) {
  const std::string b = unique_bucket("props");
  boto(PUT_FULL, {{"b", b}, {"size", 100}});
  json before = boto(SERVER_VIEW, {{"b", b}});
  S3Client c = moto_client();
  const ObjectProperties p = c.object_properties(b, "k");
  ObjectEdit e = edit_of(p);
  e.tags = {{"env", "prod"}, {"owner", "a=b c/d"}};
  c.save_properties(p, e);
  json after = boto(SERVER_VIEW, {{"b", b}});
  json expected = before;
  expected["Tags"] = json::array({{"env", "prod"}, {"owner", "a=b c/d"}});
  EXPECT_EQ(after, expected); // one version still: no copy

  // Refused before anything is sent: a bad metadata name, too many tags.
  ObjectEdit bad = edit_of(c.object_properties(b, "k"));
  bad.headers["ContentType"] = "text/plain";
  bad.metadata["bad name"] = "v";
  auto error = expect_error([&] { c.save_properties(p, bad); });
  EXPECT_EQ(error.message, "The metadata name \"bad name\" can hold only letters, digits and the "
                           "characters ! # $ % & ' * + - . ^ _ ` | ~.");
  ObjectTags eleven;
  for (int i = 0; i < 11; ++i)
    eleven.emplace_back("t" + std::to_string(i), "");
  error = expect_error([&] { c.put_object_tags(b, "k", eleven); });
  EXPECT_EQ(error.message, "An object can have at most 10 tags.");
  EXPECT_EQ(boto(SERVER_VIEW, {{"b", b}}), after);
}

TEST(ClientProperties, RestoreOfAnArchivedObject) {
  const std::string b = unique_bucket("props");
  boto(R"(
s3.create_bucket(Bucket=args["b"])
s3.put_object(Bucket=args["b"], Key="cold", Body=b"x", StorageClass="GLACIER"))",
       {{"b", b}});
  S3Client c = moto_client();
  ObjectProperties p = c.object_properties(b, "cold");
  EXPECT_EQ(p.storage_class, "GLACIER");
  EXPECT_TRUE(is_archived(p.storage_class, p.archive_status));
  EXPECT_EQ(restore_state(p.restore), std::nullopt);
  c.restore_object(b, "cold", 2, "Bulk");
  p = c.object_properties(b, "cold");
  const auto state = restore_state(p.restore);
  ASSERT_TRUE(state) << p.restore;
  EXPECT_TRUE(state->in_progress || !state->expiry.empty()) << p.restore;
}

} // namespace
} // namespace tamsel
