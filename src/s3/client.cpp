#include "s3/client.h"

namespace tamsel {

S3Client::S3Client(ConfigStore& store, const std::string& profile_name, const std::string& source)
    : S3Client(&store, profile_name, store.credentials(profile_name, source)) {}

S3Client::S3Client(ConfigStore* store, std::string profile_name, SessionSettings settings)
    : _store(store),
      _profile_name(std::move(profile_name)),
      _endpoint_url(settings.endpoint_url),
      _settings(std::move(settings)) {}

S3Client S3Client::from_credentials(const std::string& endpoint_url, const std::string& region,
                                    const std::string& access_key_id,
                                    const std::string& secret_access_key,
                                    const std::string& session_token) {
  auto opt = [](const std::string& v) {
    return v.empty() ? std::nullopt : std::optional<std::string>(v);
  };
  SessionSettings s;
  s.access_key_id = opt(access_key_id);
  s.secret_access_key = opt(secret_access_key);
  s.session_token = opt(session_token);
  s.region = opt(region);
  s.endpoint_url = opt(endpoint_url);
  return S3Client(nullptr, "", std::move(s));
}

}  // namespace tamsel
