#pragma once

// Versions of objects: a bucket's versioning state, the entries of a version
// listing, and the plain decisions over such a listing: which version of
// each key was the latest at a moment, which delete markers bring keys back,
// and the plan that puts a folder back to how it was at a moment.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tamsel {

// A bucket's versioning: never enabled (the state a bucket starts in and
// cannot return to), enabled (every overwrite and delete keeps the old
// data), or suspended (new writes keep no older version; the versions that
// exist stay).
enum class VersioningState { never_enabled, enabled, suspended };

// One version of a key, or one of its delete markers.
struct ObjectVersion {
  std::string key;
  // "null" for a version written while versioning was never enabled or
  // suspended.
  std::string version_id;
  bool is_latest = false;
  bool is_delete_marker = false;
  std::int64_t size = 0; // 0 for a delete marker
  std::optional<std::chrono::system_clock::time_point> last_modified;
  std::string etag;          // empty for a delete marker
  std::string storage_class; // as the listing names it; empty for a delete marker

  bool operator==(const ObjectVersion&) const = default;
};

// One page of a version listing as it arrives: entries by key, each key's
// newest first; with a delimiter, the folders of the level as well.
struct VersionPage {
  std::vector<ObjectVersion> versions;
  std::vector<std::string> prefixes;
};
using VersionPageCallback = std::function<void(VersionPage&& page)>;

// A version named by its key and ID.
struct VersionRef {
  std::string key;
  std::string version_id;

  bool operator==(const VersionRef&) const = default;
};

// Each key's version that was the latest at `moment`, in key order: of the
// entries not newer than the moment, the newest (of entries of the same
// instant the one marked latest, else the first the listing gives). A key
// whose latest entry then was a delete marker, or which had no entry yet, is
// absent; entries without a time count for nothing.
std::vector<ObjectVersion> versions_as_of(const std::vector<ObjectVersion>& listing,
                                          std::chrono::system_clock::time_point moment);

// The delete markers that are the latest entry of their key: removing them
// brings those keys back.
std::vector<VersionRef> latest_delete_markers(const std::vector<ObjectVersion>& listing);

// What putting a set of keys back to a moment changes.
struct RestoreChange {
  enum class Kind {
    restore,    // the version of the moment is copied back as the latest
    delete_key, // the key did not exist then and does now: a delete marker
    keep,       // as delete_key, left alone because the user did not ask
  };
  Kind kind = Kind::restore;
  std::string key;
  // restore: the version copied back; otherwise the current latest version.
  std::string version_id;
  std::optional<std::chrono::system_clock::time_point> last_modified; // of that version
  std::int64_t size = 0;

  bool operator==(const RestoreChange&) const = default;
};

struct RestorePlan {
  // Keys whose latest version is not the one of the moment (overwritten or
  // deleted since), with the version to copy back.
  std::vector<ObjectVersion> restores;
  // Keys that exist now but did not at the moment (created, or created
  // again, later): their current latest versions.
  std::vector<ObjectVersion> later;
  // Keys already as they were.
  std::size_t unchanged = 0;
  // Keys to change that hold a version with the ID "null" other than the one
  // copied back, in key order. While versioning is suspended every write to
  // a key takes that ID, so the change replaces that version for good.
  std::vector<std::string> holding_null;

  // Every change in key order, restores before the keys created later; the
  // later ones as delete_key when `delete_later`, else as keep. This is the
  // dry run: nothing else changes.
  std::vector<RestoreChange> changes(bool delete_later) const;
  // The keys of `holding_null` that the changes write to: the restores, and
  // the keys created later when `delete_later`.
  std::vector<std::string> replacing_null(bool delete_later) const;
};

// The plan for the keys of `listing` (a listing without delimiter of the
// folder) to become what they were at `moment`.
RestorePlan plan_restore(const std::vector<ObjectVersion>& listing,
                         std::chrono::system_clock::time_point moment);

} // namespace tamsel
