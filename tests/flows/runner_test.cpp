// The workflow runner against the moto server of the test run; boto3 sets up
// and checks what is stored.
#include "flows/runner.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>

#include "common/errors.h"
#include "config/config_store.h"
#include "config/secret_store.h"
#include "s3/client.h"
#include "s3/client_support.h"
#include "s3/wire/transfer_manager.h"
#include "support/bucket_support.h"
#include "support/storage_support.h"
#include "support/test_support.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test::TempDir;
using test::TestBucket;

// ordered_json keeps the members in the order built here, and that order shows in each node's
// "started" message.
WorkflowDocument node(const std::string& id, const std::string& type, Json params) {
  return Json{{"id", id}, {"type", type}, {"params", std::move(params)}};
}

// Wraps the nodes into a schema version 1 document named "t".
WorkflowDocument chain(std::vector<WorkflowDocument> nodes) {
  return Json{{"schema_version", 1}, {"name", "t"}, {"nodes", std::move(nodes)}};
}

// The List node always gets the id "n-list".
WorkflowDocument list(const std::string& bucket, const std::string& prefix) {
  return node("n-list", "List", Json{{"bucket", bucket}, {"prefix", prefix}});
}

// Events from any thread, and an optional action on each.
struct Events {
  // Guards all, because the callback may be called from transfer threads.
  std::mutex mutex;
  std::vector<RunEvent> all;
  std::function<void(const RunEvent&)> on;

  // The lambda captures this, so Events must outlive every Runner holding the callback. on runs
  // after the lock is released, so a hook may do slow work such as calling boto.
  RunEventCallback callback() {
    return [this](const RunEvent& e) {
      {
        std::scoped_lock lock(mutex);
        all.push_back(e);
      }
      if (on)
        on(e);
    };
  }
  // "{node_type} {state}: {message}" of every event but progress.
  std::vector<std::string> lines() {
    // Reads all without the mutex; the tests call this only after run has returned.
    std::vector<std::string> out;
    for (const auto& e : all)
      if (e["state"] != "progress")
        out.push_back(e["node_type"].get<std::string>() + " " + e["state"].get<std::string>() +
                      ": " + e["message"].get<std::string>());
    return out;
  }
  std::vector<RunEvent> progress() {
    std::vector<RunEvent> out;
    for (const auto& e : all)
      if (e["state"] == "progress")
        out.push_back(e);
    return out;
  }
};

