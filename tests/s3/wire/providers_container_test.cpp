// Container credentials: which URIs are used or refused (the cross-SDK table
// and the refusals that keep credentials off foreign hosts), and the fetch
// against a loopback endpoint speaking the agent's format.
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

constexpr const char* RELATIVE = "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI";
constexpr const char* FULL = "AWS_CONTAINER_CREDENTIALS_FULL_URI";

// Each instance takes one case from the shared table through GetParam().data. Its env object lists
// the variables to set, and its result holds either Ok with the expected URI or ErrorContains with
// a substring of the error.
class EcsTable : public test::TableTest {};

TEST_P(EcsTable, ChoosesTheUriLikeTheSdks) {
  const json& c = GetParam().data;
  test::ScopedEnv env;
  // Both variables are cleared before the case's own are applied, so a case that names only one
  // variable sees the other unset.
  env.set(RELATIVE, std::nullopt);
  env.set(FULL, std::nullopt);
  for (const auto& [k, v] : c["env"].items())
    env.set(k, v.get<std::string>());
  if (c["result"].contains("Ok")) {
    EXPECT_EQ(ContainerProvider::container_credentials_uri(), c["result"]["Ok"]);
  } else {
    // A refused URI must throw ClientError. A returned URI fails explicitly, and any other
    // exception type escapes the try and fails the test.
    try {
      std::string uri = ContainerProvider::container_credentials_uri();
      FAIL() << "accepted " << uri;
    } catch (const ClientError& e) {
      // Only a substring of the message is required, so the wording around it can change without
      // breaking the table.
      EXPECT_NE(std::string(e.what()).find(c["result"]["ErrorContains"].get<std::string>()),
                std::string::npos)
          << e.what();
    }
  }
}

// Every entry of the data file becomes one instance of the test above.
INSTANTIATE_TEST_SUITE_P(Conformance, EcsTable,
                         testing::ValuesIn(test::testdata_table("aws-config/ecs-tests.json")),
                         test::TableCaseName());

// Plain HTTP goes nowhere but loopback and the container agents' own addresses.
TEST(ContainerUri, PlainHttpOnlyToLoopbackAndContainerHosts) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://127.0.0.1:8080/creds", true},
      {"http://127.1.2.3/creds", true},
      {"http://[::1]:8080/creds", true},
      {"http://LOCALHOST/creds", true},
      {"http://[fd00:ec2:0::23]/v1/credentials", true},
      {"https://creds.example.com/creds", true},
      {"http://creds.example.com/creds", false},
      {"http://169.254.169.254/latest/meta-data/", false},
      {"http://10.0.0.1/creds", false},
      {"http://[::2]/creds", false},
      {"http://localhost.example.com/creds", false},
      {"ftp://127.0.0.1/creds", false},
  };
  for (const auto& [uri, allowed] : cases) {
    // A fresh ScopedEnv per case, with RELATIVE cleared, leaves FULL as the only input.
    test::ScopedEnv env;
    env.set(RELATIVE, std::nullopt);
    env.set(FULL, uri);
    if (allowed) {
      EXPECT_EQ(ContainerProvider::container_credentials_uri(), uri);
    } else {
      try {
        ContainerProvider::container_credentials_uri();
        ADD_FAILURE() << "accepted " << uri;
      } catch (const ClientError& e) {
        // A refusal must be InvalidArgument specifically, not just any ClientError.
        EXPECT_EQ(e.kind, ClientError::Kind::InvalidArgument) << uri;
      }
    }
  }
}

