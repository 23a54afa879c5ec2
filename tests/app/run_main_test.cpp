// tamsel-run as a user runs it: a separate process with its own configuration
// and AWS files, against the moto server of the test run; boto3 checks what
// it stored.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <functional>
#include <regex>

#include "config/config_store.h"
#include "config/secret_store.h"
#include "s3/client_support.h"
#include "support/bucket_support.h"
#include "support/test_support.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test::ProcessResult;
using test::TempDir;
using test::TestBucket;

// Resolves the binary under test: the directory in TAMSEL_TEST_BIN_DIR when set, otherwise
// build/bin relative to the working directory.
std::string tamsel_run() {
  const char* dir = std::getenv("TAMSEL_TEST_BIN_DIR");
  return std::string(dir ? dir : "build/bin") + "/tamsel-run";
}

Json node(const std::string& id, const std::string& type, Json params) {
  return Json{{"id", id}, {"type", type}, {"params", std::move(params)}};
}

Json location(const std::string& bucket, const std::string& prefix) {
  return Json{{"bucket", bucket}, {"prefix", prefix}};
}

class RunCommand : public testing::Test {
protected:
  // The body runs after every member is built, so dir already exists here. environment() points
  // the child process at these two files.
  RunCommand() {
    // "team" is a shared AWS profile; the endpoint comes from the environment.
    test::write_file(dir / "aws-credentials",
                     "[team]\naws_access_key_id = testing\naws_secret_access_key = testing\n");
    test::write_file(dir / "aws-config", "[profile team]\nregion = us-east-1\n");
  }

  // Each call writes to the same file unless a name is given, so EveryShapeOfWorkflow overwrites
  // w.tamsel.json for each shape. The "test" name is the one the dry run quotes.
  fs::path workflow(const std::vector<Json>& nodes, const std::string& name = "w.tamsel.json") {
    const Json document{{"schema_version", 1}, {"name", "test"}, {"nodes", nodes}};
    test::write_file(dir / name, document.dump(2) + "\n");
    return dir / name;
  }

  // The configuration directory lives inside the temporary directory, so each test starts with its
  // own empty configuration. The static keys let "--source environment" work without a profile.
  std::map<std::string, std::string> environment() const {
    return {{"TAMSEL_CONFIG_DIR", (dir / "cfg").string()},
            {"AWS_CONFIG_FILE", (dir / "aws-config").string()},
            {"AWS_SHARED_CREDENTIALS_FILE", (dir / "aws-credentials").string()},
            {"AWS_ENDPOINT_URL", test::s3_endpoint()},
            {"AWS_ACCESS_KEY_ID", "testing"},
            {"AWS_SECRET_ACCESS_KEY", "testing"},
            {"AWS_REGION", "us-east-1"}};
  }

  ProcessResult run(std::vector<std::string> args) {
    args.insert(args.begin(), tamsel_run());
    return test::run_process(args, {}, environment());
  }

  // Sorted so that comparisons don't depend on listing order.
  std::vector<std::string> keys(const TestBucket& b) {
    auto k = b.keys();
    std::sort(k.begin(), k.end());
    return k;
  }

  TempDir dir;
  TestBucket src{"cli-src"};
  TestBucket dst{"cli-dst"};
};

// Every line of an exported log is one event object with its members in order.
std::vector<Json> parse_log(const fs::path& path) {
  // Json is ordered_json, so items() yields members in file order and the first seven names can be
  // compared in sequence; more members may follow them.
  std::vector<Json> events;
  std::istringstream lines(test::read_file(path));
  for (std::string line; std::getline(lines, line);) {
    events.push_back(Json::parse(line));
    std::vector<std::string> members;
    for (const auto& [name, value] : events.back().items())
      members.push_back(name);
    EXPECT_EQ(std::vector<std::string>(members.begin(), members.begin() + 7),
              (std::vector<std::string>{"run_id", "time", "node_id", "node_type", "state",
                                        "message", "changes"}))
        << line;
  }
  return events;
}

