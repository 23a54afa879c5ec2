/*
 * Reads and writes the bookmark lists inside the document that ConfigStore loads and saves, nested
 * by source and then by profile. Loading tolerates any shape and skips what is not a bookmark.
 * Saving reloads the whole document, replaces one profile's list and writes everything back, so
 * other keys survive.
 */
#include "config/bookmarks.h"

#include "config/config_store.h"

#include <nlohmann/json.hpp>

namespace tamsel {

using json = nlohmann::ordered_json;

namespace {

// A missing key or a value that is not a string gives an empty string.
std::string text_of(const json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Example: "photos" becomes "photos/", while "" and "photos/" stay unchanged.
std::string as_prefix(std::string prefix) {
  if (!prefix.empty() && prefix.back() != '/')
    prefix += '/';
  return prefix;
}

} // namespace

std::vector<Bookmark> load_bookmarks(ConfigStore& store, const std::string& source,
                                     const std::string& profile) {
  const json doc = store._load();
  std::vector<Bookmark> out;
  auto all = doc.find(BOOKMARKS_KEY);
  if (all == doc.end() || !all->is_object())
    return out;
  auto of_source = all->find(source);
  if (of_source == all->end() || !of_source->is_object())
    return out;
  auto list = of_source->find(profile);
  if (list == of_source->end() || !list->is_array())
    return out;
  for (const json& entry : *list) {
    if (!entry.is_object())
      continue;
    Bookmark b{text_of(entry, "name"), text_of(entry, "bucket"),
               as_prefix(text_of(entry, "prefix"))};
    // An entry without a string bucket is dropped, even if it has a name.
    if (!b.bucket.empty())
      out.push_back(std::move(b));
  }
  return out;
}

void save_bookmarks(ConfigStore& store, const std::string& source, const std::string& profile,
                    const std::vector<Bookmark>& bookmarks) {
  json doc = store._load();
  // operator[] creates missing levels; a level of the wrong type is replaced by an empty object,
  // discarding what it held.
  json& all = doc[BOOKMARKS_KEY];
  if (!all.is_object())
    all = json::object();
  json& of_source = all[source];
  if (!of_source.is_object())
    of_source = json::object();
  if (bookmarks.empty()) {
    of_source.erase(profile);
  } else {
    json list = json::array();
    for (const Bookmark& b : bookmarks)
      list.push_back(json{{"name", b.name}, {"bucket", b.bucket}, {"prefix", as_prefix(b.prefix)}});
    of_source[profile] = std::move(list);
  }
  // A source whose last profile was removed is dropped too, though an empty "bookmarks" object may
  // remain.
  if (of_source.empty())
    all.erase(source);
  store._save(doc);
}

} // namespace tamsel
