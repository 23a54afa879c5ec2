/*
 * Tests the workflow document module at three levels. check_document is checked step by step: each
 * StructureCase feeds one JSON text and expects the message of the first check it fails, or none.
 * validate and validate_rules get structurally sound chains built from small JSON helpers. They
 * must report each broken chain or parameter rule per node id, in node order, with several rules
 * of one node joined by "; ". The last tests cover compact_json, the exact bytes save writes, load
 * keeping member order, and how save and load fail.
 */
#include "flows/document.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "support/test_support.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

WorkflowDocument parse(const std::string& text) {
  return WorkflowDocument::parse(text);
}

// A document around the given node array.
WorkflowDocument with_nodes(const std::string& nodes) {
  // Every helper-built node array passes through here, so the tests write only the nodes and get a
  // version-1 document named "w".
  return parse(R"({"schema_version": 1, "name": "w", "nodes": )" + nodes + "}");
}

// Turns check_document into text, empty when it passes and otherwise the ValueError message, so
// one table can hold both outcomes.
std::string check_message(const WorkflowDocument& document) {
  try {
    check_document(document);
    return "";
  } catch (const ValueError& error) {
    return error.what();
  }
}

TEST(WorkflowDocument, NewDocumentsAndNodes) {
  std::vector<std::string_view> types;
  // FIELDS lists the node types in this fixed order; the loop at the end of the test reuses it to
  // build one node of each type.
  for (const auto& fields : FIELDS)
    types.push_back(fields.type);
  EXPECT_EQ(types, (std::vector<std::string_view>{"List", "Filter", "Copy", "Move", "Delete",
                                                  "Download", "Upload"}));

  // dump keeps members in insertion order and writes no spaces.
  EXPECT_EQ(new_workflow().dump(), R"({"schema_version":1,"name":"Untitled workflow","nodes":[]})");

  // 32 lower-case hex digits with version digit 4 and a variant digit from 8 to b, the layout of a
  // random (version 4) UUID written without dashes.
  const std::regex uuid_hex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
  // Default params of each type, in the member order new_node writes them.
  const std::pair<const char*, const char*> expected[] = {
      {"List", R"({"bucket":"","prefix":""})"},
      {"Filter", R"({"pattern":"*.csv"})"},
      {"Copy", R"({"bucket":"","prefix":""})"},
      {"Move", R"({"bucket":"","prefix":""})"},
      {"Delete", R"({})"},
      {"Download", R"({"folder":""})"},
      {"Upload", R"({"bucket":"","prefix":"","files":[]})"},
  };
  for (const auto& [type, params] : expected) {
    WorkflowDocument node = new_node(type);
    const std::string id = node["id"];
    EXPECT_TRUE(std::regex_match(id, uuid_hex)) << id;
    EXPECT_EQ(node.dump(),
              R"({"id":")" + id + R"(","type":")" + type + R"(","params":)" + params + "}");
  }
  // Each call draws a fresh id, so two List nodes do not share one.
  EXPECT_NE(new_node("List")["id"], new_node("List")["id"]);
  // An unknown type name raises LookupError rather than ValueError.
  EXPECT_THROW(new_node("Sync"), LookupError);

  WorkflowDocument document = new_workflow();
  for (const auto& fields : FIELDS)
    document["nodes"].push_back(new_node(fields.type));
  // The defaults of all types together form a structurally valid document, even with empty buckets
  // and folders; those are left to validate.
  EXPECT_NO_THROW(check_document(document));
}

struct StructureCase {
  const char* what;
  const char* document;
  const char* message; // empty: passes
};

class StructureCheck : public testing::TestWithParam<StructureCase> {};

// The message text must match exactly; the case description is printed on failure.
TEST_P(StructureCheck, FirstFailingStepGivesItsMessage) {
  const StructureCase& c = GetParam();
  EXPECT_EQ(check_message(parse(c.document)), c.message) << c.what;
}