class RunnerTest : public testing::Test {
protected:
  // Each Runner takes the current control, so a test that replaces control before calling runner()
  // starts with a fresh cancel state.
  Runner runner() { return Runner(client, events.callback(), control); }
  std::vector<std::string> keys(const TestBucket& b) {
    auto k = b.keys();
    std::sort(k.begin(), k.end());
    return k;
  }
  // Returns "" on success. A TamselError gives its detail(), which for S3 failures carries "Error
  // code" lines; any other exception gives what().
  std::string error_of(const WorkflowDocument& document) {
    try {
      Runner r = runner();
      r.run(document);
      return "";
    } catch (const TamselError& e) {
      return e.detail();
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  TempDir dir;
  // The store lives in the temp directory, and secrets are held in memory.
  ConfigStore store{dir / "tamsel", make_memory_secret_store()};
  // The comma expression runs save_profile as a member initializer, placed after store and before
  // client, which is built from the "moto" profile.
  bool saved =
      (store.save_profile("moto", test::s3_endpoint(), "us-east-1", "testing", "testing"), true);
  S3Client client{store, "moto"};
  TestBucket src{"flow-src"};
  TestBucket dst{"flow-dst"};
  Events events;
  // A shared_ptr lets a test swap in a new control between runs while an earlier Runner keeps its
  // own reference.
  std::shared_ptr<TransferControl> control = std::make_shared<TransferControl>();
};

TEST_F(RunnerTest, ListFilterCopyWithEventsAndEncryption) {
  for (const char* key : {"in/a.csv", "in/sub/b.csv", "in/c.txt", "in/x.CSV", "other/d.csv"})
    src.put(key, std::string("data of ") + key);
  // Encryption set for dst in the store is expected to apply to the copies; S3 reports SSE-S3 as
  // "AES256".
  store.set_bucket_encryption(dst.name(), BucketEncryption{"SSE-S3", ""});

  Runner r = runner();
  const Items out = r.run(chain({
      list(src.name(), "in/"),
      node("n-filter", "Filter", Json{{"pattern", "*.csv"}}),
      node("n-copy", "Copy", Json{{"prefix", "out/"}, {"bucket", dst.name()}}),
  }));

  // The output items are the copies: dst bucket, new key, and the relative path unchanged.
  EXPECT_EQ(out, (Items{ObjectRef{dst.name(), "out/a.csv", "a.csv"},
                        ObjectRef{dst.name(), "out/sub/b.csv", "sub/b.csv"}}));
  EXPECT_EQ(keys(dst), (std::vector<std::string>{"out/a.csv", "out/sub/b.csv"}));
  EXPECT_EQ(dst.sha256("out/sub/b.csv"), test::sha256_hex_of("data of in/sub/b.csv"));
  EXPECT_EQ(test::boto("out = s3.head_object(Bucket=args['b'], Key='out/a.csv')"
                       ".get('ServerSideEncryption')",
                       {{"b", dst.name()}}),
            "AES256");
  // RunChanges counts copied, uploaded, downloaded and deleted, in the order the "changes" dump
  // shows.
  EXPECT_EQ(r.changes(), (RunChanges{2, 0, 0, 0}));

  auto lines = events.lines();
  // Nine lines: started and completed for each of the 3 nodes, two "Copy object" lines, and "Run
  // completed".
  ASSERT_EQ(lines.size(), 9u);
  const std::string s = src.name(), d = dst.name();
  const std::vector<std::string> expected{
      "List started: {\"bucket\": \"" + s + "\", \"prefix\": \"in/\"}",
      "List completed: 4 output objects/files",
      "Filter started: {\"pattern\": \"*.csv\"}",
      "Filter completed: 2 output objects/files",
      // Parameters are shown in the order the document has them.
      "Copy started: {\"prefix\": \"out/\", \"bucket\": \"" + d + "\"}",
      "Copy object: s3://" + d + "/out/a.csv",
      "Copy object: s3://" + d + "/out/sub/b.csv",
      "Copy completed: 2 output objects/files",
  };
  // Only the first eight lines are compared exactly; the last one carries a duration and is
  // matched by regex.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 8), expected);
  EXPECT_TRUE(std::regex_match(
      lines[8], std::regex(R"(Run completed: Completed: 2 objects/files in \d+\.\d s\.)")))
      << lines[8];

  // UTC timestamps in ISO form, with optional microseconds.
  const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00)");
  for (const auto& e : events.all) {
    EXPECT_EQ(e["run_id"], r.run_id());
    EXPECT_TRUE(std::regex_match(e["time"].get<std::string>(), time)) << e["time"];
    std::vector<std::string> members;
    for (const auto& [name, value] : e.items())
      members.push_back(name);
    const std::vector<std::string> head{"run_id", "time",    "node_id", "node_type",
                                        "state",  "message", "changes"};
    // Only the first seven members are fixed in order; others such as count or total may follow.
    EXPECT_EQ(std::vector<std::string>(members.begin(), members.begin() + 7), head);
  }
  EXPECT_TRUE(std::regex_match(r.run_id(), std::regex("[0-9a-f]{32}")));
  const auto non_progress = [&] {
    std::vector<RunEvent> out;
    for (const auto& e : events.all)
      if (e["state"] != "progress")
        out.push_back(e);
    return out;
  }();
  // Among non-progress events, index 1 is "List completed", 6 is "Copy completed" and 8 is "Run
  // completed", which has an empty node id and no count.
  EXPECT_EQ(non_progress[0]["node_id"], "n-list");
  EXPECT_EQ(non_progress[1]["count"], 4);
  EXPECT_EQ(non_progress[6]["count"], 2);
  EXPECT_EQ(non_progress[6]["total"], 2);
  EXPECT_EQ(non_progress[6]["changes"].dump(),
            R"({"copied":2,"uploaded":0,"downloaded":0,"deleted":0})");
  EXPECT_EQ(non_progress[8]["node_id"], "");
  EXPECT_FALSE(non_progress[8].contains("count"));

  // The first snapshot of a run is always passed on, with its fields in order.
  const auto progress = events.progress();
  ASSERT_FALSE(progress.empty());
  const auto& transfer = progress[0]["transfer"];
  std::vector<std::string> fields;
  for (const auto& [name, value] : transfer.items())
    fields.push_back(name);
  EXPECT_EQ(fields, (std::vector<std::string>{"operation", "bucket", "key", "bytes_transferred",
                                              "total_bytes", "file_index", "file_count",
                                              "source_key", "finished", "phase", "files_deleted"}));
  EXPECT_EQ(transfer["operation"], "copy");
  EXPECT_EQ(progress[0]["node_id"], "n-copy");
  EXPECT_TRUE(std::regex_match(progress[0]["message"].get<std::string>(),
                               std::regex("s3://" + d + "/out/a\\.csv: \\d+/(\\d+|\\?) bytes")))
      << progress[0]["message"];
}

// A Move copies every item first, then deletes every source: 3 copied and 3 deleted.
TEST_F(RunnerTest, MoveDeletesSourcesOnlyAfterEveryCopy) {
  for (const char* key : {"m/1", "m/2", "m/3"})
    src.put(key, key);
  {
    Runner r = runner();
    r.run(chain({list(src.name(), "m/"),
                 node("n-move", "Move", Json{{"bucket", dst.name()}, {"prefix", "moved/"}})}));
    EXPECT_EQ(r.changes(), (RunChanges{3, 0, 0, 3}));
  }
  EXPECT_TRUE(keys(src).empty());
  EXPECT_EQ(keys(dst), (std::vector<std::string>{"moved/1", "moved/2", "moved/3"}));
  auto lines = events.lines();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.begin() + 9),
            (std::vector<std::string>{"Move object: s3://" + dst.name() + "/moved/1",
                                      "Move object: s3://" + dst.name() + "/moved/2",
                                      "Move object: s3://" + dst.name() + "/moved/3",
                                      "Move object: Deleted s3://" + src.name() + "/m/1",
                                      "Move object: Deleted s3://" + src.name() + "/m/2",
                                      "Move object: Deleted s3://" + src.name() + "/m/3"}));

  // The second copy fails (its source vanished after the first copy): no
  // source is deleted, the first copy stays, and the events say so.
  for (const char* key : {"m/1", "m/2", "m/3"})
    src.put(key, key);
  // The same Events object is reused, so the first run's events are cleared.
  events.all.clear();
  // On the first object event, m/2 is deleted from the source, so the second copy fails on a
  // missing source.
  events.on = [&](const RunEvent& e) {
    if (e["state"] == "object" && e["count"] == 1)
      test::boto("s3.delete_object(Bucket=args['b'], Key='m/2')", {{"b", src.name()}});
  };
  const std::string detail =
      error_of(chain({list(src.name(), "m/"),
                      node("n-move", "Move", Json{{"bucket", dst.name()}, {"prefix", "again/"}})}));
  EXPECT_TRUE(detail.starts_with("Could not copy \"" + src.name() + "/m/2\"")) << detail;
  EXPECT_NE(detail.find("\nError code: "), std::string::npos) << detail;
  lines = events.lines();
  // Six lines: List started and completed, Move started, one "Move object", "Move failed" and "Run
  // failed".
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3], "Move object: s3://" + dst.name() + "/again/1");
  EXPECT_EQ(lines[4], "Move failed: " + detail);
  EXPECT_EQ(lines[5], "Run failed: Changes made so far: {'copied': 1, 'uploaded': 0, "
                      "'downloaded': 0, 'deleted': 0}. Not rolled back. Sources deleted: 0.");
  EXPECT_EQ(events.all.back()["node_id"], "");
  // m/1 survives despite its successful copy, because deletion waits for every copy; m/2 is gone
  // only because of the hook.
  EXPECT_EQ(keys(src), (std::vector<std::string>{"m/1", "m/3"}));
  EXPECT_EQ(test::boto("out = keys_of(args['b'], 'again/')", {{"b", dst.name()}}),
            nlohmann::json::array({"again/1"}));
}

