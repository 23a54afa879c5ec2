// Where requests go: custom endpoints path-style, AWS virtual-hosted where the
// bucket name allows it.
#include "s3/wire/addressing.h"
#include "s3/wire/errors.h"

#include <gtest/gtest.h>

namespace tamsel::wire {
namespace {

// One row of the table below. `name` becomes the test's name, and `endpoint` left empty means no
// custom endpoint, so the AWS host for `region` is used. `url` is what `Target::url` must give for
// an empty argument, and `host` is the expected authority.
struct AddressCase {
  const char* name;
  std::optional<std::string> endpoint;
  std::string region;
  std::string bucket;
  std::string key;
  std::string url;
  std::string host;
};

class Addressing : public ::testing::TestWithParam<AddressCase> {};

TEST_P(Addressing, BuildsTheUrlAndHost) {
  const auto& c = GetParam();
  std::optional<Endpoint> e;
  if (c.endpoint)
    e = parse_endpoint(*c.endpoint);
  Target t = s3_target(e, c.region, c.bucket, c.key);
  EXPECT_EQ(t.url({}), c.url);
  EXPECT_EQ(t.endpoint.authority(), c.host);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Addressing,
    ::testing::Values(
        AddressCase{"CustomPathStyle", "http://127.0.0.1:9000", "us-east-1", "my.bucket", "a b/c",
                    "http://127.0.0.1:9000/my.bucket/a%20b/c", "127.0.0.1:9000"},
        AddressCase{"CustomWithBasePath", "https://minio.local/s3/", "x", "b", "k",
                    "https://minio.local/s3/b/k", "minio.local"},
        AddressCase{"CustomIpv6DefaultPort", "http://[::1]:80", "x", "b", "", "http://[::1]/b",
                    "[::1]"},
        AddressCase{"CustomListBuckets", "http://localhost:9000", "x", "", "",
                    "http://localhost:9000/", "localhost:9000"},
        AddressCase{"AwsVirtualHosted", std::nullopt, "eu-west-1", "my-bucket", "k/../x",
                    "https://my-bucket.s3.eu-west-1.amazonaws.com/k/../x",
                    "my-bucket.s3.eu-west-1.amazonaws.com"},
        AddressCase{"AwsDotsArePathStyleOverHttps", std::nullopt, "us-east-1", "my.bucket", "k",
                    "https://s3.us-east-1.amazonaws.com/my.bucket/k", "s3.us-east-1.amazonaws.com"},
        AddressCase{"AwsUpperCaseIsPathStyle", std::nullopt, "us-east-1", "MyBucket", "k",
                    "https://s3.us-east-1.amazonaws.com/MyBucket/k", "s3.us-east-1.amazonaws.com"},
        AddressCase{"AwsUnderscoreIsPathStyle", std::nullopt, "us-east-1", "my_bucket", "",
                    "https://s3.us-east-1.amazonaws.com/my_bucket", "s3.us-east-1.amazonaws.com"},
        AddressCase{"AwsListBuckets", std::nullopt, "ap-south-1", "", "",
                    "https://s3.ap-south-1.amazonaws.com/", "s3.ap-south-1.amazonaws.com"},
        AddressCase{"AwsLeadingSlashKey", std::nullopt, "us-east-1", "bkt", "/x//y/",
                    "https://bkt.s3.us-east-1.amazonaws.com//x//y/",
                    "bkt.s3.us-east-1.amazonaws.com"}),
    [](const auto& info) { return std::string(info.param.name); });

// A name must be 3 to 63 characters long and may not start or end with a hyphen. With true as the
// second argument a dotted name is refused. With false, dots pass, but an empty label ("a..b") and
// an address-like name do not.
TEST(Addressing, HostLabelRules) {
  EXPECT_TRUE(is_virtual_hostable("abc", true));
  EXPECT_TRUE(is_virtual_hostable("a-b-1", true));
  EXPECT_FALSE(is_virtual_hostable("ab", true));
  EXPECT_FALSE(is_virtual_hostable(std::string(64, 'a'), true));
  EXPECT_FALSE(is_virtual_hostable("-ab", true));
  EXPECT_FALSE(is_virtual_hostable("ab-", true));
  EXPECT_FALSE(is_virtual_hostable("a.b.c", true));
  EXPECT_TRUE(is_virtual_hostable("a.b.c", false));
  EXPECT_FALSE(is_virtual_hostable("a..b", false));
  EXPECT_FALSE(is_virtual_hostable("192.168.1.1", false));
}

// Each entry must throw ClientError: another scheme, no scheme, user info, a query, an empty host
// or an empty string.
TEST(Addressing, RefusesEndpointsThatAreNotPlainHttpOrHttps) {
  for (const char* bad :
       {"ftp://host", "host:9000", "http://user:pw@host", "http://host/?q=1", "http://", ""}) {
    EXPECT_THROW(parse_endpoint(bad), ClientError) << bad;
  }
}

} // namespace
} // namespace tamsel::wire
