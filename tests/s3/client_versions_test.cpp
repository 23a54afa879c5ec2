// Versions against the moto server, checked with boto3: the bucket's
// versioning state, listings page by page, reading, restoring, deleting and
// undeleting versions of plain and hostile keys (one above the multipart copy
// threshold), a deleted folder put back as it was, suspended versioning.
#include "s3/client.h"
#include "s3/client_support.h"
#include "s3/properties.h"

#include <gtest/gtest.h>

#include "support/storage_support.h"
#include "support/test_support.h"

#include <thread>

namespace tamsel {
namespace {

using nlohmann::json;
using test::boto;
using test::expect_error;
using test::moto_client;
using test::unique_bucket;

// boto3's view of every version and delete marker, in the service's order.
const char* LIST_VERSIONS = R"(
out = []
for page in s3.get_paginator("list_object_versions").paginate(Bucket=args["b"],
                                                              Prefix=args.get("p", "")):
    entries = [dict(v, marker=False) for v in page.get("Versions", [])]
    entries += [dict(m, marker=True) for m in page.get("DeleteMarkers", [])]
    out += [[e["Key"], e["VersionId"], e["IsLatest"], e["marker"], e.get("Size", 0),
             e.get("ETag", "")] for e in entries]
out.sort())";

// Sorted: servers differ in how they interleave versions and delete markers.
json as_json(const std::vector<ObjectVersion>& versions) {
  json out = json::array();
  for (const auto& v : versions)
    out.push_back({v.key, v.version_id, v.is_latest, v.is_delete_marker, v.size, v.etag});
  std::sort(out.begin(), out.end());
  return out;
}

// The hostile keys but two that moto cannot take here: one with a line feed,
// whose path its router cannot match (boto3 gets a 404 for it too), and one
// with a carriage return, which fails its version listing when it becomes
// the key marker.
std::vector<std::string> keys_with(const std::string& plain) {
  std::vector<std::string> keys{plain};
  for (const std::string& k : test::hostile_keys())
    if (k.find_first_of("\r\n") == std::string::npos)
      keys.push_back(k);
  return keys;
}

// Three versions ("one", "two", "three") and then a delete marker for each
// key; "two" with metadata, tags, SSE-S3 and a content type.
const char* THREE_AND_DELETED = R"(
s3.create_bucket(Bucket=args["b"])
s3.put_bucket_versioning(Bucket=args["b"], VersioningConfiguration={"Status": "Enabled"})
out = {}
for k in args["keys"]:
    ids = [s3.put_object(Bucket=args["b"], Key=k, Body=b"one")["VersionId"]]
    ids.append(s3.put_object(Bucket=args["b"], Key=k, Body=b"two", ContentType="text/x-two",
                             Metadata={"owner": "ann"}, Tagging="state=second&x=a%20b",
                             ServerSideEncryption="AES256")["VersionId"])
    ids.append(s3.put_object(Bucket=args["b"], Key=k, Body=b"three")["VersionId"])
    s3.delete_object(Bucket=args["b"], Key=k)
    out[k] = ids)";

const char* LATEST = R"(
out = {}
for k in args["keys"]:
    try:
        o = s3.get_object(Bucket=args["b"], Key=k)
    except s3.exceptions.NoSuchKey:
        out[k] = None
        continue
    tags = s3.get_object_tagging(Bucket=args["b"], Key=k)["TagSet"]
    out[k] = {"body": o["Body"].read().decode("latin-1"), "type": o["ContentType"],
              "meta": o["Metadata"], "sse": o.get("ServerSideEncryption"),
              "tags": sorted([t["Key"], t["Value"]] for t in tags), "version": o["VersionId"]})";

TEST(ClientVersions, VersioningStateIsReadAndSet) {
  const std::string b = unique_bucket("vstate");
  S3Client c = moto_client();
  c.create_bucket(b);
  EXPECT_EQ(c.get_bucket_versioning(b), VersioningState::never_enabled);
  c.set_bucket_versioning(b, true);
  EXPECT_EQ(c.get_bucket_versioning(b), VersioningState::enabled);
  c.set_bucket_versioning(b, false);
  EXPECT_EQ(c.get_bucket_versioning(b), VersioningState::suspended);
  EXPECT_EQ(boto(R"(out = s3.get_bucket_versioning(Bucket=args["b"]).get("Status"))", {{"b", b}}),
            "Suspended");
  auto e = expect_error([&] { c.get_bucket_versioning(b + "-missing"); });
  EXPECT_EQ(e.code, "NoSuchBucket");
  EXPECT_EQ(e.message, "Could not read the versioning of bucket \"" + b + "-missing\".");
}

