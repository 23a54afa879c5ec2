#pragma once

// Where a workflow run of tamsel-run stands, kept in the transfer journal
// beside the entries of its transfers, so that `tamsel-run --resume` can go
// on with a run that was killed. The record is small; the items of the node
// under way are written once per node into a file of their own beside it.

#include "flows/runner.h"
#include "s3/journal.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tamsel {

// Items as a journal file holds them, and back (ValueError when they are
// not items).
nlohmann::ordered_json items_to_json(const Items& items);
Items items_from_json(const nlohmann::ordered_json& value);

// Who ran which workflow: what a record must match to be gone on with.
struct RunIdentity {
  std::filesystem::path workflow; // absolute, symbolic links resolved
  std::string fingerprint;        // SHA-256 of the document's content
  std::string profile;
  std::string source;
};

// A record of the journal for this identity's workflow and profile.
bool run_record_matches(const JournalRecord& record, const RunIdentity& identity);
// Whether the workflow is still the one the record's run began with.
bool run_record_same_document(const JournalRecord& record, const RunIdentity& identity);
// Where the record's run stood; ValueError when the record cannot say.
RunPosition run_record_position(const TransferJournal& journal, const JournalRecord& record);

// Keeps a run's record up to date as the runner reports where it stands:
// every node's start at once, its items' progress at most twice a second
// (an item finished just before a kill is done again, which transfers
// allow). Failures to write are logged once and then left alone.
class RunRecorder {
public:
  RunRecorder(std::shared_ptr<TransferJournal> journal, JournalRecord record);
  void operator()(const RunPosition& position, bool node_started);
  // Removes the record and its items, once the run has ended.
  void drop();

private:
  void _write(const RunPosition& position, bool items);

  std::shared_ptr<TransferJournal> _journal;
  JournalRecord _record;
  std::string _items_file;
  std::chrono::steady_clock::time_point _last{};
  bool _broken = false;
};

// Removes a record and its items file.
void remove_run_record(TransferJournal& journal, const JournalRecord& record);

} // namespace tamsel
