/*
 * Finds and parses the shared AWS config and credentials files into a ProfileSet. File paths come
 * from environment variables or the home directory. RawParser turns each file's text into
 * RawSections line by line, keeping the last property for continuation lines. merge_profile_file
 * then interprets each header according to the file kind and merges the properties into the
 * matching group. load_profile_set merges the config file before the credentials file, so
 * credentials win for the same property.
 */
#include "config/aws_config.h"

#include "common/env.h"
#include "common/files.h"
#include "common/log.h"
#include "common/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>
#endif

namespace tamsel::aws {

namespace fs = std::filesystem;

// what() carries the file, the line and the message together, while the fields keep them apart for
// callers that format their own text.
ProfileFileError::ProfileFileError(const fs::path& file_, int line_, const std::string& message_)
    : std::runtime_error("cannot parse \"" + file_.string() + "\", line " + std::to_string(line_) +
                         ": " + message_),
      file(file_), line(line_), message(message_) {}

std::optional<std::string> Section::get(const std::string& key) const {
  auto it = properties.find(key);
  if (it == properties.end())
    return std::nullopt;
  return it->second;
}

std::optional<std::string> Section::get_sub(const std::string& key,
                                            const std::string& sub_key) const {
  auto parent = sub_properties.find(key);
  if (parent == sub_properties.end())
    return std::nullopt;
  auto it = parent->second.find(sub_key);
  if (it == parent->second.end())
    return std::nullopt;
  return it->second;
}

fs::path home_directory() {
#if defined(_WIN32)
  if (auto v = env("HOME"))
    return *v;
  if (auto v = env("USERPROFILE"))
    return *v;
  // When all four variables are unset, this yields an empty path.
  return env("HOMEDRIVE").value_or("") + env("HOMEPATH").value_or("");
#else
  if (auto v = env("HOME"))
    return *v;
  // Outside Windows, an unset HOME falls back to the account entry; with neither, the path is
  // empty.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
    return pw->pw_dir;
  return {};
#endif
}

namespace {

fs::path file_from_env(const char* variable, const char* default_name) {
  // An empty variable counts as unset. Example: AWS_CONFIG_FILE="~/cfg/aws" gives home/"cfg/aws",
  // while "~user/x" is kept literally.
  const std::string value = env(variable).value_or("");
  if (value.empty())
    return home_directory() / ".aws" / default_name;
  if (value == "~")
    return home_directory();
  if (value.size() > 1 && value[0] == '~' && (value[1] == '/' || value[1] == '\\')) {
    return home_directory() / value.substr(2);
  }
  return value;
}

// ---- the line grammar ---------------------------------------------------------

constexpr std::string_view WHITESPACE = " \t";

bool is_whitespace(char c) {
  return c == ' ' || c == '\t';
}
bool is_comment_char(char c) {
  return c == '#' || c == ';';
}

// Only spaces and tabs count; carriage returns are removed by parse before lines reach here.
std::string_view trim(std::string_view s) {
  auto first = s.find_first_not_of(WHITESPACE);
  if (first == std::string_view::npos)
    return {};
  auto last = s.find_last_not_of(WHITESPACE);
  return s.substr(first, last - first + 1);
}

// The line without a trailing comment. In section headers a comment may follow
// the "]" directly; after a property value it needs whitespace before it, so
// that "value;x" keeps its ";".
std::string_view strip_comment(std::string_view line, bool comment_needs_whitespace) {
  // Example: "[dev];c" gives "[dev]" for a header. As a property line, "v;x" stays whole while "v
  // ;x" becomes "v".
  line = trim(line);
  bool previous_whitespace = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (is_comment_char(line[i]) && (previous_whitespace || !comment_needs_whitespace)) {
      return trim(line.substr(0, i));
    }
    previous_whitespace = is_whitespace(line[i]);
  }
  return line;
}

bool is_identifier(std::string_view name) {
  if (name.empty())
    return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_-/.%@:+").find(c) != std::string_view::npos;
  });
}

// A section as written, before its header is interpreted.
struct RawSection {
  std::string header; // the text between the brackets
  std::map<std::string, std::string> properties;
  std::map<std::string, std::map<std::string, std::string>> sub_properties;
};

class RawParser {
public:
  explicit RawParser(const fs::path& file) : _file(file) {}

