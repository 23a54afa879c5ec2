/*
 * Loads, checks, validates and saves workflow documents held as ordered JSON. check_document is
 * the hard gate: exact member sets, the schema version, node shape, unique ids and parameter
 * types, with any breach throwing ValueError. load and save both pass through this gate.
 * validate_rules then walks the nodes in order, carrying the previous node's output kind and the
 * latest source bucket and prefix. It records soft findings per node id, which validate reduces to
 * messages. new_workflow and new_node build documents that pass the gate.
 */
#include "flows/document.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <optional>
#include <random>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "common/text.h"
#include "flows/atomic_file.h"

namespace tamsel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// True when `object` is a JSON object whose member names are exactly `names`.
bool has_exactly(const WorkflowDocument& object, std::initializer_list<std::string_view> names) {
  if (!object.is_object() || object.size() != names.size())
    return false;
  return std::all_of(names.begin(), names.end(),
                     [&](std::string_view name) { return object.contains(name); });
}

bool has_exactly(const WorkflowDocument& object, std::span<const ParamField> fields) {
  if (!object.is_object() || object.size() != fields.size())
    return false;
  return std::all_of(fields.begin(), fields.end(),
                     [&](const ParamField& field) { return object.contains(field.name); });
}

// Structural rules only: the node needs exactly id, type and params, an id that is nonempty and
// not yet in `ids`, a known type, and exactly that type's parameter names. local_files parameters
// must be arrays of strings and all others strings. A breach rejects the whole document, unlike
// the findings of broken_rules.
void check_node(const WorkflowDocument& node, std::set<std::string>& ids) {
  if (!has_exactly(node, {"id", "type", "params"}))
    throw ValueError("Invalid node.");

  const auto& id = node["id"];
  if (!id.is_string() || id.get_ref<const std::string&>().empty() ||
      !ids.insert(id.get<std::string>()).second)
    throw ValueError("Node IDs must be unique and nonempty.");

  const auto& type = node["type"];
  const NodeFields* fields =
      type.is_string() ? find_fields(type.get_ref<const std::string&>()) : nullptr;
  if (!fields)
    throw ValueError("Unknown node type.");

  const auto& params = node["params"];
  if (!has_exactly(params, fields->params))
    throw ValueError("Invalid node parameters (profiles and credentials are forbidden).");

  for (const auto& [name, value] : params.items()) {
    if (fields->param(name)->kind == ParamKind::local_files) {
      if (!value.is_array() ||
          !std::all_of(value.begin(), value.end(), [](const auto& v) { return v.is_string(); }))
        throw ValueError("Files must be a list of paths.");
    } else if (!value.is_string()) {
      throw ValueError("Node parameters must be text.");
    }
  }
}

// Relies on check_node having proved that the member exists and is a string; otherwise get_ref
// would throw.
const std::string& text_param(const WorkflowDocument& node, std::string_view name) {
  return node["params"][std::string(name)].get_ref<const std::string&>();
}

bool starts_with(std::string_view text, std::string_view head) {
  return text.starts_with(head);
}

bool is_absolute(std::string_view path) {
  return fs::path(path).is_absolute();
}

bool is_existing_regular_file(std::string_view path) {
  std::error_code ec;
  return fs::is_regular_file(fs::path(path), ec); // follows symbolic links
}

struct Source {
  std::string bucket;
  std::string prefix;
};

