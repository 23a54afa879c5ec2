// The transfer journal's folder: entries as files, which process owns them,
// damaged files, taking entries over, and recording a transfer's parts.
#include "s3/journal.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test::TempDir;

// Fills every field the given kind uses. A download gets a plan and two finished pieces. An upload
// or copy gets a multipart plan with part 2 finished. An upload also gets its local size and
// mtime, and a copy gets its source object. Only an upload's plan has the Crc32c checksum, and
// only a copy's has the source etag.
JournalEntry sample(const std::string& kind, const std::string& key) {
  JournalEntry e;
  e.kind = kind;
  e.profile = "dev";
  e.source = "keyring";
  e.endpoint = "http://127.0.0.1:9000";
  e.bucket = "b";
  e.key = key;
  if (kind == JOURNAL_DOWNLOAD) {
    e.local_path = "/tmp/down\xff/x.bin"; // not UTF-8
    // Plan of 3 pieces of 5 MiB, 15 MiB in all. The two pieces below start at 0 and 10 MiB and are
    // 5 MiB each, so bytes_done() is 10 MiB.
    e.download.plan = {"b", key, "\"abc-3\"", "v1", 3 * 5 * wire::MiB, "/tmp/down\xff/.tamsel-ab",
                       true, 5 * wire::MiB, 3};
    e.download.pieces = {{0, 0, 5 * wire::MiB, 0xFFFFFFFFu}, {2, 10 * wire::MiB, 5 * wire::MiB, 7}};
  } else {
    if (kind == JOURNAL_UPLOAD) {
      e.local_path = "/home/u/big file.bin";
      // 12 MiB + 1 byte at 5 MiB per part makes three parts. Only part 2 is recorded as finished,
      // so bytes_done() for this upload is 5 MiB.
      e.local_size = 12 * wire::MiB + 1;
      e.local_mtime_ns = 1'700'000'000'123'456'789;
    } else {
      e.source_bucket = "src";
      e.source_key = "s/big";
    }
    e.multipart.plan = {"b", key, "upload-1", 12 * wire::MiB + 1, 5 * wire::MiB,
                        kind == JOURNAL_UPLOAD ? std::optional(wire::ChecksumAlgorithm::Crc32c)
                                               : std::nullopt,
                        kind == JOURNAL_COPY ? "\"src-etag\"" : ""};
    e.multipart.parts = {{2, "\"e2\"", e.multipart.plan.checksum,
                          kind == JOURNAL_UPLOAD ? "AAAAAA==" : ""}};
  }
  return e;
}

// Writes entries as a process that has ended since: its lock is released.
void leave(const fs::path& dir, std::vector<JournalEntry>& entries) {
  // The journal is destroyed when the helper returns, releasing its lock. Its entries then look
  // like those of a process that has ended.
  TransferJournal gone(dir);
  for (auto& e : entries)
    gone.save(e);
}