constexpr const char* INVALID_DOCUMENT = "Invalid workflow document.";
constexpr const char* VERSION = "Unsupported workflow version.";
constexpr const char* NAME_OR_NODES = "Invalid workflow name or nodes.";
constexpr const char* NODE = "Invalid node.";
constexpr const char* IDS = "Node IDs must be unique and nonempty.";
constexpr const char* TYPE = "Unknown node type.";
constexpr const char* PARAMS = "Invalid node parameters (profiles and credentials are forbidden).";
constexpr const char* FILES = "Files must be a list of paths.";
constexpr const char* TEXT = "Node parameters must be text.";

// Both macros paste string literals, so their arguments must be literals too; LIST builds a List
// node with bucket "b" and an empty prefix.
#define DOC(nodes) R"({"schema_version": 1, "name": "w", "nodes": )" nodes "}"
#define LIST(id) R"({"id": ")" id R"(", "type": "List", "params": {"bucket": "b", "prefix": ""}})"

// The cases trace the order of checks: document shape and extra members first, then
// schema_version, which must be the integer 1 (1.0, true and "1" fail), then the types of name and
// nodes, then node by node. A node with a profile member or without params fails as a node, and a
// node's own parameter error is reported before a later node's repeated id. Parameter values are
// checked in document order, so bucket 1 gives the text message before files [2] could give the
// files one. Members may come in any order, and an empty name passes.
INSTANTIATE_TEST_SUITE_P(
    Steps, StructureCheck,
    testing::Values(
        StructureCase{"array", "[]", INVALID_DOCUMENT},
        StructureCase{"string", R"("w")", INVALID_DOCUMENT},
        StructureCase{"profile member",
                      R"({"schema_version": 1, "name": "w", "nodes": [], "profile": "p"})",
                      INVALID_DOCUMENT},
        StructureCase{"missing name", R"({"schema_version": 1, "nodes": []})", INVALID_DOCUMENT},
        StructureCase{"version 2", R"({"schema_version": 2, "name": "w", "nodes": []})", VERSION},
        StructureCase{"version 1.0", R"({"schema_version": 1.0, "name": "w", "nodes": []})",
                      VERSION},
        StructureCase{"version true", R"({"schema_version": true, "name": "w", "nodes": []})",
                      VERSION},
        StructureCase{"version text", R"({"schema_version": "1", "name": "w", "nodes": []})",
                      VERSION},
        StructureCase{"name number", R"({"schema_version": 1, "name": 5, "nodes": []})",
                      NAME_OR_NODES},
        StructureCase{"nodes object", R"({"schema_version": 1, "name": "w", "nodes": {}})",
                      NAME_OR_NODES},
        StructureCase{"node number", DOC("[1]"), NODE},
        StructureCase{"node with profile",
                      DOC(R"([{"id": "a", "type": "Delete", "params": {}, "profile": "p"}])"),
                      NODE},
        StructureCase{"node without params", DOC(R"([{"id": "a", "type": "Delete"}])"), NODE},
        StructureCase{"empty id", DOC(R"([{"id": "", "type": "Delete", "params": {}}])"), IDS},
        StructureCase{"numeric id", DOC(R"([{"id": 1, "type": "Delete", "params": {}}])"), IDS},
        StructureCase{"repeated id", DOC("[" LIST("a") "," LIST("a") "]"), IDS},
        StructureCase{"unknown type", DOC(R"([{"id": "a", "type": "Sync", "params": {}}])"), TYPE},
        StructureCase{"lower-case type", DOC(R"([{"id": "a", "type": "list", "params": {}}])"),
                      TYPE},
        StructureCase{"numeric type", DOC(R"([{"id": "a", "type": 3, "params": {}}])"), TYPE},
        StructureCase{"credentials in params",
                      DOC(R"([{"id": "a", "type": "List", "params": {"bucket": "b",
                          "prefix": "", "secret_access_key": "s"}}])"),
                      PARAMS},
        StructureCase{"missing param",
                      DOC(R"([{"id": "a", "type": "List", "params": {"bucket": "b"}}])"), PARAMS},
        StructureCase{"Delete with a member",
                      DOC(R"([{"id": "a", "type": "Delete", "params": {"bucket": "b"}}])"), PARAMS},
        StructureCase{"params array", DOC(R"([{"id": "a", "type": "Delete", "params": []}])"),
                      PARAMS},
        StructureCase{"file number", DOC(R"([{"id": "a", "type": "Upload", "params": {"bucket": "b",
                          "prefix": "", "files": ["/x", 1]}}])"),
                      FILES},
        StructureCase{"files text", DOC(R"([{"id": "a", "type": "Upload", "params": {"bucket": "b",
                          "prefix": "", "files": "/x"}}])"),
                      FILES},
        StructureCase{"prefix number", DOC(R"([{"id": "a", "type": "List", "params": {"bucket": "b",
                          "prefix": 3}}])"),
                      TEXT},
        StructureCase{"pattern null",
                      DOC(R"([{"id": "a", "type": "Filter", "params": {"pattern": null}}])"), TEXT},
        StructureCase{"parameters in document order",
                      DOC(R"([{"id": "a", "type": "Upload", "params": {"bucket": 1,
                          "prefix": "", "files": [2]}}])"),
                      TEXT},
        StructureCase{"node by node",
                      DOC(R"([{"id": "a", "type": "List", "params": {"bucket": 1, "prefix": ""}},
                              {"id": "a", "type": "x"}])"),
                      TEXT},
        StructureCase{"empty chain", DOC("[]"), ""},
        StructureCase{"Delete with empty params",
                      DOC("[" LIST("a") R"(, {"id": "b", "type": "Delete", "params": {}}])"), ""},
        StructureCase{"members in another order",
                      R"({"nodes": [{"params": {"prefix": "", "bucket": ""}, "type": "List",
                          "id": "a"}], "name": "", "schema_version": 1})",
                      ""}));

