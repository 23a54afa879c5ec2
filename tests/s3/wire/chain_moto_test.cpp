// A profile of every kind lists the buckets of the test run's moto server
// through the default chain (STS on moto, the SSO portal, container and
// metadata endpoints on a loopback server of the test), and the debug log of
// such a run holds none of the secrets involved.
#include "common/log.h"
#include "s3/wire/chain.h"
#include "s3/wire/errors.h"
#include "s3/wire/providers.h"
#include "s3/wire/s3.h"
#include "support/credential_server.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tamsel::wire {
namespace {

using nlohmann::json;
using std::chrono::hours;

// The suite setup creates this bucket on the moto server, and every row must find it among the
// listed buckets.
constexpr const char* BUCKET = "chain-acceptance";
constexpr const char* SSO_START_URL = "https://d-1234567890.awsapps.com/start";

// Every secret the fixtures hand out; credentials that STS makes up are added
// as they appear.
const std::vector<std::string> FIXTURE_SECRETS = {
    "keys-secret",       "keys-session-token",     "env-secret",
    "process-secret",    "process-session",        "sso-access-token",
    "sso-refresh-token", "sso-client-secret",      "sso-secret",
    "sso-session-token", "container-auth-token",   "container-secret",
    "container-session", "imds-session-token",     "instance-secret",
    "instance-session",  "web-identity-token-body"};

// `profile` left empty lets the chain choose from the environment. Any `{dir}`, `{moto}` or
// `{creds}` in `config` or in `env` values is replaced by `fill`. `method` is compared with
// `chain->method()` once the listing has worked.
struct Row {
  std::string name;
  std::optional<std::string> profile;
  std::string config;
  std::map<std::string, std::string> env;
  std::string method; // of the provider that must answer
};

// In "assume_role", deploy takes its source from middle and middle from keys, so the static keys
// of the credentials file feed two STS calls. The two SSO rows differ only in a session section
// versus keys in the legacy form. Both find their token because `prepare` writes a cache file
// under each of the two cache keys.
std::vector<Row> rows() {
  return {
      {"keys", "keys", "", {}, "static"},
      {"assume_role",
       "deploy",
       "[profile deploy]\nrole_arn = arn:aws:iam::123456789012:role/Deploy\n"
       "source_profile = middle\nrole_session_name = desk\n"
       "[profile middle]\nrole_arn = arn:aws:iam::123456789012:role/Middle\n"
       "source_profile = keys\nexternal_id = ext-1\nduration_seconds = 1800\n",
       {{"AWS_ENDPOINT_URL_STS", "{moto}"}},
       "assume-role"},
      {"assume_role_from_environment",
       "env-role",
       "[profile env-role]\nrole_arn = arn:aws:iam::123456789012:role/Deploy\n"
       "credential_source = Environment\n",
       {{"AWS_ENDPOINT_URL_STS", "{moto}"},
        {"AWS_ACCESS_KEY_ID", "AKIDENV"},
        {"AWS_SECRET_ACCESS_KEY", "env-secret"}},
       "assume-role"},
      {"credential_process",
       "proc",
       "[profile proc]\ncredential_process = cat '{dir}/process.json'\n",
       {},
       "custom-process"},
      {"sso_with_cached_token",
       "sso",
       "[profile sso]\nsso_session = corp\nsso_account_id = 111122223333\n"
       "sso_role_name = ReadOnly\nregion = us-east-1\n"
       "[sso-session corp]\nsso_start_url = " +
           std::string(SSO_START_URL) + "\nsso_region = eu-west-1\n",
       {{"AWS_ENDPOINT_URL_SSO", "{creds}"}},
       "sso"},
      {"sso_legacy_profile",
       "sso-legacy",
       "[profile sso-legacy]\nsso_start_url = " + std::string(SSO_START_URL) +
           "\nsso_region = eu-west-1\nsso_account_id = 111122223333\nsso_role_name = ReadOnly\n",
       {{"AWS_ENDPOINT_URL_SSO", "{creds}"}},
       "sso"},
      {"web_identity",
       "pod",
       "[profile pod]\nrole_arn = arn:aws:iam::123456789012:role/Pod\n"
       "web_identity_token_file = {dir}/token.jwt\nrole_session_name = pod\n",
       {{"AWS_ENDPOINT_URL_STS", "{moto}"}},
       "assume-role-with-web-identity"},
      {"environment",
       std::nullopt,
       "",
       {{"AWS_ACCESS_KEY_ID", "AKIDENV"}, {"AWS_SECRET_ACCESS_KEY", "env-secret"}},
       "environment"},
      {"environment_web_identity",
       std::nullopt,
       "",
       {{"AWS_ENDPOINT_URL_STS", "{moto}"},
        {"AWS_WEB_IDENTITY_TOKEN_FILE", "{dir}/token.jwt"},
        {"AWS_ROLE_ARN", "arn:aws:iam::123456789012:role/Pod"}},
       "assume-role-with-web-identity"},
      {"default_profile", std::nullopt, "", {{"AWS_PROFILE", "keys"}}, "static"},
      {"container",
       std::nullopt,
       "",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "{creds}/v2/credentials/task"},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "container-auth-token"}},
       "container-role"},
      {"instance_metadata",
       std::nullopt,
       "",
       {{"AWS_EC2_METADATA_DISABLED", "false"}, {"AWS_EC2_METADATA_SERVICE_ENDPOINT", "{creds}"}},
       "iam-role"},
  };
}

