#include "s3/wire/chain.h"

#include "config/aws_config.h"
#include "s3/wire/errors.h"

#include <cstdlib>

namespace tamsel::wire {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// A profile whose credentials come from a source this build cannot use yet
// (assume-role, SSO, a credential process): the first request says so.
class UnavailableCredentialsProvider : public CredentialsProvider {
public:
  explicit UnavailableCredentialsProvider(std::string profile) : _profile(std::move(profile)) {}
  Credentials credentials() override {
    throw ClientError(ClientError::Kind::NoCredentials,
                      "Unable to locate credentials for profile " + _profile);
  }
  std::string method() const override { return "unavailable"; }

private:
  std::string _profile;
};

std::shared_ptr<CredentialsProvider> static_keys(const aws::Section& profile) {
  auto id = profile.get("aws_access_key_id");
  auto secret = profile.get("aws_secret_access_key");
  if (!id && !secret)
    return nullptr;
  Credentials c;
  c.access_key_id = id.value_or("");
  c.secret_access_key = secret.value_or("");
  c.session_token = profile.get("aws_session_token").value_or("");
  return std::make_shared<StaticCredentialsProvider>(std::move(c));
}

} // namespace

std::shared_ptr<CredentialsProvider>
make_default_chain(const std::optional<std::string>& profile_name) {
  if (profile_name) {
    aws::ProfileSet set = aws::load_profile_set();
    auto it = set.profiles.find(*profile_name);
    if (it == set.profiles.end())
      throw ClientError(ClientError::Kind::InvalidArgument,
                        "The config profile (" + *profile_name + ") could not be found");
    if (auto keys = static_keys(it->second))
      return keys;
    return std::make_shared<UnavailableCredentialsProvider>(*profile_name);
  }
  auto environment = std::make_shared<EnvironmentCredentialsProvider>();
  if (environment->available())
    return environment;
  aws::ProfileSet set = aws::load_profile_set();
  auto it = set.profiles.find(aws::selected_profile_name());
  if (it != set.profiles.end())
    if (auto keys = static_keys(it->second))
      return keys;
  // Asked for credentials, it says that none were found.
  return environment;
}

std::string default_region(const std::optional<std::string>& profile_name) {
  for (const char* name : {"AWS_REGION", "AWS_DEFAULT_REGION"})
    if (std::string v = env(name); !v.empty())
      return v;
  aws::ProfileSet set = aws::load_profile_set();
  auto it = set.profiles.find(profile_name.value_or(aws::selected_profile_name()));
  if (it == set.profiles.end())
    return {};
  return it->second.get("region").value_or("");
}

} // namespace tamsel::wire
