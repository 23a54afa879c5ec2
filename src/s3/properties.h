#pragma once

// What the Properties dialog shows of one object and what it may change:
// the object's system headers, metadata and tags as read, an edit of them,
// the request arguments of the copy onto itself that saves an edit, and the
// checks of names and tags done before anything is sent.

#include "config/config_store.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tamsel {

using ObjectTags = std::vector<std::pair<std::string, std::string>>;

// The service's limits on an object's tags.
inline constexpr std::size_t MAX_TAGS = 10;
inline constexpr std::size_t MAX_TAG_KEY = 128;
inline constexpr std::size_t MAX_TAG_VALUE = 256;

// The system headers an edit may change, by their request argument names, in
// the order the dialog shows them.
inline constexpr const char* EDITABLE_HEADERS[] = {"ContentType",        "CacheControl",
                                                   "ContentDisposition", "ContentEncoding",
                                                   "ContentLanguage",    "Expires"};

struct ObjectProperties {
  std::string bucket;
  std::string key;
  std::int64_t size = 0;
  std::optional<std::chrono::system_clock::time_point> last_modified;
  std::string etag;
  std::string checksum_algorithm; // "CRC32", "SHA256", ...; empty when none is kept
  std::string checksum;
  std::string checksum_type; // "FULL_OBJECT", "COMPOSITE" or empty
  std::string storage_class; // "STANDARD" when the service names none
  // ContentType, CacheControl, ... (EDITABLE_HEADERS) that the object has.
  std::map<std::string, std::string> headers;
  std::map<std::string, std::string> metadata; // names in lower case
  ObjectTags tags;
  std::string server_side_encryption; // "AES256", "aws:kms", ...
  std::string kms_key_id;
  std::string bucket_key_enabled;
  std::string version_id;
  std::string object_lock_mode;
  std::string object_lock_retain_until;
  std::string legal_hold;
  std::string restore;        // the x-amz-restore header as given
  std::string archive_status; // ARCHIVE_ACCESS or DEEP_ARCHIVE_ACCESS
  int parts_count = 0;
};

// The values an edit ends with; the dialog starts from the object's own.
struct ObjectEdit {
  std::map<std::string, std::string> headers; // empty values are left out
  std::map<std::string, std::string> metadata;
  ObjectTags tags;
  std::string storage_class;
};

ObjectEdit edit_of(const ObjectProperties& properties);

// Whether saving the edit rewrites the object, or only writes its tags (or
// does nothing at all).
bool rewrites_object(const ObjectProperties& properties, const ObjectEdit& edit);
bool changes_tags(const ObjectProperties& properties, const ObjectEdit& edit);

// The arguments of the copy onto itself that saves `edit`: every header and
// metadata entry in full (the copy replaces them all), the encryption with
// its key, the storage class, the tags and the checksum algorithm.
std::vector<ExtraArg> rewrite_args(const ObjectProperties& properties, const ObjectEdit& edit);

// A sentence saying what is wrong with a metadata name, or nothing when the
// service takes it.
std::optional<std::string> metadata_name_problem(const std::string& name);
// Likewise for a set of tags, against the service's limits.
std::optional<std::string> tags_problem(const ObjectTags& tags);
// The first problem of an edit's names, values and tags.
std::optional<std::string> edit_problem(const ObjectEdit& edit);

// The archive tiers, whose objects must be restored before they are read.
bool is_archived(const std::string& storage_class, const std::string& archive_status = {});

// The restore state an x-amz-restore header gives.
struct RestoreState {
  bool in_progress = false;
  std::string expiry; // the HTTP date of a finished restore's end
};
std::optional<RestoreState> restore_state(const std::string& restore_header);

// The tags as the x-amz-tagging header carries them (a URL query).
std::string tagging_query(const ObjectTags& tags);

} // namespace tamsel
