// IAM Identity Center: the token cache of `aws sso login`, its renewal through
// SSO OIDC, and the role credentials of the SSO portal.
#include "common/log.h"
#include "s3/wire/clock.h"
#include "s3/wire/crypto.h"
#include "s3/wire/providers.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace tamsel::wire {

namespace {

namespace fs = std::filesystem;
using CK = CredentialError::Kind;
using nlohmann::json;
using std::chrono::system_clock;

std::shared_ptr<spdlog::logger> logger() {
  static auto l = tamsel::log::get("tamsel.s3");
  return l;
}

// Returns "" for a missing key, for a non-string value, or when j is not an object, so callers
// test one emptiness for all three cases.
std::string string_of(const json& j, const char* name) {
  auto it = j.find(name);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string base_url(const ServiceSettings& s, const std::string& host_prefix) {
  std::string url = s.endpoint_url.value_or("https://" + host_prefix + s.region + ".amazonaws.com");
  while (!url.empty() && url.back() == '/')
    url.pop_back();
  return url;
}

// "2024-05-01T12:00:00Z", the form the AWS CLI writes into the cache.
std::string utc_text(system_clock::time_point t) {
  // Sub-second parts are truncated. gmtime_r converts to UTC into the local tm.
  std::time_t seconds = system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

// Replaces the cache file in one step, readable by its owner only: it holds
// the tokens.
void write_private(const fs::path& path, const std::string& text) {
  std::random_device rd;
  fs::path temp = path;
  // The random suffix keeps two concurrent writers off the same temporary file.
  temp += ".tmp-" + std::to_string(rd());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out)
      throw std::system_error(errno, std::generic_category(), "cannot write " + temp.string());
    // Permissions are narrowed before any token bytes are written.
    fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    out << text;
    out.close();
    // A failed flush or close removes the temporary file, so no partial copy is left beside the
    // cache.
    if (!out) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      throw std::system_error(errno, std::generic_category(), "cannot write " + temp.string());
    }
  }
  // rename within one directory replaces the cache file in a single step, so readers see either
  // the old file or the new one whole. A failure here throws a filesystem error.
  fs::rename(temp, path);
}

} // namespace

SsoProvider::SsoProvider(ProfileChain::Sso config, ServiceSettings portal, ServiceSettings oidc,
                         fs::path cache_dir)
    : _config(std::move(config)), _portal(std::move(portal)), _oidc(std::move(oidc)),
      _cache_dir(std::move(cache_dir)) {}

fs::path SsoProvider::default_cache_dir() {
  return aws::home_directory() / ".aws" / "sso" / "cache";
}

std::string SsoProvider::cache_file_name(const std::string& key) {
  // The cache file is named after the hex SHA-1 of the session name or start URL, followed by
  // .json.
  return hex(sha1(key)) + ".json";
}