// Needs a document that passed check_document. previous_output is the output kind of the node
// before (empty for the first), and source holds the bucket and prefix of the latest List, Copy,
// Move or Upload before this node.
std::vector<ValidationRule> broken_rules(const WorkflowDocument& node, std::size_t index,
                                         std::string_view previous_output,
                                         const std::optional<Source>& source, bool is_last) {
  using enum ValidationRule;
  const std::string& type = node["type"].get_ref<const std::string&>();
  const auto& params = node["params"];
  std::vector<ValidationRule> rules;

  // The first node must be List or Upload. After it, List is never allowed, Upload needs local
  // files from its predecessor and every other type needs objects.
  if (index == 0) {
    if (type != "List" && type != "Upload")
      rules.push_back(start_node);
  } else if (type == "List" || (type == "Upload" && previous_output != OUTPUT_LOCAL_FILES) ||
             (type != "Upload" && previous_output != OUTPUT_OBJECTS)) {
    rules.push_back(type_mismatch);
  }

  if (params.contains("bucket")) {
    const std::string& bucket = text_param(node, "bucket");
    if (trim_unicode_space(bucket).empty() || bucket.find('/') != std::string::npos)
      rules.push_back(bucket_name);
  }
  // Example: "" and "logs/" pass, while "logs" and "/logs/" fail.
  if (params.contains("prefix")) {
    const std::string& prefix = text_param(node, "prefix");
    if (starts_with(prefix, "/") || (!prefix.empty() && !prefix.ends_with('/')))
      rules.push_back(key_prefix);
  }
  if (type == "Filter" && text_param(node, "pattern").empty())
    rules.push_back(pattern_required);
  if (type == "Download" && !is_absolute(text_param(node, "folder")))
    rules.push_back(absolute_folder);

  // A leading Upload needs at least one path, each absolute and naming a regular file at check
  // time. A later Upload takes its files from the previous node, so listing any is a finding.
  if (type == "Upload") {
    const auto& files = params["files"];
    if (index == 0) {
      bool usable = !files.empty() && std::all_of(files.begin(), files.end(), [](const auto& f) {
        const std::string& path = f.template get_ref<const std::string&>();
        return is_absolute(path) && is_existing_regular_file(path);
      });
      if (!usable)
        rules.push_back(source_files);
      // Collisions compare last path components, so "/a/x.txt" and "/b/x.txt" collide; one finding
      // is enough.
      std::set<std::string> names;
      for (const auto& file : files) {
        if (!names.insert(last_component(file.get_ref<const std::string&>())).second) {
          rules.push_back(source_names_collide);
          break;
        }
      }
    } else if (!files.empty()) {
      rules.push_back(upload_input);
    }
  }

  // Overlap means the same bucket with one prefix starting the other. Source "logs/" with target
  // "logs/old/" overlaps, and an empty prefix on either side overlaps the whole bucket.
  if ((type == "Copy" || type == "Move") && source &&
      source->bucket == text_param(node, "bucket")) {
    const std::string& prefix = text_param(node, "prefix");
    if (starts_with(source->prefix, prefix) || starts_with(prefix, source->prefix))
      rules.push_back(target_overlaps_source);
  }

  if (type == "Delete" && !is_last)
    rules.push_back(delete_last);
  return rules;
}

std::string joined_messages(const std::vector<ValidationRule>& rules) {
  std::string out;
  for (ValidationRule rule : rules) {
    if (!out.empty())
      out += "; ";
    out += rule_message(rule);
  }
  return out;
}

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  // The generic category keeps the errno value as the error code the caller sees.
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Reads in 64 KiB chunks until end of file and retries on EINTR. errno is saved before close,
// since close may change it.
std::string read_whole_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    fail("cannot open workflow", path, errno);
  std::string data;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0)
      break;
    if (n < 0) {
      if (errno == EINTR)
        continue;
      int error = errno;
      ::close(fd);
      fail("cannot read workflow", path, error);
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

} // namespace

const NodeFields* find_fields(std::string_view type) {
  for (const NodeFields& fields : FIELDS)
    if (fields.type == type)
      return &fields;
  return nullptr;
}

// Sixteen bytes from std::random_device, written as 32 lower-case hex digits without hyphens, two
// per byte, high nibble first.
std::string new_id() {
  std::random_device random;
  std::uniform_int_distribution<unsigned> byte(0, 255);
  std::array<unsigned char, 16> bits{};
  for (auto& b : bits)
    b = static_cast<unsigned char>(byte(random));
  bits[6] = static_cast<unsigned char>((bits[6] & 0x0F) | 0x40); // version 4
  bits[8] = static_cast<unsigned char>((bits[8] & 0x3F) | 0x80); // RFC 4122 variant
  constexpr std::string_view hex = "0123456789abcdef";
  std::string id;
  id.reserve(32);
  for (unsigned char b : bits) {
    id += hex[b >> 4];
    id += hex[b & 0x0F];
  }
  return id;
}