// Small pages: every entry arrives once, in boto3's order, over as many
// pages as there are; a delimiter gives the folders of one level; a
// cancellation stops the listing between pages.
TEST(ClientVersions, ListsVersionsPageByPage) {
  const std::string b = unique_bucket("vlist");
  const std::vector<std::string> keys = keys_with("dir/k");
  boto(THREE_AND_DELETED, {{"b", b}, {"keys", keys}});
  S3Client c = moto_client();
  c._set_page_size(3);
  int pages = 0;
  std::vector<ObjectVersion> all;
  c.list_object_versions(b, "", false, [&](VersionPage&& page) {
    ++pages;
    EXPECT_LE(page.versions.size(), 3u);
    all.insert(all.end(), page.versions.begin(), page.versions.end());
  });
  EXPECT_EQ(as_json(all), boto(LIST_VERSIONS, {{"b", b}}));
  EXPECT_EQ(all.size(), keys.size() * 4);
  EXPECT_GE(pages, static_cast<int>(keys.size() * 4 / 3));

  std::vector<std::string> prefixes;
  std::vector<std::string> level_keys;
  c.list_object_versions(b, "dir/", true, [&](VersionPage&& page) {
    prefixes.insert(prefixes.end(), page.prefixes.begin(), page.prefixes.end());
    for (const auto& v : page.versions)
      level_keys.push_back(v.key);
  });
  EXPECT_TRUE(prefixes.empty());
  EXPECT_EQ(level_keys, std::vector<std::string>(4, "dir/k"));
  prefixes.clear();
  c.list_object_versions(b, "", true, [&](VersionPage&& page) {
    prefixes.insert(prefixes.end(), page.prefixes.begin(), page.prefixes.end());
  });
  EXPECT_NE(std::find(prefixes.begin(), prefixes.end(), "dir/"), prefixes.end());
  EXPECT_NE(std::find(prefixes.begin(), prefixes.end(), "double/"), prefixes.end());

  TransferControl control;
  int seen = 0;
  expect_error<TransferCancelled>([&] {
    c.list_object_versions(
        b, "", false,
        [&](VersionPage&&) {
          ++seen;
          control.cancel();
        },
        &control);
  });
  EXPECT_EQ(seen, 1);
}

// Each version reads as it was written; restoring one makes a new latest
// version with its bytes, metadata, tags and encryption; undelete brings
// the latest version back; a version deleted for good is gone from the
// listing. For every hostile key as well.
TEST(ClientVersions, ReadsRestoresUndeletesAndDeletesVersions) {
  const std::string b = unique_bucket("vops");
  const std::vector<std::string> keys = keys_with("k");
  const json ids = boto(THREE_AND_DELETED, {{"b", b}, {"keys", keys}});
  S3Client c = moto_client();
  const test::TempDir dir;
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    const std::vector<std::string> v = ids[key];
    EXPECT_EQ(c.read_head(b, key, 100, v[0]), "one");
    EXPECT_EQ(c.read_head(b, key, 2, v[2]), "thr");
    EXPECT_EQ(c.object_properties(b, key, v[1]).tags,
              (ObjectTags{{"state", "second"}, {"x", "a b"}}));
    c.download_version(b, key, v[1], dir / "two");
    EXPECT_EQ(test::read_file(dir / "two"), "two");

    auto not_deleted = expect_error([&] { c.undelete(b, key + "-none"); });
    EXPECT_EQ(not_deleted.message, "\"" + key + "-none\" has no versions to bring back.");
    c.undelete(b, key);
    auto again = expect_error([&] { c.undelete(b, key); });
    EXPECT_EQ(again.message, "\"" + key + "\" is not deleted.");
    json latest = boto(LATEST, {{"b", b}, {"keys", {key}}})[key];
    EXPECT_EQ(latest["body"], "three");
    EXPECT_EQ(latest["version"], v[2]);

    c.restore_version(b, key, v[1]);
    latest = boto(LATEST, {{"b", b}, {"keys", {key}}})[key];
    EXPECT_EQ(latest["body"], "two");
    EXPECT_EQ(latest["type"], "text/x-two");
    EXPECT_EQ(latest["meta"], (json{{"owner", "ann"}}));
    EXPECT_EQ(latest["sse"], "AES256");
    EXPECT_EQ(latest["tags"], json::parse(R"([["state", "second"], ["x", "a b"]])"));
    EXPECT_NE(latest["version"], v[1]);

    c.delete_version(b, key, v[0]);
    const json listing = boto(LIST_VERSIONS, {{"b", b}, {"p", key}});
    std::vector<std::string> left;
    for (const auto& e : listing)
      if (e[0] == key)
        left.push_back(e[1]);
    // The restored copy, three and two; the marker undeleted, one deleted
    // for good.
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(std::count(left.begin(), left.end(), v[1]), 1);
    EXPECT_EQ(std::count(left.begin(), left.end(), v[2]), 1);
    EXPECT_EQ(std::count(left.begin(), left.end(), v[0]), 0);
  }
  auto gone = expect_error([&] { c.restore_version(b, "k", ids["k"][0]); });
  EXPECT_EQ(gone.message,
            "Could not restore version \"" + std::string(ids["k"][0]) + "\" of \"k\".");
}

