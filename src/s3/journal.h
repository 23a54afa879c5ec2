#pragma once

// The transfer journal: one small JSON file per multipart upload, ranged
// download or multipart copy in progress, in a folder of its own in the
// configuration directory, rewritten atomically (and synced) each time a
// part or piece is stored. A transfer that ends, however it ends, removes its
// file; what a killed process leaves behind is what can be resumed. Each
// process that writes entries holds a lock of its own in the folder, so that
// the entries of a transfer still running elsewhere are never taken for
// interrupted ones. No secret is ever written: profile names, endpoints,
// buckets, keys, paths, upload IDs, ETags and checksums only.

#include "s3/errors.h"
#include "s3/wire/transfer_manager.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tamsel {

// The version of the files this program writes; a file of a later version
// is set aside, not read.
inline constexpr int JOURNAL_FORMAT = 1;

// The kinds of entry.
inline constexpr const char* JOURNAL_UPLOAD = "upload";
inline constexpr const char* JOURNAL_DOWNLOAD = "download";
inline constexpr const char* JOURNAL_COPY = "copy";
// A workflow run of tamsel-run (where it stands), not a transfer.
inline constexpr const char* JOURNAL_RUN = "run";

// One transfer as far as it got.
struct JournalEntry {
  std::string id;    // the file's name without ".json"
  std::string kind;  // JOURNAL_UPLOAD, JOURNAL_DOWNLOAD or JOURNAL_COPY
  std::string owner; // the process that runs it
  std::string started; // UTC, "YYYY-MM-DDTHH:MM:SSZ"
  std::string profile;
  std::string source; // of the profile: "keyring", "aws" or "environment"
  std::string endpoint; // empty: the service's own
  // Upload and copy: the destination; download: the object.
  std::string bucket;
  std::string key;
  // Upload: the file read, with its size and modification time when the
  // upload began; download: the file written.
  std::filesystem::path local_path;
  std::int64_t local_size = 0;
  std::int64_t local_mtime_ns = 0;
  // Copy: the source object.
  std::string source_bucket;
  std::string source_key;
  // Upload and copy: the multipart upload and the parts stored.
  wire::MultipartResume multipart;
  // Download: the plan and the pieces written.
  wire::DownloadResume download;
  // The workflow document of the tamsel-run that began it, if one did.
  std::optional<std::filesystem::path> workflow;

  // The object's size, and the bytes already stored or written.
  std::int64_t size() const;
  std::int64_t bytes_done() const;
};

// A file's modification time in nanoseconds since the epoch; 0 when it
// cannot be read.
std::int64_t file_mtime_ns(const std::filesystem::path& path);

// An entry as its file holds it, and back. from_json throws
// std::runtime_error saying what is wrong for anything that is not an entry
// of a known kind.
nlohmann::ordered_json entry_to_json(const JournalEntry& entry);
JournalEntry entry_from_json(const nlohmann::ordered_json& document);

// Outside text (paths, keys) in a journal file: a string when it is UTF-8,
// else {"hex": "..."} with its bytes.
nlohmann::ordered_json text_to_json(const std::string& text);
std::string text_from_json(const nlohmann::ordered_json& value);

// Another kind of record the journal keeps for its user (a workflow run):
// the file's id and its document, whose "kind" is not a transfer's.
struct JournalRecord {
  std::string id;
  nlohmann::ordered_json document;
};

// An interrupted transfer that cannot go on as it was: its file changed, its
// upload is gone, its object or source was replaced. The message says which;
// `entry` is the entry as this process now holds it, for a fresh start or a
// discard.
class ResumeMismatch : public TamselError {
public:
  ResumeMismatch(std::string message, JournalEntry entry);
  JournalEntry entry;
};

class TransferJournal {
public:
  // The folder; it is created with the first entry written.
  explicit TransferJournal(std::filesystem::path dir);
  // Releases this process's lock: its entries left behind are interrupted
  // ones from then on.
  ~TransferJournal();
  TransferJournal(const TransferJournal&) = delete;
  TransferJournal& operator=(const TransferJournal&) = delete;

  // The journal's folder inside a configuration directory.
  static std::filesystem::path in(const std::filesystem::path& config_dir);

  const std::filesystem::path& dir() const { return _dir; }
  // This process's mark in the entries it writes.
  const std::string& owner() const { return _owner; }

  struct Scan {
    std::vector<JournalEntry> transfers; // oldest first
    std::vector<JournalRecord> records;
    // One sentence per file that could not be read as an entry (truncated,
    // not JSON, from a newer program): each is set aside beside the others
    // as "{name}.damaged" and so reported once.
    std::vector<std::string> problems;
  };
  // The entries of processes that have ended.
  Scan interrupted();

  // Writes the entry, atomically and synced, as this process's; a new one
  // (empty id) gets an id, this process as owner and the time it started.
  void save(JournalEntry& entry);
  void save(JournalRecord& record);
  // Takes over an entry of an ended process, which then is this process's:
  // false when another process was first (the entry is gone from under it).
  bool claim(JournalEntry& entry);
  bool claim(JournalRecord& record);
  // Removes an entry; an entry that is gone already is no error.
  void remove(const std::string& id);

  // Whether a record or entry belongs to a process that still runs (this
  // one included).
  bool owner_alive(const std::string& owner);

private:
  void _write(std::string& id, nlohmann::ordered_json document);
  bool _rename_to_new_id(std::string& id);
  void _lock();

  std::filesystem::path _dir;
  std::string _owner;
  std::mutex _mutex; // the lock file
  int _lock_fd = -1;
};

// Records one running transfer in the journal: the hooks of its transfer
// manager tell it about the multipart upload or the download's plan and
// every part or piece stored; each is written before the part's job ends, so
// that a kill loses at most the parts in flight. Parts told at the same time
// share one write. A journal that cannot be written is logged once and then
// left alone: the transfer goes on unrecorded.
class TransferRecorder {
public:
  TransferRecorder(std::shared_ptr<TransferJournal> journal, JournalEntry entry);

  void multipart_created(const wire::MultipartPlan& plan);
  void part_stored(const wire::CompletedPart& part);
  void download_started(const wire::DownloadPlan& plan);
  void piece_stored(const wire::DownloadPiece& piece);
  // The entry as it stands now written (a resumed one, taken over).
  void save_now();
  // Removes the entry, once the transfer has ended.
  void drop();

  wire::TransferHooks hooks();

private:
  void _commit(std::uint64_t version);

  std::shared_ptr<TransferJournal> _journal;
  std::mutex _data; // the entry and its version
  JournalEntry _entry;
  std::uint64_t _version = 0;
  bool _active = false; // there is something worth keeping
  std::mutex _write;    // one write at a time, and what it covered
  std::uint64_t _saved = 0;
  bool _broken = false;
};

} // namespace tamsel