// Trailing slashes are dropped, but a lone "/" is kept: "/a/b//" gives "b", "/" gives "/" and
// "x.txt" gives "x.txt".
std::string last_component(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/'))
    path.remove_suffix(1);
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

WorkflowDocument new_workflow() {
  WorkflowDocument document = WorkflowDocument::object();
  document["schema_version"] = SCHEMA_VERSION;
  document["name"] = DEFAULT_WORKFLOW_NAME;
  document["nodes"] = WorkflowDocument::array();
  return document;
}

// Builds a node that check_node accepts: a fresh id, the type's name and every parameter present,
// with local_files ones as empty arrays and the rest as their default text. An unknown type raises
// LookupError.
WorkflowDocument new_node(std::string_view type) {
  const NodeFields* fields = find_fields(type);
  if (!fields)
    throw LookupError("Unknown node type.");
  WorkflowDocument params = WorkflowDocument::object();
  for (const ParamField& field : fields->params) {
    if (field.kind == ParamKind::local_files)
      params[std::string(field.name)] = WorkflowDocument::array();
    else
      params[std::string(field.name)] = field.default_text;
  }
  WorkflowDocument node = WorkflowDocument::object();
  node["id"] = new_id();
  node["type"] = fields->type;
  node["params"] = std::move(params);
  return node;
}

void check_document(const WorkflowDocument& document) {
  if (!has_exactly(document, {"name", "nodes", "schema_version"}))
    throw ValueError("Invalid workflow document.");
  const auto& version = document["schema_version"];
  // The version must be a JSON integer equal to SCHEMA_VERSION, so a floating value is rejected
  // even when it is numerically equal.
  if (!version.is_number_integer() || version.get<std::int64_t>() != SCHEMA_VERSION)
    throw ValueError("Unsupported workflow version.");
  if (!document["name"].is_string() || !document["nodes"].is_array())
    throw ValueError("Invalid workflow name or nodes.");
  // One id set serves all nodes, so a duplicate anywhere in the list is caught.
  std::set<std::string> ids;
  for (const auto& node : document["nodes"])
    check_node(node, ids);
}

std::string_view rule_message(ValidationRule rule) {
  switch (rule) {
  case ValidationRule::start_node:
    return "Start with a List or Upload node.";
  case ValidationRule::type_mismatch:
    return "Type mismatch with previous node.";
  case ValidationRule::bucket_name:
    return "Bucket is required and must not contain a slash.";
  case ValidationRule::key_prefix:
    return "Prefix must be relative and end with / (or be empty).";
  case ValidationRule::pattern_required:
    return "Pattern is required.";
  case ValidationRule::absolute_folder:
    return "Target folder must be absolute.";
  case ValidationRule::source_files:
    return "Select existing absolute source files (no directories).";
  case ValidationRule::source_names_collide:
    return "Source file names collide.";
  case ValidationRule::upload_input:
    return "Upload after Download uses its input; remove explicit source files.";
  case ValidationRule::target_overlaps_source:
    return "Target overlaps the source.";
  case ValidationRule::delete_last:
    return "Delete must be last.";
  }
  // Reached only for a value outside the listed enumerators.
  return {};
}

bool NodeFindings::breaks(ValidationRule rule) const {
  return std::find(rules.begin(), rules.end(), rule) != rules.end();
}

// Structural breaches throw through check_document, and soft findings are collected afterwards.
// source and previous_output are updated after a node's own rules, so each node is judged only
// against the nodes before it. Nodes without findings are absent from the result, which is keyed
// by node id.
ValidationResult validate_rules(const WorkflowDocument& document) {
  check_document(document);
  ValidationResult result;
  const auto& nodes = document["nodes"];
  std::string_view previous_output;
  std::optional<Source> source;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto& node = nodes[i];
    auto rules = broken_rules(node, i, previous_output, source, i + 1 == nodes.size());

    const std::string& type = node["type"].get_ref<const std::string&>();
    if (type == "List" || type == "Copy" || type == "Move" || type == "Upload")
      source = Source{text_param(node, "bucket"), text_param(node, "prefix")};
    // find_fields cannot return null here, because check_node already accepted the type.
    previous_output = find_fields(type)->output;

    if (!rules.empty()) {
      std::string message = joined_messages(rules);
      result.emplace(node["id"].get<std::string>(),
                     NodeFindings{std::move(rules), std::move(message)});
    }
  }
  return result;
}

ValidationMessages validate(const WorkflowDocument& document) {
  ValidationMessages messages;
  for (auto& [id, findings] : validate_rules(document))
    messages.emplace(id, std::move(findings.message));
  return messages;
}

std::string document_text(const WorkflowDocument& document) {
  // Unlike dump_config, non-ASCII stays literal, invalid UTF-8 throws instead of being replaced,
  // and a final newline is added.
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict) + "\n";
}

// Produces one line with a space after every comma and colon, which dump(-1) omits; e.g.
// {"a":[1,2]} becomes {"a": [1, 2]}. Keys go through a JSON string dump so they stay escaped.
std::string compact_json(const WorkflowDocument& value) {
  if (value.is_array() || value.is_object()) {
    std::string out(1, value.is_array() ? '[' : '{');
    bool first = true;
    for (const auto& [key, item] : value.items()) {
      if (!first)
        out += ", ";
      first = false;
      if (value.is_object())
        out += WorkflowDocument(key).dump(-1, ' ', false) + ": ";
      out += compact_json(item);
    }
    return out + (value.is_array() ? ']' : '}');
  }
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
}

void save(const WorkflowDocument& document, const fs::path& path) {
  // Checking first means a document that load would refuse is never written.
  check_document(document);
  atomic_text(path, document_text(document));
}

// Open and read failures raise filesystem_error. A byte-order mark, bad JSON or a structural
// breach raises ValueError.
WorkflowDocument load(const fs::path& path) {
  std::string text = read_whole_file(path);
  // The parser would skip a byte-order mark silently; the file format has none.
  if (std::string_view(text).starts_with(UTF8_BOM))
    throw ValueError("Invalid JSON: the file begins with a byte-order mark.");
  WorkflowDocument document;
  try {
    document = WorkflowDocument::parse(text);
  } catch (const nlohmann::ordered_json::parse_error& error) {
    throw ValueError(error.what());
  }
  check_document(document);
  return document;
}

} // namespace tamsel