// Above the copy threshold the restore goes in parts and keeps the same.
TEST(ClientVersions, RestoresALargeVersionInParts) {
  const std::string b = unique_bucket("vbig");
  const json ids = boto(R"(
s3.create_bucket(Bucket=args["b"])
s3.put_bucket_versioning(Bucket=args["b"], VersioningConfiguration={"Status": "Enabled"})
body = bytes(i % 251 for i in range(args["size"]))
v1 = s3.put_object(Bucket=args["b"], Key=args["k"], Body=body, Metadata={"owner": "ann"},
                   ContentType="application/x-big", Tagging="size=big",
                   ServerSideEncryption="AES256")["VersionId"]
s3.put_object(Bucket=args["b"], Key=args["k"], Body=b"small")
out = v1)",
                        {{"b", b}, {"k", "big file+"}, {"size", 2 * test::PART + 7}});
  S3Client c = moto_client();
  c._set_transfer_config(test::small_parts(2));
  test::ProgressRecorder progress;
  c.restore_version(b, "big file+", ids, progress.callback());
  const json after = boto(R"(
import hashlib
o = s3.get_object(Bucket=args["b"], Key=args["k"])
body = o["Body"].read()
tags = s3.get_object_tagging(Bucket=args["b"], Key=args["k"])["TagSet"]
out = {"same": body == bytes(i % 251 for i in range(args["size"])), "meta": o["Metadata"],
       "type": o["ContentType"], "sse": o.get("ServerSideEncryption"),
       "tags": [[t["Key"], t["Value"]] for t in tags],
       "parts": o["ETag"].count("-")})",
                          {{"b", b}, {"k", "big file+"}, {"size", 2 * test::PART + 7}});
  EXPECT_EQ(after, (json{{"same", true},
                         {"meta", {{"owner", "ann"}}},
                         {"type", "application/x-big"},
                         {"sse", "AES256"},
                         {"tags", json::array({json::array({"size", "big"})})},
                         {"parts", 1}}));
  ASSERT_FALSE(progress.finished().empty());
  EXPECT_EQ(progress.finished().back().bytes_transferred, 2 * test::PART + 7);
}

