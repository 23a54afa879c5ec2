// How profiles chain into providers, checked against the cross-SDK
// conformance table.
#include "s3/wire/errors.h"
#include "s3/wire/profile_chain.h"
#include "support/test_support.h"
#include "support/testdata.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>

namespace tamsel::wire {
namespace {

using nlohmann::json;

// Builds a ProfileSet from the table input's "profiles" and "sso_sessions" objects; an absent key
// gives an empty map. Each property value is read as a JSON string, and nlohmann's get throws on
// any other type.
aws::ProfileSet profile_set(const json& input) {
  aws::ProfileSet set;
  auto fill = [](std::map<std::string, aws::Section>& target, const json& sections) {
    for (const auto& [name, properties] : sections.items()) {
      aws::Section& s = target[name];
      s.name = name;
      for (const auto& [key, value] : properties.items())
        s.properties[key] = value.get<std::string>();
    }
  };
  fill(set.profiles, input.value("profiles", json::object()));
  fill(set.sso_sessions, input.value("sso_sessions", json::object()));
  return set;
}

// Writes the key only when the optional is set, so unset fields are left out of the notation
// instead of appearing as null.
void put(json& j, const char* key, const std::optional<std::string>& v) {
  if (v)
    j[key] = *v;
}

// The chain in the table's own notation.
json notation(const ProfileChain& chain) {
  // The base provider comes first as a one-key object named after its kind, followed by one
  // AssumeRole entry per role in chain order.
  json out = json::array();
  std::visit(
      [&](const auto& base) {
        using T = std::decay_t<decltype(base)>;
        json j;
        if constexpr (std::is_same_v<T, ProfileChain::AccessKey>) {
          j["access_key_id"] = base.credentials.access_key_id;
          j["secret_access_key"] = base.credentials.secret_access_key;
          // An empty account id is left out rather than written as an empty string.
          if (!base.account_id.empty())
            j["account_id"] = base.account_id;
          out.push_back({{"AccessKey", j}});
        } else if constexpr (std::is_same_v<T, ProfileChain::NamedSource>) {
          out.push_back({{"NamedSource", base.name}});
        } else if constexpr (std::is_same_v<T, ProfileChain::WebIdentity>) {
          j["role_arn"] = base.role_arn;
          j["web_identity_token_file"] = base.token_file;
          put(j, "role_session_name", base.session_name);
          out.push_back({{"WebIdentityToken", j}});
        } else if constexpr (std::is_same_v<T, ProfileChain::Sso>) {
          put(j, "sso_session", base.session_name);
          put(j, "sso_account_id", base.account_id);
          put(j, "sso_role_name", base.role_name);
          j["sso_region"] = base.region;
          j["sso_start_url"] = base.start_url;
          out.push_back({{"Sso", j}});
        } else {
          out.push_back({{"CredentialProcess", base.command}});
        }
      },
      chain.base);
  for (const auto& role : chain.roles) {
    // Only the role ARN, the external id and the session name appear here; duration and MFA serial
    // are checked in RoleSettingsAndProcessBase.
    json j{{"role_arn", role.role_arn}};
    put(j, "external_id", role.external_id);
    put(j, "role_session_name", role.session_name);
    out.push_back({{"AssumeRole", j}});
  }
  return out;
}

class AssumeRoleTable : public test::TableTest {};

TEST_P(AssumeRoleTable, ResolvesLikeTheSdks) {
  const json& input = GetParam().data["input"];
  const json& output = GetParam().data["output"];
  aws::ProfileSet set = profile_set(input);
  std::string selected = input["selected_profile"];
  // For an expected error, resolution must throw a ClientError whose message contains the table's
  // text, and the failure report shows the chain that was resolved instead. Otherwise the notation
  // must equal the table's ProfileChain exactly.
  if (output.contains("Error")) {
    try {
      ProfileChain chain = resolve_profile_chain(set, selected);
      FAIL() << "resolved to " << notation(chain).dump();
    } catch (const ClientError& e) {
      EXPECT_NE(std::string(e.what()).find(output["Error"].get<std::string>()), std::string::npos)
          << e.what();
    }
  } else {
    EXPECT_EQ(notation(resolve_profile_chain(set, selected)), output["ProfileChain"]);
  }
}

// One test instance per entry of the table file, each named by TableCaseName.
INSTANTIATE_TEST_SUITE_P(
    Conformance, AssumeRoleTable,
    testing::ValuesIn(test::testdata_table("aws-config/assume-role-tests.json")),
    test::TableCaseName());

// What the chain needs beyond the table: how a chain that can go on to other
// providers is told from one that is broken.
TEST(ProfileChain, MissingCredentialsOnlyInTheSelectedProfileLetTheChainGoOn) {
  aws::ProfileSet set = profile_set(json::parse(R"({"profiles": {
      "regional": {"region": "eu-west-1"},
      "role": {"role_arn": "arn:aws:iam::1:role/R", "source_profile": "regional"}}})"));
  try {
    // Resolved directly, a profile with only a region is NoCredentials, which lets the caller move
    // on to other providers. Reached as another profile's source_profile, the same profile is
    // InvalidArgument, because that configuration is broken.
    resolve_profile_chain(set, "regional");
    FAIL();
  } catch (const ClientError& e) {
    EXPECT_EQ(e.kind, ClientError::Kind::NoCredentials);
  }
  try {
    resolve_profile_chain(set, "role");
    FAIL();
  } catch (const ClientError& e) {
    EXPECT_EQ(e.kind, ClientError::Kind::InvalidArgument) << e.what();
  }
}

TEST(ProfileChain, RoleSettingsAndProcessBase) {
  aws::ProfileSet set = profile_set(json::parse(R"({"profiles": {
      "top": {"role_arn": "arn:aws:iam::1:role/Top", "source_profile": "proc",
              "duration_seconds": "900", "mfa_serial": "arn:aws:iam::1:mfa/me"},
      "proc": {"credential_process": "get-creds --profile x"},
      "bad": {"role_arn": "arn:aws:iam::1:role/Top", "source_profile": "proc",
              "duration_seconds": "an hour"}}})"));
  // The base is a credential_process profile reached through source_profile. The duration string
  // "900" becomes the integer 900, and the MFA serial is carried through unchanged.
  ProfileChain chain = resolve_profile_chain(set, "top");
  ASSERT_TRUE(std::holds_alternative<ProfileChain::Process>(chain.base));
  EXPECT_EQ(std::get<ProfileChain::Process>(chain.base).command, "get-creds --profile x");
  ASSERT_EQ(chain.roles.size(), 1u);
  EXPECT_EQ(chain.roles[0].duration_seconds, 900);
  EXPECT_EQ(chain.roles[0].mfa_serial, "arn:aws:iam::1:mfa/me");
  // A duration that is not a number, such as "an hour", makes resolution fail instead of being
  // ignored.
  EXPECT_THROW(resolve_profile_chain(set, "bad"), ClientError);
}

} // namespace
} // namespace tamsel::wire
