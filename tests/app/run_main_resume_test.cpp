// tamsel-run killed with SIGKILL in the middle of a multipart transfer, then
// run again: the real program, against moto behind the fault server, which
// holds back the later parts (so the kill finds the transfer half done) and
// counts what the second run sends. boto3 checks the results.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <functional>

#include "s3/client_support.h"
#include "support/bucket_support.h"
#include "support/storage_support.h"
#include "support/test_support.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test::PART;
using test::ProcessResult;
using test::TempDir;
using test::TestBucket;

constexpr int PARTS = 5;
const std::int64_t SIZE = 4 * PART + 4321;

std::string tamsel_run() {
  const char* dir = std::getenv("TAMSEL_TEST_BIN_DIR");
  return std::string(dir ? dir : "build/bin") + "/tamsel-run";
}

Json node(const std::string& id, const std::string& type, Json params) {
  return Json{{"id", id}, {"type", type}, {"params", std::move(params)}};
}

// The later parts (or pieces) of a transfer never get an answer; `first`
// actions go before.
std::string hold_back(bool ranges, Json actions = Json::array()) {
  for (int n = 3; n <= PARTS; ++n)
    if (ranges)
      actions.push_back({{"header_has", {"range", "bytes=" + std::to_string((n - 1) * PART) + "-"}},
                         {"hang", true}});
    else
      actions.push_back({{"match", "partNumber=" + std::to_string(n) + "&"}, {"hang", true}});
  return actions.dump();
}

class RunResume : public testing::Test {
protected:
  RunResume() { proxy.upstream(test::s3_endpoint()); }

  std::map<std::string, std::string> environment() const {
    return {{"TAMSEL_CONFIG_DIR", (dir / "cfg").string()},
            {"AWS_ENDPOINT_URL", proxy.url()},
            {"AWS_ACCESS_KEY_ID", "testing"},
            {"AWS_SECRET_ACCESS_KEY", "testing"},
            {"AWS_REGION", "us-east-1"},
            {"TAMSEL_TEST_TRANSFER_CONFIG", Json{{"multipart_threshold", PART},
                                                 {"part_size", PART},
                                                 {"copy_threshold", PART},
                                                 {"copy_part_size", PART},
                                                 {"max_concurrency", 2}}
                                                .dump()}};
  }

  fs::path workflow(const std::vector<Json>& nodes) {
    const Json document{{"schema_version", 1}, {"name", "resume"}, {"nodes", nodes}};
    test::write_file(dir / "w.tamsel.json", document.dump(2));
    return dir / "w.tamsel.json";
  }

  ProcessResult run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{tamsel_run(), "--source", "environment"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_process(argv, {}, environment());
  }

  // Starts the run and kills it with SIGKILL once `want` parts are on the
  // server (ListParts; for a download, which has nothing on the server,
  // once its pieces are written) and in the journal. Returns how many parts
  // or pieces the journal held at the kill.
  int kill_midway(const fs::path& w, const std::string& bucket, bool download, int want) {
    Json argv = {tamsel_run(), "--source", "environment", w.string()};
    const auto r = test::run_python(R"py(
import glob, json, os, signal, subprocess, sys, time
import boto3
a = json.loads(sys.stdin.read())
s3 = boto3.client("s3", endpoint_url=os.environ["S3_ENDPOINT"], region_name="us-east-1")
def recorded():
    n = 0
    for f in glob.glob(os.path.join(a["journal"], "*.json")):
        try:
            d = json.load(open(f))
        except ValueError:
            continue
        if d.get("kind") in ("upload", "copy", "download"):
            n = max(n, len(d["parts" if d["kind"] != "download" else "done"]))
    return n
def stored():
    if a["download"]:
        return a["want"]
    n = 0
    for u in s3.list_multipart_uploads(Bucket=a["bucket"]).get("Uploads", []):
        parts = s3.list_parts(Bucket=a["bucket"], Key=u["Key"], UploadId=u["UploadId"])
        n = max(n, len(parts.get("Parts", [])))
    return n
with open(a["err"], "w") as err:
    p = subprocess.Popen(a["argv"], stderr=err, env=dict(os.environ, **a["env"]))
    deadline = time.time() + 120
    while time.time() < deadline and p.poll() is None:
        if stored() >= a["want"] and recorded() >= a["want"]:
            break
        time.sleep(0.05)
    alive = p.poll() is None
    p.send_signal(signal.SIGKILL)
    p.wait()
print(json.dumps({"alive": alive, "recorded": recorded()}))
)py",
                                    {}, {},
                                    Json{{"argv", argv},
                                         {"env", environment()},
                                         {"journal", (dir / "cfg" / "journal").string()},
                                         {"err", (dir / "killed.err").string()},
                                         {"bucket", bucket},
                                         {"download", download},
                                         {"want", want}}
                                        .dump());
    if (r.exit_code != 0)
      throw std::runtime_error(r.err);
    const auto result = Json::parse(r.out);
    EXPECT_TRUE(result["alive"].get<bool>()) << test::read_file(dir / "killed.err");
    return result["recorded"].get<int>();
  }

  // Requests of the second run whose "METHOD path" holds `what`, or with
  // a Range header when `what` is empty.
  int sent(const std::string& what) {
    int n = 0;
    for (const auto& r : Json::parse(proxy.requests())) {
      const std::string line = r["method"].get<std::string>() + " " + r["path"].get<std::string>();
      if (what.empty() ? r["method"] == "GET" && r["headers"].contains("range")
                       : line.find(what) != std::string::npos)
        ++n;
    }
    return n;
  }

  std::vector<fs::path> journal_files() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir / "cfg" / "journal", ec), end; !ec && it != end; ++it)
      if (it->path().extension() != ".lock")
        out.push_back(it->path());
    return out;
  }

  TempDir dir;
  test::FaultServer proxy;
  TestBucket src{"resume-src"};
  TestBucket dst{"resume-dst"};
  const std::string data = test::random_bytes(SIZE, 41);
};

