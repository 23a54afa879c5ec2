// SSO: the token cache of `aws sso login`, renewal through SSO OIDC and the
// portal's role credentials, against loopback services in the real formats.
#include "s3/wire/errors.h"
#include "s3/wire/providers.h"
#include "support/credential_server.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tamsel::wire {
namespace {

using nlohmann::json;
using std::chrono::hours;
using std::chrono::minutes;

// The older profile form keys its cache file by this start URL; the session form keys it by the
// session name.
constexpr const char* START_URL = "https://d-1234567890.awsapps.com/start";
// Every value listed here must stay out of any error message; expect_failure checks each one.
const std::vector<std::string> SECRETS = {"cached-access-token", "refresh-1", "client-secret",
                                          "fresh-access-token"};

// One server serves the whole suite: it is created in SetUpTestSuite and dropped in
// TearDownTestSuite. Each test's SetUp replaces its state, and each fixture gets a fresh cache
// directory.
class Sso : public testing::Test {
protected:
  static void SetUpTestSuite() { _server = std::make_unique<test::CredentialServer>(); }
  static void TearDownTestSuite() { _server.reset(); }

  void SetUp() override {
    // The sso part holds what the portal accepts and returns: the bearer token, the account and
    // role, and role credentials whose expiration is in epoch milliseconds. The oidc part holds
    // the client and refresh token the token endpoint accepts and what it hands back; expires_in
    // 28800 is eight hours.
    server.set_state(json{{"sso",
                           {{"access_token", "cached-access-token"},
                            {"account_id", "111122223333"},
                            {"role_name", "ReadOnly"},
                            {"credentials",
                             {{"accessKeyId", "ASIASSO"},
                              {"secretAccessKey", "sso-secret"},
                              {"sessionToken", "sso-session-token"},
                              {"expiration", expiration_ms}}}}},
                          {"oidc",
                           {{"client_id", "client-id"},
                            {"client_secret", "client-secret"},
                            {"refresh_token", "refresh-1"},
                            {"new_access_token", "fresh-access-token"},
                            {"new_refresh_token", "refresh-2"},
                            {"expires_in", 28800}}}}
                         .dump());
  }

  // session chooses between the sso-session form, named my-sso, and the older profile form that
  // has only a start URL.
  ProfileChain::Sso config(bool session) {
    ProfileChain::Sso c;
    c.profile = "dev";
    if (session)
      c.session_name = "my-sso";
    c.start_url = START_URL;
    c.region = "eu-west-1";
    c.account_id = "111122223333";
    c.role_name = "ReadOnly";
    return c;
  }

  std::filesystem::path cache_file(bool session) {
    // The cache name comes from the session name in the session form and from the start URL in the
    // older form.
    return dir / SsoProvider::cache_file_name(session ? "my-sso" : START_URL);
  }

  // A cache entry as `aws sso login` writes it; the sso-session form carries
  // what a renewal takes.
  void write_cache(bool session, std::chrono::seconds expires_in,
                   const std::string& token = "cached-access-token") {
    // Only the session form gets a client, its registration expiry and a refresh token, so only
    // that form can be renewed.
    json j{{"startUrl", START_URL},
           {"region", "eu-west-1"},
           {"accessToken", token},
           {"expiresAt", test::iso8601_from_now(expires_in)}};
    if (session) {
      j["clientId"] = "client-id";
      j["clientSecret"] = "client-secret";
      // Ninety days ahead keeps the client registration valid throughout the test.
      j["registrationExpiresAt"] = test::iso8601_from_now(hours(24 * 90));
      j["refreshToken"] = "refresh-1";
    }
    test::write_file(cache_file(session), j.dump());
  }

  SsoProvider provider(bool session) {
    // The same settings serve both the OIDC and the portal calls, so both reach the loopback
    // server.
    ServiceSettings s{"eu-west-1", server.url(), nullptr};
    // The provider's cache directory is the test's temporary directory, so cache_file names the
    // file it reads and rewrites.
    return SsoProvider(config(session), s, s, dir.path());
  }

  static void expect_failure(SsoProvider& p, CredentialError::Kind kind) {
    try {
      p.credentials();
      ADD_FAILURE() << "no failure";
    } catch (const CredentialError& e) {
      // Kinds are compared by name, so a mismatch prints readable names.
      EXPECT_EQ(e.kind_name(), std::string(CredentialError::name_of(kind))) << e.what();
      for (const auto& secret : SECRETS)
        EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << e.what();
    }
  }

  // This is captured once per fixture, one hour ahead, in milliseconds. The portal returns it, and
  // the provider's expiry must match it to the millisecond.
  std::int64_t expiration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   (std::chrono::system_clock::now() + hours(1)).time_since_epoch())
                                   .count();
  static inline std::unique_ptr<test::CredentialServer> _server;
  // The reference is bound while the fixture is built, which happens after SetUpTestSuite has
  // created the server.
  test::CredentialServer& server = *_server;
  test::TempDir dir;
};

