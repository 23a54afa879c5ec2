/*
 * Runs a workflow document node by node, each node taking the items of the one before (object
 * references or local files) and producing the next list. _run validates the document, loops over
 * the nodes and sends JSON events through the event callback. _execute hands each node to list,
 * filter, copy, move or upload, delete or download. Throughout, _position holds the node index,
 * its incoming items, the phase, the finished count and the counters; it goes to _checkpoint at
 * each node start and after each item, so a resume can skip finished work. The shared
 * TransferControl is checked before every node and item, and cancelling it ends the run with
 * TransferCancelled.
 */
#include "flows/runner.h"

#include "common/errors.h"
#include "common/text.h"
#include "s3/client.h"
#include "s3/errors.h"

#include <spdlog/fmt/fmt.h>

#include <ctime>
#include <exception>
#include <set>
#include <utility>

namespace tamsel {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Delete and Download need object references; a local file coming from an Upload gives ValueError.
const ObjectRef& as_object(const Item& item) {
  const auto* ref = std::get_if<ObjectRef>(&item);
  if (!ref)
    throw ValueError("Type mismatch with previous node.");
  return *ref;
}

// nlohmann's get_ref throws when the parameter is not a string.
const std::string& text_param(const WorkflowDocument& node, const char* name) {
  return node.at("params").at(name).get_ref<const std::string&>();
}

Json optional_json(const auto& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json transfer_json(const TransferProgress& p) {
  Json out = Json::object();
  out["operation"] = p.operation;
  out["bucket"] = p.bucket;
  out["key"] = p.key;
  out["bytes_transferred"] = p.bytes_transferred;
  out["total_bytes"] = optional_json(p.total_bytes);
  out["file_index"] = p.file_index;
  out["file_count"] = p.file_count;
  out["source_key"] = optional_json(p.source_key);
  out["finished"] = p.finished;
  out["phase"] = p.phase;
  out["files_deleted"] = p.files_deleted;
  return out;
}

} // namespace

// Rethrows only to classify the error: a TamselError's detail wins over what(), and anything not
// derived from std::exception becomes "Unknown error.".
std::string failure_detail(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const TamselError& e) {
    return e.detail();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error.";
  }
}

