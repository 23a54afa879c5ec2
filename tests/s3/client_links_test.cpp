// Presigned links against the moto server, fetched by a plain HTTP client
// (Python's urllib, no signing of its own): the object's bytes, the save-as
// name, an upload through a PUT link, the lifetime in the link, and the end
// of temporary credentials read from their provider.
#include "s3/client.h"
#include "s3/client_support.h"
#include "s3/links.h"

#include <gtest/gtest.h>

#include "support/credential_server.h"
#include "support/test_support.h"

namespace tamsel {
namespace {

using nlohmann::json;
using test::boto;
using test::moto_client;
using test::unique_bucket;

// Fetches `url` with urllib: [status, body, Content-Disposition].
json fetch(const std::string& url, const std::string& method = "GET",
           const std::string& data = {}) {
  return boto(R"(
import urllib.request, urllib.error
# As curl -T sends a file: not as a form, which a server may parse away.
headers = {"Content-Type": "application/octet-stream"} if args["method"] == "PUT" else {}
body = args["data"].encode() if args["method"] == "PUT" else None
req = urllib.request.Request(args["url"], data=body, method=args["method"], headers=headers)
try:
    with urllib.request.urlopen(req) as r:
        out = [r.status, r.read().decode(), r.headers.get("Content-Disposition")]
except urllib.error.HTTPError as e:
    out = [e.code, e.read().decode(), None])",
              {{"url", url}, {"method", method}, {"data", data}});
}

TEST(ClientLinks, LinksWorkForAnyoneUntilTheyExpire) {
  const std::string b = unique_bucket("links");
  boto(R"(
s3.create_bucket(Bucket=args["b"])
s3.put_object(Bucket=args["b"], Key="dir/r\u00e9sum\u00e9 1.txt", Body=b"hello link"))",
       {{"b", b}});
  S3Client c = moto_client();
  const std::string key = "dir/r\xC3\xA9sum\xC3\xA9 1.txt";
  const std::string url = c.presign("GET", b, key, std::chrono::minutes(5));
  const json got = fetch(url);
  EXPECT_EQ(got[0], 200);
  EXPECT_EQ(got[1], "hello link");
  EXPECT_EQ(c.check_link(url), 206);

  // The save-as name rides in the signed query, which the service answers
  // with that Content-Disposition.
  const std::string save_as =
      c.presign("GET", b, key, std::chrono::minutes(5), attachment_disposition(key));
  EXPECT_NE(save_as.find("response-content-disposition=attachment%3B%20filename%3D%22rsum%201.txt"
                         "%22%3B%20filename%2A%3DUTF-8%27%27r%25C3%25A9sum%25C3%25A9%25201.txt"),
            std::string::npos)
      << save_as;
  EXPECT_EQ(fetch(save_as)[0], 200);

  const std::string put = c.presign("PUT", b, "dir/new.txt", std::chrono::minutes(5));
  EXPECT_EQ(fetch(put, "PUT", "uploaded")[0], 200);
  EXPECT_EQ(
      boto(R"(out = s3.get_object(Bucket=args["b"], Key="dir/new.txt")["Body"].read().decode())",
           {{"b", b}}),
      "uploaded");

  // A link signed for a second says so; a server that checks it refuses
  // the link after that second.
  const std::string short_lived = c.presign("GET", b, key, std::chrono::seconds(1));
  EXPECT_NE(short_lived.find("X-Amz-Expires=1&"), std::string::npos);
  // A link for an object that is not there is tried and found not working.
  EXPECT_EQ(c.check_link(c.presign("GET", b, "missing", std::chrono::minutes(1))), 404);
}

TEST(ClientLinks, TemporaryCredentialsCapTheLifetime) {
  EXPECT_EQ(moto_client().credentials_expiry(), std::nullopt);

  test::CredentialServer server;
  const auto expiry = std::chrono::system_clock::now() + std::chrono::hours(2);
  server.set_state(json{{"container",
                         {{"path", "/creds"},
                          {"credentials",
                           {{"AccessKeyId", "ASIATEMP"},
                            {"SecretAccessKey", "temp-secret"},
                            {"Token", "temp-token"},
                            {"Expiration", test::iso8601_from_now(std::chrono::hours(2))}}}}}}
                       .dump());
  test::ScopedEnv env;
  env.set("AWS_CONTAINER_CREDENTIALS_FULL_URI", server.url() + "/creds");
  env.set("AWS_ACCESS_KEY_ID", std::nullopt);
  env.set("AWS_SECRET_ACCESS_KEY", std::nullopt);
  env.set("AWS_PROFILE", std::nullopt);
  S3Client c = S3Client::from_credentials(test::s3_endpoint(), "us-east-1");
  const auto known = c.credentials_expiry();
  ASSERT_TRUE(known);
  EXPECT_LT(std::chrono::abs(*known - expiry), std::chrono::seconds(5));
  const LinkLifetime l = link_lifetime(MAX_LINK_LIFETIME, std::chrono::system_clock::now(), known);
  EXPECT_TRUE(l.limited_by_credentials);
  EXPECT_LE(l.expires_in, std::chrono::hours(2));
  EXPECT_GT(l.expires_in, std::chrono::hours(2) - std::chrono::seconds(10));
  // The link carries the session token it needs.
  EXPECT_NE(c.presign("GET", "b", "k", l.expires_in).find("X-Amz-Security-Token=temp-token"),
            std::string::npos);
}

} // namespace
} // namespace tamsel