// A folder deleted after a moment comes back as it was then: the keys
// written later are listed and stay unless asked; undeleting the folder
// removes its latest delete markers only.
TEST(ClientVersions, PutsADeletedFolderBackAsItWas) {
  const std::string b = unique_bucket("vfolder");
  const auto put = [&](const char* phase) {
    return boto(R"(
if args["phase"] == "before":
    s3.create_bucket(Bucket=args["b"])
    s3.put_bucket_versioning(Bucket=args["b"], VersioningConfiguration={"Status": "Enabled"})
    for k in ["f/a", "f/sub/b", "f/hash#?"]:
        s3.put_object(Bucket=args["b"], Key=k, Body=("old " + k).encode())
    s3.put_object(Bucket=args["b"], Key="outside", Body=b"x")
else:
    s3.put_object(Bucket=args["b"], Key="f/a", Body=b"new f/a")
    for k in ["f/a", "f/sub/b", "f/hash#?"]:
        s3.delete_object(Bucket=args["b"], Key=k)
    s3.put_object(Bucket=args["b"], Key="f/later", Body=b"later")
    s3.put_object(Bucket=args["b"], Key="f/sub/b", Body=b"b again")
out = None)",
                {{"b", b}, {"phase", phase}});
  };
  put("before");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const auto moment = std::chrono::system_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  put("after");

  S3Client c = moto_client();
  c._set_page_size(2);
  const std::vector<ObjectVersion> listing = c.list_versions(b, "f/");
  EXPECT_EQ(as_json(listing), boto(LIST_VERSIONS, {{"b", b}, {"p", "f/"}}));
  std::vector<std::string> then;
  for (const auto& v : versions_as_of(listing, moment))
    then.push_back(v.key);
  EXPECT_EQ(then, (std::vector<std::string>{"f/a", "f/hash#?", "f/sub/b"}));

  const RestorePlan plan = plan_restore(listing, moment);
  std::vector<std::pair<RestoreChange::Kind, std::string>> dry;
  for (const auto& change : plan.changes(false))
    dry.emplace_back(change.kind, change.key);
  using K = RestoreChange::Kind;
  EXPECT_EQ(dry, (decltype(dry){{K::restore, "f/a"},
                                {K::restore, "f/hash#?"},
                                {K::restore, "f/sub/b"},
                                {K::keep, "f/later"}}));
  // The dry run changed nothing.
  EXPECT_EQ(as_json(c.list_versions(b, "f/")), as_json(listing));

  c.apply_restore_plan(b, plan, false);
  const std::vector<std::string> keys = {"f/a", "f/hash#?", "f/sub/b", "f/later", "outside"};
  json latest = boto(LATEST, {{"b", b}, {"keys", keys}});
  EXPECT_EQ(latest["f/a"]["body"], "old f/a");
  EXPECT_EQ(latest["f/hash#?"]["body"], "old f/hash#?");
  EXPECT_EQ(latest["f/sub/b"]["body"], "old f/sub/b");
  EXPECT_EQ(latest["f/later"]["body"], "later");
  EXPECT_EQ(latest["outside"]["body"], "x");

  // Asked to, the plan deletes what came later as well (a delete marker).
  c.apply_restore_plan(b, plan_restore(c.list_versions(b, "f/"), moment), true);
  latest = boto(LATEST, {{"b", b}, {"keys", keys}});
  EXPECT_TRUE(latest["f/later"].is_null());
  EXPECT_EQ(latest["f/a"]["body"], "old f/a");

  // Undeleting the folder removes the latest markers: f/later is back.
  const std::vector<VersionRef> markers = latest_delete_markers(c.list_versions(b, "f/"));
  EXPECT_EQ(markers.size(), 1u);
  std::vector<std::int64_t> counts;
  c.delete_versions(b, markers, nullptr, [&](std::int64_t n) { counts.push_back(n); });
  EXPECT_EQ(counts, std::vector<std::int64_t>{1});
  EXPECT_EQ(boto(LATEST, {{"b", b}, {"keys", {"f/later"}}})["f/later"]["body"], "later");
}

// The ID "null": an object written before versioning was enabled restores
// like any other version; suspended versioning keeps one "null" version per
// key, which reads and deletes like any other.
TEST(ClientVersions, TheNullVersionOfPlainAndSuspendedBuckets) {
  const std::string b = unique_bucket("vnull");
  boto(R"(
s3.create_bucket(Bucket=args["b"])
s3.put_object(Bucket=args["b"], Key="k", Body=b"plain")
)",
       {{"b", b}});
  S3Client c = moto_client();
  std::vector<ObjectVersion> listing = c.list_versions(b, "");
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0].version_id, "null");
  EXPECT_TRUE(listing[0].is_latest);
  EXPECT_TRUE(latest_delete_markers(listing).empty());

  c.set_bucket_versioning(b, true);
  boto(R"(s3.put_object(Bucket=args["b"], Key="k", Body=b"new"))", {{"b", b}});
  c.restore_version(b, "k", "null");
  listing = c.list_versions(b, "k");
  ASSERT_EQ(listing.size(), 3u);
  EXPECT_EQ(c.read_head(b, "k", 100), "plain");

  c.set_bucket_versioning(b, false);
  boto(R"(
s3.put_object(Bucket=args["b"], Key="n", Body=b"first null")
s3.put_object(Bucket=args["b"], Key="n", Body=b"second null")
)",
       {{"b", b}});
  listing = c.list_versions(b, "n");
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0].version_id, "null");
  EXPECT_EQ(c.read_head(b, "n", 100, "null"), "second null");
  c.delete_version(b, "n", "null");
  EXPECT_TRUE(c.list_versions(b, "n").empty());
}

} // namespace
} // namespace tamsel
