/*
 * Keeps the program's settings in one JSON document, config.json under the per-user configuration
 * directory, and keeps the secret parts of local profiles apart in a SecretStore. Each public
 * method reads the file again through _load, and each change edits that fresh copy and writes it
 * whole through _save, so nothing is cached between calls. Secrets are addressed by the pair
 * (SERVICE_NAME, "profile:kind"). The active profile is a name paired with a source (keyring, aws
 * or environment), and credentials turns such a pair into SessionSettings.
 */
#include "config/config_store.h"

#include "common/env.h"
#include "common/errors.h"
#include "common/files.h"
#include "common/log.h"
#include "config/aws_config.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tamsel {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// Resolution order is HOME when env yields it, then the password-database entry of the real user
// id, then the working directory, so some path is always returned.
fs::path home_dir() {
  if (auto home = env("HOME"))
    return *home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
    return pw->pw_dir;
  return fs::current_path();
}

// The skeleton that every fallback returns: no active profile (JSON null), no profiles and no
// bucket settings. _load adds these same three members to a parsed document that lacks them.
json empty_document() {
  json doc = json::object();
  doc["active_profile"] = nullptr;
  doc["profiles"] = json::object();
  doc["bucket_encryption"] = json::object();
  return doc;
}

// Gives "" for a non-object, a missing member or a member of any other type, so a hand-edited
// value never throws; e.g. {"region": 5} yields an empty region.
std::string text_member(const json& object, const char* key) {
  if (!object.is_object())
    return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string())
    return {};
  return it->get<std::string>();
}

// The object stored under `key`, replaced by an empty one if it holds another type.
json& object_member(json& doc, const char* key) {
  // operator[] inserts a null member when the key is absent, which the next step turns into an
  // empty object.
  json& member = doc[key];
  if (!member.is_object())
    member = json::object();
  return member;
}

// The read-only counterpart of object_member: it returns null instead of repairing a member that
// is missing or is not an object.
const json* object_or_null(const json& doc, const char* key) {
  auto it = doc.find(key);
  return (it != doc.end() && it->is_object()) ? &*it : nullptr;
}

// Reads the whole file into `text`. False when it does not exist (silently) or
// cannot be read (with the warning of an unreadable configuration).
bool read_config_text(const fs::path& path, std::string& text) {
  std::string problem;
  std::optional<std::string> content = read_text_file(path, problem);
  if (!content) {
    if (!problem.empty())
      log::get("tamsel.config")
          ->warn("config unreadable, starting empty: {}: {}", path.string(), problem);
    return false;
  }
  text = std::move(*content);
  return true;
}

// A document without a string active_source counts as keyring, which is also the only source that
// save_profile sets on its own.
std::string active_source_of(const json& doc) {
  auto it = doc.find("active_source");
  return it != doc.end() && it->is_string() ? it->get<std::string>() : SOURCE_KEYRING;
}

// Maps "" to absent, which is how SessionSettings keeps empty values out; e.g. a profile saved
// with region "" leaves the region to the SDK.
std::optional<std::string> non_empty(std::string v) {
  if (v.empty())
    return std::nullopt;
  return v;
}

} // namespace

// Any other method, "off" included, adds no parameters. For SSE-KMS the key ARN is passed as
// stored, and set_bucket_encryption refuses to save SSE-KMS without one.
std::vector<ExtraArg> BucketEncryption::extra_args() const {
  if (method == "SSE-S3")
    return {{"ServerSideEncryption", "AES256"}};
  if (method == "SSE-KMS")
    return {{"ServerSideEncryption", "aws:kms"}, {"SSEKMSKeyId", key_arn}};
  return {};
}

