#include "config/aws_config.h"

#include <cstdlib>

namespace tamsel::aws {

std::optional<std::string> Section::get(const std::string& key) const {
  auto it = properties.find(key);
  if (it == properties.end()) return std::nullopt;
  return it->second;
}

namespace {
std::filesystem::path home_dir() {
  const char* h = std::getenv("HOME");
  return h ? std::filesystem::path(h) : std::filesystem::path();
}
}  // namespace

std::filesystem::path config_file_path() {
  const char* v = std::getenv("AWS_CONFIG_FILE");
  if (v && *v) return v;
  return home_dir() / ".aws" / "config";
}

std::filesystem::path credentials_file_path() {
  const char* v = std::getenv("AWS_SHARED_CREDENTIALS_FILE");
  if (v && *v) return v;
  return home_dir() / ".aws" / "credentials";
}

ProfileSet load_profile_set() { return {}; }

}  // namespace tamsel::aws
