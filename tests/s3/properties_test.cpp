// The decisions of the Properties dialog, without storage: the arguments of
// the rewrite, the checks of names and tags, the archive and restore state.
#include "s3/properties.h"

#include <gtest/gtest.h>

namespace tamsel {
namespace {

// An object with every property a rewrite carries: headers, metadata, tags, KMS encryption with
// its key and bucket key, storage class and checksum.
ObjectProperties kms_object() {
  ObjectProperties p;
  p.bucket = "b";
  p.key = "k";
  p.storage_class = "STANDARD_IA";
  p.headers = {{"ContentType", "text/csv"}, {"CacheControl", "max-age=60"}};
  p.metadata = {{"owner", "ann"}, {"team", "data"}};
  p.tags = {{"project", "x y"}, {"env", "a&b"}};
  p.server_side_encryption = "aws:kms";
  p.kms_key_id = "arn:aws:kms:us-east-1:1:key/k1";
  p.bucket_key_enabled = "true";
  p.checksum_algorithm = "SHA256";
  return p;
}

TEST(Properties, RewriteCarriesEverythingTheEditLeft) {
  const ObjectProperties p = kms_object();
  ObjectEdit e = edit_of(p);
  e.headers["ContentType"] = "application/json";
  e.metadata.erase("team");
  // Expected order: metadata directive, headers, metadata with the "Metadata:" prefix, storage
  // class, encryption, tagging directive, tags, checksum. The removed "team" entry is absent
  // because the directive replaces all metadata. Tags are key=value pairs joined by & with their
  // values percent-encoded, so "x y" becomes "x%20y" and "a&b" becomes "a%26b".
  const std::vector<ExtraArg> expected = {
      {"MetadataDirective", "REPLACE"},
      {"ContentType", "application/json"},
      {"CacheControl", "max-age=60"},
      {"Metadata:owner", "ann"},
      {"StorageClass", "STANDARD_IA"},
      {"ServerSideEncryption", "aws:kms"},
      {"SSEKMSKeyId", "arn:aws:kms:us-east-1:1:key/k1"},
      {"BucketKeyEnabled", "true"},
      {"TaggingDirective", "REPLACE"},
      {"Tagging", "project=x%20y&env=a%26b"},
      {"ChecksumAlgorithm", "SHA256"},
  };
  EXPECT_EQ(rewrite_args(p, e), expected);
  EXPECT_TRUE(rewrites_object(p, e));
  // The tags are unchanged, so changes_tags() is false even though the object is rewritten.
  EXPECT_FALSE(changes_tags(p, e));

  // SSE-S3 names no key; tags alone need no rewrite.
  ObjectProperties s3 = p;
  // With AES256 and no bucket key, neither SSEKMSKeyId nor BucketKeyEnabled may appear.
  s3.server_side_encryption = "AES256";
  s3.bucket_key_enabled.clear();
  const auto args = rewrite_args(s3, edit_of(s3));
  EXPECT_TRUE(std::none_of(args.begin(), args.end(), [](const ExtraArg& a) {
    return a.name == "SSEKMSKeyId" || a.name == "BucketKeyEnabled";
  }));
  ObjectEdit tags_only = edit_of(p);
  // Removing a tag changes only the tags, which needs no rewrite of the object.
  tags_only.tags.pop_back();
  EXPECT_FALSE(rewrites_object(p, tags_only));
  EXPECT_TRUE(changes_tags(p, tags_only));
}

TEST(Properties, ProblemsOfNamesAndTags) {
  struct Case {
    std::map<std::string, std::string> metadata;
    ObjectTags tags;
    std::optional<std::string> problem;
  };
  ObjectTags eleven;
  for (int i = 0; i < 11; ++i)
    eleven.emplace_back("k" + std::to_string(i), "v");
  std::string accents; // 128 characters of two bytes each
  for (int i = 0; i < 128; ++i)
    accents += "\xC3\xA9";
  // Limits checked: metadata names restricted to the listed characters, no control characters in
  // values, metadata together under 2 KB, at most 10 tags, non-empty tag keys, keys up to 128 and
  // values up to 256 characters, and no repeated key. The row with a 2048-byte value is over the
  // limit.
  const std::vector<Case> cases = {
      {{{"ok-name_1.x", "v"}}, {{"k", ""}}, std::nullopt},
      {{{"", "v"}}, {}, "A metadata name cannot be empty."},
      {{{"has space", "v"}},
       {},
       "The metadata name \"has space\" can hold only letters, digits and the characters "
       "! # $ % & ' * + - . ^ _ ` | ~."},
      {{{"caf\xC3\xA9", "v"}},
       {},
       "The metadata name \"caf\xC3\xA9\" can hold only letters, digits and the characters "
       "! # $ % & ' * + - . ^ _ ` | ~."},
      {{{"n", "line\nbreak"}},
       {},
       "The value of the metadata entry \"n\" holds a control character."},
      {{{"n", std::string(2048, 'x')}}, {}, "The metadata entries together are longer than 2 KB."},
      {{}, eleven, "An object can have at most 10 tags."},
      {{}, {{"", "v"}}, "A tag key cannot be empty."},
      {{}, {{std::string(128, 'k'), std::string(256, 'v')}}, std::nullopt},
      // Characters, not bytes: 128 two-byte letters fit.
      {{}, {{accents, ""}}, std::nullopt},
      {{},
       {{std::string(129, 'k'), ""}},
       "The tag key \"" + std::string(129, 'k') + "\" is longer than 128 characters."},
      {{},
       {{"k", std::string(257, 'v')}},
       "The value of the tag \"k\" is longer than 256 characters."},
      {{}, {{"k", "1"}, {"k", "2"}}, "The tag key \"k\" is given twice."},
  };
  for (const Case& c : cases) {
    ObjectEdit e;
    e.metadata = c.metadata;
    e.tags = c.tags;
    // edit_problem returns one problem sentence, or std::nullopt when the edit is acceptable.
    EXPECT_EQ(edit_problem(e), c.problem);
  }
}

TEST(Properties, ArchiveAndRestoreState) {
  // GLACIER and DEEP_ARCHIVE count as archived and GLACIER_IR does not. INTELLIGENT_TIERING counts
  // only when its access tier is ARCHIVE_ACCESS.
  EXPECT_TRUE(is_archived("GLACIER"));
  EXPECT_TRUE(is_archived("DEEP_ARCHIVE"));
  EXPECT_FALSE(is_archived("GLACIER_IR"));
  EXPECT_FALSE(is_archived("INTELLIGENT_TIERING"));
  EXPECT_TRUE(is_archived("INTELLIGENT_TIERING", "ARCHIVE_ACCESS"));
  EXPECT_FALSE(is_archived("STANDARD"));

  // An empty restore header means no restore. Otherwise the ongoing-request flag decides
  // in_progress, and the expiry date is kept as the header's raw text.
  EXPECT_EQ(restore_state(""), std::nullopt);
  auto ongoing = restore_state("ongoing-request=\"true\"");
  ASSERT_TRUE(ongoing);
  EXPECT_TRUE(ongoing->in_progress);
  auto done =
      restore_state("ongoing-request=\"false\", expiry-date=\"Fri, 21 Dec 2012 00:00:00 GMT\"");
  ASSERT_TRUE(done);
  EXPECT_FALSE(done->in_progress);
  EXPECT_EQ(done->expiry, "Fri, 21 Dec 2012 00:00:00 GMT");
}

} // namespace
} // namespace tamsel