// Files from two folders are uploaded under "in/" by file name alone.
TEST_F(RunnerTest, UploadDownloadRoundTrip) {
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  test::write_file(dir / "a" / "x.csv", "x");
  test::write_file(dir / "b" / "y.csv", "yy");
  Runner up = runner();
  up.run(chain(
      {node("n-up", "Upload",
            Json{{"bucket", src.name()},
                 {"prefix", "in/"},
                 {"files", {(dir / "a" / "x.csv").string(), (dir / "b" / "y.csv").string()}}})}));
  EXPECT_EQ(keys(src), (std::vector<std::string>{"in/x.csv", "in/y.csv"}));
  EXPECT_EQ(up.changes(), (RunChanges{0, 2, 0, 0}));

  // Adds a nested object, an empty one and a non-csv one for the second run.
  src.put("in/sub/z.csv", "zzz");
  src.put("in/empty.csv", "");
  src.put("in/skip.txt", "");
  events.all.clear();
  const fs::path folder = dir / "down";
  Runner r = runner();
  // The Upload node has an empty file list, so it takes the files the Download produced. Its keys
  // keep each relative path, for example in/sub/z.csv; four files go each way.
  const Items out = r.run(chain({
      list(src.name(), "in/"),
      node("n-filter", "Filter", Json{{"pattern", "*.csv"}}),
      node("n-down", "Download", Json{{"folder", folder.string()}}),
      node("n-up", "Upload",
           Json{{"bucket", dst.name()}, {"prefix", "in/"}, {"files", Json::array()}}),
  }));
  EXPECT_EQ(test::read_file(folder / "sub" / "z.csv"), "zzz");
  EXPECT_EQ(test::read_file(folder / "x.csv"), "x");
  EXPECT_EQ(test::read_file(folder / "empty.csv"), "");
  EXPECT_FALSE(fs::exists(folder / "skip.txt"));
  EXPECT_EQ(keys(dst),
            (std::vector<std::string>{"in/empty.csv", "in/sub/z.csv", "in/x.csv", "in/y.csv"}));
  EXPECT_EQ(dst.sha256("in/sub/z.csv"), test::sha256_hex_of("zzz"));
  EXPECT_EQ(r.changes(), (RunChanges{0, 4, 4, 0}));
  EXPECT_EQ(out.size(), 4u);

  const auto lines = events.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Download object: " + (folder / "sub" / "z.csv").string()),
            lines.end());
  // The run's first snapshot is always shown; for an empty object the total reads "?".
  const auto progress = events.progress();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress[0]["node_id"], "n-down");
  // empty.csv comes first in key order, so the first snapshot belongs to it, with a total of "?".
  EXPECT_EQ(progress[0]["message"], "s3://" + src.name() + "/in/empty.csv: 0/? bytes");
}

