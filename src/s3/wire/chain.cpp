/*
 * Resolves AWS credentials, region, endpoint URLs and checksum settings from environment variables
 * and the shared profile set. make_default_chain builds a ChainProvider whose candidates create
 * their providers only when asked; the first candidate that yields credentials is kept for all
 * later calls. build turns a resolved profile chain into providers: a base source, then one
 * AssumeRoleProvider layer per role. The public functions at the end load the profile set and
 * delegate to the detail versions, which take the set as an argument.
 */
#include "s3/wire/chain.h"

#include "common/env.h"
#include "common/log.h"
#include "common/text.h"
#include "s3/wire/errors.h"
#include "s3/wire/profile_chain.h"
#include "s3/wire/providers.h"

#include <cstdlib>
#include <functional>
#include <mutex>
#include <vector>

namespace tamsel::wire {

namespace {

using Kind = ClientError::Kind;

// The logger is looked up once, through a thread-safe function-local static.
std::shared_ptr<spdlog::logger> logger() {
  static auto l = tamsel::log::get("tamsel.s3");
  return l;
}

// "sso-oidc" -> "SSO_OIDC" for the variable, "sso_oidc" for the [services] key.
std::string service_key(const std::string& service_id, bool upper) {
  // Spaces as well as hyphens become underscores, and only ASCII letters change case.
  std::string out;
  for (char c : service_id) {
    if (c == '-' || c == ' ')
      out += '_';
    else if (upper && c >= 'a' && c <= 'z')
      out += static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z')
      out += static_cast<char>(c - 'A' + 'a');
    else
      out += c;
  }
  return out;
}

// Returns null for a missing profile. setting accepts that null and answers nullopt, so callers
// need no separate check.
const aws::Section* find_profile(const aws::ProfileSet& set, const std::string& name) {
  auto it = set.profiles.find(name);
  return it == set.profiles.end() ? nullptr : &it->second;
}

// An empty value counts as missing, so a profile line "region =" falls through to the next source.
std::optional<std::string> setting(const aws::Section* profile, const std::string& key) {
  if (!profile)
    return std::nullopt;
  auto v = profile->get(key);
  if (!v || v->empty())
    return std::nullopt;
  return v;
}

// Only the region and the endpoint URL are filled in here.
ServiceSettings settings_for(const aws::ProfileSet& set, const std::string& profile,
                             const std::string& service_id, const std::string& region) {
  ServiceSettings s;
  s.region = region;
  s.endpoint_url = detail::configured_endpoint_url(set, profile, service_id);
  return s;
}

// A credential_source or a chain step whose provider must answer: finding
// nothing there is a failure of the profile, not a reason to look elsewhere.
class RequiredSource final : public CredentialsProvider {
public:
  RequiredSource(std::shared_ptr<CredentialsProvider> inner, std::string what)
      : _inner(std::move(inner)), _what(std::move(what)) {}
  // Turns NoCredentials into a CredentialError. ChainProvider rethrows that error for candidates
  // that are not failure_means_absent, so a configured source that finds nothing ends the search
  // instead of passing to the next candidate.
  Credentials credentials() override {
    try {
      return _inner->credentials();
    } catch (const ClientError& e) {
      if (e.kind != Kind::NoCredentials)
        throw;
      throw CredentialError(CredentialError::Kind::CredentialRetrievalError,
                            "No credentials found in " + _what + ": " + e.what());
    }
  }
  std::string method() const override { return _inner->method(); }

private:
  std::shared_ptr<CredentialsProvider> _inner;
  std::string _what;
};

// The instance metadata service answers only on EC2: when it is meant as a
// credential_source but switched off, say so at the first use.
class DisabledSource final : public CredentialsProvider {
public:
  explicit DisabledSource(std::string text) : _text(std::move(text)) {}
  // Every call fails with the same text. Nothing is looked up.
  Credentials credentials() override {
    throw CredentialError(CredentialError::Kind::CredentialRetrievalError, _text);
  }
  std::string method() const override { return "iam-role"; }

private:
  std::string _text;
};

std::shared_ptr<CredentialsProvider> named_source(const aws::ProfileSet& set,
                                                  const ProfileChain::NamedSource& source) {
  // Source names are compared exactly, so case matters.
  std::string what = "credential_source " + source.name + " of profile \"" + source.profile + "\"";
  if (source.name == "Environment")
    return std::make_shared<RequiredSource>(std::make_shared<EnvironmentCredentialsProvider>(),
                                            what);
  // An unconfigured container source is not rejected here. It becomes a DisabledSource, so the
  // error appears only when credentials are first requested.
  if (source.name == "EcsContainer") {
    if (!ContainerProvider::configured())
      return std::make_shared<DisabledSource>(
          "No credentials found in " + what +
          ": neither AWS_CONTAINER_CREDENTIALS_RELATIVE_URI nor "
          "AWS_CONTAINER_CREDENTIALS_FULL_URI is set");
    return std::make_shared<ContainerProvider>();
  }
  if (source.name == "Ec2InstanceMetadata") {
    if (InstanceMetadataProvider::disabled())
      return std::make_shared<DisabledSource>("No credentials found in " + what +
                                              ": AWS_EC2_METADATA_DISABLED is true");
    return std::make_shared<InstanceMetadataProvider>(find_profile(set, source.profile));
  }
  // An unknown name is thrown while providers are being built, that is, when the shared-profile
  // candidate first runs.
  throw ClientError(Kind::InvalidArgument,
                    "Credential source " + source.name + " of profile \"" + source.profile +
                        "\" is not supported: use Environment, Ec2InstanceMetadata or "
                        "EcsContainer");
}

// The providers of a resolved profile, bottom up. STS is asked in the region
// and at the endpoint of the selected profile, as the SDKs' session would.
std::shared_ptr<CredentialsProvider> build(const aws::ProfileSet& set, const std::string& profile,
                                           const ProfileChain& chain) {
  // The region is resolved without an explicit value, so AWS_REGION and AWS_DEFAULT_REGION take
  // precedence over the profile's region.
  const std::string region = detail::resolve_region(set, profile);
  // A lambda, so STS settings are built only by the branches that need STS.
  auto sts = [&] { return settings_for(set, profile, "sts", region); };

  std::shared_ptr<CredentialsProvider> provider;
  if (auto* key = std::get_if<ProfileChain::AccessKey>(&chain.base)) {
    provider = std::make_shared<StaticCredentialsProvider>(key->credentials);
  } else if (auto* source = std::get_if<ProfileChain::NamedSource>(&chain.base)) {
    provider = named_source(set, *source);
  } else if (auto* web = std::get_if<ProfileChain::WebIdentity>(&chain.base)) {
    provider = std::make_shared<WebIdentityProvider>(web->role_arn, web->token_file,
                                                     web->session_name, sts());
  } else if (auto* sso = std::get_if<ProfileChain::Sso>(&chain.base)) {
    if (!sso->account_id || !sso->role_name)
      throw ClientError(Kind::NoCredentials,
                        "profile `" + sso->profile +
                            "` names an SSO session but no sso_account_id and sso_role_name, so "
                            "it holds no credentials");
    // The portal and OIDC live in the SSO region, whatever the profile's own
    // region is.
    provider = std::make_shared<SsoProvider>(*sso, settings_for(set, profile, "sso", sso->region),
                                             settings_for(set, profile, "sso-oidc", sso->region));
  } else if (auto* process = std::get_if<ProfileChain::Process>(&chain.base)) {
    provider = std::make_shared<ProcessProvider>(process->profile, process->command);
  }
  // Each role wraps the provider before it. With roles r1 and r2 the result is r2(r1(base)), and
  // the caller gets r2's credentials.
  for (const auto& role : chain.roles)
    provider = std::make_shared<AssumeRoleProvider>(provider, role, sts());
  return provider;
}

// Asks its candidates in order; the first that has credentials is kept for
// the life of the chain, as the SDKs keep the provider their chain found.
class ChainProvider final : public CredentialsProvider {
public:
  struct Candidate {
    std::string name;
    // Null: this source is not configured. ClientError(NoCredentials) from the
    // provider also means "look further".
    std::function<std::shared_ptr<CredentialsProvider>()> make;
    // A failure of this source only means it is not there (instance metadata
    // off EC2).
    bool failure_means_absent = false;
  };

