#pragma once

#include "common/build_info.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tamsel {

// Where the update feed lives; packagers set it with the CMake cache entry
// TAMSEL_DEFAULT_LATEST_URL.
inline constexpr const char* DEFAULT_LATEST_URL = BUILD_DEFAULT_LATEST_URL;

// Time allowed for connecting, and for each wait for more data.
inline constexpr std::chrono::milliseconds FETCH_TIMEOUT{5000};
// The most of the feed that is read; a longer feed is refused.
inline constexpr std::size_t MAX_FEED_BYTES = 1'000'000;

// What the feed announces. Downloads keep the document's order.
struct LatestRelease {
  std::string version;
  std::string notes;
  std::vector<std::pair<std::string, std::string>> downloads; // label, address
  std::string published_at;
};

// A failed update check; what() is the message shown to the user.
class UpdateCheckError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Fetches and reads the feed at `url` (HTTPS only, certificate verified
// against the system's trust store). `ca_file` replaces that store with one
// bundle; only tests set it, to trust their own throwaway authority.
// Throws UpdateCheckError "could not fetch {url}: ..." for network, TLS, HTTP,
// size and JSON failures and "latest.json malformed: ..." for a document of
// the wrong shape.
LatestRelease fetch_latest(const std::string& url,
                           std::chrono::milliseconds timeout = FETCH_TIMEOUT,
                           const std::string& ca_file = {});

// Whether `release` announces a version newer than the program's. An
// unparseable version is logged as a warning and counts as not newer.
bool update_available(const std::optional<LatestRelease>& release);

} // namespace tamsel
