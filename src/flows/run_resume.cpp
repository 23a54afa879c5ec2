/*
 * Saves and restores where a workflow run stands, so that a run that was cut off can go on from
 * there. A record in the transfer journal holds the node index, the phase, the count of finished
 * items and the change counters. It also names a separate items file in the journal's directory,
 * which holds the items that entered the current node. RunRecorder rewrites the record as the
 * runner reports. It writes a fresh items file under a random name only when a node starts, then
 * saves the record, then removes the previous items file. The free functions read a found record
 * back, and remove_run_record and RunRecorder::drop delete the record and its file together.
 */
#include "flows/run_resume.h"

#include "common/errors.h"
#include "common/files.h"
#include "common/log.h"

#include <random>

namespace tamsel {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// The record is rewritten at most this often while items finish.
constexpr std::chrono::milliseconds RECORD_INTERVAL{500};

auto logger() {
  return log::get("tamsel");
}

// Reads a required count. A missing field, a negative number or a non-integer gives ValueError, so
// a damaged record stops a resume instead of starting at a wrong node.
std::size_t count_of(const Json& document, const char* name) {
  const auto it = document.find(name);
  if (it == document.end() || !it->is_number_unsigned())
    throw ValueError(std::string("The record of the interrupted run has no \"") + name + "\".");
  return it->get<std::size_t>();
}

// Builds sixteen hexadecimal digits, one from the low four bits of each draw, followed by
// ".items". Each node therefore gets a file under a new name, and no saved record ever names a
// file that is being overwritten in place.
std::string items_file_name() {
  std::mt19937_64 random{std::random_device{}()};
  constexpr std::string_view digits = "0123456789abcdef";
  std::string name;
  for (int i = 0; i < 16; ++i)
    name += digits[random() & 0xF];
  return name + ".items";
}

} // namespace

// The "path" field marks a local file; items_from_json relies on its presence to tell the two
// kinds apart.
Json items_to_json(const Items& items) {
  Json out = Json::array();
  for (const Item& item : items) {
    if (const auto* o = std::get_if<ObjectRef>(&item))
      out.push_back(Json{{"bucket", text_to_json(o->bucket)},
                         {"key", text_to_json(o->key)},
                         {"relative", text_to_json(o->relative)}});
    else {
      const auto& l = std::get<LocalRef>(item);
      out.push_back(
          Json{{"path", text_to_json(l.path.string())}, {"relative", text_to_json(l.relative)}});
    }
  }
  return out;
}

Items items_from_json(const Json& value) {
  if (!value.is_array())
    throw ValueError("The items of the interrupted run are not a list.");
  Items out;
  try {
    for (const Json& one : value) {
      // Anything without "path" is read as an object, so a missing bucket, key or relative throws
      // from at() and becomes the ValueError below.
      if (one.contains("path"))
        out.emplace_back(
            LocalRef{text_from_json(one.at("path")), text_from_json(one.at("relative"))});
      else
        out.emplace_back(ObjectRef{text_from_json(one.at("bucket")),
                                   text_from_json(one.at("key")),
                                   text_from_json(one.at("relative"))});
    }
  } catch (const std::exception&) {
    throw ValueError("The items of the interrupted run cannot be read.");
  }
  return out;
}

// The fingerprint is left out here so that a caller can tell a changed document apart from another
// workflow. A record without workflow or profile text counts as no match rather than an error, and
// a missing source compares as an empty string.
bool run_record_matches(const JournalRecord& record, const RunIdentity& identity) {
  const Json& d = record.document;
  try {
    return d.value("kind", std::string()) == JOURNAL_RUN &&
           text_from_json(d.at("workflow")) == identity.workflow.string() &&
           text_from_json(d.at("profile")) == identity.profile &&
           d.value("source", std::string()) == identity.source;
  } catch (const std::exception&) {
    return false;
  }
}

bool run_record_same_document(const JournalRecord& record, const RunIdentity& identity) {
  return record.document.value("fingerprint", std::string()) == identity.fingerprint;
}

