#pragma once

#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel {

// A workflow document is kept as JSON that preserves member order: a loaded
// file is written back, and its parameters shown, in the order it had.
using WorkflowDocument = nlohmann::ordered_json;

// Node id -> the messages of that node joined with "; ", only for nodes that
// break a rule, in node order.
using ValidationMessages = nlohmann::ordered_map<std::string, std::string>;

// The rules a document must pass before it can run, in the order they are
// checked on each node.
enum class ValidationRule {
  start_node = 1,         // the chain starts with a List or an Upload
  type_mismatch,          // each node takes what the one before hands on
  bucket_name,            // a bucket, without "/"
  key_prefix,             // a relative prefix ending in "/", or none
  pattern_required,       // a Filter has a pattern
  absolute_folder,        // a Download's target is absolute
  source_files,           // a first Upload names existing regular files
  source_names_collide,   // ... whose names differ
  upload_input,           // a later Upload takes the downloaded files only
  target_overlaps_source, // a Copy or Move writes outside what it reads
  delete_last,            // nothing follows a Delete
};

// The message that reports a broken rule.
std::string_view rule_message(ValidationRule rule);

// What one node breaks.
struct NodeFindings {
  std::vector<ValidationRule> rules; // in rule order, never empty
  std::string message;               // their messages joined with "; "

  bool breaks(ValidationRule rule) const;
};

// Node id -> findings, only for nodes that break a rule, in node order.
using ValidationResult = nlohmann::ordered_map<std::string, NodeFindings>;

constexpr int SCHEMA_VERSION = 1;
constexpr std::string_view DEFAULT_WORKFLOW_NAME = "Untitled workflow";

// What a node hands to the next one.
constexpr std::string_view OUTPUT_OBJECTS = "objects";
constexpr std::string_view OUTPUT_LOCAL_FILES = "local files";
constexpr std::string_view OUTPUT_NOTHING = "nothing";

// What a parameter holds. Every kind is one text but `local_files`, a list of
// texts; the editor picks each field of its form by kind.
enum class ParamKind {
  bucket,       // a bucket name
  key_prefix,   // a folder inside the bucket: empty or ending in "/"
  pattern,      // a wildcard pattern over the listed paths
  local_folder, // an absolute local directory
  local_files,  // absolute paths of local files
};

struct ParamField {
  std::string_view name;
  ParamKind kind;
  std::string_view default_text; // `local_files` starts as the empty list
};

struct NodeFields {
  std::string_view type;
  std::span<const ParamField> params; // in the order new nodes get them
  std::string_view output;

  // The parameter called `name`, or nullptr when the type has none of that name.
  constexpr const ParamField* param(std::string_view name) const {
    for (const ParamField& field : params)
      if (field.name == name)
        return &field;
    return nullptr;
  }
};

namespace detail {
inline constexpr std::array<ParamField, 2> LOCATION_PARAMS{{
    {"bucket", ParamKind::bucket, ""},
    {"prefix", ParamKind::key_prefix, ""},
}};
inline constexpr std::array<ParamField, 1> FILTER_PARAMS{
    {{"pattern", ParamKind::pattern, "*.csv"}}};
inline constexpr std::array<ParamField, 1> DOWNLOAD_PARAMS{
    {{"folder", ParamKind::local_folder, ""}}};
inline constexpr std::array<ParamField, 3> UPLOAD_PARAMS{{
    {"bucket", ParamKind::bucket, ""},
    {"prefix", ParamKind::key_prefix, ""},
    {"files", ParamKind::local_files, ""},
}};
} // namespace detail

// The node types in the order the editor lists them.
inline constexpr std::array<NodeFields, 7> FIELDS{{
    {"List", detail::LOCATION_PARAMS, OUTPUT_OBJECTS},
    {"Filter", detail::FILTER_PARAMS, OUTPUT_OBJECTS},
    {"Copy", detail::LOCATION_PARAMS, OUTPUT_OBJECTS},
    {"Move", detail::LOCATION_PARAMS, OUTPUT_OBJECTS},
    {"Delete", {}, OUTPUT_NOTHING},
    {"Download", detail::DOWNLOAD_PARAMS, OUTPUT_LOCAL_FILES},
    {"Upload", detail::UPLOAD_PARAMS, OUTPUT_OBJECTS},
}};

// The entry of FIELDS for `type`, or nullptr for an unknown type.
const NodeFields* find_fields(std::string_view type);

// 32 lowercase hexadecimal digits of a random version-4 UUID.
std::string new_id();

// The last component of a local path as the runner names uploaded files
// ("/a/x.csv" -> "x.csv"); trailing slashes are ignored.
std::string last_component(std::string_view path);

// Schema version 1, "Untitled workflow", no nodes.
WorkflowDocument new_workflow();

// A node of `type` with a fresh id and the type's default parameters; throws
// LookupError for an unknown type.
WorkflowDocument new_node(std::string_view type);

// The structure every document must have, finished or not; throws ValueError
// with the message of the first failing step.
void check_document(const WorkflowDocument& document);

// Runs check_document (its ValueError passes through), then the rules a
// document must also pass before it can run. Reads the file system for the
// source files of a first Upload.
ValidationResult validate_rules(const WorkflowDocument& document);

// The messages of validate_rules.
ValidationMessages validate(const WorkflowDocument& document);

// The file form: two-space indentation, member order kept, non-ASCII written
// as is, one final LF.
std::string document_text(const WorkflowDocument& document);

// One-line JSON as parameters are shown in cards and run events: members in
// document order, ", " between items, ": " after keys, non-ASCII as is
// ({"bucket": "b", "prefix": "in/"}).
std::string compact_json(const WorkflowDocument& value);

// Checks the structure, then writes the document through atomic_text; a
// failing check writes nothing.
void save(const WorkflowDocument& document, const std::filesystem::path& path);

// Reads and parses the file (a byte-order mark is refused), checks the
// structure and returns the document as read. Unreadable files raise
// std::filesystem::filesystem_error, invalid JSON or structure ValueError.
WorkflowDocument load(const std::filesystem::path& path);

} // namespace tamsel
