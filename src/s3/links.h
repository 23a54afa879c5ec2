#pragma once

// Presigned links: how long one can work, given the lifetime asked for and
// the credentials that sign it, and the CSV of links for several objects.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tamsel {

// SigV4 signs a query string for at most seven days.
inline constexpr std::chrono::seconds MAX_LINK_LIFETIME{7 * 24 * 3600};
inline constexpr std::chrono::seconds MIN_LINK_LIFETIME{60};

struct LinkLifetime {
  std::chrono::seconds expires_in{0};         // what the link is signed for
  std::chrono::system_clock::time_point ends; // when it stops working
  // True when the credentials end before the lifetime asked for: the link
  // stops working with them.
  bool limited_by_credentials = false;
};

// The lifetime of a link asked to work for `wanted` from `now`, signed with
// credentials that end at `credentials_expiry` (absent: long-term keys, or
// an end the provider does not know). Clamped to MIN..MAX_LINK_LIFETIME.
LinkLifetime link_lifetime(std::chrono::seconds wanted, std::chrono::system_clock::time_point now,
                           std::optional<std::chrono::system_clock::time_point> credentials_expiry);

struct SharedLink {
  std::string key;
  std::string url;
  std::chrono::system_clock::time_point ends;
};

// key,link,expiry with a header line; the expiry in ISO 8601 UTC. Fields are
// quoted where CSV needs it.
std::string links_csv(const std::vector<SharedLink>& links);

// The Content-Disposition that has a browser save the object under its own
// name (the key's last segment), for response-content-disposition.
std::string attachment_disposition(const std::string& key);

} // namespace tamsel
