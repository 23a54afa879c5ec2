// Recording one running transfer in the journal as its parts are stored.
#include "s3/journal.h"

#include "common/log.h"

namespace tamsel {

namespace {

auto logger() {
  return log::get("tamsel.s3");
}

} // namespace

TransferRecorder::TransferRecorder(std::shared_ptr<TransferJournal> journal, JournalEntry entry)
    : _journal(std::move(journal)), _entry(std::move(entry)) {
  // An entry given with an id already has a file (a resumed or claimed one), so its parts are
  // recorded at once. A fresh entry stays inactive until a plan arrives, and parts or pieces told
  // before that are not written.
  _active = !_entry.id.empty();
}

void TransferRecorder::multipart_created(const wire::MultipartPlan& plan) {
  std::uint64_t version = 0;
  {
    std::scoped_lock lock(_data);
    _entry.multipart.plan = plan;
    // Parts recorded under an earlier plan are dropped with it, as the new plan starts from none.
    _entry.multipart.parts.clear();
    _active = true;
    // Each change takes the next version inside _data; _commit compares it with _saved to skip a
    // write that a later one has already covered.
    version = ++_version;
  }
  _commit(version);
}

void TransferRecorder::part_stored(const wire::CompletedPart& part) {
  std::uint64_t version = 0;
  {
    std::scoped_lock lock(_data);
    if (!_active)
      return;
    auto& parts = _entry.multipart.parts;
    // A part told twice keeps only its latest record, so each part number appears once; the list
    // keeps the order of telling, not of part numbers.
    std::erase_if(parts, [&](const auto& p) { return p.part_number == part.part_number; });
    parts.push_back(part);
    version = ++_version;
  }
  _commit(version);
}

void TransferRecorder::download_started(const wire::DownloadPlan& plan) {
  std::uint64_t version = 0;
  {
    std::scoped_lock lock(_data);
    // Another temporary file holds none of the pieces recorded so far.
    if (plan.temp != _entry.download.plan.temp || plan.pieces != _entry.download.plan.pieces)
      _entry.download.pieces.clear();
    _entry.download.plan = plan;
    _active = true;
    version = ++_version;
  }
  _commit(version);
}

void TransferRecorder::piece_stored(const wire::DownloadPiece& piece) {
  std::uint64_t version = 0;
  {
    std::scoped_lock lock(_data);
    if (!_active)
      return;
    auto& pieces = _entry.download.pieces;
    // As with parts: one record per piece index, the latest one told.
    std::erase_if(pieces, [&](const auto& p) { return p.index == piece.index; });
    pieces.push_back(piece);
    version = ++_version;
  }
  _commit(version);
}

void TransferRecorder::save_now() {
  std::uint64_t version = 0;
  {
    std::scoped_lock lock(_data);
    // Forces a write even before any plan, so an entry taken over is on disk at once under this
    // process as owner.
    _active = true;
    version = ++_version;
  }
  _commit(version);
}

// Whoever gets the write lock writes the entry as it stands, which covers
// every part told before; a part whose version a write covered already
// waits for nothing more.
void TransferRecorder::_commit(std::uint64_t version) {
  std::scoped_lock write(_write);
  // Example: parts with versions 3 and 4 told together. The thread with 3 gets the lock first,
  // copies the entry at version 4 and sets _saved to 4; the thread with 4 then returns without
  // writing. Once broken, nothing is tried again.
  if (_saved >= version || _broken)
    return;
  JournalEntry entry;
  std::uint64_t covered = 0;
  {
    std::scoped_lock lock(_data);
    entry = _entry;
    // Read under the same lock as the copy, so _saved never counts a change the written copy
    // lacks.
    covered = _version;
  }
  try {
    _journal->save(entry);
    std::scoped_lock lock(_data);
    // save gives a new entry its id, owner and start time; only these go back, so later writes
    // reuse the same file while other fields changed meanwhile stay.
    _entry.id = entry.id;
    _entry.owner = entry.owner;
    _entry.started = entry.started;
  } catch (const std::exception& e) {
    _broken = true;
    logger()->warn("The transfer journal cannot be written, so the transfer of \"{}\" cannot be "
                   "resumed if it is cut off: {}",
                   entry.key, e.what());
    return;
  }
  // Set only after a successful save; a failed one leaves _saved as it was.
  _saved = covered;
}

void TransferRecorder::drop() {
  // Taken in the same order as in _commit: a write in flight finishes first and cannot bring the
  // file back after its removal, and _broken stops every later write.
  std::scoped_lock write(_write);
  std::scoped_lock lock(_data);
  _journal->remove(_entry.id);
  _active = false;
  _broken = true; // nothing more is written
}

wire::TransferHooks TransferRecorder::hooks() {
  wire::TransferHooks h;
  // Each hook captures this, so the recorder must outlive every use of the hooks.
  h.created = [this](const wire::MultipartPlan& plan) { multipart_created(plan); };
  h.part_completed = [this](const std::string&, const wire::CompletedPart& part) {
    part_stored(part);
  };
  h.download_started = [this](const wire::DownloadPlan& plan) { download_started(plan); };
  h.piece_completed = [this](const wire::DownloadPiece& piece) { piece_stored(piece); };
  return h;
}

} // namespace tamsel