TEST_F(RunnerTest, PlaceholderEmptyListingsAndDelete) {
  // The key "p/" equals the listed prefix, so its relative path is empty.
  src.put("p/", "");
  src.put("p/file", "f");
  // The placeholder's relative path is empty: a Download refuses it before anything is written.
  const fs::path folder = dir / "never";
  EXPECT_EQ(error_of(chain({list(src.name(), "p/"),
                            node("n-down", "Download", Json{{"folder", folder.string()}})})),
            "Unsafe download path: ''");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(events.lines().back(),
            "Run failed: Changes made so far: {'copied': 0, 'uploaded': 0, 'downloaded': 0, "
            "'deleted': 0}. Not rolled back. Sources deleted: 0.");

  // A Copy puts the placeholder onto the target prefix.
  Runner(client).run(
      chain({list(src.name(), "p/"),
             node("n-copy", "Copy", Json{{"bucket", dst.name()}, {"prefix", "q/"}})}));
  // The placeholder is copied as "q/" next to "q/file".
  EXPECT_EQ(keys(dst), (std::vector<std::string>{"q/", "q/file"}));

  // An empty listing: later nodes run with nothing.
  events.all.clear();
  Runner empty = runner();
  EXPECT_TRUE(
      empty
          .run(chain({list(src.name(), "nothing/"),
                      node("n-copy", "Copy", Json{{"bucket", dst.name()}, {"prefix", "r/"}}),
                      node("n-del", "Delete", Json::object())}))
          .empty());
  auto lines = events.lines();
  // Seven lines: started and completed for each of the 3 nodes, plus "Run completed".
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[3], "Copy completed: 0 output objects/files");
  EXPECT_EQ(lines[4], "Delete started: {}");
  EXPECT_TRUE(lines[6].starts_with("Run completed: Completed: 0 objects/files in ")) << lines[6];

  // List -> Delete removes one object per request, each reported.
  events.all.clear();
  Runner del = runner();
  del.run(chain({list(dst.name(), ""), node("n-del", "Delete", Json::object())}));
  EXPECT_TRUE(keys(dst).empty());
  EXPECT_EQ(del.changes(), (RunChanges{0, 0, 0, 2}));
  lines = events.lines();
  EXPECT_EQ(lines[3], "Delete object: Deleted s3://" + dst.name() + "/q/");
  EXPECT_EQ(lines[4], "Delete object: Deleted s3://" + dst.name() + "/q/file");
}