  std::vector<RawSection> parse(std::string_view text) {
    int number = 0;
    // The bound is <= so that a last line without a newline is still read; text ending in '\n'
    // adds one empty line, which read_line skips. Line numbers start at 1.
    for (std::size_t pos = 0; pos <= text.size();) {
      std::size_t end = std::min(text.find('\n', pos), text.size());
      std::string_view line = text.substr(pos, end - pos);
      if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
      read_line(line, ++number);
      pos = end + 1;
    }
    // Moves the sections out, so a RawParser serves a single parse.
    return std::move(_sections);
  }

private:
  [[noreturn]] void fail(int line, const std::string& message) const {
    throw ProfileFileError(_file, line, message);
  }

  void read_line(std::string_view line, int number) {
    // Only an unindented '#' or ';' starts a comment; an indented one reaches read_continuation
    // and becomes part of a value.
    if (trim(line).empty() || is_comment_char(line.front()))
      return;
    if (line.front() == '[') {
      read_header(line, number);
    } else if (is_whitespace(line.front())) {
      read_continuation(line, number);
    } else {
      read_property(line, number);
    }
  }

  void read_header(std::string_view line, int number) {
    std::string_view header = strip_comment(line, false);
    // "[]" passes here with an empty header, which interpret_header later rejects because an empty
    // name is not an identifier.
    if (header.size() < 2 || header.back() != ']') {
      fail(number, "Profile definition must end with ']'");
    }
    _sections.push_back({std::string(header.substr(1, header.size() - 2)), {}, {}});
    // Clearing the current property makes a continuation line directly after a header an error.
    _property.reset();
  }

  // "key = value" of a property or a nested property.
  std::pair<std::string, std::string> split_property(std::string_view line, int number,
                                                     const char* kind, const char* title) const {
    auto equals = line.find('=');
    if (equals == std::string_view::npos) {
      fail(number, std::string("Expected an '=' sign defining a ") + kind);
    }
    std::string_view key = trim(line.substr(0, equals));
    if (key.empty())
      fail(number, std::string(title) + " did not have a name");
    // The split is at the first '=', so "a = b=c" gives key "a" and value "b=c".
    return {ascii_lower(key), std::string(trim(line.substr(equals + 1)))};
  }

  void read_property(std::string_view line, int number) {
    if (_sections.empty())
      fail(number, "Expected a profile definition, found property");
    auto [key, value] = split_property(strip_comment(line, true), number, "property", "Property");
    RawSection& section = _sections.back();
    // Defining a property again drops nested entries from its earlier definition.
    section.sub_properties.erase(key);
    // Only a property with an empty value turns the following indented lines into nested "key =
    // value" pairs; in that mode a line without '=' fails.
    _nested = value.empty();
    section.properties[key] = std::move(value);
    _property = std::move(key);
  }

  // An indented line continues the value of the property above it, comments
  // and all; below a property with an empty value it defines a nested one.
  void read_continuation(std::string_view line, int number) {
    if (_sections.empty())
      fail(number, "Expected a profile definition, found continuation");
    if (!_property)
      fail(number, "Expected a property definition, found continuation");
    std::string_view content = trim(line);
    RawSection& section = _sections.back();
    if (_nested) {
      auto [key, value] = split_property(content, number, "sub-property", "Sub-property");
      section.sub_properties[*_property][key] = std::move(value);
    }
    // Nested lines are appended to the parent's value as well, so the value keeps each line as
    // written after a '\n'.
    std::string& target = section.properties[*_property];
    target += '\n';
    target += content;
  }

  fs::path _file;
  std::vector<RawSection> _sections;
  std::optional<std::string> _property; // the property continuation lines extend
  bool _nested = false;
};

// ---- from sections as written to profiles ----------------------------------------

enum class SectionKind { profile, sso_session, services };

struct SectionName {
  SectionKind kind = SectionKind::profile;
  std::string name;
  bool prefixed = false; // "[profile default]" rather than "[default]"
};