// Formats UTC as ISO 8601 with microseconds. Times before the epoch borrow a second: -1,500,000 µs
// gives seconds -1 and fraction -500000, corrected to -2 and 500000, which is
// 1969-12-31T23:59:58.500000+00:00. A zero fraction is left out.
std::string event_time(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
  auto seconds = micros / 1'000'000;
  auto fraction = micros % 1'000'000;
  if (fraction < 0) {
    fraction += 1'000'000;
    --seconds;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (fraction != 0)
    out += fmt::format(".{:06d}", fraction);
  return out + "+00:00";
}

std::string changes_text(const RunChanges& c) {
  // The doubled braces are fmt's escape for literal braces, giving {'copied': 1, ...}.
  return fmt::format("{{'copied': {}, 'uploaded': {}, 'downloaded': {}, 'deleted': {}}}", c.copied,
                     c.uploaded, c.downloaded, c.deleted);
}

// One compact JSON object per line, each ended by a newline.
std::string json_lines(const std::vector<RunEvent>& events) {
  std::string out;
  for (const RunEvent& event : events)
    out += compact_json(event) + "\n";
  return out;
}

// A null control is replaced by a private one, so check() and the client calls always have one.
// The run id is made once per Runner and shared by all of its events.
Runner::Runner(S3Client& client, RunEventCallback event, std::shared_ptr<TransferControl> control)
    : _client(client), _event(std::move(event)),
      _control(control ? std::move(control) : std::make_shared<TransferControl>()),
      _run_id(new_id()) {}

RunChanges Runner::changes() const {
  return {_copied.load(), _uploaded.load(), _downloaded.load(), _deleted.load()};
}

void Runner::check() const {
  if (_control->cancelled())
    throw TransferCancelled("Workflow cancelled.", "Cancelled");
}

void Runner::emit(const WorkflowDocument* node, std::string_view state, std::string_view message,
                  const Json& extra) {
  const RunChanges c = changes();
  Json event = Json::object();
  event["run_id"] = _run_id;
  event["time"] = event_time(std::chrono::system_clock::now());
  // A null node marks a run-wide event, with an empty node_id and the type "Run".
  event["node_id"] = node ? node->at("id").get<std::string>() : std::string();
  event["node_type"] = node ? node->at("type").get<std::string>() : std::string("Run");
  event["state"] = state;
  // Error texts can carry local paths that are not UTF-8; events are JSON.
  std::string text;
  append_utf8_replacing(text, message);
  event["message"] = std::move(text);
  event["changes"] = Json{{"copied", c.copied},
                          {"uploaded", c.uploaded},
                          {"downloaded", c.downloaded},
                          {"deleted", c.deleted}};
  // The extra fields are copied last, so they overwrite a standard field of the same name.
  for (const auto& [name, value] : extra.items())
    event[name] = value;
  if (_event)
    _event(event);
}

Items Runner::run(const WorkflowDocument& document) {
  return _run(document, nullptr);
}

Items Runner::resume(const WorkflowDocument& document, const RunPosition& from) {
  return _run(document, &from);
}

void Runner::_report(bool node_started) {
  // Without a checkpoint callback nothing is reported; otherwise the counters are refreshed before
  // the position is handed over.
  if (!_checkpoint)
    return;
  _position.changes = changes();
  _checkpoint(_position, node_started);
}

void Runner::_advance() {
  ++_position.done;
  _report(false);
}

Items Runner::_run(const WorkflowDocument& document, const RunPosition* from) {
  const ValidationMessages messages = validate(document);
  // An empty node list is refused as well, with just "Invalid workflow: " as the message, since
  // there are no messages to join.
  if (!messages.empty() || document.at("nodes").empty()) {
    std::string text = "Invalid workflow: ";
    bool first = true;
    for (const auto& [id, message] : messages) {
      text += (first ? "" : "; ") + message;
      first = false;
    }
    throw ValueError(text);
  }

  const auto start = std::chrono::steady_clock::now();
  const auto& nodes = document.at("nodes");
  Items items;
  std::size_t first = 0;
  // A resume starts at the saved node with the items that entered it. Its counters carry on from
  // the interrupted run's totals, so the reported changes include work done before the kill.
  if (from) {
    if (from->node >= nodes.size())
      throw ValueError("The run to resume stood at a node the workflow does not have.");
    first = from->node;
    items = from->items;
    _copied = from->changes.copied;
    _uploaded = from->changes.uploaded;
    _downloaded = from->changes.downloaded;
    _deleted = from->changes.deleted;
  }
  const WorkflowDocument* current = nullptr;
  try {
    for (std::size_t n = first; n < nodes.size(); ++n) {
      const auto& node = nodes[n];
      current = &node;
      check();
      emit(&node, "started", compact_json(node.at("params")));
      _position = RunPosition{n, items, "transfer", 0, changes()};
      // Only the resumed node takes the saved phase and finished count; every later node starts at
      // "transfer" and 0.
      if (from && n == from->node) {
        _position.phase = from->phase;
        _position.done = from->done;
      }
      // Reported as a node start, so the recorder writes this node's items at once, without
      // throttling.
      _report(true);
      items = _execute(node, items);
      emit(&node, "completed", fmt::format("{} output objects/files", items.size()),
           Json{{"count", items.size()}});
    }
    check(); // a cancellation that came with the last node counts against it
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    bool cancelled = false;
    // Rethrown only to tell a cancellation apart from a failure; the original error object is kept
    // in `error`.
    try {
      std::rethrow_exception(error);
    } catch (const TransferCancelled&) {
      cancelled = true;
    } catch (...) {
    }
    const char* state = cancelled ? "cancelled" : "failed";
    const RunChanges c = changes();
    try {
      emit(current, state, failure_detail(error));
      emit(nullptr, state,
           fmt::format("Changes made so far: {}. Not rolled back. Sources deleted: {}.",
                       changes_text(c), c.deleted));
    } catch (...) {
      // The caller must see what stopped the run, not a failure to report it.
    }
    // The caller gets the original exception, so a cancellation still arrives as
    // TransferCancelled.
    std::rethrow_exception(error);
  }
  // Counts only this process's time; for example, 2.34 s is reported as "2.3 s".
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  emit(nullptr, "completed",
       fmt::format("Completed: {} objects/files in {:.1f} s.", items.size(), elapsed.count()));
  return items;
}

// The reset keeps a position left over from an earlier call from making this node skip items.
Items Runner::execute(const WorkflowDocument& node, const Items& items) {
  _position.phase = "transfer";
  _position.done = 0;
  return _execute(node, items);
}

Items Runner::_execute(const WorkflowDocument& node, const Items& items) {
  const std::string& type = node.at("type").get_ref<const std::string&>();
  const WorkflowDocument& params = node.at("params");
  if (type == "List")
    return _list(params);
  if (type == "Filter")
    return _filter(params, items);
  if (type == "Copy" || type == "Move" || type == "Upload")
    return _transfer(node, items);
  if (type == "Delete") {
    _delete(node, items);
    // A Delete passes no items on to a following node.
    return {};
  }
  if (type == "Download")
    return _download(node, items);
  throw ValueError("Unknown node type.");
}

// Ignores incoming items. The relative path is the key without the prefix: prefix "logs/" and key
// "logs/a/b.txt" give "a/b.txt".
Items Runner::_list(const WorkflowDocument& params) {
  const std::string& bucket = params.at("bucket").get_ref<const std::string&>();
  const std::string& prefix = params.at("prefix").get_ref<const std::string&>();
  Items out;
  for (auto& key : _client.list_keys(bucket, prefix, _control.get())) {
    // Keys under the prefix start with it; anything else would be the server's fault.
    std::string relative = key.starts_with(prefix) ? key.substr(prefix.size()) : key;
    out.emplace_back(ObjectRef{bucket, std::move(key), std::move(relative)});
  }
  return out;
}

Items Runner::_filter(const WorkflowDocument& params, const Items& items) {
  const std::string& pattern = params.at("pattern").get_ref<const std::string&>();
  Items out;
  for (const Item& item : items) {
    const std::string& relative =
        std::visit([](const auto& ref) -> const std::string& { return ref.relative; }, item);
    if (wildcard_match(pattern, relative))
      out.push_back(item);
  }
  return out;
}

Items Runner::_transfer(const WorkflowDocument& node, const Items& items) {
  const std::string& type = node.at("type").get_ref<const std::string&>();
  const std::string& bucket = text_param(node, "bucket");
  const std::string& prefix = text_param(node, "prefix");

  Items inputs;
  const WorkflowDocument& params = node.at("params");
  // An Upload with listed files uses them instead of the incoming items, each named by its last
  // path component.
  if (type == "Upload" && !params.at("files").empty()) {
    for (const auto& file : params.at("files")) {
      const std::string& path = file.get_ref<const std::string&>();
      inputs.emplace_back(LocalRef{fs::path(path), last_component(path)});
    }
  } else {
    inputs = items;
  }

  std::vector<ObjectRef> targets;
  targets.reserve(inputs.size());
  // The views point into the strings of targets, which is not resized after it is filled.
  std::set<std::pair<std::string_view, std::string_view>> target_set;
  for (const Item& input : inputs) {
    if (type == "Upload" ? !std::holds_alternative<LocalRef>(input)
                         : !std::holds_alternative<ObjectRef>(input))
      throw ValueError("Type mismatch with previous node.");
    const std::string& relative =
        std::visit([](const auto& ref) -> const std::string& { return ref.relative; }, input);
    // The target key is the prefix plus the relative path: "backup/" and "a/b.txt" give
    // "backup/a/b.txt".
    targets.push_back({bucket, prefix + relative, relative});
  }
  // Two inputs with the same relative path collide, for example uploads of /a/x.txt and /b/x.txt,
  // which both give "x.txt".
  for (const ObjectRef& target : targets)
    if (!target_set.emplace(target.bucket, target.key).second)
      throw ValueError("Target keys collide.");
  // A source is checked against all targets, not only its own, so no copy can land on any key
  // being read.
  for (const Item& input : inputs)
    if (const auto* ref = std::get_if<ObjectRef>(&input);
        ref && target_set.contains({ref->bucket, ref->key}))
      throw ValueError("Target overlaps the source.");

  std::vector<ExtraArg> arguments;
  // When the client has a config store, the bucket's encryption settings go as extra arguments to
  // every upload and copy.
  if (ConfigStore* store = _client.store())
    arguments = store->get_bucket_encryption(bucket).extra_args();

  const ProgressCallback progress = _progress(node);
  const int n = static_cast<int>(inputs.size());
  // A run that goes on skips the items it finished; a Move in its deletions
  // has finished every copy.
  const int finished =
      _position.phase == "delete" ? n : std::min(n, static_cast<int>(_position.done));
  // The loop is 1-based: with 3 of 10 done, i runs from 4 to 10, that is inputs[3] to inputs[9].
  // In the delete phase finished is n, so no copy is made again.
  for (int i = finished + 1; i <= n; ++i) {
    check();
    const Item& input = inputs[i - 1];
    const ObjectRef& target = targets[i - 1];
    if (type == "Upload") {
      _client.upload_file(std::get<LocalRef>(input).path, target.bucket, target.key, arguments,
                          progress, _control.get());
      ++_uploaded;
    } else {
      const ObjectRef& source = std::get<ObjectRef>(input);
      _client.copy_object(source.bucket, source.key, target.bucket, target.key, arguments, progress,
                          _control.get(), i, n);
      ++_copied;
    }
    emit(&node, "object", fmt::format("s3://{}/{}", target.bucket, target.key),
         Json{{"count", i}, {"total", n}});
    _advance();
  }
  // A Move deletes its sources only after every copy. Switching to the delete phase with done 0,
  // and reporting it, lets a resume after a kill skip all copies. A run resumed already in that
  // phase keeps its done, so finished deletions are skipped.
  if (type == "Move") {
    if (_position.phase != "delete") {
      _position.phase = "delete";
      _position.done = 0;
      _report(false);
    }
    _delete(node, inputs);
  }
  // The output is the targets, in input order.
  return Items(targets.begin(), targets.end());
}

void Runner::delete_(const WorkflowDocument& node, const Items& items) {
  _position.phase = "delete";
  _position.done = 0;
  _delete(node, items);
}

void Runner::_delete(const WorkflowDocument& node, const Items& items) {
  _position.phase = "delete";
  // Starts at the finished count, limited to the item count. Each key gets its own delete_objects
  // call, so every deletion is counted and checkpointed on its own.
  for (std::size_t i = std::min(_position.done, items.size()); i < items.size(); ++i) {
    check();
    const ObjectRef& ref = as_object(items[i]);
    _client.delete_objects(ref.bucket, {ref.key}, _control.get());
    ++_deleted;
    emit(&node, "object", fmt::format("Deleted s3://{}/{}", ref.bucket, ref.key));
    _advance();
  }
}

Items Runner::_download(const WorkflowDocument& node, const Items& items) {
  const fs::path folder = text_param(node, "folder");
  // Every item is checked to be an object before anything is downloaded.
  for (const Item& item : items)
    as_object(item);
  const std::vector<fs::path> targets = download_targets(folder, items);
  const ProgressCallback progress = _progress(node);
  Items out;
  // Files a run that goes on wrote before are its output all the same.
  const std::size_t finished = std::min(_position.done, items.size());
  for (std::size_t i = 0; i < finished; ++i)
    out.emplace_back(LocalRef{targets[i], std::get<ObjectRef>(items[i]).relative});
  for (std::size_t i = finished; i < items.size(); ++i) {
    check();
    const ObjectRef& ref = std::get<ObjectRef>(items[i]);
    // Checked again just before writing: a link may have appeared since,
    // also in place of the folder itself.
    const fs::path target = download_targets(folder, Items{items[i]}).front();
    // A changed path stops the run with ValueError before anything is written to it.
    if (target != targets[i])
      throw ValueError("Download path escapes target folder: " + quote_relative(ref.relative));
    fs::create_directories(target.parent_path());
    _client.download_file(ref.bucket, ref.key, target, progress, _control.get());
    ++_downloaded;
    emit(&node, "object", target.string());
    out.emplace_back(LocalRef{target, ref.relative});
    _advance();
  }
  return out;
}

ProgressCallback Runner::_progress(const WorkflowDocument& node) {
  // The callback holds this and node by reference, so it is valid only while both exist, during
  // the client call.
  return [this, &node](const TransferProgress& p) { _emit_progress(node, p); };
}

void Runner::_emit_progress(const WorkflowDocument& node, const TransferProgress& p) {
  // The lock serializes callers and guards the shared time of the last progress event. The first
  // progress event always passes, later ones only after PROGRESS_INTERVAL, whichever transfer
  // sends them. An unknown or zero total is shown as "?".
  std::scoped_lock lock(_event_lock);
  const auto now = std::chrono::steady_clock::now();
  if (_last_progress && now - *_last_progress < PROGRESS_INTERVAL)
    return;
  _last_progress = now;
  const std::string total =
      p.total_bytes && *p.total_bytes != 0 ? std::to_string(*p.total_bytes) : std::string("?");
  emit(&node, "progress",
       fmt::format("s3://{}/{}: {}/{} bytes", p.bucket, p.key, p.bytes_transferred, total),
       Json{{"transfer", transfer_json(p)}});
}

} // namespace tamsel