// Placeholder "@" in a validation case stands for a directory holding
// x.csv, sub/x.csv, dir/ and link.csv -> x.csv.
class Validation : public testing::Test {
protected:
  // The folder is built once for the whole suite and shared by every case; a static raw pointer
  // lets TearDownTestSuite delete it.
  static void SetUpTestSuite() {
    _files = new test::TempDir;
    write_file(*_files / "x.csv", "x");
    fs::create_directories(*_files / "sub");
    write_file(*_files / "sub" / "x.csv", "x");
    fs::create_directories(*_files / "dir");
    // link.csv is a symbolic link to x.csv, which the upload rules accept as a file.
    fs::create_symlink(*_files / "x.csv", *_files / "link.csv");
  }
  static void TearDownTestSuite() {
    delete _files;
    _files = nullptr;
  }

  // The node array with "@" standing for the folder of the test files.
  static std::string with_files(std::string nodes) {
    // Every '@' is replaced by the folder path, so the JSON texts below can name the test files.
    for (auto at = nodes.find('@'); at != std::string::npos; at = nodes.find('@'))
      nodes.replace(at, 1, _files->path().string());
    return nodes;
  }

  static std::vector<std::pair<std::string, std::string>> messages(const std::string& nodes) {
    ValidationMessages result = validate(with_nodes(with_files(nodes)));
    // Copying into a vector makes comparisons order-sensitive; messages come in node order, not
    // sorted by id, as "del" before "c" below shows.
    return {result.begin(), result.end()};
  }

  static inline test::TempDir* _files = nullptr;
};

using Messages = std::vector<std::pair<std::string, std::string>>;

