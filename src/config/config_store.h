#pragma once

#include "config/secret_store.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tamsel {

inline constexpr const char* ENV_CONFIG_DIR = "TAMSEL_CONFIG_DIR";
inline constexpr const char* SERVICE_NAME = "tamsel";
inline constexpr const char* ENVIRONMENT_PROFILE = "Environment / default chain";
inline constexpr const char* SOURCE_KEYRING = "keyring";
inline constexpr const char* SOURCE_AWS = "aws";
inline constexpr const char* SOURCE_ENVIRONMENT = "environment";
// The kinds of secret a local profile keeps in the secret store.
inline constexpr const char* KIND_SECRET = "secret_access_key";
inline constexpr const char* KIND_TOKEN = "session_token";

struct Profile {
  std::string name;
  std::string endpoint_url;
  std::string region;
  std::string access_key_id;
  bool has_secret = false;
  bool has_session_token = false;
};

struct ExtraArg {
  std::string name;
  std::string value;
  bool operator==(const ExtraArg&) const = default;
};

struct BucketEncryption {
  std::string method = "off";
  std::string key_arn;
  // Request parameters of uploads and copies into the bucket, in order:
  // ServerSideEncryption, then SSEKMSKeyId.
  std::vector<ExtraArg> extra_args() const;
  bool operator==(const BucketEncryption&) const = default;
};

// What a storage session is created from; an absent field is left to the
// SDK's defaults. Empty values are never present.
struct SessionSettings {
  std::optional<std::string> profile_name;
  std::optional<std::string> access_key_id;
  std::optional<std::string> secret_access_key;
  std::optional<std::string> session_token;
  std::optional<std::string> region;
  std::optional<std::string> endpoint_url;
};

// The per-user configuration directory: TAMSEL_CONFIG_DIR, else the platform's
// configuration location plus "tamsel".
std::filesystem::path config_dir();

// Everything the program remembers between runs. Keeps no state: every query
// reads config.json again, every change rewrites it atomically.
class ConfigStore {
public:
  explicit ConfigStore(std::optional<std::filesystem::path> base_dir = std::nullopt,
                       std::shared_ptr<SecretStore> secrets = nullptr);

  const std::filesystem::path& base_dir() const { return _base_dir; }
  const std::filesystem::path& path() const { return _path; }

  void store_secret(const std::string& profile, const std::string& kind, const std::string& value);
  std::string get_secret(const std::string& profile, const std::string& kind);
  bool has_secret(const std::string& profile, const std::string& kind);

  std::vector<Profile> list_profiles();
  std::optional<Profile> get_profile(const std::string& name);
  void save_profile(const std::string& name, const std::string& endpoint_url,
                    const std::string& region, const std::string& access_key_id,
                    const std::string& secret_access_key, const std::string& session_token = "");
  void delete_profile(const std::string& name);
  std::vector<Profile> external_profiles();

  std::string get_active_source();
  std::optional<std::string> get_active();
  void set_active(const std::string& name, const std::string& source = SOURCE_KEYRING);

  BucketEncryption get_bucket_encryption(const std::string& bucket);
  void set_bucket_encryption(const std::string& bucket, const BucketEncryption& enc);

  SessionSettings credentials(const std::string& name, const std::string& source = SOURCE_KEYRING);

  nlohmann::ordered_json _load();
  void _save(const nlohmann::ordered_json& document);
  std::pair<std::string, std::string> _secret_key(const std::string& profile,
                                                  const std::string& kind) const;

private:
  std::shared_ptr<SecretStore> _secret_store() const;

  std::filesystem::path _base_dir;
  std::filesystem::path _path;
  std::shared_ptr<SecretStore> _secrets;
};

// The configuration document in its writing format: two-space indentation,
// keys in stored order, non-ASCII as lower-case \u escapes, no final newline.
std::string dump_config(const nlohmann::ordered_json& document);

} // namespace tamsel
