#pragma once

#include "config/aws_config.h"
#include "s3/wire/credentials.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tamsel::wire {

// How a profile of the shared configuration yields credentials, worked out
// from the files alone before anything is fetched: the provider at the bottom
// and the roles assumed on top of it. Holds secrets (the keys of AccessKey).
struct ProfileChain {
  // aws_access_key_id / aws_secret_access_key (/ aws_session_token).
  struct AccessKey {
    std::string profile;
    Credentials credentials;
    std::string account_id; // aws_account_id, when given
  };
  // credential_source: "Environment", "Ec2InstanceMetadata" or "EcsContainer".
  struct NamedSource {
    std::string profile;
    std::string name;
  };
  // role_arn with web_identity_token_file.
  struct WebIdentity {
    std::string profile;
    std::string role_arn;
    std::string token_file;
    std::optional<std::string> session_name;
  };
  // sso_session (with its [sso-session] section) or the older sso_start_url
  // and sso_region in the profile itself.
  struct Sso {
    std::string profile;
    std::optional<std::string> session_name;
    std::string start_url;
    std::string region;
    std::optional<std::string> account_id;
    std::optional<std::string> role_name;
  };
  struct Process {
    std::string profile;
    std::string command;
  };
  using Base = std::variant<AccessKey, NamedSource, WebIdentity, Sso, Process>;

  // A role_arn assumed with the credentials below it.
  struct Role {
    std::string profile;
    std::string role_arn;
    std::optional<std::string> external_id;
    std::optional<std::string> session_name;
    std::optional<int> duration_seconds;
    std::optional<std::string> mfa_serial;
  };

  Base base;
  // In the order they are assumed: roles.front() is assumed with the base's
  // credentials, roles.back() is the selected profile's own role.
  std::vector<Role> roles;
};

// Follows source_profile links from `profile_name` the way the AWS SDKs do:
// the selected profile's role_arn wins over keys beside it, a source profile's
// keys win over its own role_arn, a profile naming itself as its source uses
// its own keys for its role, and a profile reached twice is a loop.
//
// Throws ClientError with kind NoCredentials when the selected profile holds
// nothing about credentials (or no profile exists at all), so that a chain can
// go on to its next provider, and with kind InvalidArgument for settings that
// cannot work (a loop, a missing source profile, half a key pair, ...).
ProfileChain resolve_profile_chain(const aws::ProfileSet& profiles,
                                   const std::string& profile_name);

} // namespace tamsel::wire
