/*
 * Implements three credential sources. The first holds fixed keys that are checked once when it is
 * built. The second reads the environment once, when the provider is made. The third caches
 * whatever a subclass's fetch() returns and calls fetch() again, under a mutex, when the cached
 * keys are close to expiring. Each credentials() call returns its own copy of the Credentials.
 */
#include "s3/wire/credentials.h"

#include "s3/wire/errors.h"

#include "common/env.h"

namespace tamsel::wire {

StaticCredentialsProvider::StaticCredentialsProvider(Credentials credentials)
    : _credentials(std::move(credentials)) {
  if (_credentials.access_key_id.empty() || _credentials.secret_access_key.empty())
    throw ClientError(ClientError::Kind::NoCredentials,
                      "Partial credentials found: both an access key ID and a secret access key "
                      "are needed");
}

EnvironmentCredentialsProvider::EnvironmentCredentialsProvider() {
  Credentials c;
  c.access_key_id = env("AWS_ACCESS_KEY_ID").value_or("");
  c.secret_access_key = env("AWS_SECRET_ACCESS_KEY").value_or("");
  // AWS_SESSION_TOKEN wins, and AWS_SECURITY_TOKEN is used only when it is unset; with neither,
  // the token stays empty.
  c.session_token = env("AWS_SESSION_TOKEN").value_or(env("AWS_SECURITY_TOKEN").value_or(""));
  // A lone key ID or a lone secret leaves _credentials empty, so credentials() throws
  // NoCredentials instead of signing with half a pair.
  if (!c.access_key_id.empty() && !c.secret_access_key.empty())
    _credentials = std::move(c);
}

Credentials EnvironmentCredentialsProvider::credentials() {
  if (!_credentials)
    throw ClientError(ClientError::Kind::NoCredentials, "Unable to locate credentials");
  return *_credentials;
}

RefreshingCredentialsProvider::RefreshingCredentialsProvider(
    std::function<std::chrono::system_clock::time_point()> now)
    : _now(now ? std::move(now) : [] { return std::chrono::system_clock::now(); }) {}

Credentials RefreshingCredentialsProvider::credentials() {
  std::scoped_lock lock(_mutex);
  auto now = _now();
  // Fresh means cached and either without an expiry or with the expiry more than REFRESH_MARGIN
  // away: keys expiring in 15 minutes are reused, while keys expiring in 8 minutes are renewed.
  bool fresh = _cached && (!_cached->expiry || *_cached->expiry - REFRESH_MARGIN > now);
  if (fresh)
    return *_cached;
  try {
    _cached = fetch();
  } catch (...) {
    // After a failed renewal the cached keys are returned only while still strictly unexpired;
    // keys without an expiry never get here, because they always count as fresh.
    if (_cached && _cached->expiry && *_cached->expiry > now)
      return *_cached;
    throw;
  }
  return *_cached;
}

} // namespace tamsel::wire