  explicit ChainProvider(std::vector<Candidate> candidates) : _candidates(std::move(candidates)) {}

  // Double-checked selection. The fast path reads _chosen without the select lock. The second
  // check after locking lets a thread that waited on another thread's search use its result
  // instead of searching again.
  Credentials credentials() override {
    if (auto chosen = current())
      return chosen->credentials();
    std::scoped_lock lock(_select_mutex);
    if (auto chosen = current())
      return chosen->credentials();
    std::string tried;
    for (const Candidate& c : _candidates) {
      // Every candidate name, configured or not, is collected for the final error message.
      tried += (tried.empty() ? "" : ", ") + c.name;
      try {
        auto provider = c.make();
        if (!provider)
          continue;
        Credentials found = provider->credentials();
        logger()->debug("Found credentials: {} ({})", c.name, provider->method());
        // _chosen is set under _mutex for readers of current(). It is set only after credentials
        // succeeded, so a provider that failed is never kept.
        std::scoped_lock chosen_lock(_mutex);
        _chosen = std::move(provider);
        return found;
      } catch (const ClientError& e) {
        // NoCredentials always moves on to the next candidate. Any other ClientError moves on only
        // for a failure_means_absent candidate when the error is retryable; otherwise it ends the
        // search.
        if (e.kind == Kind::NoCredentials || (c.failure_means_absent && e.retryable())) {
          logger()->debug("No credentials from {}: {}", c.name, e.what());
          continue;
        }
        throw;
      } catch (const CredentialError& e) {
        if (!c.failure_means_absent)
          throw;
        logger()->debug("No credentials from {}: {}", c.name, e.what());
      }
    }
    // Nothing is chosen here, so the next call searches the whole chain again.
    throw ClientError(Kind::NoCredentials,
                      "Unable to locate credentials (looked at: " + tried +
                          "). Configure a profile with keys, or sign in at the credentials' "
                          "source (for SSO, run aws sso login)");
  }