// The shapes run in order and depend on each other: list-move moves the copy/ keys that
// list-filter-copy wrote, and list-delete then empties the destination bucket.
TEST_F(RunCommand, EveryShapeOfWorkflow) {
  // The "*.csv" filter keeps a.csv and sub/b.csv, so c.txt never appears in any expected result.
  for (const char* key : {"in/a.csv", "in/sub/b.csv", "in/c.txt"})
    src.put(key, std::string("content of ") + key);
  fs::create_directories(dir / "files");
  test::write_file(dir / "files" / "x.csv", "x");
  test::write_file(dir / "files" / "y.txt", "yy");
  // The active profile of the configuration, as the window would leave it.
  {
    // The environment change lasts only for this block. The store records "team" from the aws
    // source as the active profile in cfg/config.json, which shapes with no options then use.
    test::ScopedEnv env;
    env.set("AWS_CONFIG_FILE", (dir / "aws-config").string());
    env.set("AWS_SHARED_CREDENTIALS_FILE", (dir / "aws-credentials").string());
    ConfigStore store(dir / "cfg", make_memory_secret_store());
    store.set_active("team", SOURCE_AWS);
  }
  // The file is captured so the end of the test can show that a "--profile" on the command line
  // never rewrites it.
  const std::string config_before = test::read_file(dir / "cfg" / "config.json");
  const std::string s = src.name(), d = dst.name();

  struct Shape {
    const char* name;
    std::vector<Json> nodes;
    std::vector<std::string> args;
    std::function<void()> check;
  };
  const Shape shapes[] = {
      {"list-filter-copy",
       {node("1", "List", location(s, "in/")), node("2", "Filter", {{"pattern", "*.csv"}}),
        node("3", "Copy", location(d, "copy/"))},
       {},
       [&] {
         EXPECT_EQ(test::boto("out = keys_of(args['b'], 'copy/')", {{"b", d}}),
                   nlohmann::json::array({"copy/a.csv", "copy/sub/b.csv"}));
       }},
      {"list-filter-download-upload",
       {node("1", "List", location(s, "in/")), node("2", "Filter", {{"pattern", "*.csv"}}),
        node("3", "Download", {{"folder", (dir / "down").string()}}),
        node("4", "Upload", {{"bucket", d}, {"prefix", "up/"}, {"files", Json::array()}})},
       {"--source", "environment"},
       [&] {
         // The downloaded file keeps its path below the listed prefix, with "in/" removed.
         EXPECT_EQ(test::read_file(dir / "down" / "sub" / "b.csv"), "content of in/sub/b.csv");
         // Upload has an empty files list, and its keys show it uploads what Download produced,
         // keeping paths relative to the download folder.
         EXPECT_EQ(test::boto("out = keys_of(args['b'], 'up/')", {{"b", d}}),
                   nlohmann::json::array({"up/a.csv", "up/sub/b.csv"}));
       }},
      {"upload-files",
       {node(
           "1", "Upload",
           {{"bucket", d},
            {"prefix", "files/"},
            {"files", {(dir / "files" / "x.csv").string(), (dir / "files" / "y.txt").string()}}})},
       {"--profile", "team", "--source", "aws"},
       [&] {
         // Comparing the hash checks the stored content, not just the key.
         EXPECT_EQ(dst.sha256("files/y.txt"), test::sha256_hex_of("yy"));
         EXPECT_EQ(test::boto("out = keys_of(args['b'], 'files/')", {{"b", d}}),
                   nlohmann::json::array({"files/x.csv", "files/y.txt"}));
       }},
      {"list-move",
       {node("1", "List", location(d, "copy/")), node("2", "Move", location(d, "moved/"))},
       {"--profile", "team", "--source", "aws"},
       [&] {
         EXPECT_EQ(test::boto("out = keys_of(args['b'], 'copy/')", {{"b", d}}),
                   nlohmann::json::array());
         EXPECT_EQ(test::boto("out = keys_of(args['b'], 'moved/')", {{"b", d}}),
                   nlohmann::json::array({"moved/a.csv", "moved/sub/b.csv"}));
       }},
      {"list-delete",
       {node("1", "List", location(d, "")), node("2", "Delete", Json::object())},
       {},
       [&] { EXPECT_TRUE(keys(dst).empty()); }},
  };
  // SCOPED_TRACE labels each failure with the shape it came from; each shape writes its own log
  // file.
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::vector<std::string> args = shape.args;
    const fs::path log = dir / (std::string(shape.name) + ".jsonl");
    args.insert(args.end(), {"--log", log.string(), workflow(shape.nodes).string()});
    const ProcessResult r = run(args);
    // ASSERT ends the whole test at the first failed run, since later shapes need the results of
    // earlier ones.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    // Progress goes to stderr and starts with "[1/N] ", where N is the node count, for example
    // "[1/3] " for list-filter-copy; stdout stays empty.
    EXPECT_TRUE(r.err.starts_with("[1/" + std::to_string(shape.nodes.size()) + "] ")) << r.err;
    shape.check();
    const auto events = parse_log(log);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["node_type"], "Run");
    EXPECT_EQ(events.back()["state"], "completed");
    // The log file must be mode 0600: owner read and write, with no group or other bits.
    EXPECT_EQ((fs::status(log).permissions() & fs::perms::all),
              fs::perms::owner_read | fs::perms::owner_write);
  }
  // Choosing a profile for one run leaves the configuration as it was.
  EXPECT_EQ(test::read_file(dir / "cfg" / "config.json"), config_before);
}

