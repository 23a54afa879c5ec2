/*
 * Works out which provider and which chain of roles a profile of the shared configuration stands
 * for. resolve_profile_chain walks source_profile links from the selected profile, queuing a Role
 * for each role_arn it passes, until one profile yields a base provider. base_of tries the kinds
 * in a fixed order: credential_source, web identity, SSO, credential_process, then static keys. A
 * visited list catches loops and names the referring profile in errors, and the roles are reversed
 * at the end into the order they are assumed.
 */
#include "s3/wire/profile_chain.h"

#include "s3/wire/errors.h"

#include <algorithm>
#include <charconv>

namespace tamsel::wire {

namespace {

using Kind = ClientError::Kind;

// An empty value is as good as none: "role_arn =" configures nothing.
std::optional<std::string> value(const aws::Section& section, const std::string& key) {
  auto v = section.get(key);
  if (!v || v->empty())
    return std::nullopt;
  return v;
}

std::string ticked(const std::string& name) {
  return "`" + name + "`";
}

ClientError invalid(const std::string& text) {
  return ClientError(Kind::InvalidArgument, text);
}

ClientError no_credentials_in(const aws::Section& profile) {
  return ClientError(Kind::NoCredentials,
                     "profile " + ticked(profile.name) + " did not contain credential information");
}

// Neither key set means NoCredentials, so a caller can move to its next provider; exactly one key
// set is an InvalidArgument. The session token and account ID default to empty.
ProfileChain::AccessKey static_keys(const aws::Section& profile) {
  auto id = value(profile, "aws_access_key_id");
  auto secret = value(profile, "aws_secret_access_key");
  if (!id && !secret)
    throw no_credentials_in(profile);
  if (!secret)
    throw invalid("profile missing aws_secret_access_key (" + ticked(profile.name) +
                  " sets only aws_access_key_id)");
  if (!id)
    throw invalid("profile missing aws_access_key_id (" + ticked(profile.name) +
                  " sets only aws_secret_access_key)");
  ProfileChain::AccessKey key;
  key.profile = profile.name;
  key.credentials.access_key_id = *id;
  key.credentials.secret_access_key = *secret;
  key.credentials.session_token = value(profile, "aws_session_token").value_or("");
  key.account_id = value(profile, "aws_account_id").value_or("");
  return key;
}

// The token file alone decides: without it the result is empty even when role_arn is set, and with
// it role_arn is required.
std::optional<ProfileChain::Base> web_identity(const aws::Section& profile) {
  auto role_arn = value(profile, "role_arn");
  auto token_file = value(profile, "web_identity_token_file");
  if (!token_file)
    return std::nullopt;
  if (!role_arn)
    throw invalid("profile " + ticked(profile.name) + " sets web_identity_token_file but " +
                  "`role_arn` was missing");
  return ProfileChain::WebIdentity{profile.name, *role_arn, *token_file,
                                   value(profile, "role_session_name")};
}

// Any one of the five keys marks the profile as SSO, and the checks below then require a complete
// setup.
std::optional<ProfileChain::Base> sso(const aws::ProfileSet& set, const aws::Section& profile) {
  auto account_id = value(profile, "sso_account_id");
  auto role_name = value(profile, "sso_role_name");
  auto region = value(profile, "sso_region");
  auto start_url = value(profile, "sso_start_url");
  auto session_name = value(profile, "sso_session");
  if (!account_id && !role_name && !region && !start_url && !session_name)
    return std::nullopt;

  auto only_in_session = [&](const char* key) {
    return invalid(ticked(key) + " can only be specified in the [sso-session] config when a " +
                   "session name is given (profile " + ticked(profile.name) + ")");
  };
  // With an sso_session, region and start URL may come only from the session's section; setting
  // either in the profile is an error.
  if (session_name) {
    auto it = set.sso_sessions.find(*session_name);
    if (it == set.sso_sessions.end())
      throw invalid("sso-session named " + ticked(*session_name) + " (referenced by profile " +
                    ticked(profile.name) + ") was not found");
    if (region)
      throw only_in_session("sso_region");
    if (start_url)
      throw only_in_session("sso_start_url");
    // The session section may lack them too, which the checks below report.
    region = value(it->second, "sso_region");
    start_url = value(it->second, "sso_start_url");
  }
  if (account_id && !role_name)
    throw invalid("if `sso_account_id` is set, then `sso_role_name` must also be set (profile " +
                  ticked(profile.name) + ")");
  if (role_name && !account_id)
    throw invalid("if `sso_role_name` is set, then `sso_account_id` must also be set (profile " +
                  ticked(profile.name) + ")");
  if (!region)
    throw invalid("profile " + ticked(profile.name) + " is missing `sso_region`");
  if (!start_url)
    throw invalid("profile " + ticked(profile.name) + " is missing `sso_start_url`");
  return ProfileChain::Sso{profile.name, session_name, *start_url, *region, account_id, role_name};
}

// The provider of a profile that assumes no role (or whose role is assumed
// with this very provider).
ProfileChain::Base base_of(const aws::ProfileSet& set, const aws::Section& profile) {
  // The order here is the precedence: for example, a profile with both credential_source and
  // credential_process becomes a NamedSource.
  if (auto source = value(profile, "credential_source"))
    return ProfileChain::NamedSource{profile.name, *source};
  if (auto base = web_identity(profile))
    return *base;
  if (auto base = sso(set, profile))
    return *base;
  if (auto command = value(profile, "credential_process"))
    return ProfileChain::Process{profile.name, *command};
  return static_keys(profile);
}

ProfileChain::Role role_of(const aws::Section& profile) {
  ProfileChain::Role role;
  role.profile = profile.name;
  // Only called for a profile whose role_arn is set, so the dereference holds.
  role.role_arn = *value(profile, "role_arn");
  role.external_id = value(profile, "external_id");
  role.session_name = value(profile, "role_session_name");
  role.mfa_serial = value(profile, "mfa_serial");
  if (auto text = value(profile, "duration_seconds")) {
    int seconds = 0;
    // The whole text must parse: "3600" gives 3600, while "3600s", "0", "-5" and values beyond int
    // all throw.
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), seconds);
    if (ec != std::errc() || end != text->data() + text->size() || seconds <= 0)
      throw invalid("duration_seconds of profile " + ticked(profile.name) +
                    " must be a whole number of seconds");
    role.duration_seconds = seconds;
  }
  return role;
}

} // namespace