// Example on Linux with TAMSEL_CONFIG_DIR and XDG_CONFIG_HOME unset and HOME=/home/u:
// /home/u/.config/tamsel. An override is used as given, without "tamsel" appended.
fs::path config_dir() {
  if (auto override_dir = env(ENV_CONFIG_DIR))
    return *override_dir;
#if defined(_WIN32)
  auto appdata = env("APPDATA");
  fs::path base = appdata ? fs::path(*appdata) : home_dir() / "AppData" / "Roaming";
  return base / "tamsel";
#elif defined(__APPLE__)
  return home_dir() / "Library" / "Application Support" / "tamsel";
#else
  auto xdg = env("XDG_CONFIG_HOME");
  fs::path base = xdg ? fs::path(*xdg) : home_dir() / ".config";
  return base / "tamsel";
#endif
}

std::string dump_config(const json& document) {
  // ensure_ascii is on, and the replace handler substitutes invalid UTF-8 instead of throwing, so
  // a save does not fail on malformed text in a value.
  return document.dump(2, ' ', true, json::error_handler_t::replace);
}

// _path is built from _base_dir in the initialiser list; this works because _base_dir is declared
// before _path in the class.
ConfigStore::ConfigStore(std::optional<fs::path> base_dir, std::shared_ptr<SecretStore> secrets)
    : _base_dir(base_dir ? *base_dir : config_dir()), _path(_base_dir / "config.json"),
      _secrets(std::move(secrets)) {}

// The program installs the desktop store after the configuration store is made,
// so a store without its own backend asks for the default one at every use.
std::shared_ptr<SecretStore> ConfigStore::_secret_store() const {
  return _secrets ? _secrets : default_secret_store();
}

std::pair<std::string, std::string> ConfigStore::_secret_key(const std::string& profile,
                                                             const std::string& kind) const {
  // The account joins profile and kind with a colon; e.g. profile "work" gives ("tamsel",
  // "work:session_token").
  return {SERVICE_NAME, profile + ":" + kind};
}

// A BOM, a parse failure or a non-object top level all give the empty document, so the next save
// replaces a damaged file instead of blocking the program. Members that exist with a wrong type
// are kept; readers go through object_or_null and writers through object_member.
json ConfigStore::_load() {
  std::string text;
  if (!read_config_text(_path, text))
    return empty_document();
  json doc;
  try {
    // Python-style strictness: a byte order mark is not JSON (the parser would skip it).
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
      throw std::runtime_error("unexpected UTF-8 BOM");
    doc = json::parse(text);
  } catch (const std::exception& e) {
    log::get("tamsel.config")->warn("config unreadable, starting empty: {}", e.what());
    return empty_document();
  }
  // e.g. a file holding [] or 42 parses, but it is treated like a missing file, without a warning.
  if (!doc.is_object())
    return empty_document();
  if (!doc.contains("active_profile"))
    doc["active_profile"] = nullptr;
  if (!doc.contains("profiles"))
    doc["profiles"] = json::object();
  if (!doc.contains("bucket_encryption"))
    doc["bucket_encryption"] = json::object();
  return doc;
}

void ConfigStore::_save(const json& document) {
  // create_directories makes the whole chain and throws on failure, so a save into an unwritable
  // place raises before any file is touched.
  fs::create_directories(_base_dir);
  // A temporary twin of its own ("config.json.tmp-XXXXXXXX"): two programs
  // saving at once never write into the same file, and the last rename wins.
  write_atomically(_path, dump_config(document), _path.filename().string() + ".tmp-");
}

void ConfigStore::store_secret(const std::string& profile, const std::string& kind,
                               const std::string& value) {
  auto [service, account] = _secret_key(profile, kind);
  const std::shared_ptr<SecretStore> secrets = _secret_store();
  // An empty value deletes the entry instead of storing "", so clearing a secret field in
  // save_profile removes it. Backend errors propagate.
  if (value.empty()) {
    secrets->remove(service, account);
  } else {
    secrets->write(service, account, value);
  }
}

std::string ConfigStore::get_secret(const std::string& profile, const std::string& kind) {
  auto [service, account] = _secret_key(profile, kind);
  return _secret_store()->read(service, account);
}

bool ConfigStore::has_secret(const std::string& profile, const std::string& kind) {
  // Only SecretStoreError is absorbed (logged and answered false), so listings still work with a
  // locked or missing keyring. Other exceptions pass through.
  try {
    return !get_secret(profile, kind).empty();
  } catch (const SecretStoreError& e) {
    log::get("tamsel.config")->warn("cannot query keyring: {}", e.what());
    return false;
  }
}