TEST(TransferJournal, EntriesOfEveryKindReadBackAsWritten) {
  TempDir dir;
  // The keys hold a newline and non-ASCII bytes, so the round trip also checks how they are
  // escaped in the file.
  std::vector<JournalEntry> written = {sample(JOURNAL_UPLOAD, "up\nload"),
                                       sample(JOURNAL_DOWNLOAD, "d\xc3\xa9j\xc3\xa0"),
                                       sample(JOURNAL_COPY, "copy")};
  written[0].workflow = "/w/nightly.tamsel.json";
  leave(dir.path(), written);

  TransferJournal journal(dir.path());
  const TransferJournal::Scan scan = journal.interrupted();
  EXPECT_TRUE(scan.problems.empty());
  ASSERT_EQ(scan.transfers.size(), 3u);
  for (const JournalEntry& w : written) {
    const auto it = std::find_if(scan.transfers.begin(), scan.transfers.end(),
                                 [&](const JournalEntry& r) { return r.id == w.id; });
    ASSERT_NE(it, scan.transfers.end()) << w.kind;
    // Comparing through entry_to_json covers every serialised field at once. local_path is
    // compared again directly to check its raw bytes survive.
    EXPECT_EQ(entry_to_json(*it), entry_to_json(w)) << w.kind;
    EXPECT_EQ(it->local_path, w.local_path) << w.kind;
  }
  // What a transfer has done, as the rows and dialogs show it.
  EXPECT_EQ(written[0].bytes_done(), 5 * wire::MiB);
  EXPECT_EQ(written[1].bytes_done(), 10 * wire::MiB);
  // No secret has a place in a file; outside text that is not UTF-8 keeps its bytes.
  const std::string text = test::read_file(dir / (written[1].id + ".json"));
  EXPECT_NE(text.find("\"hex\""), std::string::npos);
  // Entry files must be readable and writable by their owner only.
  EXPECT_EQ(fs::status(dir / (written[1].id + ".json")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// A transfer that runs in another process (or this one) is not
// interrupted, however old its entry; one whose process has gone is, also
// when that process was killed and left its lock file behind.
TEST(TransferJournal, EntriesOfRunningProcessesAreNotInterrupted) {
  TempDir dir;
  TransferJournal observer(dir.path());
  // Held in a unique_ptr so reset() can end this journal mid-test, as a process exit would.
  auto running = std::make_unique<TransferJournal>(dir.path());
  JournalEntry e = sample(JOURNAL_UPLOAD, "k");
  running->save(e);
  // While running is alive, its entry is not reported as interrupted, and its lock file named
  // after its owner id exists.
  EXPECT_TRUE(observer.interrupted().transfers.empty());
  EXPECT_TRUE(observer.owner_alive(running->owner()));
  const fs::path lock = dir / (running->owner() + ".lock");
  EXPECT_TRUE(fs::exists(lock));
  running.reset();
  // An orderly close removes the lock file, after which the entry counts as interrupted.
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_EQ(observer.interrupted().transfers.size(), 1u);

  // Killed: the lock file stays, nobody holds it.
  JournalEntry killed = sample(JOURNAL_COPY, "c");
  {
    // A killed process is simulated by saving an entry and then rewriting its owner to an id whose
    // lock file exists but is held by nobody.
    TransferJournal other(dir.path());
    other.save(killed);
  }
  Json document = entry_to_json(killed);
  document["owner"] = "0123456789abcdef0123456789abcdef";
  test::write_file(dir / (killed.id + ".json"), document.dump());
  test::write_file(dir / "0123456789abcdef0123456789abcdef.lock", "");
  // The scan reports that entry as interrupted and deletes the abandoned lock file.
  EXPECT_EQ(observer.interrupted().transfers.size(), 2u);
  EXPECT_FALSE(fs::exists(dir / "0123456789abcdef0123456789abcdef.lock"));
}

TEST(TransferJournal, DamagedFilesAreSetAsideAndReportedOnce) {
  TempDir dir;
  std::vector<JournalEntry> good = {sample(JOURNAL_UPLOAD, "k")};
  leave(dir.path(), good);
  const std::string whole = test::read_file(dir / (good[0].id + ".json"));
  Json newer = entry_to_json(good[0]);
  // A format one higher than JOURNAL_FORMAT must be refused as written by a newer version.
  newer["format"] = JOURNAL_FORMAT + 1;
  Json unknown = entry_to_json(good[0]);
  unknown["kind"] = "teleport";
  Json wrong = entry_to_json(good[0]);
  wrong["parts"] = "none";
  // Seven unusable files, each expected to give exactly one problem and to be renamed to
  // ".json.damaged" with its text unchanged.
  const std::pair<const char*, std::string> cases[] = {
      {"truncated", whole.substr(0, whole.size() / 2)},
      {"not-json", "upload of big.bin"},
      {"empty", ""},
      {"newer", newer.dump()},
      {"unknown-kind", unknown.dump()},
      {"wrong-type", wrong.dump()},
      {"array", "[1, 2]"},
  };
  for (const auto& [name, text] : cases)
    test::write_file(dir / (std::string(name) + ".json"), text);

  TransferJournal journal(dir.path());
  const TransferJournal::Scan first = journal.interrupted();
  ASSERT_EQ(first.transfers.size(), 1u);
  EXPECT_EQ(first.transfers[0].id, good[0].id);
  ASSERT_EQ(first.problems.size(), std::size(cases));
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(fs::exists(dir / (std::string(name) + ".json")));
    EXPECT_EQ(test::read_file(dir / (std::string(name) + ".json.damaged")), text);
  }
  // Matches a problem that names the file, states the reason in parentheses, and ends with the
  // set-aside sentence.
  const auto said = [&](const char* name, const char* why) {
    return std::any_of(first.problems.begin(), first.problems.end(), [&](const std::string& p) {
      return p.find(std::string(name) + ".json\" cannot be used (" + why) != std::string::npos &&
             p.ends_with("set aside as \"" + std::string(name) + ".json.damaged\".");
    });
  };
  EXPECT_TRUE(said("truncated", "it is not complete JSON"));
  EXPECT_TRUE(said("newer", "it was written by a newer version of Tamsel"));
  EXPECT_TRUE(said("unknown-kind", "\"kind\" is not a transfer's"));
  EXPECT_TRUE(said("wrong-type", "\"parts\" is not a list"));

  // The damaged files were moved away by the first scan, so a second scan reports no problems and
  // still finds the good entry.
  const TransferJournal::Scan again = journal.interrupted();
  EXPECT_TRUE(again.problems.empty());
  EXPECT_EQ(again.transfers.size(), 1u);
}

// Two processes that find the same interrupted entry cannot both go on
// with it.
TEST(TransferJournal, OnlyOneProcessTakesAnEntryOver) {
  TempDir dir;
  std::vector<JournalEntry> left = {sample(JOURNAL_DOWNLOAD, "k")};
  leave(dir.path(), left);
  // Both journals see the same interrupted entry. Only the first claim succeeds, and the loser no
  // longer sees it as interrupted.
  TransferJournal a(dir.path()), b(dir.path());
  JournalEntry for_a = a.interrupted().transfers.at(0);
  JournalEntry for_b = b.interrupted().transfers.at(0);
  EXPECT_TRUE(a.claim(for_a));
  EXPECT_FALSE(b.claim(for_b));
  EXPECT_EQ(for_a.owner, a.owner());
  // A successful claim gives the entry a new id and this journal's owner.
  EXPECT_NE(for_a.id, left[0].id);
  EXPECT_TRUE(b.interrupted().transfers.empty());
  a.remove(for_a.id);
  // After removal only the lock files of a and b, both still alive, may remain.
  EXPECT_TRUE(fs::is_empty(dir.path()) ||
              std::all_of(fs::directory_iterator(dir.path()), fs::directory_iterator(),
                          [](const auto& f) { return f.path().extension() == ".lock"; }));
}

// Parts stored at the same time on many threads all reach the file, and
// the entry goes once the transfer ends.
TEST(TransferJournal, RecorderKeepsEveryPartAndDropsTheEntry) {
  TempDir dir;
  auto journal = std::make_shared<TransferJournal>(dir.path());
  JournalEntry e = sample(JOURNAL_UPLOAD, "k");
  // The plan is cleared so the created hook below is what supplies it.
  e.multipart = {};
  TransferRecorder recorder(journal, e);
  const wire::TransferHooks hooks = recorder.hooks();
  // A plan of 400 MiB at 1 MiB per part: 400 parts, numbered 1 to 400.
  hooks.created({"b", "k", "upload-9", 400 * wire::MiB, wire::MiB,
                 wire::ChecksumAlgorithm::Crc32c, ""});
  std::vector<std::thread> threads;
  // Eight threads; thread t takes parts t+1, t+9, ..., so thread 0 takes 1, 9, ..., 393. Every
  // number from 1 to 400 is stored exactly once.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int n = 1 + t; n <= 400; n += 8)
        hooks.part_completed("upload-9", {n, "\"e" + std::to_string(n) + "\"", {}, "c"});
    });
  for (auto& t : threads)
    t.join();

  const auto files = [&] {
    std::vector<fs::path> out;
    for (const auto& f : fs::directory_iterator(dir.path()))
      if (f.path().extension() == ".json")
        out.push_back(f.path());
    return out;
  };
  ASSERT_EQ(files().size(), 1u);
  // Read straight from the file to check that every concurrent part reached disk, not only memory.
  const JournalEntry written = entry_from_json(Json::parse(test::read_file(files()[0])));
  EXPECT_EQ(written.multipart.plan.upload_id, "upload-9");
  EXPECT_EQ(written.multipart.parts.size(), 400u);
  EXPECT_EQ(written.bytes_done(), 400 * wire::MiB);
  // drop() deletes the entry's file, as when the transfer ends.
  recorder.drop();
  EXPECT_TRUE(files().empty());
}

} // namespace
} // namespace tamsel
