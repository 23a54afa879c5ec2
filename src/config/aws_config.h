#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// The user's shared AWS configuration and credentials files, located and
// parsed by the rules every AWS SDK follows, so that a profile means here what
// it means to the AWS CLI.
namespace tamsel::aws {

// A file cannot be parsed. The text names the file and the line; it never
// quotes the line itself, which may hold a secret.
class ProfileFileError : public std::runtime_error {
public:
  ProfileFileError(const std::filesystem::path& file, int line, const std::string& message);

  std::filesystem::path file;
  int line = 0;
  std::string message; // what is wrong, without the place
};

// One section of the files: a profile, an sso-session or a services block.
struct Section {
  std::string name;
  // Property names are compared without regard to case and kept in lower case.
  // A value continued over several lines keeps its line breaks; a property
  // with nested properties ("s3 =\n  max_concurrent_requests = 10") keeps them
  // in its value as written ("\nmax_concurrent_requests = 10").
  std::map<std::string, std::string> properties;
  // The nested properties once more, parsed: parent -> key -> value (both
  // names in lower case).
  std::map<std::string, std::map<std::string, std::string>> sub_properties;

  std::optional<std::string> get(const std::string& key) const;
  std::optional<std::string> get_sub(const std::string& key, const std::string& sub_key) const;
};

struct ProfileSet {
  std::map<std::string, Section> profiles;
  std::map<std::string, Section> sso_sessions;
  std::map<std::string, Section> services;
};

enum class FileKind { config, credentials };

// The home directory as the AWS SDKs find it: HOME, else (on Windows)
// USERPROFILE or HOMEDRIVE+HOMEPATH, else the account's entry. The SSO token
// cache lives below it in ".aws/sso/cache".
std::filesystem::path home_directory();

// Where the files are, as the AWS SDKs locate them: AWS_CONFIG_FILE and
// AWS_SHARED_CREDENTIALS_FILE (a leading "~" is the home directory), else
// ".aws/config" and ".aws/credentials" in the home directory.
std::filesystem::path config_file_path();
std::filesystem::path credentials_file_path();

// The profile the SDKs use when none is named: AWS_PROFILE, else "default".
std::string selected_profile_name();

// Parses the text of one file and merges it into `set`: later definitions of
// a property win, so merge the config file first and the credentials file
// second. `file` only names the file in error texts. Config files hold
// "[default]", "[profile NAME]", "[sso-session NAME]" and "[services NAME]";
// credentials files hold "[NAME]". Sections of another form or with a name
// outside [A-Za-z0-9_-/.%@:+] are skipped, as are such property names.
// Throws ProfileFileError.
void merge_profile_file(ProfileSet& set, std::string_view text, FileKind kind,
                        const std::filesystem::path& file);

// Reads and merges both files (a missing or unreadable file counts as empty);
// the credentials file wins over the config file for the same property.
ProfileSet load_profile_set(const std::filesystem::path& config_file,
                            const std::filesystem::path& credentials_file);
ProfileSet load_profile_set();

} // namespace tamsel::aws
