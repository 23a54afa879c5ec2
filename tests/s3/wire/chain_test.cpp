// The default chain's order and failures, region resolution and service
// endpoints, on configuration files of the test.
#include "s3/wire/chain.h"
#include "s3/wire/errors.h"
#include "s3/wire/providers.h"
#include "support/credential_server.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tamsel::wire {
namespace {

using nlohmann::json;

// Each test gets its own home with a credentials file and a config file. Variables that could
// change the chain's choice are unset, and the metadata service is switched off.
class Files : public testing::Test {
protected:
  void SetUp() override {
    env.set("HOME", dir.path().string());
    env.set("AWS_CONFIG_FILE", (dir / "config").string());
    env.set("AWS_SHARED_CREDENTIALS_FILE", (dir / "credentials").string());
    // Unset so the shell running the tests cannot supply keys, a profile, a region or an endpoint.
    for (const char* name :
         {"AWS_PROFILE", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",
          "AWS_REGION", "AWS_DEFAULT_REGION", "AWS_CONTAINER_CREDENTIALS_FULL_URI",
          "AWS_ENDPOINT_URL", "AWS_IGNORE_CONFIGURED_ENDPOINT_URLS"})
      env.set(name, std::nullopt);
    env.set("AWS_EC2_METADATA_DISABLED", "true");
    // [default] and [keys] hold keys here. The config file below gives "keys" other keys, so tests
    // can see which file wins.
    test::write_file(dir / "credentials", "[default]\n"
                                          "aws_access_key_id = AKIDDEFAULT\n"
                                          "aws_secret_access_key = default-secret\n"
                                          "[keys]\n"
                                          "aws_access_key_id = AKIDKEYS\n"
                                          "aws_secret_access_key = keys-secret\n");
    // "regional" has only a region and no credentials. "loop-a" and "loop-b" name each other as
    // source profiles, and `BrokenSettingsFailInsteadOfFallingBack` relies on that loop.
    test::write_file(dir / "config", "[profile keys]\n"
                                     "aws_access_key_id = AKIDCONFIG\n"
                                     "aws_secret_access_key = config-secret\n"
                                     "region = eu-north-1\n"
                                     "[profile regional]\n"
                                     "region = eu-central-1\n"
                                     "[profile loop-a]\n"
                                     "role_arn = arn:aws:iam::123456789012:role/A\n"
                                     "source_profile = loop-b\n"
                                     "[profile loop-b]\n"
                                     "role_arn = arn:aws:iam::123456789012:role/B\n"
                                     "source_profile = loop-a\n");
  }
  // Sets both halves of a key pair in the environment.
  void env_keys() {
    env.set("AWS_ACCESS_KEY_ID", "AKIDENV");
    env.set("AWS_SECRET_ACCESS_KEY", "env-secret");
  }
  // Builds a new chain each time, so every call reflects the environment at that moment.
  static std::string key_of(const std::optional<std::string>& profile) {
    return make_default_chain(profile)->credentials().access_key_id;
  }
  test::TempDir dir;
  test::ScopedEnv env;
};

// Without a profile, the environment pair beats both the default profile and AWS_PROFILE. A
// profile named in the call beats the environment. Once the key id is unset, the secret alone no
// longer counts and AWS_PROFILE gives "AKIDKEYS".
TEST_F(Files, EnvironmentKeysComeFirstUnlessAProfileIsNamed) {
  EXPECT_EQ(key_of(std::nullopt), "AKIDDEFAULT");
  env_keys();
  EXPECT_EQ(key_of(std::nullopt), "AKIDENV");
  env.set("AWS_PROFILE", "keys");
  EXPECT_EQ(key_of(std::nullopt), "AKIDENV");
  EXPECT_EQ(key_of("keys"), "AKIDKEYS");
  env.set("AWS_ACCESS_KEY_ID", std::nullopt);
  EXPECT_EQ(key_of(std::nullopt), "AKIDKEYS");
}

// "keys" has keys in both files. The credentials file's "AKIDKEYS" wins, while the region still
// comes from the config file.
TEST_F(Files, CredentialsFileWinsForKeysConfigFileStillGivesTheRegion) {
  EXPECT_EQ(key_of("keys"), "AKIDKEYS");
  EXPECT_EQ(resolve_region(std::nullopt, "keys"), "eu-north-1");
}

// "regional" gives only a region, so the chain moves on to the container provider set through
// AWS_CONTAINER_CREDENTIALS_FULL_URI.
TEST_F(Files, ProfileWithoutCredentialsGoesOnToTheContainer) {
  test::CredentialServer server;
  server.set_state(json{{"container",
                         {{"path", "/creds"},
                          {"credentials",
                           {{"AccessKeyId", "ASIACONTAINER"},
                            {"SecretAccessKey", "container-secret"},
                            {"Token", "t"},
                            {"Expiration", test::iso8601_from_now(std::chrono::hours(1))}}}}}}
                       .dump());
  env.set("AWS_CONTAINER_CREDENTIALS_FULL_URI", server.url() + "/creds");
  auto chain = make_default_chain("regional");
  EXPECT_EQ(chain->credentials().access_key_id, "ASIACONTAINER");
  EXPECT_EQ(chain->method(), "container-role");
}

// With the credentials file removed, neither the default profile nor "regional" holds keys.
TEST_F(Files, NoCredentialsAnywhereIsAClearClientError) {
  std::filesystem::remove(dir / "credentials");
  // Switched off, the metadata service is not asked even where it answers.
  test::CredentialServer server;
  // The metadata endpoint points at a live server, so any request to it would be recorded.
  env.set("AWS_EC2_METADATA_SERVICE_ENDPOINT", server.url());
  for (const auto& profile :
       {std::optional<std::string>(), std::optional<std::string>("regional")}) {
    try {
      make_default_chain(profile)->credentials();
      FAIL();
    } catch (const ClientError& e) {
      EXPECT_EQ(e.kind, ClientError::Kind::NoCredentials);
      EXPECT_NE(std::string(e.what()).find("Unable to locate credentials"), std::string::npos);
    }
  }
  // `requests()` returns a JSON array of the requests the server received, and it must be empty.
  EXPECT_EQ(json::parse(server.requests()).size(), 0u);
}

// A missing profile fails already in `make_default_chain`, even though environment keys exist. The
// source loop fails only on `credentials()`.
TEST_F(Files, BrokenSettingsFailInsteadOfFallingBack) {
  env_keys();
  // A profile chosen by name must exist, AWS_PROFILE too.
  EXPECT_THROW(make_default_chain("nope"), ClientError);
  env.set("AWS_PROFILE", "nope");
  EXPECT_THROW(make_default_chain(std::nullopt), ClientError);
  env.set("AWS_PROFILE", std::nullopt);

  try {
    make_default_chain("loop-a")->credentials();
    FAIL();
  } catch (const ClientError& e) {
    EXPECT_EQ(e.kind, ClientError::Kind::InvalidArgument);
    EXPECT_NE(std::string(e.what()).find("infinite loop"), std::string::npos) << e.what();
  }

  // A section header without its closing bracket makes the config file unreadable, which is
  // reported as ProfileFileError.
  test::write_file(dir / "config", "[profile bad\n");
  EXPECT_THROW(make_default_chain(std::nullopt), aws::ProfileFileError);
}

// Each profile picks a provider that fails in its own way: a process exiting with 1, an SSO token
// that expired an hour ago with no refresh data, and a role that needs MFA. The error kind must
// come through unchanged.
TEST_F(Files, RenewalFailuresOfTheChosenProviderComeThrough) {
  test::write_file(dir / "config", "[profile failing]\n"
                                   "credential_process = echo 'the vault is sealed' >&2; exit 1\n"
                                   "[profile sso]\n"
                                   "sso_session = corp\n"
                                   "sso_account_id = 111122223333\n"
                                   "sso_role_name = ReadOnly\n"
                                   "[sso-session corp]\n"
                                   "sso_start_url = https://d-1234567890.awsapps.com/start\n"
                                   "sso_region = eu-west-1\n"
                                   "[profile mfa]\n"
                                   "role_arn = arn:aws:iam::123456789012:role/Admin\n"
                                   "source_profile = keys\n"
                                   "mfa_serial = arn:aws:iam::123456789012:mfa/me\n");
  auto cache = dir / ".aws" / "sso" / "cache";
  std::filesystem::create_directories(cache);
  test::write_file(cache / SsoProvider::cache_file_name("corp"),
                   json{{"startUrl", "https://d-1234567890.awsapps.com/start"},
                        {"region", "eu-west-1"},
                        {"accessToken", "stale-access-token"},
                        {"expiresAt", test::iso8601_from_now(-std::chrono::hours(1))}}
                       .dump());
  const std::vector<std::pair<std::string, CredentialError::Kind>> cases = {
      {"failing", CredentialError::Kind::CredentialRetrievalError},
      {"sso", CredentialError::Kind::SSOTokenLoadError},
      {"mfa", CredentialError::Kind::RefreshWithMFAUnsupportedError},
  };
  for (const auto& [profile, kind] : cases) {
    try {
      make_default_chain(profile)->credentials();
      ADD_FAILURE() << profile;
    } catch (const CredentialError& e) {
      EXPECT_STREQ(e.kind_name(), CredentialError::name_of(kind)) << e.what();
      // The stale token from the cache must not appear in the error text.
      EXPECT_EQ(std::string(e.what()).find("stale-access-token"), std::string::npos);
    }
  }
}

// Neither named source can deliver: no environment keys are set, and the metadata service is
// switched off. Both fail as retrieval errors. An unknown source name is refused as
// InvalidArgument.
TEST_F(Files, CredentialSourceMustDeliver) {
  test::write_file(dir / "config", "[profile from-env]\n"
                                   "role_arn = arn:aws:iam::123456789012:role/R\n"
                                   "credential_source = Environment\n"
                                   "[profile from-imds]\n"
                                   "role_arn = arn:aws:iam::123456789012:role/R\n"
                                   "credential_source = Ec2InstanceMetadata\n"
                                   "[profile from-nowhere]\n"
                                   "role_arn = arn:aws:iam::123456789012:role/R\n"
                                   "credential_source = Floppy\n");
  for (const char* profile : {"from-env", "from-imds"}) {
    try {
      make_default_chain(profile)->credentials();
      ADD_FAILURE() << profile;
    } catch (const CredentialError& e) {
      EXPECT_EQ(e.kind, CredentialError::Kind::CredentialRetrievalError) << e.what();
    }
  }
  try {
    make_default_chain("from-nowhere")->credentials();
    FAIL();
  } catch (const ClientError& e) {
    EXPECT_EQ(e.kind, ClientError::Kind::InvalidArgument);
  }
}

// ---- region ------------------------------------------------------------------------

struct RegionCase {
  // An empty optional leaves the variable unset, while "" sets it to an empty value.
  const char* name;
  std::optional<std::string> explicit_region, aws_region, aws_default_region, aws_profile, profile;
  std::string expected;
};

// The order checked is: explicit, AWS_REGION, AWS_DEFAULT_REGION, the named profile, AWS_PROFILE,
// the default profile, and finally "us-east-1". In "nothing", "bare" has no region and the result
// is "us-east-1", not the default profile's "ap-south-1".
TEST_F(Files, RegionComesFromTheFirstPlaceThatNamesOne) {
  test::write_file(dir / "config", "[default]\nregion = ap-south-1\n"
                                   "[profile eu]\nregion = eu-west-3\n"
                                   "[profile bare]\noutput = json\n");
  const std::vector<RegionCase> cases = {
      {"explicit wins", "sa-east-1", "us-west-1", "us-west-2", {}, "eu", "sa-east-1"},
      {"AWS_REGION", {}, "us-west-1", "us-west-2", {}, "eu", "us-west-1"},
      {"AWS_DEFAULT_REGION", {}, {}, "us-west-2", {}, "eu", "us-west-2"},
      {"named profile", {}, {}, {}, "bare", "eu", "eu-west-3"},
      {"AWS_PROFILE", {}, {}, {}, "eu", {}, "eu-west-3"},
      {"default profile", {}, {}, {}, {}, {}, "ap-south-1"},
      {"nothing", {}, {}, {}, {}, "bare", "us-east-1"},
      {"empty counts as absent", "", "", "", {}, "eu", "eu-west-3"},
  };
  // Setting to an empty optional unsets the variable, so no case inherits the previous one's
  // values.
  for (const auto& c : cases) {
    env.set("AWS_REGION", c.aws_region);
    env.set("AWS_DEFAULT_REGION", c.aws_default_region);
    env.set("AWS_PROFILE", c.aws_profile);
    EXPECT_EQ(resolve_region(c.explicit_region, c.profile), c.expected) << c.name;
  }
}

// The default profile writes WHEN_REQUIRED in capitals, "strict" writes a lower-case value, and
// "broken" holds a value the setting does not know.
TEST_F(Files, ChecksumSettingsComeFromTheEnvironmentThenTheProfile) {
  test::write_file(dir / "config", "[default]\n"
                                   "request_checksum_calculation = WHEN_REQUIRED\n"
                                   "[profile strict]\n"
                                   "response_checksum_validation = when_required\n"
                                   "[profile broken]\n"
                                   "request_checksum_calculation = sometimes\n");
  using W = ChecksumWhen;
  struct Case {
    const char* name;
    std::optional<std::string> request_env, response_env, aws_profile, profile;
    W request, response;
  };
  // "nothing set" names "keys", which has no checksum setting, so both settings are WhenSupported.
  // In the last case the variables, in either case of letters, win over the default profile's
  // WHEN_REQUIRED.
  const std::vector<Case> cases = {
      {"nothing set", {}, {}, {}, "keys", W::WhenSupported, W::WhenSupported},
      {"default profile, any case", {}, {}, {}, {}, W::WhenRequired, W::WhenSupported},
      {"named profile", {}, {}, {}, "strict", W::WhenSupported, W::WhenRequired},
      {"AWS_PROFILE", {}, {}, "strict", {}, W::WhenSupported, W::WhenRequired},
      {"variables over the profile",
       "when_supported",
       "WHEN_REQUIRED",
       {},
       {},
       W::WhenSupported,
       W::WhenRequired},
  };
  for (const auto& c : cases) {
    env.set("AWS_REQUEST_CHECKSUM_CALCULATION", c.request_env);
    env.set("AWS_RESPONSE_CHECKSUM_VALIDATION", c.response_env);
    env.set("AWS_PROFILE", c.aws_profile);
    const ChecksumSettings got = resolve_checksum_settings(c.profile);
    EXPECT_EQ(got.request_calculation, c.request) << c.name;
    EXPECT_EQ(got.response_validation, c.response) << c.name;
  }
  // A value the setting does not know fails and names the setting, from
  // either place.
  env.set("AWS_PROFILE", std::nullopt);
  env.set("AWS_REQUEST_CHECKSUM_CALCULATION", std::nullopt);
  // An unknown value for the response setting, set through the environment.
  env.set("AWS_RESPONSE_CHECKSUM_VALIDATION", "always");
  // Both profiles must fail: "broken" also has an unknown request value, and "keys" has none, so
  // the variable alone causes the error.
  for (const char* profile : {"broken", "keys"}) {
    try {
      resolve_checksum_settings(std::string(profile));
      ADD_FAILURE() << profile;
    } catch (const ClientError& e) {
      EXPECT_EQ(e.kind, ClientError::Kind::InvalidArgument);
      EXPECT_NE(std::string(e.what()).find("_checksum_"), std::string::npos) << e.what();
    }
  }
}

// ---- service endpoints ---------------------------------------------------------------

TEST_F(Files, ServiceEndpointsFollowTheSdkPrecedence) {
  // In "svc", `services = local` points at the [services local] section, which gives sts and
  // sso_oidc their own URLs above the profile's `endpoint_url`. "ignoring" switches configured
  // endpoints off in the profile itself.
  test::write_file(dir / "config", "[profile svc]\n"
                                   "endpoint_url = http://127.0.0.1:1001\n"
                                   "services = local\n"
                                   "[services local]\n"
                                   "sts =\n"
                                   "  endpoint_url = http://127.0.0.1:1002\n"
                                   "sso_oidc =\n"
                                   "  endpoint_url = http://127.0.0.1:1003\n"
                                   "[profile ignoring]\n"
                                   "endpoint_url = http://127.0.0.1:1001\n"
                                   "ignore_configured_endpoint_urls = true\n");
  using Env = std::vector<std::pair<const char*, const char*>>;
  struct Case {
    const char* name;
    Env vars;
    const char* profile;
    const char* service;
    std::optional<std::string> expected;
  };
  // The service "sso-oidc" is found as the key `sso_oidc` and as the variable
  // AWS_ENDPOINT_URL_SSO_OIDC. "sso" has no entry in the section and falls back to the profile's
  // `endpoint_url`. The ignore flag also drops a service variable that is set, giving no endpoint.
  const std::vector<Case> cases = {
      {"services section", {}, "svc", "sts", "http://127.0.0.1:1002"},
      {"sso-oidc key", {}, "svc", "sso-oidc", "http://127.0.0.1:1003"},
      {"profile endpoint_url", {}, "svc", "sso", "http://127.0.0.1:1001"},
      {"global variable over the files",
       {{"AWS_ENDPOINT_URL", "http://127.0.0.1:2001"}},
       "svc",
       "sts",
       "http://127.0.0.1:2001"},
      {"service variable over the global one",
       {{"AWS_ENDPOINT_URL", "http://127.0.0.1:2001"},
        {"AWS_ENDPOINT_URL_SSO_OIDC", "http://127.0.0.1:2002"}},
       "svc",
       "sso-oidc",
       "http://127.0.0.1:2002"},
      {"ignored by variable",
       {{"AWS_ENDPOINT_URL_STS", "http://127.0.0.1:2003"},
        {"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "true"}},
       "svc",
       "sts",
       std::nullopt},
      {"ignored by profile", {}, "ignoring", "sts", std::nullopt},
      {"nothing", {}, "regional", "sts", std::nullopt},
  };
  for (const auto& c : cases) {
    // A ScopedEnv for each case undoes the case's variables when the iteration ends. The unset
    // calls below also clear anything left by the fixture.
    test::ScopedEnv vars;
    for (const char* name : {"AWS_ENDPOINT_URL", "AWS_ENDPOINT_URL_STS", "AWS_ENDPOINT_URL_SSO",
                             "AWS_ENDPOINT_URL_SSO_OIDC", "AWS_IGNORE_CONFIGURED_ENDPOINT_URLS"})
      vars.set(name, std::nullopt);
    for (const auto& [k, v] : c.vars)
      vars.set(k, v);
    // The profile is always passed by name here, so AWS_PROFILE plays no part in these cases.
    EXPECT_EQ(configured_endpoint_url(c.service, std::string(c.profile)), c.expected) << c.name;
  }
}

} // namespace
} // namespace tamsel::wire
