// Instance metadata: endpoint selection (the cross-SDK table) and the IMDSv2
// exchange against a loopback service in the real format.
#include "s3/wire/errors.h"
#include "s3/wire/providers.h"
#include "support/credential_server.h"
#include "support/test_support.h"
#include "support/testdata.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>

namespace tamsel::wire {
namespace {

using nlohmann::json;

// Each case can carry fs files, env variables, optional endpoint_override and mode_override, and a
// result of either Ok with the full token URL or Err with a message substring.
class ImdsEndpointTable : public test::TableTest {};

TEST_P(ImdsEndpointTable, ChoosesTheEndpointLikeTheSdks) {
  const json& c = GetParam().data;
  test::TempDir dir;
  test::ScopedEnv env;
  // The endpoint and mode variables are cleared, and both config files point at a name in the
  // fresh directory, so nothing outside the case feeds the choice.
  env.set("AWS_EC2_METADATA_SERVICE_ENDPOINT", std::nullopt);
  env.set("AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE", std::nullopt);
  env.set("AWS_CONFIG_FILE", (dir / "absent").string());
  env.set("AWS_SHARED_CREDENTIALS_FILE", (dir / "absent").string());
  // fs entries become files in the temporary directory under their given names.
  for (const auto& [name, text] : c["fs"].items())
    test::write_file(dir / name, text.get<std::string>());
  for (const auto& [k, v] : c["env"].items())
    env.set(k,
            k == "AWS_CONFIG_FILE" ? (dir / v.get<std::string>()).string() : v.get<std::string>());
  // The profile set is loaded only after the environment is in place. profile stays null when the
  // selected name has no section, and endpoint must accept that.
  aws::ProfileSet set = aws::load_profile_set();
  auto it = set.profiles.find(aws::selected_profile_name());
  const aws::Section* profile = it == set.profiles.end() ? nullptr : &it->second;
  // An absent key becomes nullopt, so endpoint sees no override rather than an empty string.
  auto optional = [&](const char* key) {
    return c.contains(key) ? std::optional<std::string>(c[key].get<std::string>()) : std::nullopt;
  };

  if (c["result"].contains("Ok")) {
    // endpoint yields only the base, so the token path is appended to match the table's full URL.
    EXPECT_EQ(InstanceMetadataProvider::endpoint(profile, optional("endpoint_override"),
                                                 optional("mode_override")) +
                  "/latest/api/token",
              c["result"]["Ok"]);
  } else {
    try {
      std::string url = InstanceMetadataProvider::endpoint(profile, optional("endpoint_override"),
                                                           optional("mode_override"));
      FAIL() << "chose " << url;
    } catch (const ClientError& e) {
      EXPECT_NE(std::string(e.what()).find(c["result"]["Err"].get<std::string>()),
                std::string::npos)
          << e.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Conformance, ImdsEndpointTable,
    testing::ValuesIn(test::testdata_table("aws-config/imds-endpoint-tests.json")),
    test::TableCaseName());

// SetUp points the endpoint variable at the loopback server and clears the mode, so every provider
// here talks only to that server.
class ImdsFetch : public testing::Test {
protected:
  void SetUp() override {
    env.set("AWS_EC2_METADATA_SERVICE_ENDPOINT", server.url());
    env.set("AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE", std::nullopt);
  }
  // token_status is the server's reply to the token request, and v1 says whether it also answers
  // reads without a token. role is the name listed under security-credentials.
  json state(int token_status = 200, bool v1 = false) {
    return json{{"imds",
                 {{"token", "imds-session-token"},
                  {"token_status", token_status},
                  {"v1", v1},
                  {"role", "web-server"},
                  {"credentials",
                   {{"AccessKeyId", "ASIAINSTANCE"},
                    {"SecretAccessKey", "instance-secret"},
                    {"Token", "instance-session"},
                    {"Expiration", test::iso8601_from_now(std::chrono::hours(6))}}}}}};
  }
  test::CredentialServer server;
  test::ScopedEnv env;
};

TEST_F(ImdsFetch, SessionTokenThenRoleThenCredentials) {
  server.set_state(state().dump());
  InstanceMetadataProvider provider;
  Credentials c = provider.credentials();
  EXPECT_EQ(c.access_key_id, "ASIAINSTANCE");
  EXPECT_EQ(c.secret_access_key, "instance-secret");
  EXPECT_EQ(c.session_token, "instance-session");

  json requests = json::parse(server.requests());
  // The three requests come in order: a PUT for the session token, a GET of the role list, then a
  // GET of that role's credentials.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["method"], "PUT");
  EXPECT_EQ(requests[0]["path"], "/latest/api/token");
  // 21600 seconds is six hours, the token lifetime the provider asks for.
  EXPECT_EQ(requests[0]["headers"]["x-aws-ec2-metadata-token-ttl-seconds"], "21600");
  EXPECT_EQ(requests[1]["path"], "/latest/meta-data/iam/security-credentials/");
  EXPECT_EQ(requests[2]["path"], "/latest/meta-data/iam/security-credentials/web-server");
  // Both metadata reads must carry the session token obtained in the first step.
  for (int i : {1, 2})
    EXPECT_EQ(requests[i]["headers"]["x-aws-ec2-metadata-token"], "imds-session-token");
}

TEST_F(ImdsFetch, WithoutTokensTheServiceIsAskedTheOldWay) {
  // The token request gets 404 and the server allows tokenless reads, so credentials must still
  // arrive through plain GETs.
  server.set_state(state(404, true).dump());
  EXPECT_EQ(InstanceMetadataProvider().credentials().access_key_id, "ASIAINSTANCE");
}

TEST_F(ImdsFetch, FailuresAreCredentialRetrievalErrors) {
  json s = state();
  // With an empty role list the provider has no role to ask for, and that must surface as
  // CredentialRetrievalError.
  s["imds"]["role"] = "";
  server.set_state(s.dump());
  try {
    InstanceMetadataProvider().credentials();
    FAIL();
  } catch (const CredentialError& e) {
    EXPECT_EQ(e.kind, CredentialError::Kind::CredentialRetrievalError);
  }
  // An endpoint where nothing answers also fails as CredentialError.
  env.set("AWS_EC2_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:9");
  EXPECT_THROW(InstanceMetadataProvider().credentials(), CredentialError);
}

TEST(ImdsSwitch, DisabledInAnyLetterCase) {
  test::ScopedEnv env;
  for (const auto& [value, disabled] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {"true", true}, {"TRUE", true}, {"false", false}, {"1", false}, {std::nullopt, false}}) {
    env.set("AWS_EC2_METADATA_DISABLED", value);
    // value_or labels the unset case in the failure message.
    EXPECT_EQ(InstanceMetadataProvider::disabled(), disabled) << value.value_or("(unset)");
  }
}

} // namespace
} // namespace tamsel::wire