RunPosition run_record_position(const TransferJournal& journal, const JournalRecord& record) {
  const Json& d = record.document;
  RunPosition p;
  p.node = count_of(d, "node");
  p.done = count_of(d, "done");
  // A record without a phase is taken as being in the transfer phase, and missing counters stay at
  // their defaults.
  p.phase = d.value("phase", std::string("transfer"));
  // Only the two phases that Runner::_transfer and Runner::_delete act on are accepted.
  if (p.phase != "transfer" && p.phase != "delete")
    throw ValueError("The record of the interrupted run names no phase this program knows.");
  if (const auto c = d.find("changes"); c != d.end() && c->is_object()) {
    p.changes.copied = c->value("copied", std::int64_t(0));
    p.changes.uploaded = c->value("uploaded", std::int64_t(0));
    p.changes.downloaded = c->value("downloaded", std::int64_t(0));
    p.changes.deleted = c->value("deleted", std::int64_t(0));
  }
  const std::string name = d.value("items_file", std::string());
  // A name containing '/' is refused so that the read stays inside the journal's directory.
  if (name.empty() || name.find('/') != std::string::npos)
    throw ValueError("The record of the interrupted run names no items.");
  std::string problem;
  const std::optional<std::string> text = read_text_file(journal.dir() / name, problem);
  if (!text)
    throw ValueError("The items of the interrupted run cannot be read" +
                     (problem.empty() ? std::string(".") : ": " + problem + "."));
  try {
    p.items = items_from_json(Json::parse(*text));
  } catch (const Json::exception&) {
    throw ValueError("The items of the interrupted run are not complete JSON.");
  }
  return p;
}

// The items file is removed first, and its errors are ignored; the same '/' check keeps the
// removal inside the journal's directory.
void remove_run_record(TransferJournal& journal, const JournalRecord& record) {
  const std::string name = record.document.value("items_file", std::string());
  if (!name.empty() && name.find('/') == std::string::npos) {
    std::error_code ignored;
    fs::remove(journal.dir() / name, ignored);
  }
  journal.remove(record.id);
}

RunRecorder::RunRecorder(std::shared_ptr<TransferJournal> journal, JournalRecord record)
    : _journal(std::move(journal)), _record(std::move(record)) {
  // A resumed run's recorder starts from the file its record already names, so that file is
  // removed when the next node starts.
  _items_file = _record.document.value("items_file", std::string());
}

void RunRecorder::operator()(const RunPosition& position, bool node_started) {
  const auto now = std::chrono::steady_clock::now();
  // Node starts always pass. Reports that come within 500 ms of the last write are dropped, so a
  // kill can lose up to half a second of finished items, which are then done again. _last starts
  // at the clock's epoch, so the first call always writes.
  if (!node_started && now - _last < RECORD_INTERVAL)
    return;
  _last = now;
  _write(position, node_started);
}

void RunRecorder::_write(const RunPosition& position, bool items) {
  if (_broken)
    return;
  try {
    // The items go first and under a new name, so that the record never
    // names items of another node, whatever moment a kill picks.
    std::string old;
    if (items) {
      fs::create_directories(_journal->dir());
      old = _items_file;
      _items_file = items_file_name();
      write_atomically(
          _journal->dir() / _items_file,
          items_to_json(position.items).dump(-1, ' ', false, Json::error_handler_t::replace),
          ".tamsel-", NewFileMode::Private);
      _record.document["items_file"] = _items_file;
    }
    Json& d = _record.document;
    d["node"] = position.node;
    d["phase"] = position.phase;
    d["done"] = position.done;
    d["changes"] = Json{{"copied", position.changes.copied},
                        {"uploaded", position.changes.uploaded},
                        {"downloaded", position.changes.downloaded},
                        {"deleted", position.changes.deleted}};
    // The new items file exists before the record names it, and the old one is deleted only after
    // the save, so a kill at any moment leaves a record whose items file exists.
    _journal->save(_record);
    if (!old.empty()) {
      std::error_code ignored;
      fs::remove(_journal->dir() / old, ignored);
    }
  } catch (const std::exception& e) {
    // After one failure nothing more is written or logged.
    _broken = true;
    logger()->warn("The journal of the workflow run cannot be written, so the run cannot be "
                   "resumed if it is cut off: {}",
                   e.what());
  }
}

void RunRecorder::drop() {
  // Set first, so that later reports from the runner cannot write the record again after it is
  // removed.
  _broken = true;
  if (!_record.id.empty())
    remove_run_record(*_journal, _record);
  else if (!_items_file.empty()) {
    std::error_code ignored;
    fs::remove(_journal->dir() / _items_file, ignored);
  }
}

} // namespace tamsel