TEST_F(RunCommand, UsageDocumentAndRunErrors) {
  // "in/../x" is the key Download must refuse. After every case, dir/down must still not exist.
  src.put("in/../x", "escaping");
  src.put("in/ok", "fine");
  const auto download = workflow({node("1", "List", location(src.name(), "in/")),
                                  node("2", "Download", {{"folder", (dir / "down").string()}})});
  const auto missing_bucket =
      workflow({node("1", "List", location("cli-no-such-bucket", ""))}, "missing.tamsel.json");
  const auto invalid = workflow({node("1", "Filter", {{"pattern", ""}})}, "invalid.tamsel.json");
  // The extra "profile" member makes the document invalid as a whole.
  test::write_file(dir / "extra.tamsel.json",
                   R"({"schema_version": 1, "name": "x", "nodes": [], "profile": "prod"})");

  struct Case {
    std::vector<std::string> args;
    int code;
    // In the default ECMAScript grammar, "[^]*" matches any run of characters, newlines included.
    std::string err; // a regular expression the whole of stderr matches
  };
  const std::string env = "--source=environment";
  // Exit status 2 covers usage, option and document errors found before any transfer. Status 1
  // covers failures while the run starts or runs, which still print "Changes made so far". "--pro"
  // shows that an unambiguous prefix of --profile is accepted.
  const Case cases[] = {
      {{}, 2, "usage: tamsel-run [^]*error: the following arguments are required: WORKFLOW\n"},
      {{"--source", "s3", "w"}, 2, "[^]*error: argument --source: invalid choice: 's3' [^]*"},
      {{"--pro"}, 2, "[^]*error: argument --profile: expected one argument\n"},
      {{"a", "b"}, 2, "[^]*error: unrecognized arguments: b\n"},
      {{"--source", "aws", download.string()},
       2,
       "tamsel-run: --source aws needs --profile NAME\n"},
      {{env, (dir / "none.json").string()}, 2, "tamsel-run: cannot load [^]*No such file[^]*"},
      {{env, (dir / "extra.tamsel.json").string()},
       2,
       "tamsel-run: cannot load [^]*: Invalid workflow document\\.\n"},
      {{env, invalid.string()},
       2,
       "tamsel-run: [^]*: Invalid workflow:\n  node 1 \\(Filter\\): Start with a List or Upload "
       "node\\.; Pattern is required\\.\n"},
      {{download.string()}, 2, "tamsel-run: there is no active profile[^]*"},
      {{"--profile", "ghost", download.string()},
       1,
       "tamsel-run: cannot use the profile \"ghost\" \\(keyring\\): [^]*"},
      {{env, missing_bucket.string()},
       1,
       "\\[1/1\\] List [^]*List failed:\n    Could not list[^]*\n    Error code: NoSuchBucket\n[^]*"
       "Changes made so far: [^]*"},
      {{env, download.string()},
       1,
       "[^]*Download failed:\n    Unsafe download path: '\\.\\./x'\n[^]*"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = run(c.args);
    EXPECT_EQ(r.exit_code, c.code) << testing::PrintToString(c.args) << r.err;
    // regex_match requires the pattern to cover all of stderr, not just part of it.
    EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir / "down"));
  // The transfer journal is the one other thing a run writes, and a run that
  // ended leaves nothing in it.
  std::error_code none;
  // The error_code overload yields no entries if cfg is missing, instead of throwing. Any file
  // found here fails the test.
  for (const auto& f : fs::recursive_directory_iterator(dir / "cfg", none))
    EXPECT_TRUE(f.is_directory()) << f.path() << ": nothing but the workflow's own files is kept";

  const ProcessResult help = run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  // Help goes to stdout with status 0 and must name each option plus 130, the status
  // CtrlCCancelsALargeCopy expects after Ctrl+C.
  for (const char* text : {"--profile NAME", "--source", "--dry-run", "--log FILE", "130"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
}

TEST_F(RunCommand, DryRunContactsNothing) {
  const auto w = workflow({node("1", "List", location("b", "in/")),
                           node("2", "Copy", Json{{"prefix", "out/"}, {"bucket", "c"}})});
  auto env = environment();
  // Port 9 on the loopback address is not expected to answer, so a dry run that made any request
  // would fail.
  env["AWS_ENDPOINT_URL"] = "http://127.0.0.1:9";
  const ProcessResult r =
      test::run_process({tamsel_run(), "--dry", "--profile", "team", "--source", "aws", "--log",
                         (dir / "dry.jsonl").string(), w.string()},
                        {}, env);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Params are printed in their document order ("prefix" before "bucket"), and "--dry" is accepted
  // as a prefix of --dry-run.
  EXPECT_EQ(r.out, "Workflow \"test\" with profile \"team\" (aws):\n"
                   "1 List: {\"bucket\": \"b\", \"prefix\": \"in/\"}\n"
                   "2 Copy: {\"prefix\": \"out/\", \"bucket\": \"c\"}\n");
  // A dry run writes no log, even when --log is given.
  EXPECT_FALSE(fs::exists(dir / "dry.jsonl"));
}

// Python drives the process: the given signals once the first copies are
// reported. Returns the exit status and standard error.
std::pair<int, std::string> interrupt(const std::vector<std::string>& argv, const char* signals,
                                      const std::map<std::string, std::string>& env) {
  // The script reads the signal list from its argv[1] and the command from the rest. It sends
  // every signal once a "(3/400)" progress line appears, then prints the exit code and the full
  // stderr as JSON.
  std::vector<std::string> args{signals};
  args.insert(args.end(), argv.begin(), argv.end());
  const auto r = test::run_python(R"py(
import json, signal, subprocess, sys
p = subprocess.Popen(sys.argv[2:], stderr=subprocess.PIPE, text=True)
err = ""
for line in p.stderr:
    err += line
    if "(3/400)" in line:
        for name in sys.argv[1].split(","):
            p.send_signal(getattr(signal, "SIG" + name))
err += p.stderr.read()
print(json.dumps({"code": p.wait(), "err": err}))
)py",
                                  args, env);
  // A nonzero status here means the Python driver itself failed, not the program under test.
  if (r.exit_code != 0)
    throw std::runtime_error(r.err);
  const auto result = nlohmann::json::parse(r.out);
  return {result["code"].get<int>(), result["err"].get<std::string>()};
}

TEST_F(RunCommand, CtrlCCancelsALargeCopy) {
  // 400 objects of 100 bytes each, named many/0000 through many/0399, so the copy runs long enough
  // to be interrupted.
  test::boto("put_all(args['b'], [f'many/{i:04d}' for i in range(400)], b'z' * 100)",
             {{"b", src.name()}});
  const auto w = workflow({node("1", "List", location(src.name(), "many/")),
                           node("2", "Copy", location(dst.name(), "copy/"))});
  const fs::path log = dir / "cancel.jsonl";
  const auto [code, err] =
      interrupt({tamsel_run(), "--source", "environment", "--log", log.string(), w.string()}, "INT",
                environment());
  // 130 is 128 plus SIGINT's number 2, the usual status for a process stopped by Ctrl+C.
  EXPECT_EQ(code, 130) << err;
  std::smatch m;
  // Either wording is accepted, depending on where the cancellation was caught.
  ASSERT_TRUE(std::regex_search(err, m,
                                std::regex("Copy cancelled:\n    (Workflow|Transfer) "
                                           "cancelled\\.\n    Error code: Cancelled\n")))
      << err;
  ASSERT_TRUE(std::regex_search(err, m, std::regex(R"(Changes made so far: \{'copied': (\d+), )")))
      << err;
  const int copied = std::stoi(m[1]);
  // At least 3, because the signal is sent only after "(3/400)" has been reported.
  EXPECT_GE(copied, 3);
  EXPECT_LT(copied, 400);
  // A copy cancelled on its way may still have landed on the server.
  const int stored = static_cast<int>(keys(dst).size());
  EXPECT_TRUE(stored == copied || stored == copied + 1) << stored << " stored, " << copied;

  const auto events = parse_log(log);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back()["state"], "cancelled");
  EXPECT_EQ(events.back()["changes"]["copied"], copied);
  // The last event is the run's "cancelled" record, and the one before it belongs to the Copy
  // node.
  EXPECT_EQ(events[events.size() - 2]["node_type"], "Copy");

  // A scheduler's SIGTERM stops the run the same way; a second Ctrl+C ends
  // the program at once, without waiting for the run to wind down.
  const std::pair<const char*, int> others[] = {{"TERM", 143}, {"INT,INT", 130}};
  // TERM expects 143, which is 128 + 15. Two INTs still expect 130, and neither run may reach
  // "(400/400)".
  for (const auto& [signals, status] : others) {
    const auto [other_code, other_err] =
        interrupt({tamsel_run(), "--source", "environment", w.string()}, signals, environment());
    EXPECT_EQ(other_code, status) << signals << "\n" << other_err;
    EXPECT_EQ(other_err.find("(400/400)"), std::string::npos) << signals;
  }
}

} // namespace
} // namespace tamsel
