/*
 * Turns an object's properties and an edit of them into the choice and the request arguments of
 * saving, and checks an edit against the service's limits before anything is sent. edit_of starts
 * an edit from the object's own values; rewrites_object and changes_tags compare edit and object
 * to choose between a copy onto itself, a tag write or nothing; rewrite_args lists that copy's
 * arguments. The problem functions return the first sentence of trouble found, or nothing. The
 * remaining functions read or build single header values.
 */
#include "s3/properties.h"

#include "s3/wire/sigv4.h"

#include <algorithm>
#include <set>

namespace tamsel {

namespace {

// The service keeps at most 2 KB of user metadata, names and values together.
constexpr std::size_t MAX_METADATA_BYTES = 2048;

// The characters of an HTTP token; a metadata name travels as part of a header name, so it may
// hold only these.
bool is_token_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool has_control(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto ch = static_cast<unsigned char>(c);
    // Bytes of 0x80 and above are not control characters here, so UTF-8 text passes.
    return ch < 0x20 || ch == 0x7f;
  });
}

std::size_t characters(const std::string& utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

void add(std::vector<ExtraArg>& args, const std::string& name, const std::string& value) {
  // An empty value is left out, so an unset header, encryption or tag set is not sent as an empty
  // argument.
  if (!value.empty())
    args.push_back({name, value});
}

} // namespace

ObjectEdit edit_of(const ObjectProperties& p) {
  return {p.headers, p.metadata, p.tags, p.storage_class};
}

bool rewrites_object(const ObjectProperties& p, const ObjectEdit& e) {
  // Tags are not compared here: an edit of tags alone is written without rewriting the object.
  return e.headers != p.headers || e.metadata != p.metadata || e.storage_class != p.storage_class;
}

bool changes_tags(const ObjectProperties& p, const ObjectEdit& e) {
  return e.tags != p.tags;
}

std::vector<ExtraArg> rewrite_args(const ObjectProperties& p, const ObjectEdit& e) {
  // REPLACE makes the copy keep only the arguments given, so every header and metadata entry kept
  // must be listed again.
  std::vector<ExtraArg> args{{"MetadataDirective", "REPLACE"}};
  for (const char* name : EDITABLE_HEADERS)
    if (auto it = e.headers.find(name); it != e.headers.end())
      add(args, name, it->second);
  for (const auto& [name, value] : e.metadata)
    args.push_back({std::string("Metadata:") + name, value});
  add(args, "StorageClass", e.storage_class);
  // A copy is encrypted by the bucket's default unless told otherwise: the
  // object keeps its own method and key.
  add(args, "ServerSideEncryption", p.server_side_encryption);
  // Matches "aws:kms" and any longer method beginning with it; both carry the key id.
  if (p.server_side_encryption.starts_with("aws:kms"))
    add(args, "SSEKMSKeyId", p.kms_key_id);
  if (p.bucket_key_enabled == "true")
    add(args, "BucketKeyEnabled", "true");
  // The tags go with the copy too, so that a multipart copy keeps them.
  args.push_back({"TaggingDirective", "REPLACE"});
  add(args, "Tagging", tagging_query(e.tags));
  add(args, "ChecksumAlgorithm", p.checksum_algorithm);
  return args;
}

std::optional<std::string> metadata_name_problem(const std::string& name) {
  if (name.empty())
    return "A metadata name cannot be empty.";
  if (!std::all_of(name.begin(), name.end(),
                   [](char c) { return is_token_char(static_cast<unsigned char>(c)); }))
    return "The metadata name \"" + name +
           "\" can hold only letters, digits and the characters ! # $ % & ' * + - . ^ _ ` | ~.";
  return std::nullopt;
}

std::optional<std::string> tags_problem(const ObjectTags& tags) {
  // More than ten tags is refused before any tag is looked at.
  if (tags.size() > MAX_TAGS)
    return "An object can have at most " + std::to_string(MAX_TAGS) + " tags.";
  std::set<std::string> keys;
  for (const auto& [key, value] : tags) {
    if (key.empty())
      return std::string("A tag key cannot be empty.");
    if (characters(key) > MAX_TAG_KEY)
      return "The tag key \"" + key + "\" is longer than " + std::to_string(MAX_TAG_KEY) +
             " characters.";
    if (characters(value) > MAX_TAG_VALUE)
      return "The value of the tag \"" + key + "\" is longer than " +
             std::to_string(MAX_TAG_VALUE) + " characters.";
    if (has_control(key) || has_control(value))
      return "The tag \"" + key + "\" holds a control character.";
    // A repeated key is caught at its second occurrence; earlier checks on that tag run first.
    if (!keys.insert(key).second)
      return "The tag key \"" + key + "\" is given twice.";
  }
  return std::nullopt;
}

std::optional<std::string> edit_problem(const ObjectEdit& e) {
  std::size_t bytes = 0;
  for (const auto& [name, value] : e.metadata) {
    if (auto problem = metadata_name_problem(name))
      return problem;
    if (has_control(value))
      return "The value of the metadata entry \"" + name + "\" holds a control character.";
    // Bytes, not characters: names and values summing to 2049 bytes fail below.
    bytes += name.size() + value.size();
  }
  if (bytes > MAX_METADATA_BYTES)
    return "The metadata entries together are longer than 2 KB.";
  for (const auto& [name, value] : e.headers)
    if (has_control(value))
      return "The value of " + name + " holds a control character.";
  return tags_problem(e.tags);
}

bool is_archived(const std::string& storage_class, const std::string& archive_status) {
  // Intelligent-Tiering counts as archived only once an archive status is given.
  return storage_class == "GLACIER" || storage_class == "DEEP_ARCHIVE" ||
         (storage_class == "INTELLIGENT_TIERING" && !archive_status.empty());
}

std::optional<RestoreState> restore_state(const std::string& header) {
  if (header.empty())
    return std::nullopt;
  RestoreState out;
  // A restore in progress is recognised only by ongoing-request="true"; any other header still
  // yields a state, with no expiry when the marker is absent.
  out.in_progress = header.find("ongoing-request=\"true\"") != std::string::npos;
  const std::string marker = "expiry-date=\"";
  if (auto at = header.find(marker); at != std::string::npos) {
    const auto start = at + marker.size();
    // Without a closing quote, find gives npos and the expiry is the rest of the header.
    out.expiry = header.substr(start, header.find('"', start) - start);
  }
  return out;
}

std::string tagging_query(const ObjectTags& tags) {
  std::string out;
  for (const auto& [key, value] : tags) {
    if (!out.empty())
      out += '&';
    // Pairs are joined with "&" in the tags' own order; no tags give an empty string, which add
    // then leaves out.
    out += wire::uri_encode(key, false) + "=" + wire::uri_encode(value, false);
  }
  return out;
}

} // namespace tamsel
