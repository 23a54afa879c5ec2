#pragma once

#include "flows/document.h"
#include "s3/transfers.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tamsel {

class S3Client;

// An object; `relative` is its path below the listing prefix and travels
// unchanged through Filter, Copy, Move and Upload.
struct ObjectRef {
  std::string bucket;
  std::string key;
  std::string relative;

  bool operator==(const ObjectRef&) const = default;
};

// A local file; `relative` decides the key of a later upload.
struct LocalRef {
  std::filesystem::path path;
  std::string relative;

  bool operator==(const LocalRef&) const = default;
};

// What one node hands to the next.
using Item = std::variant<ObjectRef, LocalRef>;
using Items = std::vector<Item>;

// The changes a run has made so far.
struct RunChanges {
  std::int64_t copied = 0;
  std::int64_t uploaded = 0;
  std::int64_t downloaded = 0;
  std::int64_t deleted = 0;

  bool operator==(const RunChanges&) const = default;
};

// One event of a run, a JSON object with the members run_id, time, node_id,
// node_type, state, message, changes, then count, total and transfer where
// they apply.
using RunEvent = nlohmann::ordered_json;

// Receives the events of a run; called on the runner's thread and, for
// progress, on transfer threads, so it must be safe to call from any thread.
using RunEventCallback = std::function<void(const RunEvent&)>;

// Progress events are at most this far apart, across the whole run.
inline constexpr std::chrono::milliseconds PROGRESS_INTERVAL{200};

// "YYYY-MM-DDTHH:MM:SS.ffffff+00:00" in UTC, without the fraction when the
// microseconds are zero.
std::string event_time(std::chrono::system_clock::time_point time);

// What a failure event says: the detail of a storage error (message, then the
// error code, bucket, key and request id lines that apply), the text of any other.
std::string failure_detail(const std::exception_ptr& error);

// {'copied': C, 'uploaded': U, 'downloaded': D, 'deleted': X}
std::string changes_text(const RunChanges& changes);

// The exported form of a run's events (JSON Lines): one line per event, in
// the order given, each the event as compact JSON followed by LF.
std::string json_lines(const std::vector<RunEvent>& events);

// Shell-style wildcards over a whole relative path, case-sensitive: "*" and
// "?" match "/" as well, "[...]" and "[!...]" are sets with ranges, an
// unclosed "[" is literal, and every other character (backslash included)
// stands for itself.
bool wildcard_match(std::string_view pattern, std::string_view text);

// The relative path between single quotes, with backslashes, quotes and
// control characters escaped, so a message shows exactly what was refused.
std::string quote_relative(std::string_view relative);

// One local path per item, below `folder`, in item order; throws ValueError
// for an unsafe relative path, a path that leads out of the folder (through
// a symbolic link, or onto one), and targets that collide. Only ObjectRef
// and LocalRef relatives are read.
std::vector<std::filesystem::path> download_targets(const std::filesystem::path& folder,
                                                    const Items& items);

// Where a run stands: the node under way (its place in the document), its
// input items, the phase it is in ("transfer", or "delete" for the
// deletions of a Move and of a Delete) and how many items that phase has
// finished, with the changes made so far. A run killed on its way goes on
// from there.
struct RunPosition {
  std::size_t node = 0;
  Items items;
  std::string phase = "transfer";
  std::size_t done = 0;
  RunChanges changes;
};

// Told where a run stands: as each node begins (`node_started`, with its
// items) and as each item of a Copy, Move, Upload, Download or Delete is
// done. Called on the runner's thread.
using RunCheckpoint = std::function<void(const RunPosition& position, bool node_started)>;

// Runs one workflow document against one storage client, node after node,
// reporting each step as a RunEvent. Serves one run.
class Runner {
public:
  explicit Runner(S3Client& client, RunEventCallback event = nullptr,
                  std::shared_ptr<TransferControl> control = nullptr);

  // Runs the whole document and returns the last node's items; the error
  // that stopped the run reaches the caller unchanged.
  Items run(const WorkflowDocument& document);
  // Runs the document from where an earlier run of it stood: the nodes
  // before are done, that node goes on after its finished items, and the
  // changes count on from the earlier ones.
  Items resume(const WorkflowDocument& document, const RunPosition& from);
  void set_checkpoint(RunCheckpoint checkpoint) { _checkpoint = std::move(checkpoint); }
  // Runs one node on its input items and returns its output.
  Items execute(const WorkflowDocument& node, const Items& items);
  // Throws TransferCancelled "Workflow cancelled." once the run is cancelled.
  void check() const;
  // Builds an event for `node` (nullptr: the run as a whole) and passes it on.
  void emit(const WorkflowDocument* node, std::string_view state, std::string_view message,
            const nlohmann::ordered_json& extra = nlohmann::ordered_json::object());
  // Deletes the items' objects one request each.
  void delete_(const WorkflowDocument& node, const Items& items);

  const std::string& run_id() const { return _run_id; }
  RunChanges changes() const;
  TransferControl& control() const { return *_control; }

private:
  Items _run(const WorkflowDocument& document, const RunPosition* from);
  // Runs a node from where `_position` stands.
  Items _execute(const WorkflowDocument& node, const Items& items);
  void _delete(const WorkflowDocument& node, const Items& items);
  // One more item of the current phase is done.
  void _advance();
  void _report(bool node_started);
  Items _list(const WorkflowDocument& params);
  Items _filter(const WorkflowDocument& params, const Items& items);
  Items _transfer(const WorkflowDocument& node, const Items& items);
  Items _download(const WorkflowDocument& node, const Items& items);
  ProgressCallback _progress(const WorkflowDocument& node);
  void _emit_progress(const WorkflowDocument& node, const TransferProgress& progress);

  S3Client& _client;
  RunEventCallback _event;
  std::shared_ptr<TransferControl> _control;
  std::string _run_id;

  // Written on the runner's thread, read also on transfer threads.
  std::atomic<std::int64_t> _copied{0};
  std::atomic<std::int64_t> _uploaded{0};
  std::atomic<std::int64_t> _downloaded{0};
  std::atomic<std::int64_t> _deleted{0};

  std::mutex _event_lock; // the progress throttle
  std::optional<std::chrono::steady_clock::time_point> _last_progress;

  // Where the run stands (the runner's thread only).
  RunPosition _position;
  RunCheckpoint _checkpoint;
};

} // namespace tamsel
