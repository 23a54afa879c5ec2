#pragma once

// Places the user goes back to: a bucket and a folder in it, kept per profile
// under the top-level key "bookmarks" of config.json:
//   "bookmarks": {"{source}": {"{profile}": [{"name", "bucket", "prefix"}, ...]}}
// The source is part of the key, so a local profile and a shared AWS profile
// of the same name keep bookmarks of their own.

#include <string>
#include <vector>

namespace tamsel {

class ConfigStore;

inline constexpr const char* BOOKMARKS_KEY = "bookmarks";

struct Bookmark {
  std::string name;
  std::string bucket;
  std::string prefix; // empty for the bucket's root, else ending in "/"

  bool operator==(const Bookmark&) const = default;
};

// The profile's bookmarks in their stored order. Entries that are not a
// bookmark (no bucket, wrong types) are left out; a prefix gets its final "/".
std::vector<Bookmark> load_bookmarks(ConfigStore& store, const std::string& source,
                                     const std::string& profile);

// Replaces the profile's bookmarks; an empty list removes the profile's entry.
// Everything else in config.json stays as it is.
void save_bookmarks(ConfigStore& store, const std::string& source, const std::string& profile,
                    const std::vector<Bookmark>& bookmarks);

} // namespace tamsel