TEST_F(RunnerTest, RefusalsBeforeAnyTransfer) {
  // An empty node list gives the prefix with nothing after it; with several problems, the messages
  // are joined by "; ".
  EXPECT_EQ(error_of(chain({})), "Invalid workflow: ");
  EXPECT_EQ(error_of(chain({node("f", "Filter", Json{{"pattern", ""}})})),
            "Invalid workflow: Start with a List or Upload node.; Pattern is required.");
  EXPECT_EQ(error_of(chain({list("a/b", "x"), node("d", "Delete", Json::object()),
                            node("d2", "Delete", Json::object())})),
            "Invalid workflow: Bucket is required and must not contain a slash.; Prefix must be "
            "relative and end with / (or be empty).; Delete must be last.; Type mismatch with "
            "previous node.");
  // A workflow that fails validation emits no event at all.
  EXPECT_TRUE(events.all.empty());

  Runner r = runner();
  const auto copy = node("c", "Copy", Json{{"bucket", dst.name()}, {"prefix", "out/"}});
  // execute runs one node on the given items directly, with no List, so the refusals come before
  // any request.
  const auto message = [&](const Items& items) {
    try {
      r.execute(copy, items);
      return std::string();
    } catch (const ValueError& e) {
      return std::string(e.what());
    }
  };
  // Both items have the relative path "k", so both would land on dst/out/k.
  EXPECT_EQ(message({ObjectRef{"b1", "k", "k"}, ObjectRef{"b2", "other/k", "k"}}),
            "Target keys collide.");
  // The second item's source dst/out/k is exactly the first item's target.
  EXPECT_EQ(message({ObjectRef{src.name(), "k", "k"}, ObjectRef{dst.name(), "out/k", "k2"}}),
            "Target overlaps the source.");
  EXPECT_TRUE(keys(dst).empty());

  // A bucket that does not exist fails the node that reads it.
  const std::string detail = error_of(chain({list("flow-missing-bucket", "")}));
  EXPECT_NE(detail.find("Error code: NoSuchBucket"), std::string::npos) << detail;
  // The second-to-last line is the node failure; the last one is "Run failed".
  EXPECT_EQ(events.lines().at(events.lines().size() - 2), "List failed: " + detail);
}

// a/1 downloads first; the hook then changes the tree, and b/2 has to be checked again before it
// is written.
TEST_F(RunnerTest, DownloadChecksEachItemAgainBeforeWriting) {
  src.put("in/a/1", "1");
  src.put("in/b/2", "2");
  // After the first file, a folder on the way becomes a link out of the
  // target: first "b" inside it, then the target folder itself.
  const std::pair<std::string, std::function<void(const fs::path&, const fs::path&)>> swaps[] = {
      {"a subfolder",
       [](const fs::path& folder, const fs::path& outside) {
         fs::remove_all(folder / "b");
         fs::create_directory_symlink(outside, folder / "b");
       }},
      {"the folder",
       [](const fs::path& folder, const fs::path& outside) {
         // The real folder is moved away and a link out takes its place.
         fs::rename(folder, folder.string() + ".moved");
         fs::create_directory_symlink(outside, folder);
       }},
  };
  for (const auto& [name, swap] : swaps) {
    SCOPED_TRACE(name);
    test::TempDir root;
    const fs::path folder = root / "target";
    const fs::path outside = root / "outside";
    fs::create_directories(folder / "b");
    fs::create_directories(outside);
    // The hook fires on the Download's object event after a/1, so the swap happens between the two
    // items.
    events.on = [&](const RunEvent& e) {
      if (e["state"] == "object" && e["node_type"] == "Download")
        swap(folder, outside);
    };
    EXPECT_EQ(error_of(chain({list(src.name(), "in/"),
                              node("n-down", "Download", Json{{"folder", folder.string()}})})),
              "Download path escapes target folder: 'b/2'");
    // Nothing was written into the outside folder.
    EXPECT_TRUE(fs::is_empty(outside));
  }
}