namespace {
Profile profile_from(const std::string& name, const json& entry) {
  Profile p;
  p.name = name;
  p.endpoint_url = text_member(entry, "endpoint_url");
  p.region = text_member(entry, "region");
  p.access_key_id = text_member(entry, "access_key_id");
  return p;
}
} // namespace

// Profiles come back sorted by name whatever their order in the file, and each one costs two
// secret-store reads for its flags.
std::vector<Profile> ConfigStore::list_profiles() {
  json doc = _load();
  std::vector<Profile> out;
  if (const json* profiles = object_or_null(doc, "profiles")) {
    for (const auto& [name, entry] : profiles->items())
      out.push_back(profile_from(name, entry));
  }
  std::sort(out.begin(), out.end(),
            [](const Profile& a, const Profile& b) { return a.name < b.name; });
  for (Profile& p : out) {
    p.has_secret = has_secret(p.name, KIND_SECRET);
    p.has_session_token = has_secret(p.name, KIND_TOKEN);
  }
  return out;
}

std::optional<Profile> ConfigStore::get_profile(const std::string& name) {
  json doc = _load();
  const json* profiles = object_or_null(doc, "profiles");
  if (!profiles)
    return std::nullopt;
  auto it = profiles->find(name);
  if (it == profiles->end())
    return std::nullopt;
  Profile p = profile_from(name, *it);
  p.has_secret = has_secret(name, KIND_SECRET);
  p.has_session_token = has_secret(name, KIND_TOKEN);
  return p;
}

void ConfigStore::save_profile(const std::string& name, const std::string& endpoint_url,
                               const std::string& region, const std::string& access_key_id,
                               const std::string& secret_access_key,
                               const std::string& session_token) {
  // The secrets are written before the document, so a keyring failure throws while config.json is
  // still unchanged. An existing entry of the same name is replaced whole.
  store_secret(name, KIND_SECRET, secret_access_key);
  store_secret(name, KIND_TOKEN, session_token);
  json doc = _load();
  json entry = json::object();
  entry["endpoint_url"] = endpoint_url;
  entry["region"] = region;
  entry["access_key_id"] = access_key_id;
  object_member(doc, "profiles")[name] = std::move(entry);
  // The first saved profile becomes active only when nothing is active; a string active_profile
  // from any source is left untouched.
  if (doc["active_profile"].is_null()) {
    doc["active_profile"] = name;
    doc["active_source"] = SOURCE_KEYRING;
  }
  _save(doc);
}

void ConfigStore::delete_profile(const std::string& name) {
  json doc = _load();
  json& profiles = object_member(doc, "profiles");
  profiles.erase(name);
  // The active profile moves only when it is this name from the keyring source. It goes to the
  // first remaining profile in stored order, or to null when none is left. An aws or environment
  // profile with the same name stays active.
  const json& active = doc["active_profile"];
  if (active.is_string() && active.get<std::string>() == name &&
      active_source_of(doc) == SOURCE_KEYRING) {
    if (profiles.empty()) {
      doc["active_profile"] = nullptr;
    } else {
      doc["active_profile"] = profiles.begin().key();
    }
  }
  // The document is saved before the secrets go, and removal failures are only logged, so a
  // profile is still deleted when the keyring refuses.
  _save(doc);
  for (const char* kind : {KIND_SECRET, KIND_TOKEN}) {
    try {
      store_secret(name, kind, "");
    } catch (const SecretStoreError& e) {
      log::get("tamsel.config")
          ->warn("could not remove {} of {} from keyring: {}", kind, name, e.what());
    }
  }
}

// Only the name and region are taken from the AWS profile set; the endpoint, the key id and both
// flags stay empty or false.
std::vector<Profile> ConfigStore::external_profiles() {
  aws::ProfileSet set = aws::load_profile_set();
  std::vector<Profile> out;
  for (const auto& [name, section] : set.profiles) {
    Profile p;
    p.name = name;
    p.region = section.get("region").value_or("");
    out.push_back(std::move(p));
  }
  return out;
}