// The credential server is static and shared by the whole suite. Each test object gets its own
// temporary home and its own scoped environment.
class ChainAcceptance : public testing::Test {
protected:
  // Runs before any test, so `server` can bind to `*_server`. The bucket is created with boto3
  // against S3_ENDPOINT. "Already owned" counts as success, so a rerun against the same moto
  // server still passes.
  static void SetUpTestSuite() {
    _server = std::make_unique<test::CredentialServer>();
    auto r = test::run_python("import boto3, os\n"
                              "s3 = boto3.client('s3', endpoint_url=os.environ['S3_ENDPOINT'])\n"
                              "try:\n    s3.create_bucket(Bucket='" +
                              std::string(BUCKET) +
                              "')\n"
                              "except s3.exceptions.BucketAlreadyOwnedByYou:\n    pass\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  // Stops the shared credential server after the suite's last test.
  static void TearDownTestSuite() { _server.reset(); }

  // Replaces every occurrence of each mark and searches again from the start after each
  // replacement. For example, "{creds}/v2/credentials/task" becomes the server's URL followed by
  // "/v2/credentials/task".
  std::string fill(std::string text) const {
    const std::vector<std::pair<std::string, std::string>> marks = {
        {"{dir}", dir.path().string()}, {"{moto}", test::s3_endpoint()}, {"{creds}", server.url()}};
    for (const auto& [mark, value] : marks)
      for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
        text.replace(at, mark.size(), value);
    return text;
  }

  // The test's home, configuration and services for one row: everything the
  // other kinds need is there too, so that a wrong choice of the chain shows.
  void prepare(const Row& row) {
    // HOME points at the temporary directory, so the SSO cache under ".aws/sso/cache" is looked up
    // there.
    env.set("HOME", dir.path().string());
    env.set("AWS_CONFIG_FILE", (dir / "config").string());
    env.set("AWS_SHARED_CREDENTIALS_FILE", (dir / "credentials").string());
    // `DebugLogOfAFullRunHoldsNoSecret` calls `prepare` once per row on the same environment.
    // These variables are unset so that neither the outer shell nor an earlier row decides which
    // provider answers.
    for (const char* name :
         {"AWS_PROFILE", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",
          "AWS_REGION", "AWS_DEFAULT_REGION", "AWS_ENDPOINT_URL_STS", "AWS_ENDPOINT_URL_SSO",
          "AWS_CONTAINER_CREDENTIALS_FULL_URI", "AWS_CONTAINER_AUTHORIZATION_TOKEN",
          "AWS_WEB_IDENTITY_TOKEN_FILE", "AWS_ROLE_ARN", "AWS_EC2_METADATA_SERVICE_ENDPOINT"})
      env.set(name, std::nullopt);
    // Anything not pointed at loopback on purpose goes to a dead port.
    env.set("AWS_ENDPOINT_URL", "http://127.0.0.1:9");
    // The metadata service is off unless a row turns it on: "instance_metadata" sets it to
    // "false", and the row's values are applied after this line.
    env.set("AWS_EC2_METADATA_DISABLED", "true");
    // Row values go in last, so they override the defaults set above.
    for (const auto& [k, v] : row.env)
      env.set(k, fill(v));

    // The "keys" profile feeds the "keys" and "default_profile" rows, and it is the root of the
    // assume-role chain.
    test::write_file(dir / "credentials", "[keys]\naws_access_key_id = AKIDKEYS\n"
                                          "aws_secret_access_key = keys-secret\n"
                                          "aws_session_token = keys-session-token\n");
    // The row's config replaces any earlier one, and an empty string leaves a config file without
    // profiles.
    test::write_file(dir / "config", fill(row.config));
    // Output for the credential process that the "proc" profile reads with `cat`, expiring an hour
    // from now.
    test::write_file(dir / "process.json",
                     R"({"Version": 1, "AccessKeyId": "AKIDPROCESS",
                         "SecretAccessKey": "process-secret", "SessionToken": "process-session",
                         "Expiration": ")" +
                         test::iso8601_from_now(hours(1)) + "\"}");
    // Only the part "web-identity-token-body" of this token file is listed among the secrets that
    // the log must not contain.
    test::write_file(dir / "token.jwt", "eyJhbGciOiJub25lIn0.e30.web-identity-token-body");
    // Lies under HOME, which was pointed at the temporary directory above.
    auto cache = dir / ".aws" / "sso" / "cache";
    std::filesystem::create_directories(cache);
    // The same token is cached under the session name "corp" for the sso_session profile and under
    // the start URL for the legacy profile. `SsoProvider::cache_file_name` gives each file's name.
    for (const char* key : {"corp", SSO_START_URL})
      test::write_file(cache / SsoProvider::cache_file_name(key),
                       json{{"startUrl", SSO_START_URL},
                            {"region", "eu-west-1"},
                            {"accessToken", "sso-access-token"},
                            {"expiresAt", test::iso8601_from_now(hours(8))},
                            {"clientId", "sso-client"},
                            {"clientSecret", "sso-client-secret"},
                            {"refreshToken", "sso-refresh-token"}}
                           .dump());

    // The JSON shape shared by the container and metadata credentials, valid for six hours. `with`
    // fills in the key id, the secret and the token.
    json creds{{"AccessKeyId", ""}, {"Expiration", test::iso8601_from_now(hours(6))}};
    auto with = [&](const char* id, const char* secret, const char* token) {
      json c = creds;
      c["AccessKeyId"] = id;
      c["SecretAccessKey"] = secret;
      c["Token"] = token;
      return c;
    };
    // The SSO expiration is given in epoch milliseconds. The container answers only to the path
    // and token the "container" row sets. The metadata service hands out a session token and the
    // role name "web-server".
    server.set_state(json{
        {"sso",
         {{"access_token", "sso-access-token"},
          {"account_id", "111122223333"},
          {"role_name", "ReadOnly"},
          {"credentials",
           {{"accessKeyId", "ASIASSO"},
            {"secretAccessKey", "sso-secret"},
            {"sessionToken", "sso-session-token"},
            {"expiration", std::chrono::duration_cast<std::chrono::milliseconds>(
                               (std::chrono::system_clock::now() + hours(1)).time_since_epoch())
                               .count()}}}}},
        {"container",
         {{"path", "/v2/credentials/task"},
          {"authorization", "container-auth-token"},
          {"credentials", with("ASIACONTAINER", "container-secret", "container-session")}}},
        {"imds",
         {{"token", "imds-session-token"},
          {"role", "web-server"},
          {"credentials", with("ASIAINSTANCE", "instance-secret", "instance-session")}}}}
                         .dump());
  }

  // Lists the buckets with the chain of the row; the credentials it used
  // join `secrets`.
  std::vector<std::string> list(const Row& row, std::vector<std::string>& secrets) {
    // The region is resolved from the row's profile, while requests always go to moto, whatever
    // the configuration says about endpoints.
    ClientConfig config;
    auto chain = make_default_chain(row.profile);
    config.credentials = chain;
    config.region = resolve_region(std::nullopt, row.profile);
    config.endpoint_url = test::s3_endpoint();
    S3 s3(config);
    std::vector<std::string> names;
    // Listing makes the chain fetch credentials, so the provider that answered is known before
    // `method()` is checked.
    for (const auto& b : s3.list_buckets().buckets)
      names.push_back(b.name);
    EXPECT_EQ(chain->method(), row.method);
    // Credentials made up by STS are not in FIXTURE_SECRETS. So the secret and any non-empty
    // session token the chain gives are added here, and the log check covers them too.
    Credentials used = chain->credentials();
    secrets.push_back(used.secret_access_key);
    if (!used.session_token.empty())
      secrets.push_back(used.session_token);
    return names;
  }

  // `server` binds to this pointer when each test object is built, which is after `SetUpTestSuite`
  // has filled it.
  static inline std::unique_ptr<test::CredentialServer> _server;
  test::CredentialServer& server = *_server;
  test::TempDir dir;
  test::ScopedEnv env;
};

// Runs the fixture once for each row of `rows()`.
class EveryKind : public ChainAcceptance, public testing::WithParamInterface<Row> {};

// Each row must reach moto with its own provider and see the bucket.
TEST_P(EveryKind, ListsTheBuckets) {
  prepare(GetParam());
  std::vector<std::string> secrets;
  std::vector<std::string> names = list(GetParam(), secrets);
  EXPECT_NE(std::find(names.begin(), names.end(), BUCKET), names.end());
}

// The row's `name` becomes the test's name, so a failure names the provider kind.
INSTANTIATE_TEST_SUITE_P(Profiles, EveryKind, testing::ValuesIn(rows()),
                         [](const auto& info) { return info.param.name; });

// Debug logging is written to a temporary directory while every row lists buckets and five set-ups
// fail. Then every file there is searched for every secret.
TEST_F(ChainAcceptance, DebugLogOfAFullRunHoldsNoSecret) {
  test::TempDir logs;
  log::setup_logging(true, logs.path());
  std::vector<std::string> secrets = FIXTURE_SECRETS;
  std::vector<std::string> errors;
  for (const Row& row : rows()) {
    prepare(row);
    list(row, secrets);
  }

  // Failures log and say what went wrong, with the secrets left out.
  auto failure = [&](const Row& row, const std::function<void()>& spoil) {
    // The row is prepared as if it would succeed, then `spoil` breaks one thing. Credentials must
    // then throw, and the message is kept for the secret check.
    prepare(row);
    spoil();
    try {
      make_default_chain(row.profile)->credentials();
      ADD_FAILURE() << row.name << " did not fail";
    } catch (const std::exception& e) {
      errors.push_back(e.what());
    }
  };
  // The lambda below dereferences `find_if`, so each name passed to `row` must match a row in this
  // list.
  const auto all = rows();
  auto row = [&](const std::string& name) {
    return *std::find_if(all.begin(), all.end(), [&](const Row& r) { return r.name == name; });
  };
  // The corp token has expired one hour ago, and the test server knows no refresh for it.
  failure(row("sso_with_cached_token"), [&] {
    // Expired, and the refresh goes to an OIDC that does not know the token.
    json cached =
        json::parse(test::read_file(dir / ".aws/sso/cache" / SsoProvider::cache_file_name("corp")));
    cached["expiresAt"] = test::iso8601_from_now(-hours(1));
    test::write_file(dir / ".aws/sso/cache" / SsoProvider::cache_file_name("corp"), cached.dump());
  });
  // The server now expects a different access token, so the cached one is refused.
  failure(row("sso_legacy_profile"), [&] {
    env.set("AWS_ENDPOINT_URL_SSO", server.url());
    server.set_state(R"({"sso": {"access_token": "another-token", "account_id": "1",
                                  "role_name": "x", "credentials": {}}})");
  });
  // The command prints valid credentials but then writes to stderr and exits with status 2.
  failure(row("credential_process"), [&] {
    test::write_file(dir / "config", "[profile proc]\ncredential_process = cat '" +
                                         (dir / "process.json").string() +
                                         "'; echo refused >&2; exit 2\n");
  });
  // The container endpoint answers only to "container-auth-token".
  failure(row("container"), [&] { env.set("AWS_CONTAINER_AUTHORIZATION_TOKEN", "wrong-token"); });
  // A role that needs an MFA code, which the chain must refuse without prompting.
  failure(row("assume_role"), [&] {
    test::write_file(dir / "config", "[profile deploy]\nrole_arn = arn:aws:iam::1:role/D\n"
                                     "source_profile = keys\nmfa_serial = arn:aws:iam::1:mfa/me\n");
  });
  // Flushes the log so that every message is on disk before the files are read.
  log::flush();

  std::string text;
  // Every file in the log directory is joined, whatever its name.
  for (const auto& entry : std::filesystem::directory_iterator(logs.path()))
    text += test::read_file(entry.path());
  // Checks that something was logged at debug level at all; otherwise finding no secret would
  // prove nothing.
  EXPECT_NE(text.find("DEBUG tamsel.s3"), std::string::npos) << "nothing was logged";
  for (const auto& secret : secrets) {
    // An empty secret would match every text, so the test stops here instead of reporting a false
    // find.
    ASSERT_FALSE(secret.empty());
    EXPECT_EQ(text.find(secret), std::string::npos) << "secret in the log: " << secret;
    for (const auto& error : errors)
      EXPECT_EQ(error.find(secret), std::string::npos) << error;
  }
  // One message for each of the five `failure` calls above.
  EXPECT_EQ(errors.size(), 5u);
}

} // namespace
} // namespace tamsel::wire