// Cancelling after the first object event stops the Copy at 1 copied. Cancelling on "Copy
// completed" is still reported against Copy, with all 3 copied.
TEST_F(RunnerTest, Cancellation) {
  for (const char* key : {"c/1", "c/2", "c/3"})
    src.put(key, key);
  const auto copy_chain =
      chain({list(src.name(), "c/"),
             node("n-copy", "Copy", Json{{"bucket", dst.name()}, {"prefix", "o/"}})});
  struct Case {
    std::function<bool(const RunEvent&)> cancel_on;
    std::vector<std::string> tail;
    std::size_t copied;
  };
  const std::string d = dst.name();
  const Case cases[] = {
      // Between two items of a node.
      {[](const RunEvent& e) { return e["state"] == "object"; },
       {"Copy object: s3://" + d + "/o/1",
        "Copy cancelled: Workflow cancelled.\nError code: Cancelled",
        "Run cancelled: Changes made so far: {'copied': 1, 'uploaded': 0, 'downloaded': 0, "
        "'deleted': 0}. Not rolled back. Sources deleted: 0."},
       1},
      // While the last node finishes: reported against it, after its "completed".
      {[](const RunEvent& e) { return e["state"] == "completed" && e["node_type"] == "Copy"; },
       {"Copy completed: 3 output objects/files",
        "Copy cancelled: Workflow cancelled.\nError code: Cancelled",
        "Run cancelled: Changes made so far: {'copied': 3, 'uploaded': 0, 'downloaded': 0, "
        "'deleted': 0}. Not rolled back. Sources deleted: 0."},
       3},
  };
  for (const auto& c : cases) {
    // A fresh control per case, since the previous case left it cancelled.
    control = std::make_shared<TransferControl>();
    events.all.clear();
    events.on = [&](const RunEvent& e) {
      if (c.cancel_on(e))
        control->cancel();
    };
    Runner r = runner();
    EXPECT_THROW(r.run(copy_chain), TransferCancelled);
    const auto lines = events.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()), c.tail);
    EXPECT_EQ(r.changes().copied, static_cast<std::int64_t>(c.copied));
  }
}

TEST_F(RunnerTest, CancelInsideATransferAndTheProgressThrottle) {
  // Small transfer settings and 30 MiB and 12 MiB files make the uploads long enough to produce
  // several progress events.
  client._set_transfer_config(test::small_parts(4));
  test::write_file(dir / "big.bin", test::random_bytes(30 * wire::MiB, 3));
  test::write_file(dir / "big2.bin", test::random_bytes(12 * wire::MiB, 4));
  const auto upload =
      chain({node("n-up", "Upload",
                  Json{{"bucket", dst.name()},
                       {"prefix", ""},
                       {"files", {(dir / "big.bin").string(), (dir / "big2.bin").string()}}})});
  // Progress events of a whole run are the interval apart. Their time stamps
  // are taken after the throttle's decision, so a loaded machine may shift one
  // by some milliseconds; without the throttle they would be far closer.
  Runner r = runner();
  r.run(upload);
  const auto progress = events.progress();
  ASSERT_FALSE(progress.empty());
  for (std::size_t i = 1; i < progress.size(); ++i) {
    // Turns the timestamp into seconds: days since the epoch times 86400, plus hours, minutes and
    // fractional seconds up to "+". For example, "...T00:00:01.5+00:00" adds 1.5.
    const auto seconds = [](const RunEvent& e) {
      const std::string t = e["time"];
      using namespace std::chrono;
      const sys_days date = year_month_day(year(std::stoi(t.substr(0, 4))),
                                           month(static_cast<unsigned>(std::stoi(t.substr(5, 2)))),
                                           day(static_cast<unsigned>(std::stoi(t.substr(8, 2)))));
      return static_cast<double>(date.time_since_epoch().count()) * 86400 +
             3600 * std::stoi(t.substr(11, 2)) + 60 * std::stoi(t.substr(14, 2)) +
             std::stod(t.substr(17, t.find('+') - 17));
    };
    // Consecutive progress events must be at least 0.15 s apart.
    EXPECT_GE(seconds(progress[i]) - seconds(progress[i - 1]), 0.15);
  }

  // A cancellation while a file is on its way ends the transfer itself.
  control = std::make_shared<TransferControl>();
  events.all.clear();
  // Cancels at the first progress event, which comes while big.bin is still in transfer.
  events.on = [&](const RunEvent& e) {
    if (e["state"] == "progress")
      control->cancel();
  };
  Runner c = runner();
  EXPECT_THROW(c.run(upload), TransferCancelled);
  const auto lines = events.lines();
  ASSERT_GE(lines.size(), 2u);
  // The cancellation detail names the bucket and the key of the file in flight.
  EXPECT_EQ(lines[lines.size() - 2], "Upload cancelled: Transfer cancelled.\nError code: "
                                     "Cancelled\nBucket: " +
                                         dst.name() + "\nKey: big.bin");
  EXPECT_EQ(c.changes().uploaded, 0);
  // The cancelled upload leaves no open multipart upload behind in dst.
  EXPECT_TRUE(dst.open_uploads().empty());
}

} // namespace
} // namespace tamsel
