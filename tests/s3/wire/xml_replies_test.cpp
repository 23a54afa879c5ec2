// The reply parsers and request bodies on their own.
#include "s3/wire/errors.h"
#include "s3/wire/xml_replies.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

namespace tamsel::wire {
namespace {

// This page uses EncodingType url, so Key and Prefix are percent-decoded with '+' read as a space:
// "a+b%2Bc" becomes "a b+c", and escapes of control and multi-byte sequences come back as raw
// bytes.
TEST(XmlReplies, UrlEncodedListingsAreDecoded) {
  auto page = parse_list_objects_v2(R"(<?xml version="1.0" encoding="UTF-8"?>
<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">
  <Name>b</Name><EncodingType>url</EncodingType><KeyCount>2</KeyCount>
  <IsTruncated>true</IsTruncated><NextContinuationToken>1/a+b=</NextContinuationToken>
  <Contents><Key>a+b%2Bc%0A%01%E2%82%AC</Key><LastModified>2024-01-02T03:04:05.678Z</LastModified>
    <ETag>&quot;e&quot;</ETag><Size>123456789012</Size><StorageClass>STANDARD</StorageClass></Contents>
  <CommonPrefixes><Prefix>dir%20x/</Prefix></CommonPrefixes>
</ListBucketResult>)");
  ASSERT_EQ(page.contents.size(), 1u);
  EXPECT_EQ(page.contents[0].key, "a b+c\n\x01\xe2\x82\xac");
  // The Size is larger than 32 bits, so the field must hold a 64-bit value.
  EXPECT_EQ(page.contents[0].size, 123456789012);
  // The ETag keeps its quotes once the XML entity &quot; is resolved.
  EXPECT_EQ(page.contents[0].etag, "\"e\"");
  EXPECT_EQ(page.common_prefixes, std::vector<std::string>{"dir x/"});
  EXPECT_TRUE(page.is_truncated);
  EXPECT_EQ(page.next_continuation_token, "1/a+b="); // tokens are never decoded
  EXPECT_EQ(page.key_count, 2);
  // LastModified becomes a system_clock time point, and only its whole seconds are compared here.
  auto t = std::chrono::system_clock::to_time_t(*page.contents[0].last_modified);
  EXPECT_EQ(t, 1704164645);
}

// parse_error skips white space before the root. For a body that is empty, has another root or is
// not XML, it returns an empty result rather than throwing.
TEST(XmlReplies, ErrorBodiesWithAndWithoutLeadingWhiteSpace) {
  auto e =
      parse_error("\n   \r\n<Error><Code>AuthorizationHeaderMalformed</Code><Message>m</Message>"
                  "<Region>eu-west-1</Region><RequestId>R</RequestId><HostId>H</HostId></Error>");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, "AuthorizationHeaderMalformed");
  EXPECT_EQ(e->region, "eu-west-1");
  EXPECT_EQ(e->request_id, "R");
  EXPECT_EQ(e->host_id, "H");
  EXPECT_FALSE(parse_error(""));
  EXPECT_FALSE(parse_error("<CopyObjectResult><ETag>x</ETag></CopyObjectResult>"));
  EXPECT_FALSE(parse_error("<html>502 Bad Gateway"));
}

TEST(XmlReplies, RepliesOfTheOtherRequests) {
  // The second Bucket has no CreationDate and is still listed; the owner comes from Owner/ID.
  auto buckets = parse_list_buckets(
      "<ListAllMyBucketsResult><Owner><ID>o</ID></Owner><Buckets><Bucket><Name>a</Name>"
      "<CreationDate>2020-01-01T00:00:00Z</CreationDate></Bucket><Bucket><Name>b</Name></Bucket>"
      "</Buckets></ListAllMyBucketsResult>");
  ASSERT_EQ(buckets.buckets.size(), 2u);
  EXPECT_EQ(buckets.buckets[1].name, "b");
  EXPECT_EQ(buckets.owner_id, "o");

  // A key of one space stays as it is, so white-space-only text must not be trimmed. Per-key
  // failures land in errors rather than in an exception.
  auto del = parse_delete_objects(
      "<DeleteResult><Deleted><Key> </Key></Deleted><Error><Key>k</Key><Code>AccessDenied</Code>"
      "<Message>no</Message></Error></DeleteResult>");
  ASSERT_EQ(del.deleted.size(), 1u);
  EXPECT_EQ(del.deleted[0].key, " ");
  ASSERT_EQ(del.errors.size(), 1u);
  EXPECT_EQ(del.errors[0].code, "AccessDenied");

  // KMSMasterKeyID and BucketKeyEnabled are read from different levels of the same Rule.
  auto enc = parse_bucket_encryption(
      "<ServerSideEncryptionConfiguration><Rule><ApplyServerSideEncryptionByDefault>"
      "<SSEAlgorithm>aws:kms</SSEAlgorithm><KMSMasterKeyID>arn:k</KMSMasterKeyID>"
      "</ApplyServerSideEncryptionByDefault><BucketKeyEnabled>true</BucketKeyEnabled></Rule>"
      "</ServerSideEncryptionConfiguration>");
  ASSERT_EQ(enc.rules.size(), 1u);
  EXPECT_EQ(enc.rules[0].kms_master_key_id, "arn:k");
  EXPECT_EQ(enc.rules[0].bucket_key_enabled, true);
  // An empty key element names no key: the bucket's default KMS key.
  for (const char* empty : {"<KMSMasterKeyID></KMSMasterKeyID>", "<KMSMasterKeyID/>", ""}) {
    auto rules = parse_bucket_encryption(
                     std::string("<ServerSideEncryptionConfiguration><Rule>"
                                 "<ApplyServerSideEncryptionByDefault><SSEAlgorithm>aws:kms"
                                 "</SSEAlgorithm>") +
                     empty +
                     "</ApplyServerSideEncryptionByDefault></Rule>"
                     "</ServerSideEncryptionConfiguration>")
                     .rules;
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].kms_master_key_id, std::nullopt) << empty;
  }

  EXPECT_EQ(parse_create_multipart_upload("<InitiateMultipartUploadResult><UploadId>u-1</"
                                          "UploadId></InitiateMultipartUploadResult>"),
            "u-1");
  // parse_copy_result accepts a CopyPartResult root as well as CopyObjectResult, also after
  // leading white space.
  EXPECT_EQ(parse_copy_result("  \n<CopyPartResult><ETag>\"p\"</ETag></CopyPartResult>").etag,
            "\"p\"");
  // A part copied into an upload that declared an algorithm has its checksum.
  const CopyObjectResult part = parse_copy_result(
      "<CopyPartResult><ETag>\"p\"</ETag><ChecksumSHA256>c2E=</ChecksumSHA256></CopyPartResult>");
  // The name of the checksum element picks the algorithm: ChecksumSHA256 gives Sha256, and its
  // base64 text is kept as is.
  EXPECT_EQ(part.checksum_algorithm, ChecksumAlgorithm::Sha256);
  EXPECT_EQ(part.checksum, "c2E=");
  EXPECT_EQ(parse_complete_multipart_upload(
                "\n\n<CompleteMultipartUploadResult><Key>k</Key><ETag>\"m-2\"</ETag>"
                "</CompleteMultipartUploadResult>")
                .etag,
            "\"m-2\"");
  // Upload keys are url-decoded as well: "%2F" gives '/' and '+' gives a space.
  auto uploads = parse_list_multipart_uploads(
      "<ListMultipartUploadsResult><EncodingType>url</EncodingType><IsTruncated>false</IsTruncated>"
      "<Upload><Key>a%2Fb+c</Key><UploadId>u</UploadId></Upload></ListMultipartUploadsResult>");
  ASSERT_EQ(uploads.uploads.size(), 1u);
  EXPECT_EQ(uploads.uploads[0].key, "a/b c");
}