// Each test gets its own loopback server, environment and scratch directory. SetUp points FULL at
// the server and clears both token sources, so each test sets only the one it exercises.
class ContainerFetch : public testing::Test {
protected:
  void SetUp() override {
    env.set(RELATIVE, std::nullopt);
    // The query string is part of the URI on purpose; the request check below expects it to reach
    // the server unchanged.
    env.set(FULL, server.url() + "/v1/credentials?task=1");
    env.set("AWS_CONTAINER_AUTHORIZATION_TOKEN", std::nullopt);
    env.set("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", std::nullopt);
  }
  // The server state names the one path it answers, the authorization value it requires, the
  // status to reply with, and a credential document in the agent's field names that expires six
  // hours from now.
  void serve(const std::string& authorization, int status = 200) {
    server.set_state(json{{"container",
                           {{"path", "/v1/credentials"},
                            {"authorization", authorization},
                            {"status", status},
                            {"credentials",
                             {{"AccessKeyId", "ASIACONTAINER"},
                              {"SecretAccessKey", "container-secret"},
                              {"Token", "container-session"},
                              {"Expiration", test::iso8601_from_now(std::chrono::hours(6))},
                              {"RoleArn", "arn:aws:iam::1:role/task"}}}}}}
                         .dump());
  }
  test::CredentialServer server;
  test::ScopedEnv env;
  test::TempDir dir;
};

TEST_F(ContainerFetch, TokenFileWinsOverTheVariable) {
  serve("file-token");
  // The file ends in a newline, yet the header the server records is plain file-token, so the
  // provider drops the trailing newline.
  test::write_file(dir / "token", "file-token\n");
  env.set("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", (dir / "token").string());
  // Both sources are set to different values; the recorded header shows which one was used.
  env.set("AWS_CONTAINER_AUTHORIZATION_TOKEN", "variable-token");
  ContainerProvider provider;
  Credentials c = provider.credentials();
  EXPECT_EQ(c.access_key_id, "ASIACONTAINER");
  EXPECT_EQ(c.secret_access_key, "container-secret");
  EXPECT_EQ(c.session_token, "container-session");
  ASSERT_TRUE(c.expiry);
  // The document says six hours. Checking for more than five leaves slack for clock and request
  // time while still proving the expiry was parsed.
  EXPECT_GT(*c.expiry, std::chrono::system_clock::now() + std::chrono::hours(5));
  json requests = json::parse(server.requests());
  // Exactly one request shows the provider neither retried nor probed other paths.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/v1/credentials?task=1");
  EXPECT_EQ(requests[0]["headers"]["authorization"], "file-token");
}

TEST_F(ContainerFetch, FailuresAreCredentialRetrievalErrorsWithoutTheToken) {
  serve("right-token");
  // The server requires right-token, so this fetch fails. The message must not repeat the token
  // that was sent.
  env.set("AWS_CONTAINER_AUTHORIZATION_TOKEN", "wrong-token");
  try {
    ContainerProvider().credentials();
    FAIL();
  } catch (const CredentialError& e) {
    EXPECT_EQ(e.kind, CredentialError::Kind::CredentialRetrievalError);
    EXPECT_EQ(std::string(e.what()).find("wrong-token"), std::string::npos) << e.what();
  }

  // A token that would smuggle in another header is never sent.
  env.set("AWS_CONTAINER_AUTHORIZATION_TOKEN", "right-token\r\nX-Injected: 1");
  // A token carrying CR LF fails as CredentialError. The loop at the end checks that no recorded
  // request carried the extra header.
  EXPECT_THROW(ContainerProvider().credentials(), CredentialError);

  env.set("AWS_CONTAINER_AUTHORIZATION_TOKEN", "right-token");
  // The right token with a 500 reply: an error status from the server still surfaces as
  // CredentialError.
  serve("right-token", 500);
  EXPECT_THROW(ContainerProvider().credentials(), CredentialError);
  // Pointing FULL at a loopback URI away from the test server must also end in CredentialError
  // rather than some other exception.
  env.set(FULL, "http://127.0.0.1:9/creds");
  EXPECT_THROW(ContainerProvider().credentials(), CredentialError);
  // Every request the server recorded, including the failed ones above, must lack the smuggled
  // header.
  for (const json& r : json::parse(server.requests()))
    EXPECT_EQ(r["headers"].count("x-injected"), 0u);
}

} // namespace
} // namespace tamsel::wire