TEST_F(RunResume, KilledTransfersGoOnWithTheMissingPartsOnly) {
  test::write_file(dir / "big.bin", data);
  src.put("dl/big.bin", data);
  src.put("cp/a", "first");
  src.put("cp/big", data);
  src.put("cp/c", "last");
  struct Scenario {
    const char* name;
    std::vector<Json> nodes;
    bool download;
    const TestBucket& watched;
    std::string counted; // what the second run may only send for the missing parts
    Json first_run;      // actions of the fault server before the held-back parts
    std::function<void(const ProcessResult&)> check;
  };
  const Scenario scenarios[] = {
      {"upload",
       {node("1", "Upload",
             {{"bucket", dst.name()}, {"prefix", "up/"}, {"files", {(dir / "big.bin").string()}}})},
       false,
       dst,
       "PUT /" + dst.name() + "/up/big.bin?partNumber=",
       Json::array(),
       [&](const ProcessResult&) {
         EXPECT_EQ(dst.sha256("up/big.bin"), test::sha256_hex_of(data));
       }},
      {"download",
       {node("1", "List", {{"bucket", src.name()}, {"prefix", "dl/"}}),
        node("2", "Download", {{"folder", (dir / "down").string()}})},
       true,
       src,
       "",
       Json::array(),
       [&](const ProcessResult&) {
         EXPECT_EQ(test::read_file(dir / "down" / "big.bin"), data);
         for (const auto& f : fs::directory_iterator(dir / "down"))
           EXPECT_EQ(f.path().filename(), "big.bin");
       }},
      // The run goes on from its node and item: "cp/a" was copied before
      // the kill and is not copied again, "cp/c" comes after. The copy of
      // "cp/a" takes long enough for the run's position to be written once
      // it is done (the position is written at most twice a second).
      {"copy",
       {node("1", "List", {{"bucket", src.name()}, {"prefix", "cp/"}}),
        node("2", "Copy", {{"bucket", dst.name()}, {"prefix", "copy/"}})},
       false,
       dst,
       "PUT /" + dst.name() + "/copy/big?partNumber=",
       Json::array(
           {{{"match", "PUT /" + dst.name() + "/copy/a"}, {"delay", 0.8}, {"proxy", true}}}),
       [&](const ProcessResult& r) {
         EXPECT_EQ(sent("list-type=2"), 0) << "the listing is not done again";
         EXPECT_EQ(dst.sha256("copy/big"), test::sha256_hex_of(data));
         EXPECT_EQ(dst.sha256("copy/c"), test::sha256_hex_of("last"));
         EXPECT_EQ(sent("PUT /" + dst.name() + "/copy/a"), 0);
         EXPECT_EQ(sent("PUT /" + dst.name() + "/copy/c"), 1);
         EXPECT_NE(r.err.find("Resuming the interrupted run at node 2 of 2 (Copy), after 1 "
                              "finished item(s) of its transfers."),
                   std::string::npos)
             << r.err;
         EXPECT_NE(r.err.find("    s3://" + dst.name() + "/copy/c (3/3)"), std::string::npos);
         EXPECT_NE(r.err.find("Completed: 3 objects/files"), std::string::npos);
       }},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    const fs::path w = workflow(s.nodes);
    proxy.script(hold_back(s.download, s.first_run));
    const int recorded = kill_midway(w, s.watched.name(), s.download, 2);
    EXPECT_GE(recorded, 2);
    EXPECT_FALSE(journal_files().empty());

    proxy.script("[]");
    const ProcessResult r = run({"--resume", w.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(sent(s.counted), PARTS - recorded) << r.err;
    EXPECT_NE(r.err.find("bytes are done already."), std::string::npos) << r.err;
    s.check(r);
    EXPECT_TRUE(dst.open_uploads().empty());
    EXPECT_TRUE(journal_files().empty());
  }
}

// What changed while the run was dead is said on standard error; that
// transfer starts over (its old upload aborted, its partial file removed) and
// the run still ends with the right object or file.
TEST_F(RunResume, WhatChangedMeanwhileStartsThatTransferOver) {
  const std::string other = test::random_bytes(SIZE, 43);
  const std::vector<Json> upload_nodes{
      node("1", "Upload",
           {{"bucket", dst.name()}, {"prefix", "up/"}, {"files", {(dir / "big.bin").string()}}})};
  const std::vector<Json> download_nodes{
      node("1", "List", {{"bucket", src.name()}, {"prefix", "dl/"}}),
      node("2", "Download", {{"folder", (dir / "down").string()}})};
  struct Case {
    const char* name;
    bool download;
    std::function<void()> change;
    std::string said;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"local file changed", false, [&] { test::write_file(dir / "big.bin", other); },
       "has changed since its upload began (its size or time differs).",
       [&] { EXPECT_EQ(dst.sha256("up/big.bin"), test::sha256_hex_of(other)); }},
      {"upload aborted by someone else", false,
       [&] {
         test::boto_run(R"(
for u in s3.list_multipart_uploads(Bucket=args["b"]).get("Uploads", []):
    s3.abort_multipart_upload(Bucket=args["b"], Key=u["Key"], UploadId=u["UploadId"])
)",
                        {{"b", dst.name()}});
       },
       "is gone from the server: it was aborted, completed or expired.",
       [&] { EXPECT_EQ(dst.sha256("up/big.bin"), test::sha256_hex_of(data)); }},
      {"object replaced", true, [&] { src.put("dl/big.bin", other); },
       "/dl/big.bin\" has been replaced since its download began.",
       [&] {
         EXPECT_EQ(test::read_file(dir / "down" / "big.bin"), other);
         for (const auto& f : fs::directory_iterator(dir / "down"))
           EXPECT_EQ(f.path().filename(), "big.bin");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(dir / "big.bin", data);
    src.put("dl/big.bin", data);
    const fs::path w = workflow(c.download ? download_nodes : upload_nodes);
    proxy.script(hold_back(c.download));
    kill_midway(w, c.download ? src.name() : dst.name(), c.download, 2);
    c.change();

    proxy.script("[]");
    const ProcessResult r = run({"--resume", w.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find(c.said + " The interrupted transfer was discarded; it starts over.\n"),
              std::string::npos)
        << r.err;
    c.check();
    EXPECT_TRUE(dst.open_uploads().empty());
    EXPECT_TRUE(journal_files().empty());
  }
}

// Without --resume, the run says what it found, aborts the old upload and
// starts over.
TEST_F(RunResume, WithoutResumeTheRunStartsOver) {
  test::write_file(dir / "big.bin", data);
  const fs::path w = workflow(
      {node("1", "Upload",
            {{"bucket", dst.name()}, {"prefix", "up/"}, {"files", {(dir / "big.bin").string()}}})});
  proxy.script(hold_back(false));
  kill_midway(w, dst.name(), false, 2);

  proxy.script("[]");
  const ProcessResult r = run({w.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("tamsel-run: An earlier run of this workflow was cut off; it is discarded "
                       "and this run starts from the beginning (--resume goes on with it).\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("tamsel-run: Found an interrupted upload of \"" +
                       (dir / "big.bin").string() + "\" to \"s3://" + dst.name() + "/up/big.bin\""),
            std::string::npos)
      << r.err;
  EXPECT_EQ(sent("?partNumber="), PARTS);
  EXPECT_EQ(sent("DELETE /" + dst.name() + "/up/big.bin?uploadId="), 1);
  EXPECT_EQ(dst.sha256("up/big.bin"), test::sha256_hex_of(data));
  EXPECT_TRUE(dst.open_uploads().empty());
  EXPECT_TRUE(journal_files().empty());
}

// A damaged journal file is said once and set aside; the run goes on.
TEST_F(RunResume, DamagedJournalFileIsReportedOnce) {
  fs::create_directories(dir / "cfg" / "journal");
  test::write_file(dir / "cfg" / "journal" / "broken.json", "{\"format\": 1, \"kind\": \"up");
  src.put("one", "1");
  const fs::path w = workflow({node("1", "List", {{"bucket", src.name()}, {"prefix", ""}})});
  const ProcessResult first = run({"--resume", w.string()});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_NE(first.err.find("broken.json\" cannot be used (it is not complete JSON) and was set "
                           "aside as \"broken.json.damaged\"."),
            std::string::npos)
      << first.err;
  EXPECT_NE(first.err.find("No interrupted run of this workflow was found; it runs from the "
                           "beginning."),
            std::string::npos);
  const ProcessResult second = run({w.string()});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.err.find("broken.json"), std::string::npos) << second.err;
  EXPECT_TRUE(fs::exists(dir / "cfg" / "journal" / "broken.json.damaged"));
}

} // namespace
} // namespace tamsel
