// The transfer journal seen from the storage client: which entry a transfer
// records itself in, what an interrupted entry for the same target becomes,
// the checks before a transfer goes on, and resuming, restarting and
// discarding an entry on request.
#include "s3/client.h"

#include "common/log.h"
#include "s3/journal.h"
#include "s3/wire/s3.h"

#include <algorithm>
#include <system_error>

namespace tamsel {

namespace fs = std::filesystem;

namespace {

auto logger() {
  return log::get("tamsel.s3");
}

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

std::string uri(const std::string& bucket, const std::string& key) {
  return quoted("s3://" + bucket + "/" + key);
}

// "upload of "/home/u/a.bin" to "s3://b/a.bin"", for sentences about an entry.
std::string describe(const JournalEntry& e) {
  // Any kind other than download or copy is described as an upload.
  if (e.kind == JOURNAL_DOWNLOAD)
    return "download of " + uri(e.bucket, e.key) + " to " + quoted(e.local_path.string());
  if (e.kind == JOURNAL_COPY)
    return "copy of " + uri(e.source_bucket, e.source_key) + " to " + uri(e.bucket, e.key);
  return "upload of " + quoted(e.local_path.string()) + " to " + uri(e.bucket, e.key);
}

// Strips one pair of surrounding quotes, so "\"abc\"" and "abc" compare equal; a lone quote
// character is left as it is.
std::string bare_etag(const std::string& etag) {
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"')
    return etag.substr(1, etag.size() - 2);
  return etag;
}

// With a null control the options carry no cancel check; the lambda keeps the raw pointer, so the
// control must outlive every request made with these options.
wire::RequestOptions cancellable(TransferControl* control) {
  wire::RequestOptions o;
  if (control)
    o.cancelled = [control] { return control->cancelled(); };
  return o;
}

bool is_code(const wire::ServiceError& e, std::initializer_list<const char*> codes) {
  return std::any_of(codes.begin(), codes.end(), [&](const char* c) { return e.code == c; });
}

} // namespace

// Settings without a journal turn journaling off. The methods below that dereference
// _journal->journal, such as _recorder and _interrupted_for, rely on it being set.
void S3Client::set_journal(JournalSettings settings) {
  if (!settings.journal) {
    _journal.reset();
    return;
  }
  _journal = std::make_shared<const JournalSettings>(std::move(settings));
}

// A missing endpoint compares as the empty string, the same form _journal_entry stores, so an
// entry this client created always counts as its own.
bool S3Client::owns(const JournalEntry& e) const {
  return e.profile == _profile_name && e.source == _source &&
         e.endpoint == _endpoint_url.value_or("");
}

void S3Client::_notice(const std::string& text) const {
  logger()->info("{}", text);
  if (_journal && _journal->notice)
    _journal->notice(text);
}

JournalEntry S3Client::_journal_entry(const std::string& kind, const std::string& bucket,
                                      const std::string& key) const {
  JournalEntry e;
  e.kind = kind;
  e.profile = _profile_name;
  e.source = _source;
  e.endpoint = _endpoint_url.value_or("");
  e.bucket = bucket;
  e.key = key;
  if (_journal)
    e.workflow = _journal->workflow;
  return e;
}

std::unique_ptr<TransferRecorder> S3Client::_recorder(const JournalEntry& entry) const {
  return std::make_unique<TransferRecorder>(_journal->journal, entry);
}

// Uploads and copies meet at their destination object, downloads at their
// local file. An entry of this target that is not the same transfer (another
// file to the same key, a copy where an upload was) only blocks the way.
std::optional<JournalEntry> S3Client::_interrupted_for(const JournalEntry& target) {
  // Scan problems are only reported; they do not stop the search for a matching entry.
  TransferJournal& journal = *_journal->journal;
  TransferJournal::Scan scan = journal.interrupted();
  for (const std::string& problem : scan.problems)
    _notice(problem);
  std::optional<JournalEntry> kept;
  for (JournalEntry& e : scan.transfers) {
    if (!owns(e))
      continue;
    const bool download = target.kind == JOURNAL_DOWNLOAD;
    // For a download target, only download entries for the same local path match. For an upload or
    // copy target, only non-download entries for the same bucket and key match, whatever their
    // source.
    if (download ? e.kind != JOURNAL_DOWNLOAD || e.local_path != target.local_path
                 : e.kind == JOURNAL_DOWNLOAD || e.bucket != target.bucket || e.key != target.key)
      continue;
    // The entry is claimed before anything is decided, so an entry another process holds is
    // neither kept nor discarded here.
    if (!journal.claim(e))
      continue; // another process got there first
    const bool same = e.kind == target.kind && e.bucket == target.bucket &&
                      e.key == target.key && e.local_path == target.local_path &&
                      e.source_bucket == target.source_bucket &&
                      e.source_key == target.source_key;
    // Only the first claimed entry that is exactly the same transfer is kept, and only under the
    // Resume policy. For example, with two claimed uploads of one file to one key, the first is
    // returned and the second is aborted and removed.
    if (_journal->policy == ResumePolicy::Resume && same && !kept) {
      kept = std::move(e);
      continue;
    }
    std::string problem;
    // A failed abort is reported, but the loop goes on; such an entry stays in the journal,
    // because _discard returns before removing it.
    const bool gone = _discard(e, &problem);
    _notice("Found an interrupted " + describe(e) + " (" + std::to_string(e.bytes_done()) +
            " of " + std::to_string(e.size()) + " bytes done): discarded, starting over." +
            (gone ? "" : " Its unfinished upload could not be aborted: " + problem));
  }
  return kept;
}

std::unique_ptr<TransferRecorder>
S3Client::_prepare(JournalEntry target, const JournalEntry* resumed,
                   const std::function<void(const JournalEntry&)>& check) {
  std::optional<JournalEntry> entry;
  // An entry given by resume_transfer was already claimed there, so the journal scan is skipped.
  if (resumed)
    entry = *resumed;
  else
    entry = _interrupted_for(target);
  if (entry) {
    try {
      // The check throws ResumeMismatch when the entry can no longer be continued; any other
      // exception propagates to the caller.
      check(*entry);
      const std::int64_t done = entry->bytes_done(), size = entry->size();
      _notice("Resuming the " + describe(*entry) + ": " + std::to_string(done) + " of " +
              std::to_string(size) + " bytes are done already.");
      return _recorder(*entry);
    } catch (const ResumeMismatch& mismatch) {
      // An explicitly requested resume surfaces the mismatch to its caller. An entry found by the
      // scan is instead discarded, and the fresh target is recorded below.
      if (resumed)
        throw;
      std::string problem;
      const bool gone = _discard(mismatch.entry, &problem);
      _notice(mismatch.message + " The interrupted transfer was discarded; it starts over." +
              (gone ? "" : " Its unfinished upload could not be aborted: " + problem));
    }
  }
  return _recorder(target);
}

// Every part the journal names must be on the server with the same ETag
// (and checksum, where both have one); parts stored after the last record
// are simply sent again.
static void check_parts(wire::S3& s3, const JournalEntry& e, const wire::RequestOptions& o) {
  const wire::MultipartPlan& plan = e.multipart.plan;
  std::vector<wire::Part> stored;
  try {
    // The upload ID from the plan identifies which unfinished upload's parts are listed.
    stored = s3.list_all_parts(plan.bucket, plan.key, plan.upload_id, o);
  } catch (const wire::ServiceError& error) {
    if (!is_code(error, {"NoSuchUpload", "NoSuchKey"}))
      throw;
    // Only these two codes mean the upload is gone; any other service error propagates unchanged.
    throw ResumeMismatch("The unfinished upload to " + uri(e.bucket, e.key) +
                             " is gone from the server: it was aborted, completed or expired.",
                         e);
  }
  for (const wire::CompletedPart& part : e.multipart.parts) {
    const auto it = std::find_if(stored.begin(), stored.end(), [&](const wire::Part& p) {
      return p.part_number == part.part_number;
    });
    // ETags are compared without quotes, and checksums only when both sides have one. Server parts
    // the journal does not name are not looked at.
    if (it == stored.end() || bare_etag(it->etag) != bare_etag(part.etag) ||
        (!part.checksum.empty() && !it->checksum.empty() && it->checksum != part.checksum))
      throw ResumeMismatch("The unfinished upload to " + uri(e.bucket, e.key) +
                               " no longer holds part " + std::to_string(part.part_number) +
                               " as it was stored.",
                           e);
  }
}

wire::MultipartResume S3Client::_check_upload(const JournalEntry& e, TransferControl* control) {
  _check_cancelled(control);
  const std::string path = quoted(e.local_path.string());
  std::error_code ec;
  // A file that cannot be statted becomes a mismatch rather than an I/O error.
  const auto size = fs::file_size(e.local_path, ec);
  if (ec)
    throw ResumeMismatch("The file " + path + " cannot be read any more: " + ec.message() + ".",
                         e);
  if (static_cast<std::int64_t>(size) != e.local_size ||
      file_mtime_ns(e.local_path) != e.local_mtime_ns)
    throw ResumeMismatch("The file " + path +
                             " has changed since its upload began (its size or time differs).",
                         e);
  // Size and time can be kept by whatever changed the file; the bytes of
  // one stored part cannot.
  const wire::MultipartPlan& plan = e.multipart.plan;
  // The lowest-numbered recorded part is the one re-hashed locally.
  const auto first = std::min_element(
      e.multipart.parts.begin(), e.multipart.parts.end(),
      [](const auto& a, const auto& b) { return a.part_number < b.part_number; });
  // The content check is skipped when no parts are recorded, when the plan has no checksum
  // algorithm, or when that part stored no checksum.
  if (first != e.multipart.parts.end() && plan.checksum && !first->checksum.empty()) {
    // Parts are numbered from 1. For example, part 3 with an 8 MiB part size starts at 16 MiB; if
    // the file is 20 MiB, the length is min(8, 20 - 16) = 4 MiB.
    const std::int64_t offset = std::int64_t(first->part_number - 1) * plan.part_size;
    std::string now;
    try {
      now = wire::file_checksum(e.local_path, offset,
                                std::min(plan.part_size, plan.size - offset), *plan.checksum);
    } catch (const std::system_error& error) {
      throw ResumeMismatch("The file " + path + " cannot be read any more: " + error.what() + ".",
                           e);
    }
    if (now != first->checksum)
      throw ResumeMismatch("The file " + path +
                               " has changed since its upload began (its content differs).",
                           e);
  }
  // Local checks run first, so a changed file is detected without any request to the server.
  check_parts(*_s3(), e, cancellable(control));
  return e.multipart;
}

wire::MultipartResume S3Client::_check_copy(const JournalEntry& e, TransferControl* control) {
  _check_cancelled(control);
  std::unique_ptr<wire::S3> s3 = _s3();
  const wire::RequestOptions o = cancellable(control);
  check_parts(*s3, e, o);
  try {
    // The recorded source ETag is passed with the request, and a PreconditionFailed reply is read
    // as the source having been replaced.
    s3->head_object({e.source_bucket, e.source_key, {}, e.multipart.plan.source_etag}, o);
  } catch (const wire::ServiceError& error) {
    if (is_code(error, {"PreconditionFailed"}))
      throw ResumeMismatch("The source " + uri(e.source_bucket, e.source_key) +
                               " has been replaced since the copy began.",
                           e);
    if (is_code(error, {"NoSuchKey", "NotFound"}))
      throw ResumeMismatch("The source " + uri(e.source_bucket, e.source_key) +
                               " no longer exists.",
                           e);
    throw;
  }
  return e.multipart;
}

wire::DownloadResume S3Client::_check_download(const JournalEntry& e, TransferControl* control) {
  _check_cancelled(control);
  const wire::DownloadPlan& plan = e.download.plan;
  std::error_code ec;
  // A temporary file that is not a regular file, whose status cannot be read, or that does not sit
  // in the target's directory all count as gone.
  if (!fs::is_regular_file(plan.temp, ec) ||
      plan.temp.parent_path() != e.local_path.parent_path())
    throw ResumeMismatch("The partly downloaded file " + quoted(plan.temp.string()) +
                             " is gone.",
                         e);
  try {
    // The recorded ETag is sent as in _check_copy, so a replaced object answers
    // PreconditionFailed.
    _s3()->head_object({e.bucket, e.key, {}, plan.etag}, cancellable(control));
  } catch (const wire::ServiceError& error) {
    if (is_code(error, {"PreconditionFailed"}))
      throw ResumeMismatch(uri(e.bucket, e.key) + " has been replaced since its download began.",
                           e);
    if (is_code(error, {"NoSuchKey", "NotFound"}))
      throw ResumeMismatch(uri(e.bucket, e.key) + " no longer exists.", e);
    throw;
  }
  return e.download;
}

// Download discards ignore removal errors and always succeed. Upload and copy discards treat
// NoSuchUpload as already aborted; any other failure fills problem (if given) and returns false,
// leaving the journal entry in place.
bool S3Client::_discard(const JournalEntry& e, std::string* problem) {
  if (e.kind == JOURNAL_DOWNLOAD) {
    std::error_code ignored;
    // Only a file of ours: the plan names it, and it begins as ours do.
    if (e.download.plan.temp.filename().string().starts_with(".tamsel-"))
      fs::remove(e.download.plan.temp, ignored);
  } else {
    try {
      _s3()->abort_multipart_upload(e.bucket, e.key, e.multipart.plan.upload_id);
    } catch (const wire::ServiceError& error) {
      if (!is_code(error, {"NoSuchUpload"})) {
        if (problem)
          *problem = error.what();
        return false;
      }
    } catch (const std::exception& error) {
      if (problem)
        *problem = error.what();
      return false;
    }
  }
  // The journal entry is removed only once the server-side upload is gone or the temporary file
  // was handled, and only when a journal is configured.
  if (_journal)
    _journal->journal->remove(e.id);
  return true;
}

void S3Client::resume_transfer(const JournalEntry& entry, const ProgressCallback& progress,
                               TransferControl* control) {
  if (!_journal)
    throw TamselError("Transfers cannot be resumed without the transfer journal.");
  JournalEntry e = entry;
  // Claiming works on a copy; failure means another process holds the entry.
  if (!_journal->journal->claim(e))
    throw TamselError("This interrupted transfer is being resumed elsewhere already.", {},
                      e.bucket, e.key);
  // Any kind other than upload or download is treated as a copy. Passing &e makes _prepare skip
  // the scan and rethrow mismatches instead of starting over.
  if (e.kind == JOURNAL_UPLOAD)
    _upload(e.local_path, e.bucket, e.key, std::nullopt, progress, control, &e);
  else if (e.kind == JOURNAL_DOWNLOAD)
    _download(e.bucket, e.key, e.local_path, progress, control, &e);
  else
    _copy_object(e.source_bucket, e.source_key, e.bucket, e.key, std::nullopt, progress, control,
                 1, 1, std::nullopt, &e);
}

void S3Client::restart_transfer(const JournalEntry& entry, const ProgressCallback& progress,
                                TransferControl* control) {
  // If discarding throws, nothing is restarted.
  discard_transfer(entry);
  std::optional<std::vector<ExtraArg>> args;
  // Upload and copy reapply the bucket's default encryption as extra arguments when a store is
  // set; downloads take none.
  if (_store)
    args = _store->get_bucket_encryption(entry.bucket).extra_args();
  if (entry.kind == JOURNAL_UPLOAD)
    upload_file(entry.local_path, entry.bucket, entry.key, args, progress, control);
  else if (entry.kind == JOURNAL_DOWNLOAD)
    download_file(entry.bucket, entry.key, entry.local_path, progress, control);
  else
    copy_object(entry.source_bucket, entry.source_key, entry.bucket, entry.key, args, progress,
                control);
}

void S3Client::discard_transfer(const JournalEntry& entry) {
  JournalEntry e = entry;
  // Without a journal nothing is claimed, but the unfinished upload is still aborted.
  if (_journal && !_journal->journal->claim(e))
    return; // taken over by another process, which now decides
  std::string problem;
  // A failed abort becomes a TamselError carrying the bucket and key.
  if (!_discard(e, &problem))
    throw TamselError("Could not abort the unfinished upload to " + uri(e.bucket, e.key) + ": " +
                          problem,
                      {}, e.bucket, e.key);
}

} // namespace tamsel