TEST(SsoCache, FileIsNamedBySha1) {
  // The expected name is a lower-case hex digest of the key followed by .json.
  EXPECT_EQ(SsoProvider::cache_file_name("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d.json");
}

TEST_F(Sso, CachedTokenBuysRoleCredentials) {
  write_cache(false, hours(8));
  auto p = provider(false);
  Credentials c = p.credentials();
  EXPECT_EQ(c.access_key_id, "ASIASSO");
  EXPECT_EQ(c.secret_access_key, "sso-secret");
  EXPECT_EQ(c.session_token, "sso-session-token");
  ASSERT_TRUE(c.expiry);
  EXPECT_EQ(
      std::chrono::duration_cast<std::chrono::milliseconds>(c.expiry->time_since_epoch()).count(),
      expiration_ms);

  json requests = json::parse(server.requests());
  // A cache good for eight hours needs no renewal, so only the portal is asked.
  ASSERT_EQ(requests.size(), 1u);
  // Account and role travel as query parameters, and the cached token travels as the bearer
  // header.
  EXPECT_EQ(requests[0]["path"],
            "/federation/credentials?account_id=111122223333&role_name=ReadOnly");
  EXPECT_EQ(requests[0]["headers"]["x-amz-sso_bearer_token"], "cached-access-token");
}

TEST_F(Sso, ExpiringSessionTokenIsRenewedAndTheCacheUpdated) {
  // Five minutes left is close enough to expiry that the provider renews before calling the
  // portal.
  write_cache(true, minutes(5));
  auto p = provider(true);
  EXPECT_EQ(p.credentials().access_key_id, "ASIASSO");

  json requests = json::parse(server.requests());
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["path"], "/token");
  // The token request body is JSON carrying the refresh grant with the cached client and refresh
  // token.
  EXPECT_EQ(json::parse(requests[0]["body"].get<std::string>()),
            (json{{"grantType", "refresh_token"},
                  {"clientId", "client-id"},
                  {"clientSecret", "client-secret"},
                  {"refreshToken", "refresh-1"}}));
  EXPECT_EQ(requests[1]["headers"]["x-amz-sso_bearer_token"], "fresh-access-token");

  // The cache is rewritten with the new access and refresh tokens, and the client fields are kept.
  json cached = json::parse(test::read_file(cache_file(true)));
  EXPECT_EQ(cached["accessToken"], "fresh-access-token");
  EXPECT_EQ(cached["refreshToken"], "refresh-2");
  EXPECT_EQ(cached["clientSecret"], "client-secret");
  // expires_in is eight hours, so the new expiresAt, compared as ISO 8601 text, must come after
  // now plus seven hours.
  EXPECT_GT(cached["expiresAt"].get<std::string>(), test::iso8601_from_now(hours(7)));
  auto perms = std::filesystem::status(cache_file(true)).permissions();
  // Masked to the permission bits, the rewritten file must be readable and writable by its owner
  // alone.
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(Sso, TokenStillValidServesWhenRenewalFails) {
  write_cache(true, minutes(5));
  // The OIDC service now knows a different client and refresh token, so renewal fails. The cached
  // token, still valid for five minutes, is used for the portal anyway.
  json s = json::parse(R"({"oidc": {"client_id": "other", "client_secret": "x",
                           "refresh_token": "x", "new_access_token": "x",
                           "new_refresh_token": "x"}})");
  s["sso"] = {{"access_token", "cached-access-token"},
              {"account_id", "111122223333"},
              {"role_name", "ReadOnly"},
              {"credentials",
               {{"accessKeyId", "ASIASSO"},
                {"secretAccessKey", "sso-secret"},
                {"sessionToken", "t"},
                {"expiration", expiration_ms}}}};
  server.set_state(s.dump());
  EXPECT_EQ(provider(true).credentials().access_key_id, "ASIASSO");
}

TEST_F(Sso, MissingOrExpiredTokenIsSsoTokenLoadError) {
  // No cache file exists yet for this provider's session.
  auto missing = provider(true);
  expect_failure(missing, CredentialError::Kind::SSOTokenLoadError);

  // The older profile form cannot renew.
  write_cache(false, -minutes(1));
  // This cache expired a minute ago and carries no refresh token.
  auto legacy = provider(false);
  expect_failure(legacy, CredentialError::Kind::SSOTokenLoadError);

  // A session whose refresh token is refused.
  write_cache(true, -minutes(1));
  // The server accepts only the refresh token revoked, not the cached refresh-1, so the expired
  // token cannot be renewed.
  server.set_state(R"({"oidc": {"client_id": "client-id", "client_secret": "client-secret",
                       "refresh_token": "revoked", "new_access_token": "x",
                       "new_refresh_token": "x"}})");
  auto refused = provider(true);
  expect_failure(refused, CredentialError::Kind::SSOTokenLoadError);
}

TEST_F(Sso, PortalRefusalIsUnauthorizedSsoTokenError) {
  // The portal does not accept this cached token although it looks valid, and that is reported as
  // UnauthorizedSSOTokenError rather than a load error.
  write_cache(false, hours(8), "revoked-access-token");
  auto p = provider(false);
  expect_failure(p, CredentialError::Kind::UnauthorizedSSOTokenError);
}

TEST_F(Sso, UnreadableCacheIsTokenRetrievalError) {
  // The JSON lacks its closing brace and any accessToken, so reading the cache is what fails.
  test::write_file(cache_file(false), R"({"startUrl": "x", "expiresAt": "soon")");
  auto p = provider(false);
  expect_failure(p, CredentialError::Kind::TokenRetrievalError);
}

} // namespace
} // namespace tamsel::wire