std::string ConfigStore::get_active_source() {
  return active_source_of(_load());
}

std::optional<std::string> ConfigStore::get_active() {
  json doc = _load();
  const json& active = doc["active_profile"];
  if (!active.is_string())
    return std::nullopt;
  return active.get<std::string>();
}

// Each source has its own check. Keyring needs a profile with that name in the document, aws needs
// one among external_profiles, and environment accepts only ENVIRONMENT_PROFILE. An unknown source
// or a failed name raises LookupError before anything is written.
void ConfigStore::set_active(const std::string& name, const std::string& source) {
  json doc = _load();
  bool valid = false;
  if (source == SOURCE_KEYRING) {
    const json* profiles = object_or_null(doc, "profiles");
    valid = profiles && profiles->contains(name);
  } else if (source == SOURCE_AWS) {
    for (const Profile& p : external_profiles())
      valid = valid || p.name == name;
  } else if (source == SOURCE_ENVIRONMENT) {
    valid = name == ENVIRONMENT_PROFILE;
  }
  if (!valid)
    throw LookupError("unknown profile source: " + source + ": " + name);
  doc["active_source"] = source;
  doc["active_profile"] = name;
  _save(doc);
}

// Without an entry the default method "off" is returned. A "method" member that is not a string
// yields method "", and extra_args treats that like off.
BucketEncryption ConfigStore::get_bucket_encryption(const std::string& bucket) {
  json doc = _load();
  BucketEncryption enc;
  const json* all = object_or_null(doc, "bucket_encryption");
  if (!all)
    return enc;
  auto it = all->find(bucket);
  if (it == all->end() || !it->is_object())
    return enc;
  if (it->contains("method"))
    enc.method = text_member(*it, "method");
  enc.key_arn = text_member(*it, "key_arn");
  return enc;
}

// Saving "off" erases the bucket's entry, so the file lists only encrypted buckets; e.g. SSE-S3 is
// stored as {"method": "SSE-S3", "key_arn": ""}.
void ConfigStore::set_bucket_encryption(const std::string& bucket, const BucketEncryption& enc) {
  if (enc.method != "off" && enc.method != "SSE-S3" && enc.method != "SSE-KMS")
    throw ValueError("invalid encryption method: " + enc.method);
  if (enc.method == "SSE-KMS" && enc.key_arn.empty())
    throw ValueError("SSE-KMS requires a key ARN");
  json doc = _load();
  json& all = object_member(doc, "bucket_encryption");
  if (enc.method == "off") {
    all.erase(bucket);
  } else {
    json entry = json::object();
    entry["method"] = enc.method;
    entry["key_arn"] = enc.key_arn;
    all[bucket] = std::move(entry);
  }
  _save(doc);
}

// For aws only the profile name is passed; for environment every field is absent, so the SDK's
// default chain decides. Keyring profiles combine the document's fields with both secrets, and a
// keyring failure propagates as SecretStoreError.
SessionSettings ConfigStore::credentials(const std::string& name, const std::string& source) {
  SessionSettings s;
  if (source == SOURCE_AWS) {
    s.profile_name = non_empty(name);
    return s;
  }
  if (source == SOURCE_ENVIRONMENT)
    return s;
  if (source != SOURCE_KEYRING)
    throw LookupError("unknown profile source: " + source);
  json doc = _load();
  const json* profiles = object_or_null(doc, "profiles");
  if (!profiles || !profiles->contains(name))
    throw LookupError("unknown profile: " + name);
  const json& entry = profiles->at(name);
  s.access_key_id = non_empty(text_member(entry, "access_key_id"));
  s.secret_access_key = non_empty(get_secret(name, KIND_SECRET));
  s.session_token = non_empty(get_secret(name, KIND_TOKEN));
  s.region = non_empty(text_member(entry, "region"));
  s.endpoint_url = non_empty(text_member(entry, "endpoint_url"));
  return s;
}

} // namespace tamsel