std::optional<SectionName> interpret_header(std::string_view header, FileKind file) {
  // Splits at the first space or tab: "profile  dev " gives prefix "profile" and name "dev".
  header = trim(header);
  auto space = header.find_first_of(WHITESPACE);
  std::optional<std::string_view> prefix;
  std::string_view name = header;
  if (space != std::string_view::npos) {
    prefix = header.substr(0, space);
    name = trim(header.substr(space));
  }
  if (!is_identifier(name))
    return std::nullopt;
  // Any prefix in a credentials file, "profile" included, makes the section skipped.
  if (file == FileKind::credentials) {
    if (prefix)
      return std::nullopt;
    return SectionName{SectionKind::profile, std::string(name), false};
  }
  if (!prefix) {
    if (name != "default")
      return std::nullopt;
    return SectionName{SectionKind::profile, std::string(name), false};
  }
  if (*prefix == "profile")
    return SectionName{SectionKind::profile, std::string(name), true};
  if (*prefix == "sso-session")
    return SectionName{SectionKind::sso_session, std::string(name)};
  if (*prefix == "services")
    return SectionName{SectionKind::services, std::string(name)};
  return std::nullopt;
}

void merge_section(Section& target, const RawSection& raw) {
  // Properties merge one by one, so later files or sections override single keys. A key's nested
  // map is replaced whole, or erased when the new definition has none.
  for (const auto& [key, value] : raw.properties) {
    if (!is_identifier(key))
      continue;
    target.properties[key] = value;
    auto nested = raw.sub_properties.find(key);
    if (nested == raw.sub_properties.end()) {
      target.sub_properties.erase(key);
    } else {
      target.sub_properties[key] = nested->second;
    }
  }
}

// The text of a file, or nothing when it is missing. An unreadable file counts
// as missing, as it does for the AWS SDKs, but leaves a warning.
std::optional<std::string> read_text(const fs::path& path) {
  // An empty path is skipped without a warning; otherwise a warning appears only when
  // read_text_file reports a problem.
  if (path.empty())
    return std::nullopt;
  std::string problem;
  std::optional<std::string> text = read_text_file(path, problem);
  if (!text && !problem.empty())
    log::get("tamsel.config")->warn("cannot read AWS configuration {}: {}", path.string(), problem);
  return text;
}

} // namespace

fs::path config_file_path() {
  return file_from_env("AWS_CONFIG_FILE", "config");
}

fs::path credentials_file_path() {
  return file_from_env("AWS_SHARED_CREDENTIALS_FILE", "credentials");
}

std::string selected_profile_name() {
  return env("AWS_PROFILE").value_or("default");
}

void merge_profile_file(ProfileSet& set, std::string_view text, FileKind kind,
                        const fs::path& file) {
  const std::vector<RawSection> sections = RawParser(file).parse(text);

  // Names are collected first because "[profile default]" may come after "[default]" and must
  // still suppress it.
  std::vector<std::pair<SectionName, const RawSection*>> named;
  bool has_prefixed_default = false;
  for (const RawSection& raw : sections) {
    if (auto name = interpret_header(raw.header, kind)) {
      has_prefixed_default = has_prefixed_default || (name->kind == SectionKind::profile &&
                                                      name->name == "default" && name->prefixed);
      named.emplace_back(std::move(*name), &raw);
    }
  }

  for (const auto& [name, raw] : named) {
    // "[profile default]" replaces "[default]" of the same file as a whole.
    if (has_prefixed_default && name.kind == SectionKind::profile && name.name == "default" &&
        !name.prefixed) {
      continue;
    }
    auto& group = name.kind == SectionKind::profile       ? set.profiles
                  : name.kind == SectionKind::sso_session ? set.sso_sessions
                                                          : set.services;
    // operator[] creates the section or reuses one of the same name, so repeated headers merge
    // into one section.
    Section& section = group[name.name];
    section.name = name.name;
    merge_section(section, *raw);
  }
}

ProfileSet load_profile_set(const fs::path& config_file, const fs::path& credentials_file) {
  ProfileSet set;
  // Config is merged before credentials so that credentials values overwrite config values for the
  // same key.
  if (auto text = read_text(config_file)) {
    merge_profile_file(set, *text, FileKind::config, config_file);
  }
  if (auto text = read_text(credentials_file)) {
    merge_profile_file(set, *text, FileKind::credentials, credentials_file);
  }
  return set;
}

ProfileSet load_profile_set() {
  return load_profile_set(config_file_path(), credentials_file_path());
}

} // namespace tamsel::aws
