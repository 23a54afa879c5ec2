// One change on many objects against the moto server: a tag set on 500
// objects, each outcome reported, and a header removed from a few with the
// rest of each object kept.
#include "s3/bulk.h"
#include "s3/client.h"
#include "s3/client_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace tamsel {
namespace {

using nlohmann::json;
using test::boto;
using test::moto_client;
using test::unique_bucket;

// The 501 keys are the 500 objects plus one that does not exist. k007 is prepared with env=prod
// already set and a second tag.
TEST(ClientBulk, TagOnFiveHundredObjects) {
  const std::string b = unique_bucket("bulk");
  boto(R"(
s3.create_bucket(Bucket=args["b"])
put_all(args["b"], [f"k{i:03}" for i in range(500)], b"x")
s3.put_object_tagging(Bucket=args["b"], Key="k007", Tagging={"TagSet": [
    {"Key": "env", "Value": "prod"}, {"Key": "keep", "Value": "1"}]}))",
       {{"b", b}});
  std::vector<std::string> keys;
  for (int i = 0; i < 500; ++i) {
    // "k" plus three digits and the terminator take 5 bytes, so 8 is enough for 0 to 499.
    char key[8];
    std::snprintf(key, sizeof key, "k%03d", i);
    keys.emplace_back(key);
  }
  // Appended last, so its outcome is the last entry of the result.
  keys.push_back("missing");
  S3Client c = moto_client();
  std::size_t reported = 0;
  const BulkChange change{BulkChange::Kind::Tag, "env", "prod"};
  EXPECT_EQ(describe_change(change), "Set the tag env to \"prod\".");
  // The callback receives a running count. Its last value must equal the number of outcomes,
  // missing key included.
  const auto outcomes = apply_to_all(c, b, keys, change, [&](std::size_t n) { reported = n; });
  ASSERT_EQ(outcomes.size(), 501u);
  EXPECT_EQ(reported, 501u);
  // 499 is the 500 existing objects minus k007, which already had the tag. The missing key has its
  // own failure text.
  EXPECT_EQ(std::count_if(outcomes.begin(), outcomes.end(),
                          [](const BulkOutcome& o) { return o.text == "Changed."; }),
            499);
  EXPECT_EQ(outcomes[7].text, "Unchanged: already so.");
  EXPECT_FALSE(outcomes.back().ok);
  EXPECT_EQ(outcomes.back().text, "Could not read the properties of \"missing\".");

  // k007 keeps its keep=1 tag next to env, so setting a tag adds to the existing set instead of
  // replacing it.
  const json tags = boto(R"(
out = {}
for k in ["k000", "k007", "k499"]:
    out[k] = sorted([t["Key"], t["Value"]] for t in s3.get_object_tagging(Bucket=args["b"], Key=k)["TagSet"])
)",
                         {{"b", b}});
  EXPECT_EQ(tags,
            json::parse(R"({"k000": [["env", "prod"]], "k007": [["env", "prod"], ["keep", "1"]],
                                  "k499": [["env", "prod"]]})"));
}

// A Header change with an empty value removes that header. Content type, metadata and tags must
// survive the removal.
TEST(ClientBulk, RemovingAHeaderKeepsTheRest) {
  const std::string b = unique_bucket("bulk");
  boto(R"(
s3.create_bucket(Bucket=args["b"])
for k in ["a", "b"]:
    s3.put_object(Bucket=args["b"], Key=k, Body=b"x", CacheControl="no-cache",
                  ContentType="text/plain", Metadata={"m": "1"}, Tagging="t=1"))",
       {{"b", b}});
  S3Client c = moto_client();
  const auto outcomes =
      apply_to_all(c, b, {"a", "b"}, BulkChange{BulkChange::Kind::Header, "CacheControl", {}});
  for (const BulkOutcome& o : outcomes)
    EXPECT_EQ(o.text, "Changed.") << o.key;
  const json after = boto(R"(
out = []
for k in ["a", "b"]:
    h = s3.head_object(Bucket=args["b"], Key=k)
    t = s3.get_object_tagging(Bucket=args["b"], Key=k)["TagSet"]
    out.append([h.get("CacheControl"), h["ContentType"], h["Metadata"], len(t)]))",
                          {{"b", b}});
  // CacheControl is gone (null) on both objects, while type, metadata and the single tag are
  // unchanged.
  EXPECT_EQ(after, json::parse(R"([[null, "text/plain", {"m": "1"}, 1],
                                   [null, "text/plain", {"m": "1"}, 1]])"));
}

} // namespace
} // namespace tamsel