// An sso-session profile keys the cache by session name, and any other profile by start URL. The
// same choice picks the sign-in hint used in every error.
std::string SsoProvider::access_token() {
  const bool session = _config.session_name.has_value();
  const std::string key = session ? *_config.session_name : _config.start_url;
  const std::string login = session ? "aws sso login --sso-session " + *_config.session_name
                                    : "aws sso login --profile " + _config.profile;
  const std::string what = session ? "SSO session \"" + key + "\"" : "SSO start URL " + key;
  const fs::path file = _cache_dir / cache_file_name(key);

  std::ifstream in(file, std::ios::binary);
  // A missing or unopenable file is a load error that tells the user how to sign in.
  if (!in)
    throw CredentialError(CK::SSOTokenLoadError, "Error loading SSO Token: no cached token for " +
                                                     what + ". Sign in with: " + login);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    throw CredentialError(CK::TokenRetrievalError, "The cached SSO token of " + what +
                                                       " cannot be read (" + file.string() + ")");
  json token = json::parse(text, nullptr, false);
  std::optional<system_clock::time_point> expires;
  if (token.is_object())
    expires = parse_iso8601(string_of(token, "expiresAt"));
  // The cache must be a JSON object with a non-empty accessToken and a parsable expiresAt.
  if (!token.is_object() || string_of(token, "accessToken").empty() || !expires)
    throw CredentialError(CK::TokenRetrievalError, "The cached SSO token of " + what +
                                                       " is not valid (" + file.string() +
                                                       "). Sign in again with: " + login);

  const auto now = system_clock::now();
  // A token that expires later than TOKEN_REFRESH_WINDOW from now is returned without renewal.
  if (*expires - now > TOKEN_REFRESH_WINDOW)
    return string_of(token, "accessToken");

  // Only tokens of an sso-session come with what renewing takes.
  std::string refresh_token = string_of(token, "refreshToken");
  std::string client_id = string_of(token, "clientId");
  std::string client_secret = string_of(token, "clientSecret");
  auto registration_expires = parse_iso8601(string_of(token, "registrationExpiresAt"));
  std::string why_not = "it has expired";
  // Renewal needs an sso-session token with a refresh token and client credentials, and a
  // registration that has not expired. A missing or unparsable registrationExpiresAt does not
  // block renewal.
  if (session && !refresh_token.empty() && !client_id.empty() && !client_secret.empty() &&
      (!registration_expires || *registration_expires > now)) {
    try {
      detail::PlainRequest request;
      request.method = "POST";
      request.url = base_url(_oidc, "oidc.") + "/token";
      request.headers = {{"Content-Type", "application/json"}};
      request.body = json{{"grantType", "refresh_token"},
                          {"clientId", client_id},
                          {"clientSecret", client_secret},
                          {"refreshToken", refresh_token}}
                         .dump();
      logger()->debug("Refreshing the SSO token of {}", what);
      detail::PlainReply reply = detail::send_plain(request, _oidc.transport.get());
      if (reply.status != 200)
        throw detail::json_service_error("CreateToken", reply);
      json fresh = json::parse(reply.body, nullptr, false);
      // find is called only on an object, and expiresIn must be an integer.
      auto expires_in = fresh.is_object() ? fresh.find("expiresIn") : fresh.end();
      if (string_of(fresh, "accessToken").empty() || expires_in == fresh.end() ||
          !expires_in->is_number_integer())
        throw ClientError(ClientError::Kind::MalformedReply,
                          "The CreateToken reply holds no access token");
      token["accessToken"] = fresh["accessToken"];
      // The expiry is computed locally as now plus expiresIn seconds, so 3600 means one hour from
      // now, in the same UTC form the cache uses.
      token["expiresAt"] = utc_text(now + std::chrono::seconds(expires_in->get<std::int64_t>()));
      // The old refresh token is kept unless the reply brings a new one.
      if (!string_of(fresh, "refreshToken").empty())
        token["refreshToken"] = fresh["refreshToken"];
      try {
        write_private(file, token.dump());
      } catch (const std::exception& e) {
        // The fresh token still serves this session.
        logger()->warn("cannot update the SSO token cache: {}", e.what());
      }
      return string_of(token, "accessToken");
    } catch (const Error& e) {
      if (*expires > now) {
        logger()->debug("Refreshing the SSO token failed, the current one is still valid: {}",
                        e.what());
        return string_of(token, "accessToken");
      }
      why_not = "it has expired and could not be refreshed (" + std::string(e.what()) + ")";
    }
  } else if (*expires > now) {
    return string_of(token, "accessToken");
  }
  throw CredentialError(CK::SSOTokenLoadError, "Error loading SSO Token: the token of " + what +
                                                   " cannot be used: " + why_not +
                                                   ". Sign in again with: " + login);
}

Credentials SsoProvider::fetch() {
  std::string token = access_token();

  detail::PlainRequest request;
  // account_id and role_name are dereferenced unchecked, so the profile must supply both. Each is
  // URI-encoded as a query value.
  request.url = base_url(_portal, "portal.sso.") +
                "/federation/credentials?account_id=" + uri_encode(*_config.account_id, false) +
                "&role_name=" + uri_encode(*_config.role_name, false);
  request.headers = {{"x-amz-sso_bearer_token", token}};
  logger()->debug("Getting role credentials of {} in account {} from the SSO portal",
                  *_config.role_name, *_config.account_id);
  detail::PlainReply reply = detail::send_plain(request, _portal.transport.get());
  // A 401 means the bearer token was refused. It gets its own error kind and a sign-in hint
  // instead of the generic service error.
  if (reply.status == 401)
    throw CredentialError(
        CK::UnauthorizedSSOTokenError,
        "The SSO session associated with profile \"" + _config.profile +
            "\" has expired or is otherwise invalid. Sign in again with: aws sso login " +
            (_config.session_name ? "--sso-session " + *_config.session_name
                                  : "--profile " + _config.profile));
  if (reply.status != 200)
    throw detail::json_service_error("GetRoleCredentials", reply);

  json doc = json::parse(reply.body, nullptr, false);
  const json* role = nullptr;
  if (doc.is_object() && doc.contains("roleCredentials") && doc["roleCredentials"].is_object())
    role = &doc["roleCredentials"];
  Credentials c;
  if (role) {
    c.access_key_id = string_of(*role, "accessKeyId");
    c.secret_access_key = string_of(*role, "secretAccessKey");
    c.session_token = string_of(*role, "sessionToken");
    auto expiration = role->find("expiration");
    if (expiration != role->end() && expiration->is_number())
      c.expiry =
          system_clock::time_point(std::chrono::milliseconds(expiration->get<std::int64_t>()));
  }
  // An empty session token is accepted here, but an empty key, an empty secret or a missing
  // expiration is not.
  if (c.access_key_id.empty() || c.secret_access_key.empty() || !c.expiry)
    throw ClientError(ClientError::Kind::MalformedReply,
                      "The GetRoleCredentials reply holds no complete roleCredentials");
  return c;
}

} // namespace tamsel::wire