  // Reports "chain" until a candidate has been chosen.
  std::string method() const override {
    auto chosen = current();
    return chosen ? chosen->method() : "chain";
  }

private:
  std::shared_ptr<CredentialsProvider> current() const {
    std::scoped_lock lock(_mutex);
    return _chosen;
  }

  std::vector<Candidate> _candidates;
  // Mutable so that the const current() can lock it.
  mutable std::mutex _mutex;
  std::mutex _select_mutex; // one thread looks through the chain at a time
  std::shared_ptr<CredentialsProvider> _chosen;
};

} // namespace

namespace detail {

// Precedence: a non-empty explicit region, then AWS_REGION, AWS_DEFAULT_REGION, the profile's
// region, and finally DEFAULT_REGION.
std::string resolve_region(const aws::ProfileSet& set, const std::string& profile_name,
                           const std::optional<std::string>& explicit_region) {
  if (explicit_region && !explicit_region->empty())
    return *explicit_region;
  if (auto r = env("AWS_REGION"))
    return *r;
  if (auto r = env("AWS_DEFAULT_REGION"))
    return *r;
  if (auto r = setting(find_profile(set, profile_name), "region"))
    return *r;
  return DEFAULT_REGION;
}

std::optional<std::string> configured_endpoint_url(const aws::ProfileSet& set,
                                                   const std::string& profile_name,
                                                   const std::string& service_id) {
  const aws::Section* profile = find_profile(set, profile_name);
  // The variable overrides the profile setting even when it holds something other than "true".
  // Only "true", in any case, turns configured endpoints off.
  auto ignore = env("AWS_IGNORE_CONFIGURED_ENDPOINT_URLS");
  if (!ignore)
    ignore = setting(profile, "ignore_configured_endpoint_urls");
  if (ignore && ascii_lower(*ignore) == "true")
    return std::nullopt;
  // Precedence: the per-service variable (for "s3", AWS_ENDPOINT_URL_S3), then AWS_ENDPOINT_URL,
  // then the endpoint_url in the named [services] section, then the profile's own endpoint_url.
  if (auto url = env("AWS_ENDPOINT_URL_" + service_key(service_id, true)))
    return url;
  if (auto url = env("AWS_ENDPOINT_URL"))
    return url;
  // A services name with no matching section, or a section with no entry for this service, falls
  // through to the profile's endpoint_url.
  if (auto services = setting(profile, "services")) {
    auto it = set.services.find(*services);
    if (it != set.services.end()) {
      if (auto url = it->second.get_sub(service_key(service_id, false), "endpoint_url");
          url && !url->empty())
        return url;
    }
  }
  return setting(profile, "endpoint_url");
}

ChecksumSettings resolve_checksum_settings(const aws::ProfileSet& set,
                                           const std::string& profile_name) {
  const aws::Section* profile = find_profile(set, profile_name);
  // The variable takes precedence over the profile key. When both are unset the result is
  // WhenSupported. Values are compared case-insensitively, and any other value throws with the
  // key's name.
  auto when = [&](const char* variable, const char* key) {
    std::optional<std::string> value = env(variable);
    if (!value)
      value = setting(profile, key);
    if (!value)
      return ChecksumWhen::WhenSupported;
    const std::string v = ascii_lower(*value);
    if (v == "when_supported")
      return ChecksumWhen::WhenSupported;
    if (v == "when_required")
      return ChecksumWhen::WhenRequired;
    throw ClientError(Kind::InvalidArgument, "Unsupported value \"" + *value + "\" for " + key +
                                                 "; valid values are when_supported and "
                                                 "when_required");
  };
  ChecksumSettings out;
  out.request_calculation =
      when("AWS_REQUEST_CHECKSUM_CALCULATION", "request_checksum_calculation");
  out.response_validation =
      when("AWS_RESPONSE_CHECKSUM_VALIDATION", "response_checksum_validation");
  return out;
}

std::shared_ptr<CredentialsProvider> make_default_chain(aws::ProfileSet profiles,
                                                        const std::optional<std::string>& name) {
  // Shared ownership lets the candidate lambdas keep using the set after this call returns.
  auto set = std::make_shared<const aws::ProfileSet>(std::move(profiles));
  const bool named = name && !name->empty();
  const std::string profile = named ? *name : aws::selected_profile_name();
  // A profile chosen by name (here or in AWS_PROFILE) must exist; the
  // implicit "default" may be missing.
  if ((named || profile != "default") && !find_profile(*set, profile))
    throw ClientError(Kind::InvalidArgument,
                      "The config profile (" + profile + ") could not be found");

  using Candidate = ChainProvider::Candidate;
  std::vector<Candidate> chain;
  // Yields null, meaning not configured, when the environment holds no keys.
  auto environment_keys = Candidate{"environment variables", [] {
                                      auto p = std::make_shared<EnvironmentCredentialsProvider>();
                                      return p->available() ? p : nullptr;
                                    }};
  auto web_identity =
      Candidate{"web identity token (AWS_WEB_IDENTITY_TOKEN_FILE)", [set, profile] {
                  return std::shared_ptr<CredentialsProvider>(WebIdentityProvider::from_environment(
                      settings_for(*set, profile, "sts", detail::resolve_region(*set, profile))));
                }};
  // The profile is resolved and built only when this candidate runs, so a broken profile fails at
  // the first credentials() call, not here.
  auto shared_profile =
      Candidate{"shared profile \"" + profile + "\"",
                [set, profile]() -> std::shared_ptr<CredentialsProvider> {
                  if (!find_profile(*set, profile))
                    return nullptr;
                  return build(*set, profile, resolve_profile_chain(*set, profile));
                }};
  auto container = Candidate{"container credentials", [] {
                               return ContainerProvider::configured()
                                          ? std::make_shared<ContainerProvider>()
                                          : nullptr;
                             }};
  // The trailing true marks the instance source as failure_means_absent.
  auto instance = Candidate{"instance metadata",
                            [set, profile] {
                              return InstanceMetadataProvider::disabled()
                                         ? nullptr
                                         : std::make_shared<InstanceMetadataProvider>(
                                               find_profile(*set, profile));
                            },
                            true};
  // With a profile named in the call, environment keys are left out and the shared profile comes
  // first. Otherwise environment keys come first.
  if (named) {
    chain = {shared_profile, web_identity, container, instance};
  } else {
    chain = {environment_keys, web_identity, shared_profile, container, instance};
  }
  return std::make_shared<ChainProvider>(std::move(chain));
}

} // namespace detail

std::shared_ptr<CredentialsProvider>
make_default_chain(const std::optional<std::string>& profile_name) {
  return detail::make_default_chain(aws::load_profile_set(), profile_name);
}

std::string resolve_region(const std::optional<std::string>& explicit_region,
                           const std::optional<std::string>& profile_name) {
  if (explicit_region && !explicit_region->empty())
    return *explicit_region;
  // When either variable is set, that variable wins, so the detail resolver runs on an empty set
  // and no profile file is loaded.
  if (env("AWS_REGION") || env("AWS_DEFAULT_REGION"))
    return detail::resolve_region(aws::ProfileSet{}, "", std::nullopt);
  std::string name =
      profile_name && !profile_name->empty() ? *profile_name : aws::selected_profile_name();
  return detail::resolve_region(aws::load_profile_set(), name);
}

// Each call loads the profile set again. Nothing is cached between calls.
ChecksumSettings resolve_checksum_settings(const std::optional<std::string>& profile_name) {
  std::string name =
      profile_name && !profile_name->empty() ? *profile_name : aws::selected_profile_name();
  return detail::resolve_checksum_settings(aws::load_profile_set(), name);
}

std::optional<std::string> configured_endpoint_url(const std::string& service_id,
                                                   const std::optional<std::string>& profile_name) {
  std::string name =
      profile_name && !profile_name->empty() ? *profile_name : aws::selected_profile_name();
  return detail::configured_endpoint_url(aws::load_profile_set(), name, service_id);
}

} // namespace tamsel::wire