std::string node(const char* id, const char* type, const char* params) {
  return std::string(R"({"id": ")") + id + R"(", "type": ")" + type + R"(", "params": )" + params +
         "}";
}
// out.size() > 1 means a node already follows the opening bracket, so commas go only between
// nodes.
std::string chain(std::initializer_list<std::string> nodes) {
  std::string out = "[";
  for (const auto& n : nodes)
    out += (out.size() > 1 ? "," : "") + n;
  return out + "]";
}
// The defaults, bucket "b" and prefix "in/", pass every parameter rule.
std::string list(const char* id, const char* bucket = "b", const char* prefix = "in/") {
  return node(
      id, "List",
      (std::string(R"({"bucket": ")") + bucket + R"(", "prefix": ")" + prefix + "\"}").c_str());
}
// The type argument lets the same helper build a Move node.
std::string copy(const char* id, const char* bucket, const char* prefix,
                 const char* type = "Copy") {
  return node(
      id, type,
      (std::string(R"({"bucket": ")") + bucket + R"(", "prefix": ")" + prefix + "\"}").c_str());
}
// files is raw JSON text, so tests can pass [] or a list of "@" paths; the prefix is always empty.
std::string upload(const char* id, const char* files, const char* bucket = "b") {
  return node(
      id, "Upload",
      (std::string(R"({"bucket": ")") + bucket + R"(", "prefix": "", "files": )" + files + "}")
          .c_str());
}
// The default folder is absolute and so passes the folder rule.
std::string download(const char* id, const char* folder = "/tmp/out") {
  return node(id, "Download", (std::string(R"({"folder": ")") + folder + "\"}").c_str());
}
const std::string DELETE_NODE = node("del", "Delete", "{}");

constexpr const char* MISMATCH = "Type mismatch with previous node.";
constexpr const char* BUCKET = "Bucket is required and must not contain a slash.";
constexpr const char* PREFIX = "Prefix must be relative and end with / (or be empty).";
constexpr const char* SOURCES = "Select existing absolute source files (no directories).";
constexpr const char* COLLIDE = "Source file names collide.";
constexpr const char* OVERLAP = "Target overlaps the source.";

TEST_F(Validation, ChainOrderAndTypes) {
  EXPECT_EQ(messages("[]"), Messages{});
  // A chain must start with List or Upload; a leading Filter is rejected.
  EXPECT_EQ(messages(chain({node("f", "Filter", R"({"pattern": "*"})")})),
            (Messages{{"f", "Start with a List or Upload node."}}));
  EXPECT_EQ(messages(chain({list("a"), list("b")})), (Messages{{"b", MISMATCH}}));
  EXPECT_EQ(messages(chain({list("a"), upload("u", "[]")})), (Messages{{"u", MISMATCH}}));
  EXPECT_EQ(messages(chain({download("d")})),
            (Messages{{"d", "Start with a List or Upload node."}}));
  // Upload after Download takes the downloaded files; Filter after Upload
  // works on the uploaded objects.
  EXPECT_EQ(
      messages(chain({list("a"), node("f", "Filter", R"({"pattern": "*.csv"})"), download("d"),
                      upload("u", "[]", "c"), node("g", "Filter", R"({"pattern": "?"})")})),
      Messages{});
  // A Copy cannot take a Download's output, unlike the Upload in the chain above.
  EXPECT_EQ(messages(chain({list("a"), download("d"), copy("c", "c", "")})),
            (Messages{{"c", MISMATCH}}));
  // Nothing may follow a Delete, and messages come in node order.
  EXPECT_EQ(messages(chain({list("a"), DELETE_NODE, copy("c", "c", "")})),
            (Messages{{"del", "Delete must be last."}, {"c", MISMATCH}}));
  // A Delete as the last node is fine.
  EXPECT_EQ(messages(chain({list("a"), DELETE_NODE})), Messages{});
}

TEST_F(Validation, ParameterRules) {
  // Bucket "a/b" breaks the slash rule and prefix "x" lacks the trailing slash; both messages join
  // with "; " in rule order.
  EXPECT_EQ(messages(chain({list("a", "a/b", "x")})),
            (Messages{{"a", std::string(BUCKET) + "; " + PREFIX}}));
  // Blank is white space of any kind: tabs, no-break and ideographic spaces,
  // line and paragraph separators (JSON escapes inside the document).
  for (const char* blank :
       {"", "   ", "\\t\\n", "\\u00a0", "\\u3000", " \\u2028\\u2029", "\\u200a\\u0085\\u001f"})
    EXPECT_EQ(messages(chain({list("a", blank)})), (Messages{{"a", BUCKET}})) << blank;
  // A zero-width space is no white space, and neither is a letter between.
  for (const char* bucket : {"\\u200b", "\\u00a0b\\u00a0"})
    EXPECT_EQ(messages(chain({list("a", bucket)})), Messages{}) << bucket;
  // A leading slash makes the prefix absolute, which is rejected even though it ends with a slash.
  EXPECT_EQ(messages(chain({list("a", "b", "/in/")})), (Messages{{"a", PREFIX}}));
  // An empty prefix is allowed.
  EXPECT_EQ(messages(chain({list("a", "b", "")})), Messages{});
  EXPECT_EQ(messages(chain({list("a"), node("f", "Filter", R"({"pattern": ""})")})),
            (Messages{{"f", "Pattern is required."}}));
  // A bare name, a ./ path and a ~ path all count as not absolute; no home folder is substituted.
  for (const char* folder : {"", "out", "./out", "~/out"})
    EXPECT_EQ(messages(chain({list("a"), download("d", folder)})),
              (Messages{{"d", "Target folder must be absolute."}}))
        << folder;
  // Every broken rule of one node, in rule order.
  EXPECT_EQ(messages(chain({list("a"), node("x", "Copy", R"({"bucket": "", "prefix": "p"})")})),
            (Messages{{"x", std::string(BUCKET) + "; " + PREFIX}}));
}

TEST_F(Validation, UploadSources) {
  // A file reached through a link passes; relative, empty, missing, directory and trailing-slash
  // paths fail the source rule. Two files named x.csv collide whatever their folders, as does one
  // path given twice. @/dir/x.csv does not exist yet still collides with @/x.csv by name, so both
  // messages appear.
  const std::pair<const char*, Messages> cases[] = {
      {R"(["@/x.csv", "@/link.csv"])", {}},
      {R"([])", {{"u", SOURCES}}},
      {R"(["x.csv"])", {{"u", SOURCES}}},
      {R"([""])", {{"u", SOURCES}}},
      {R"(["@/missing.csv"])", {{"u", SOURCES}}},
      {R"(["@/dir"])", {{"u", SOURCES}}},
      {R"(["@/x.csv/"])", {{"u", SOURCES}}},
      {R"(["@/x.csv", "@/sub/x.csv"])", {{"u", COLLIDE}}},
      {R"(["@/x.csv", "@/x.csv"])", {{"u", COLLIDE}}},
      {R"(["@/x.csv", "@/dir/x.csv"])", {{"u", std::string(SOURCES) + "; " + COLLIDE}}},
  };
  for (const auto& [files, expected] : cases)
    EXPECT_EQ(messages(chain({upload("u", files)})), expected) << files;

  // A later Upload works on its input and must not name files.
  EXPECT_EQ(
      messages(chain({list("a"), download("d"), upload("u", R"(["@/x.csv"])")})),
      (Messages{{"u", "Upload after Download uses its input; remove explicit source files."}}));
}

TEST_F(Validation, TargetsOverlappingTheLatestSource) {
  // A Copy or Move overlaps when it writes into the latest source's bucket and one prefix starts
  // with the other: in/ and in/sub/ overlap both ways, and the empty prefix overlaps any prefix.
  // in/ and inbox/ do not overlap, because the shorter prefix keeps its slash, and a different
  // bucket gives no overlap in these cases.
  const std::pair<std::string, Messages> cases[] = {
      {chain({list("a", "b", "in/"), copy("c", "b", "in/sub/")}), {{"c", OVERLAP}}},
      {chain({list("a", "b", "in/sub/"), copy("c", "b", "in/")}), {{"c", OVERLAP}}},
      {chain({list("a", "b", "in/"), copy("c", "b", "in/", "Move")}), {{"c", OVERLAP}}},
      {chain({list("a", "b", "in/"), copy("c", "b", "")}), {{"c", OVERLAP}}},
      {chain({list("a", "b", ""), copy("c", "b", "out/")}), {{"c", OVERLAP}}},
      {chain({list("a", "b", "in/"), copy("c", "b", "out/")}), {}},
      {chain({list("a", "b", "in/"), copy("c", "c", "")}), {}},
      {chain({list("a", "b", "in/"), copy("c", "b", "inbox/")}), {}},
      // The second copy is compared with the first, not with the List.
      {chain({list("a", "b", "in/"), copy("c1", "b", "a/"), copy("c2", "b", "a/x/")}),
       {{"c2", OVERLAP}}},
      {chain({list("a", "b", "a/x/"), copy("c1", "c", ""), copy("c2", "b", "a/")}), {}},
      // An Upload is a source too; Filter and Download are not.
      {chain({upload("u", R"(["@/x.csv"])"), node("f", "Filter", R"({"pattern": "*"})"),
              copy("c", "b", "x/")}),
       {{"c", OVERLAP}}},
  };
  for (const auto& [nodes, expected] : cases)
    EXPECT_EQ(messages(nodes), expected) << nodes;
}

TEST_F(Validation, EachRuleHasItsCodeAndMessage) {
  using enum ValidationRule;
  // id names the node expected to carry the result; rules lists every rule it breaks, in rule
  // order.
  struct Case {
    std::string nodes;
    const char* id; // the node that breaks the rule
    std::vector<ValidationRule> rules;
    std::string message;
  };
  const Case cases[] = {
      {chain({node("f", "Filter", R"({"pattern": "*"})")}), "f", {start_node},
       "Start with a List or Upload node."},
      {chain({list("a"), list("b")}), "b", {type_mismatch}, MISMATCH},
      {chain({list("a", " ")}), "a", {bucket_name}, BUCKET},
      {chain({list("a", "b", "in")}), "a", {key_prefix}, PREFIX},
      {chain({list("a"), node("f", "Filter", R"({"pattern": ""})")}), "f", {pattern_required},
       "Pattern is required."},
      {chain({list("a"), download("d", "out")}), "d", {absolute_folder},
       "Target folder must be absolute."},
      {chain({upload("u", "[]")}), "u", {source_files}, SOURCES},
      {chain({upload("u", R"(["@/x.csv", "@/sub/x.csv"])")}), "u", {source_names_collide},
       COLLIDE},
      {chain({list("a"), download("d"), upload("u", R"(["@/x.csv"])")}), "u", {upload_input},
       "Upload after Download uses its input; remove explicit source files."},
      {chain({list("a", "b", "in/"), copy("c", "b", "in/sub/")}), "c", {target_overlaps_source},
       OVERLAP},
      {chain({list("a"), DELETE_NODE, copy("c", "c", "")}), "del", {delete_last},
       "Delete must be last."},
      // Several rules of one node: in rule order, the messages joined.
      {chain({list("a"), node("x", "Move", R"({"bucket": "a/b", "prefix": "/"})")}), "x",
       {bucket_name, key_prefix}, std::string(BUCKET) + "; " + PREFIX},
  };
  for (const Case& c : cases) {
    const std::string nodes = with_files(c.nodes);
    // validate_rules maps node ids to their broken rules and the joined message; validate must
    // give the same text for the same node.
    const ValidationResult result = validate_rules(with_nodes(nodes));
    const auto found = result.find(c.id);
    ASSERT_NE(found, result.end()) << c.message;
    EXPECT_EQ(found->second.rules, c.rules) << c.message;
    EXPECT_EQ(found->second.message, c.message);
    EXPECT_EQ(validate(with_nodes(nodes)).at(c.id), c.message);
    // rule_message gives one rule's text, so a single-rule case must match it directly.
    if (c.rules.size() == 1) {
      EXPECT_EQ(rule_message(c.rules[0]), c.message);
    }
  }
}

TEST_F(Validation, StructureFailurePassesThrough) {
  // validate does not turn a structure failure into a node message; check_document's ValueError
  // reaches the caller.
  EXPECT_THROW(validate(parse(R"({"schema_version": 2, "name": "", "nodes": []})")), ValueError);
}

fs::path fixture(const std::string& name) {
  // TAMSEL_TEST_SOURCE_DIR points at the source tree; without it the path is relative to the
  // working directory.
  const char* source = std::getenv("TAMSEL_TEST_SOURCE_DIR");
  return fs::path(source ? source : "tests") / "flows" / "data" / name;
}

TEST(WorkflowFile, CompactParameters) {
  // compact_json keeps member order, puts a space after each comma and colon, escapes quotes and
  // newlines and writes non-ASCII text as it is.
  EXPECT_EQ(compact_json(parse(R"({"prefix":"in/","bucket":"b"})")),
            R"({"prefix": "in/", "bucket": "b"})");
  EXPECT_EQ(compact_json(WorkflowDocument::object()), "{}");
  EXPECT_EQ(compact_json(parse(R"({"files":["/a/ä\"x\n",[]],"n":{"k":1}})")),
            R"({"files": ["/a/ä\"x\n", []], "n": {"k": 1}})");
}

