#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace tamsel::aws {

// The shared AWS configuration and credentials files cannot be parsed; the
// text names the file and the line.
class ProfileFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One section of the files: a profile, an sso-session or a services block.
struct Section {
  std::string name;
  std::map<std::string, std::string> properties;
  // Nested properties ("s3 =\n  max_concurrent_requests = 10"): parent -> key -> value.
  std::map<std::string, std::map<std::string, std::string>> sub_properties;

  std::optional<std::string> get(const std::string& key) const;
};

struct ProfileSet {
  std::map<std::string, Section> profiles;
  std::map<std::string, Section> sso_sessions;
  std::map<std::string, Section> services;
};

// Where the files are, as the AWS SDKs locate them.
std::filesystem::path config_file_path();
std::filesystem::path credentials_file_path();

// Reads and merges both files (a missing file counts as empty); the
// credentials file wins over the config file for the same property.
ProfileSet load_profile_set();

}  // namespace tamsel::aws
