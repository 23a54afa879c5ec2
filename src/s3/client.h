#pragma once

#include "config/config_store.h"

#include <optional>
#include <string>

namespace tamsel {

// The storage client bound to one profile (or to explicit credentials). Built
// for each task; serves one task on one worker thread.
class S3Client {
 public:
  S3Client(ConfigStore& store, const std::string& profile_name,
           const std::string& source = SOURCE_KEYRING);

  static S3Client from_credentials(const std::string& endpoint_url = "",
                                   const std::string& region = "",
                                   const std::string& access_key_id = "",
                                   const std::string& secret_access_key = "",
                                   const std::string& session_token = "");

  ConfigStore* store() const { return _store; }
  const std::string& profile_name() const { return _profile_name; }
  const std::optional<std::string>& endpoint_url() const { return _endpoint_url; }

 private:
  S3Client(ConfigStore* store, std::string profile_name, SessionSettings settings);

  ConfigStore* _store = nullptr;
  std::string _profile_name;
  std::optional<std::string> _endpoint_url;
  SessionSettings _settings;
};

}  // namespace tamsel