ProfileChain resolve_profile_chain(const aws::ProfileSet& set, const std::string& profile_name) {
  // With no profiles at all, NoCredentials lets a caller move to its next provider.
  if (set.profiles.empty())
    throw ClientError(Kind::NoCredentials, "No profiles were defined");

  std::vector<std::string> visited;
  std::vector<ProfileChain::Role> roles; // the selected profile's role first
  std::string name = profile_name;
  std::optional<ProfileChain::Base> base;
  while (!base) {
    auto it = set.profiles.find(name);
    if (it == set.profiles.end()) {
      // An empty visited list means the selected profile itself is missing; otherwise the last
      // visited profile named a missing source.
      if (visited.empty())
        throw invalid("profile " + ticked(name) + " was not defined");
      throw invalid("could not find source profile " + name + " referenced from " + visited.back());
    }
    const aws::Section& profile = it->second;
    // For example, A sourcing B and B sourcing A yields "A -> B -> A".
    if (std::find(visited.begin(), visited.end(), name) != visited.end()) {
      std::string path;
      for (const auto& v : visited)
        path += v + " -> ";
      throw invalid("profile formed an infinite loop: " + path + name);
    }
    visited.push_back(name);

    // A source profile's own keys end the chain, whatever else it sets.
    if (visited.size() > 1 && value(profile, "aws_access_key_id") &&
        value(profile, "aws_secret_access_key")) {
      base = static_keys(profile);
      break;
    }

    // Web identity settings beside a role_arn describe a base provider, not a
    // role to assume.
    if (!value(profile, "role_arn") || value(profile, "web_identity_token_file")) {
      try {
        base = base_of(set, profile);
      } catch (const ClientError& e) {
        // An error in the selected profile keeps its kind, such as NoCredentials; a source
        // profile's error becomes InvalidArgument naming the profile that referred to it.
        if (visited.size() == 1)
          throw;
        throw invalid("could not load source profile " + ticked(profile.name) + " (referenced " +
                      "from " + ticked(visited[visited.size() - 2]) + "): " + e.what());
      }
      break;
    }

    auto source_profile = value(profile, "source_profile");
    auto credential_source = value(profile, "credential_source");
    if (source_profile && credential_source)
      throw invalid("profile contained both source_profile and credential_source (" +
                    ticked(profile.name) + "). Only one or the other can be defined");
    if (!source_profile && !credential_source)
      throw invalid("profile " + ticked(profile.name) + " sets role_arn, so the profile must " +
                    "contain `source_profile` or `credential_source` but neither were defined");
    // Pushed before following the source, so the list runs from the selected profile down toward
    // the base.
    roles.push_back(role_of(profile));
    if (credential_source) {
      base = ProfileChain::NamedSource{profile.name, *credential_source};
    } else if (*source_profile == profile.name) {
      // Its own keys, then its own role: going round the loop again would
      // count as a cycle.
      try {
        base = static_keys(profile);
      } catch (const ClientError& e) {
        throw invalid("profile " + ticked(profile.name) +
                      " names itself as source_profile: " + e.what());
      }
    } else {
      // The loop goes on with the source profile, which is checked for being missing or already
      // visited.
      name = *source_profile;
    }
  }

  // For example, C sourcing B sourcing A's keys collects [C, B], which becomes [B, C]: B is
  // assumed with A's keys, then C with B's.
  std::reverse(roles.begin(), roles.end());
  return ProfileChain{std::move(*base), std::move(roles)};
}

} // namespace tamsel::wire
