/*
 * Checks how AWS config and credentials files are found and parsed. Cases from a table shared
 * across SDKs (profile-parser-tests.json) are written to a temporary directory, passed through
 * load_profile_set, and the resulting sections are compared as plain property maps, or the error
 * it raises is checked. Location cases from file-location-tests.json (Linux entries only, plus two
 * local ones) set the environment through ScopedEnv before asking config_file_path,
 * credentials_file_path and selected_profile_name. The final ProfileSet tests cover merging,
 * nested properties, error text and missing files.
 */
#include "config/aws_config.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/testdata.h"

namespace tamsel::aws {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Properties = std::map<std::string, std::string>;

// gtest parameter names may hold only letters, digits and underscores, so every other character
// becomes '_'; the index prefix keeps two texts that map alike unique. For example, index 3 with
// "A b-c" gives "case3_A_b_c".
std::string test_name(std::size_t index, const std::string& text) {
  std::string name = "case" + std::to_string(index) + "_";
  for (char c : text)
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

std::vector<test::TableCase> load_cases(const char* file) {
  return test::testdata_table(std::string("aws-config/") + file);
}

// Reduces each Section to its property map so it can be compared with the table, and also checks
// that each section's own name equals the key it is stored under.
std::map<std::string, Properties> properties_of(const std::map<std::string, Section>& sections) {
  std::map<std::string, Properties> out;
  for (const auto& [name, section] : sections) {
    EXPECT_EQ(section.name, name);
    out[name] = section.properties;
  }
  return out;
}

// Every property value in the expected table must be a string, or get<Properties> throws.
std::map<std::string, Properties> expected_sections(const json& sections) {
  std::map<std::string, Properties> out;
  for (const auto& [name, properties] : sections.items()) {
    out[name] = properties.get<Properties>();
  }
  return out;
}

// ---- the cross-SDK parser cases ---------------------------------------------------

// Named for their "name" text.
std::vector<test::TableCase> parser_cases() {
  // A case whose table could not be read keeps its error and loader-given name; only readable
  // cases take their name from the data's "name" text.
  std::vector<test::TableCase> cases = load_cases("profile-parser-tests.json");
  for (test::TableCase& c : cases)
    if (c.error.empty())
      c.name = c.data["name"].get<std::string>();
  return cases;
}

class ProfileParser : public test::TableTest {};

// Only the files the input names are written, so an absent configFile or credentialsFile reaches
// load_profile_set as a missing file.
TEST_P(ProfileParser, MatchesTheSdks) {
  const json& input = GetParam().data["input"];
  const json& output = GetParam().data["output"];
  test::TempDir dir;
  const fs::path config = dir / "config";
  const fs::path credentials = dir / "credentials";
  if (input.contains("configFile"))
    test::write_file(config, input["configFile"]);
  if (input.contains("credentialsFile"))
    test::write_file(credentials, input["credentialsFile"]);

  // The error must contain the expected text, the file's path and "line N", where N is above zero.
  if (output.contains("errorContaining")) {
    try {
      load_profile_set(config, credentials);
      FAIL() << "no error";
    } catch (const ProfileFileError& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find(output["errorContaining"].get<std::string>()), std::string::npos) << text;
      EXPECT_NE(text.find(e.file.string()), std::string::npos) << text;
      EXPECT_NE(text.find("line " + std::to_string(e.line)), std::string::npos) << text;
      EXPECT_GT(e.line, 0);
    }
    return;
  }
  const ProfileSet set = load_profile_set(config, credentials);
  const json& expected = output["config"];
  EXPECT_EQ(properties_of(set.profiles), expected_sections(expected["profiles"]));
  // sso_sessions are compared only when the table lists them; profiles are always compared.
  if (expected.contains("sso_sessions")) {
    EXPECT_EQ(properties_of(set.sso_sessions), expected_sections(expected["sso_sessions"]));
  }
}

INSTANTIATE_TEST_SUITE_P(CrossSdk, ProfileParser, testing::ValuesIn(parser_cases()),
                         [](const testing::TestParamInfo<test::TableCase>& info) {
                           return test_name(info.index, info.param.name);
                         });

// ---- where the files are ----------------------------------------------------------

struct LocationCase {
  std::string name;
  std::map<std::string, std::string> environment;
  std::string config;
  std::string credentials;
  std::optional<std::string> profile;
  // Set only on the "unreadable" placeholder. FollowsTheEnvironment asserts this is empty, so an
  // unreadable table shows up as a failing case rather than an empty suite.
  std::string error; // the table could not be read
  // Makes gtest print the case's name in failure messages instead of the struct's bytes.
  friend void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<LocationCase> location_cases() {
  std::vector<LocationCase> cases;
  for (const test::TableCase& table_case : load_cases("file-location-tests.json")) {
    if (!table_case.error.empty()) {
      cases.push_back({"unreadable", {}, {}, {}, std::nullopt, table_case.error});
      continue;
    }
    const json& c = table_case.data;
    // Only Linux expectations apply; cases for other platforms are dropped.
    if (c["platform"] != "linux")
      continue;
    // The profile stays unset unless the case gives one, and then it is not checked.
    LocationCase lc{c["name"], c["environment"], c["configLocation"], c["credentialsLocation"],
                    std::nullopt, {}};
    if (c.contains("profile"))
      lc.profile = c["profile"];
    cases.push_back(std::move(lc));
  }
  // A tilde expands only at the start of a value: "~/aws/cfg" with HOME /home/user becomes
  // "/home/user/aws/cfg", while "/x/~/creds" is left as is.
  cases.push_back({"A leading tilde in an override is the home directory",
                   {{"HOME", "/home/user"},
                    {"AWS_CONFIG_FILE", "~/aws/cfg"},
                    {"AWS_SHARED_CREDENTIALS_FILE", "/x/~/creds"}},
                   "/home/user/aws/cfg",
                   "/x/~/creds",
                   "default",
                   {}});
  // Empty variables fall back to the defaults under HOME/.aws and to the "default" profile, just
  // as if they were unset.
  cases.push_back({"Empty overrides count as unset",
                   {{"HOME", "/home/user"},
                    {"AWS_CONFIG_FILE", ""},
                    {"AWS_SHARED_CREDENTIALS_FILE", ""},
                    {"AWS_PROFILE", ""}},
                   "/home/user/.aws/config",
                   "/home/user/.aws/credentials",
                   "default",
                   {}});
  return cases;
}

class FileLocation : public testing::TestWithParam<LocationCase> {};

TEST_P(FileLocation, FollowsTheEnvironment) {
  ASSERT_EQ(GetParam().error, "");
  test::ScopedEnv env;
  // Every variable that could steer the lookup is cleared first, so the machine's own environment
  // cannot leak into a case.
  for (const char* name : {"HOME", "USERPROFILE", "HOMEDRIVE", "HOMEPATH", "AWS_CONFIG_FILE",
                           "AWS_SHARED_CREDENTIALS_FILE", "AWS_PROFILE"}) {
    env.set(name, std::nullopt);
  }
  for (const auto& [name, value] : GetParam().environment)
    env.set(name, value);
  EXPECT_EQ(config_file_path(), fs::path(GetParam().config));
  EXPECT_EQ(credentials_file_path(), fs::path(GetParam().credentials));
  if (GetParam().profile) {
    EXPECT_EQ(selected_profile_name(), *GetParam().profile);
  }
}

INSTANTIATE_TEST_SUITE_P(Linux, FileLocation, testing::ValuesIn(location_cases()),
                         [](const testing::TestParamInfo<LocationCase>& info) {
                           return test_name(info.index, info.param.name);
                         });

// ---- what later readers rely on --------------------------------------------------

TEST(ProfileSet, KeepsEverySectionKindAndNestedProperties) {
  test::TempDir dir;
  // One file holds all four section kinds, with nested s3 blocks under both a profile and a
  // services section.
  test::write_file(dir / "config", "[default]\n"
                                   "region = eu-west-1\n"
                                   "[profile dev]\n"
                                   "Region = us-east-2\n"
                                   "sso_session = corp\n"
                                   "services = local\n"
                                   "role_arn = arn:aws:iam::123456789012:role/dev\n"
                                   "s3 =\n"
                                   "  max_concurrent_requests = 10\n"
                                   "  Addressing_Style = path\n"
                                   "[sso-session corp]\n"
                                   "sso_start_url = https://corp.example/start\n"
                                   "sso_region = us-east-1\n"
                                   "[services local]\n"
                                   "s3 =\n"
                                   "  endpoint_url = http://127.0.0.1:9000\n");
  test::write_file(dir / "credentials", "[dev]\n"
                                        "aws_access_key_id = AKIDEXAMPLE\n"
                                        "region = ap-south-1\n");
  const ProfileSet set = load_profile_set(dir / "config", dir / "credentials");

  ASSERT_EQ(set.profiles.size(), 2u);
  const Section& dev = set.profiles.at("dev");
  // dev appears in both files; for the same property, the credentials file takes priority over the
  // config file.
  EXPECT_EQ(dev.get("region"), "ap-south-1"); // the credentials file wins
  EXPECT_EQ(dev.get("aws_access_key_id"), "AKIDEXAMPLE");
  EXPECT_EQ(dev.get("sso_session"), "corp");
  // The raw value of a nested property is its continuation lines with their indent removed, joined
  // after a leading newline. get_sub finds "Addressing_Style" through the lowercase
  // "addressing_style".
  EXPECT_EQ(dev.get("s3"), "\nmax_concurrent_requests = 10\nAddressing_Style = path");
  EXPECT_EQ(dev.get_sub("s3", "max_concurrent_requests"), "10");
  EXPECT_EQ(dev.get_sub("s3", "addressing_style"), "path");
  EXPECT_EQ(dev.get("missing"), std::nullopt);
  EXPECT_EQ(set.profiles.at("default").get("region"), "eu-west-1");

  ASSERT_EQ(set.sso_sessions.size(), 1u);
  EXPECT_EQ(set.sso_sessions.at("corp").get("sso_start_url"), "https://corp.example/start");
  ASSERT_EQ(set.services.size(), 1u);
  EXPECT_EQ(set.services.at("local").get_sub("s3", "endpoint_url"), "http://127.0.0.1:9000");
}

TEST(ProfileSet, ErrorsNameFileAndLineButNeverQuoteTheLine) {
  test::TempDir dir;
  const fs::path credentials = dir / "credentials";
  // The third line lacks an '=', so parsing fails there.
  test::write_file(credentials, "[default]\naws_access_key_id = AKID\n"
                                "aws_secret_access_key wJalrXUtnFEMI/K7MDENG\n");
  try {
    load_profile_set(dir / "config", credentials);
    FAIL() << "no error";
  } catch (const ProfileFileError& e) {
    EXPECT_EQ(e.file, credentials);
    EXPECT_EQ(e.line, 3);
    // The whole message is compared, so the text of the failing line cannot appear in it.
    EXPECT_EQ(std::string(e.what()), "cannot parse \"" + credentials.string() +
                                         "\", line 3: Expected an '=' sign defining a property");
  }
}

TEST(ProfileSet, MissingOrUnreadableFilesCountAsEmpty) {
  test::TempDir dir;
  // A directory at the config path is treated like a missing file, while the credentials file is
  // still read.
  fs::create_directory(dir / "config"); // a directory cannot be read as a file
  test::write_file(dir / "credentials", "[ci]\nregion = us-west-2\n");
  const ProfileSet set = load_profile_set(dir / "config", dir / "credentials");
  EXPECT_EQ(properties_of(set.profiles),
            (std::map<std::string, Properties>{{"ci", {{"region", "us-west-2"}}}}));
  // When neither file exists, the result is an empty set, not an error.
  EXPECT_TRUE(load_profile_set(dir / "none", dir / "neither").profiles.empty());
}

TEST(ProfileSet, DefaultLoadReadsTheFilesTheEnvironmentNames) {
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("AWS_CONFIG_FILE", (dir / "c").string());
  env.set("AWS_SHARED_CREDENTIALS_FILE", (dir / "k").string());
  test::write_file(dir / "c", "[profile a]\nregion = r1\n");
  test::write_file(dir / "k", "[b]\n");
  // With no arguments, the paths come from the environment. "[profile a]" in config and "[b]" in
  // credentials both become profiles, and b has no properties.
  const ProfileSet set = load_profile_set();
  EXPECT_EQ(properties_of(set.profiles),
            (std::map<std::string, Properties>{{"a", {{"region", "r1"}}}, {"b", {}}}));
}

} // namespace
} // namespace tamsel::aws