TEST(WorkflowFile, NewDocumentFormat) {
  test::TempDir dir;
  WorkflowDocument document = new_workflow();
  document["name"] = "Grüße \"quoted\" \\ tab\t ☃";
  document["nodes"].push_back(new_node("Delete"));
  document["nodes"].push_back(new_node("Upload"));
  const std::string del = document["nodes"][0]["id"], up = document["nodes"][1]["id"];
  save(document, dir / "w.tamsel.json");
  // save writes two-space indentation with one member per line, empty objects and arrays inline,
  // non-ASCII text unescaped, quotes, backslashes and tabs escaped, and a final newline.
  EXPECT_EQ(read_file(dir / "w.tamsel.json"),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"name\": \"Grüße \\\"quoted\\\" \\\\ tab\\t ☃\",\n"
            "  \"nodes\": [\n"
            "    {\n"
            "      \"id\": \"" +
                del +
                "\",\n"
                "      \"type\": \"Delete\",\n"
                "      \"params\": {}\n"
                "    },\n"
                "    {\n"
                "      \"id\": \"" +
                up +
                "\",\n"
                "      \"type\": \"Upload\",\n"
                "      \"params\": {\n"
                "        \"bucket\": \"\",\n"
                "        \"prefix\": \"\",\n"
                "        \"files\": []\n"
                "      }\n"
                "    }\n"
                "  ]\n"
                "}\n");
}