// Each body must throw a ClientError of kind MalformedReply whose message names ListObjectsV2. The
// cases are unparsable XML, an unclosed or wrong root, a Contents without Key, a Size that is not
// a number or overflows 64 bits, and a truncated page with no NextContinuationToken.
TEST(XmlReplies, MalformedRepliesAreClientErrors) {
  for (const char* body :
       {"", "<", "<ListBucketResult>", "<Wrong/>", "\x00\x01",
        "<ListBucketResult><Contents><Size>1</Size></Contents></ListBucketResult>",
        "<ListBucketResult><Contents><Key>k</Key><Size>x</Size></Contents></ListBucketResult>",
        "<ListBucketResult><Contents><Key>k</Key><Size>99999999999999999999</Size></Contents>"
        "</ListBucketResult>",
        "<ListBucketResult><IsTruncated>true</IsTruncated><Contents><Key>k</Key></Contents>"
        "</ListBucketResult>"}) {
    try {
      parse_list_objects_v2(body);
      // Reached only when no exception was thrown.
      ADD_FAILURE() << body;
    } catch (const ClientError& e) {
      EXPECT_EQ(e.kind, ClientError::Kind::MalformedReply);
      EXPECT_NE(std::string(e.what()).find("ListObjectsV2"), std::string::npos);
    }
  }
  // A reply without the required ETag or UploadId throws instead of yielding an empty value.
  EXPECT_THROW(parse_copy_result("<CopyObjectResult/>"), ClientError);
  EXPECT_THROW(parse_create_multipart_upload("<InitiateMultipartUploadResult/>"), ClientError);
}

// delete_objects_body must escape markup characters and keep control characters, so the document
// parses back to the same keys. parse_ws_pcdata_single is needed to read back the key that is a
// single space.
TEST(XmlRequestBodies, KeysWithMarkupAndControlCharactersSurvive) {
  std::vector<std::string> keys = {"a&b<c>\"d'", "line\nbreak\r\ttab", "\xf0\x9f\x98\x80", " "};
  std::string body = delete_objects_body(keys, true);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(body.c_str(), pugi::parse_default | pugi::parse_ws_pcdata_single));
  std::vector<std::string> back;
  for (auto o : doc.child("Delete").children("Object"))
    back.push_back(o.child("Key").text().get());
  EXPECT_EQ(back, keys);
  // The second argument of delete_objects_body turns on Quiet.
  EXPECT_STREQ(doc.child("Delete").child("Quiet").text().get(), "true");

  // A key id of nullopt leaves out KMSMasterKeyID entirely, and the root carries the S3 namespace.
  EXPECT_EQ(put_bucket_encryption_body({{"AES256", std::nullopt, true}}),
            "<ServerSideEncryptionConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
            "<Rule><ApplyServerSideEncryptionByDefault><SSEAlgorithm>AES256</SSEAlgorithm>"
            "</ApplyServerSideEncryptionByDefault><BucketKeyEnabled>true</BucketKeyEnabled></Rule>"
            "</ServerSideEncryptionConfiguration>");
}

} // namespace
} // namespace tamsel::wire
