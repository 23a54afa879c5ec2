// Requests of wire::S3 on a scripted transport: what an error reply without a
// body becomes; how a version listing pages.
#include "fakes.h"
#include "s3/wire/s3.h"

#include <gtest/gtest.h>

namespace tamsel::wire {
namespace {

using test::FakeClock;
using test::FakeReply;
using test::FakeTransport;

std::unique_ptr<S3> scripted_s3(const std::shared_ptr<FakeTransport>& transport) {
  ClientConfig c;
  c.credentials =
      std::make_shared<StaticCredentialsProvider>(Credentials{"AKID", "SECRET", "", {}});
  c.region = "us-east-1";
  c.endpoint_url = "http://s3.test:9000";
  c.use_environment_endpoint = false;
  c.transport = transport;
  c.clock = std::make_shared<FakeClock>();
  c.max_attempts = 1;
  return std::make_unique<S3>(c);
}

struct BodylessCase {
  const char* name;
  int status;
  bool head; // HeadObject, else GetObject
  const char* code;
};

class BodylessReply : public testing::TestWithParam<BodylessCase> {};

// A HEAD reply never has a body: the status says what the request makes
// plain, in the codes the service would have written. Other bodyless replies
// (a proxy, a server that is no S3) keep the status's name.
TEST_P(BodylessReply, GetsTheCodeItsRequestMakesPlain) {
  const BodylessCase& c = GetParam();
  auto transport = std::make_shared<FakeTransport>();
  transport->push(FakeReply{c.status, {{"x-amz-request-id", "RID"}}, ""});
  auto s3 = scripted_s3(transport);
  try {
    if (c.head)
      s3->head_object({.bucket = "b", .key = "k"});
    else
      s3->get_object_bytes({.bucket = "b", .key = "k"});
    FAIL() << "no error";
  } catch (const ServiceError& e) {
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.http_status, c.status);
    EXPECT_EQ(e.request_id, "RID");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BodylessReply,
                         testing::Values(BodylessCase{"Head404", 404, true, "NoSuchKey"},
                                         BodylessCase{"Head403", 403, true, "AccessDenied"},
                                         BodylessCase{"Head412", 412, true, "PreconditionFailed"},
                                         BodylessCase{"Head400", 400, true, "BadRequest"},
                                         BodylessCase{"Get404", 404, false, "NotFound"},
                                         BodylessCase{"Get403", 403, false, "Forbidden"}),
                         [](const auto& info) { return std::string(info.param.name); });

std::string versions_page(bool truncated, const std::string& key_marker,
                          const std::string& version_marker) {
  return R"(<ListVersionsResult><EncodingType>url</EncodingType><IsTruncated>)" +
         std::string(truncated ? "true" : "false") + "</IsTruncated><NextKeyMarker>" + key_marker +
         "</NextKeyMarker><NextVersionIdMarker>" + version_marker +
         R"(</NextVersionIdMarker>
<Version><Key>a%20b%2Bc%0Ad</Key><VersionId>v2</VersionId><IsLatest>true</IsLatest>
  <LastModified>2024-03-05T14:07:00.000Z</LastModified><ETag>"e2"</ETag><Size>3</Size>
  <StorageClass>STANDARD</StorageClass></Version>
<DeleteMarker><Key>a%20b%2Bc%0Ad</Key><VersionId>m1</VersionId><IsLatest>false</IsLatest>
  <LastModified>2024-03-04T00:00:00.000Z</LastModified></DeleteMarker>
<Version><Key>a%20b%2Bc%0Ad</Key><VersionId>null</VersionId><IsLatest>false</IsLatest>
  <LastModified>2024-03-01T00:00:00.000Z</LastModified><ETag>"e0"</ETag><Size>1</Size></Version>
<CommonPrefixes><Prefix>dir%2F%25/</Prefix></CommonPrefixes>
</ListVersionsResult>)";
}

// Pages follow both markers, entries keep the reply's order with decoded
// keys, and markers that do not move end the listing with an error instead
// of a loop.
TEST(ListObjectVersionsPager, FollowsBothMarkersAndStopsWhenTheyDoNotMove) {
  auto transport = std::make_shared<FakeTransport>();
  transport->push(FakeReply{200, {}, versions_page(true, "k%201", "v+1")});
  transport->push(FakeReply{200, {}, versions_page(false, "", "")});
  auto s3 = scripted_s3(transport);
  ListObjectVersionsPager pager(*s3, {.bucket = "b", .prefix = "p q/", .max_keys = 3});
  auto first = pager.next();
  ASSERT_TRUE(first);
  ASSERT_EQ(first->versions.size(), 3u);
  EXPECT_EQ(first->versions[0].key, "a b+c\nd");
  EXPECT_EQ(first->versions[0].version_id, "v2");
  EXPECT_TRUE(first->versions[0].is_latest);
  EXPECT_EQ(first->versions[0].size, 3);
  EXPECT_EQ(first->versions[0].etag, "\"e2\"");
  EXPECT_TRUE(first->versions[1].is_delete_marker);
  EXPECT_FALSE(first->versions[1].is_latest);
  EXPECT_EQ(first->versions[2].version_id, "null");
  EXPECT_EQ(first->common_prefixes, std::vector<std::string>{"dir/%/"});
  ASSERT_TRUE(pager.next());
  EXPECT_FALSE(pager.next());
  ASSERT_EQ(transport->sent_requests.size(), 2u);
  const std::string& second = transport->sent_requests[1].url;
  EXPECT_NE(second.find("key-marker=k%201"), std::string::npos) << second;
  EXPECT_NE(second.find("version-id-marker=v%2B1"), std::string::npos) << second;
  EXPECT_NE(second.find("prefix=p%20q%2F"), std::string::npos) << second;

  // The same markers twice, whether in a row or after another page.
  for (const auto& pages : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {{"k", "v"}, {"k", "v"}}, {{"k", "v"}, {"l", "w"}, {"k", "v"}}}) {
    auto looping = std::make_shared<FakeTransport>();
    for (const auto& [k, v] : pages)
      looping->push(FakeReply{200, {}, versions_page(true, k, v)});
    auto s = scripted_s3(looping);
    ListObjectVersionsPager p(*s, {.bucket = "b"});
    try {
      while (p.next()) {
      }
      FAIL() << "no error";
    } catch (const ClientError& e) {
      EXPECT_EQ(e.kind, ClientError::Kind::MalformedReply);
      EXPECT_NE(std::string(e.what()).find("markers do not move on"), std::string::npos);
    }
    EXPECT_EQ(looping->sent_requests.size(), pages.size());
  }
}

} // namespace
} // namespace tamsel::wire