TEST(WorkflowFile, LoadKeepsOrderAndSavesTheSameBytes) {
  test::TempDir dir;
  const std::string original = read_file(fixture("reordered.tamsel.json"));
  WorkflowDocument document = load(fixture("reordered.tamsel.json"));
  // The file's member order survives loading: the document starts with nodes and the first params
  // with prefix.
  EXPECT_EQ(document.begin().key(), "nodes");
  EXPECT_EQ(document["nodes"][0]["params"].begin().key(), "prefix");
  save(document, dir / "again.tamsel.json");
  // Saving the loaded document reproduces the fixture byte for byte, so the fixture must already
  // be in save's format.
  EXPECT_EQ(read_file(dir / "again.tamsel.json"), original);
}

TEST(WorkflowFile, SaveReplacesAtomicallyOrNotAtAll) {
  test::TempDir dir;
  const fs::path path = dir / "w.tamsel.json";
  write_file(path, "previous");
  fs::permissions(path, fs::perms(0644));

  WorkflowDocument bad = new_workflow();
  bad["profile"] = "default";
  // save checks the document first, so a profile member fails and the old file stays as it was.
  EXPECT_THROW(save(bad, path), ValueError);
  EXPECT_EQ(read_file(path), "previous");

  save(new_workflow(), path);
  // The saved file is readable and writable only by its owner, whatever mode the replaced file
  // had.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::mask, fs::perms(0600));
  EXPECT_EQ(load(path), new_workflow());
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(WorkflowFile, LoadFailures) {
  test::TempDir dir;
  const std::string valid = read_file(fixture("reordered.tamsel.json"));
  // The valid text with three extra leading bytes must be refused, as must text cut in half and a
  // name holding a single escaped byte.
  write_file(dir / "bom.json", "\xEF\xBB\xBF" + valid);
  write_file(dir / "broken.json", valid.substr(0, valid.size() / 2));
  write_file(dir / "latin1.json", R"({"schema_version": 1, "name": "caf)"
                                  "\xE9"
                                  R"(", "nodes": []})");
  write_file(dir / "v2.json", R"({"schema_version": 2, "name": "", "nodes": []})");

  EXPECT_THROW(load(dir / "bom.json"), ValueError);
  EXPECT_THROW(load(dir / "broken.json"), ValueError);
  EXPECT_THROW(load(dir / "latin1.json"), ValueError);
  try {
    load(dir / "v2.json");
    ADD_FAILURE() << "version 2 loaded";
  } catch (const ValueError& error) {
    // An unsupported version surfaces with check_document's message.
    EXPECT_STREQ(error.what(), "Unsupported workflow version.");
  }
  // A missing path and a directory raise filesystem_error, not ValueError.
  EXPECT_THROW(load(dir / "missing.json"), fs::filesystem_error);
  EXPECT_THROW(load(dir.path()), fs::filesystem_error);
}

} // namespace
} // namespace tamsel
