// Managed transfers of S3Client: uploads, downloads and copies of single
// objects through the transfer manager, and copies and moves of objects and
// folders.
#include "s3/client.h"

#include "common/log.h"
#include "s3/journal.h"
#include "s3/wire/s3.h"
#include "s3/wire/transfer_manager.h"

#include <mutex>
#include <set>

namespace tamsel {

namespace {

auto logger() {
  return log::get("tamsel.s3");
}

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// A missing list (nullopt) and an empty list both give an empty ExtraArgs; names and values keep
// their order.
wire::ExtraArgs wire_args(const std::optional<std::vector<ExtraArg>>& args) {
  wire::ExtraArgs out;
  if (args)
    for (const auto& a : *args)
      out.emplace_back(a.name, a.value);
  return out;
}

// The upload IDs a transfer has opened and not yet completed or aborted.
// Written by the manager's threads, read after they have ended.
class PendingUploads {
public:
  // A set holds each id once, so adding the same upload twice has no effect.
  void add(const std::string& id) {
    std::scoped_lock lock(_mutex);
    _ids.insert(id);
  }
  // Drops every id, the resumed one included. It runs when the manager reports an upload completed
  // or aborted, so cleanup never aborts a finished upload.
  void clear() {
    std::scoped_lock lock(_mutex);
    _ids.clear();
  }
  // Returns a copy taken under the lock, so the caller iterates without holding it.
  std::set<std::string> ids() const {
    std::scoped_lock lock(_mutex);
    return _ids;
  }

private:
  // mutable so that the const ids() can still lock.
  mutable std::mutex _mutex;
  std::set<std::string> _ids;
};

// Translates whatever `operation` throws with the operation's own wording.
template <typename F>
void translated(F&& operation, const std::string& message, const std::string& bucket,
                const std::string& key) {
  // Every exception, cancellation included, is wrapped with message, bucket and key, logged at
  // debug level and rethrown. Any result of operation is discarded.
  try {
    operation();
  } catch (...) {
    std::exception_ptr error = TamselError::_wrap(std::current_exception(), message, bucket, key);
    logger()->debug("{}", error_repr(error));
    std::rethrow_exception(error);
  }
}

} // namespace

// The config is copied into a new const object. While none has been set, each managed transfer
// uses a default-constructed TransferConfig.
void S3Client::_set_transfer_config(const wire::TransferConfig& config) {
  _transfer_config = std::make_shared<const wire::TransferConfig>(config);
}

// Runs in this order: check for cancellation, build the subscriber and hooks, and run the
// submitted transfer to its end inside a manager scope. On success it emits the final snapshot and
// drops the journal record; on failure it aborts every upload still pending and rethrows the first
// failure. file_index and file_count number this object within a batch.
void S3Client::_managed_transfer(const std::string& operation, const Submit& submit,
                                 const std::string& bucket, const std::string& key,
                                 const ProgressCallback& progress, TransferControl* control,
                                 int file_index, int file_count,
                                 const std::optional<std::string>& source_key,
                                 TransferRecorder* recorder, const std::string& resumed_upload) {
  // A cancelled control stops here, before any client or manager exists.
  _check_cancelled(control);
  TransferSubscriber subscriber(operation, bucket, key, progress, control, file_index, file_count,
                                source_key);
  // A service client of its own, so that the hooks see only this transfer's
  // requests.
  std::unique_ptr<wire::S3> s3 = _s3();
  PendingUploads pending;
  // A resumed upload counts as pending from the start, so if this attempt fails before the manager
  // reports it completed, cleanup aborts it as well.
  if (!resumed_upload.empty())
    pending.add(resumed_upload);
  // The three hooks set below overwrite whatever the recorder gave for those slots; created
  // forwards the plan to recorder->multipart_created itself.
  wire::TransferHooks hooks = recorder ? recorder->hooks() : wire::TransferHooks{};
  hooks.created = [&pending, recorder](const wire::MultipartPlan& plan) {
    pending.add(plan.upload_id);
    if (recorder)
      recorder->multipart_created(plan);
  };
  hooks.completed = [&pending](const std::string&) { pending.clear(); };
  hooks.aborted = [&pending](const std::string&) { pending.clear(); };

  // The handle and the failure are declared outside the block so they outlive the manager.
  std::shared_ptr<wire::TransferFuture> handle;
  std::exception_ptr failure;
  {
    wire::TransferManager manager(
        *s3, _transfer_config ? *_transfer_config : wire::TransferConfig{}, std::move(hooks));
    try {
      handle = submit(manager, &subscriber);
      // result() waits for the transfer to end. A failure from submit or from the transfer is
      // stored rather than thrown, so shutdown always runs.
      handle->result();
    } catch (...) {
      failure = std::current_exception();
    }
    manager.shutdown();
  }
  // The manager has gone, and its hooks and threads with it: no snapshot of
  // this file can follow the final one, and the pending set is settled. The
  // subscriber unbinds the handle from the control when it goes.
  if (!failure) {
    try {
      // The final snapshot is sent with true. An exception from the progress callback counts as
      // the transfer's failure and so leads to cleanup.
      subscriber.emit(handle, true);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (!failure) {
    // On success nothing is left to resume, so the journal record is dropped.
    if (recorder)
      recorder->drop();
    return;
  }
  // pending holds only uploads created or resumed and not yet completed or aborted; an empty set
  // aborts nothing.
  for (const std::string& id : pending.ids()) {
    try {
      try {
        s3->abort_multipart_upload(bucket, key, id);
      } catch (const wire::ServiceError& e) {
        if (e.code != "NoSuchUpload") // gone already is what the abort wanted
          throw;
      }
    } catch (...) {
      // The entry stays: it names the upload that remains, to be resumed or
      // discarded later.
      std::rethrow_exception(TamselError::_wrap(
          std::current_exception(), "Multipart cleanup failed; an unfinished upload may remain.",
          bucket, key));
    }
  }
  // Every pending upload is now aborted, so the record names nothing left to resume. The original
  // failure, not any cleanup result, is what propagates.
  if (recorder)
    recorder->drop();
  std::rethrow_exception(failure);
}

void S3Client::upload_file(const std::filesystem::path& local_path, const std::string& bucket,
                           const std::string& key,
                           const std::optional<std::vector<ExtraArg>>& extra_args,
                           const ProgressCallback& progress, TransferControl* control) {
  // A null resumed entry means a fresh upload, which is still journaled when a journal exists.
  _upload(local_path, bucket, key, extra_args, progress, control, nullptr);
}

void S3Client::_upload(const std::filesystem::path& local_path, const std::string& bucket,
                       const std::string& key,
                       const std::optional<std::vector<ExtraArg>>& extra_args,
                       const ProgressCallback& progress, TransferControl* control,
                       const JournalEntry* resumed) {
  translated(
      [&] {
        const wire::ExtraArgs args = wire_args(extra_args);
        std::optional<wire::MultipartResume> seed;
        std::unique_ptr<TransferRecorder> recorder;
        // Without a journal there is no recorder and no seed, so a failed upload cannot be
        // continued later.
        if (_journal) {
          JournalEntry target = _journal_entry(JOURNAL_UPLOAD, bucket, key);
          target.local_path = std::filesystem::absolute(local_path);
          std::error_code ec;
          const auto size = std::filesystem::file_size(local_path, ec);
          // A size that cannot be read is stored as 0 instead of failing the upload.
          target.local_size = ec ? 0 : static_cast<std::int64_t>(size);
          target.local_mtime_ns = file_mtime_ns(local_path);
          // seed is set only by this callback, from what _check_upload returns for the entry it is
          // given.
          recorder = _prepare(std::move(target), resumed,
                              [&](const JournalEntry& e) { seed = _check_upload(e, control); });
        }
        // The seed's upload id goes in as resumed_upload, so a failed attempt aborts the resumed
        // upload too.
        _managed_transfer(
            "upload",
            [&](wire::TransferManager& m, TransferSubscriber* s) {
              return m.upload(local_path, bucket, key, args, s, seed);
            },
            bucket, key, progress, control, 1, 1, std::nullopt, recorder.get(),
            seed ? seed->plan.upload_id : std::string());
      },
      "Could not upload " + quoted(local_path.string()) + " to " + quoted(key) + ".", bucket, key);
}

void S3Client::download_file(const std::string& bucket, const std::string& key,
                             const std::filesystem::path& local_path,
                             const ProgressCallback& progress, TransferControl* control) {
  _download(bucket, key, local_path, progress, control, nullptr);
}

void S3Client::_download(const std::string& bucket, const std::string& key,
                         const std::filesystem::path& local_path, const ProgressCallback& progress,
                         TransferControl* control, const JournalEntry* resumed) {
  translated(
      [&] {
        std::optional<wire::DownloadResume> seed;
        std::unique_ptr<TransferRecorder> recorder;
        // A download entry records only the absolute local path, with no size or mtime, and no
        // resumed upload id is passed to _managed_transfer.
        if (_journal) {
          JournalEntry target = _journal_entry(JOURNAL_DOWNLOAD, bucket, key);
          target.local_path = std::filesystem::absolute(local_path);
          recorder = _prepare(std::move(target), resumed,
                              [&](const JournalEntry& e) { seed = _check_download(e, control); });
        }
        _managed_transfer(
            "download",
            [&](wire::TransferManager& m, TransferSubscriber* s) {
              return m.download(bucket, key, local_path, s, seed);
            },
            bucket, key, progress, control, 1, 1, std::nullopt, recorder.get());
      },
      "Could not download " + quoted(key) + ".", bucket, key);
}

void S3Client::copy_object(const std::string& source_bucket, const std::string& source_key,
                           const std::string& bucket, const std::string& key,
                           const std::optional<std::vector<ExtraArg>>& extra_args,
                           const ProgressCallback& progress, TransferControl* control,
                           int file_index, int file_count) {
  // The public copy passes no listed size and no journal entry to resume.
  _copy_object(source_bucket, source_key, bucket, key, extra_args, progress, control, file_index,
               file_count, std::nullopt);
}

void S3Client::_copy_object(const std::string& source_bucket, const std::string& source_key,
                            const std::string& bucket, const std::string& key,
                            const std::optional<std::vector<ExtraArg>>& extra_args,
                            const ProgressCallback& progress, TransferControl* control,
                            int file_index, int file_count, std::optional<std::int64_t> listed_size,
                            const JournalEntry* resumed) {
  // This check runs outside translated, so its error is thrown as is rather than wrapped.
  if (source_bucket == bucket && source_key == key)
    throw TamselError("Source and destination are identical.", {}, bucket, key);
  translated(
      [&] {
        const wire::ExtraArgs args = wire_args(extra_args);
        std::optional<wire::MultipartResume> seed;
        std::unique_ptr<TransferRecorder> recorder;
        if (_journal) {
          // A copy entry records the source as well as the destination.
          JournalEntry target = _journal_entry(JOURNAL_COPY, bucket, key);
          target.source_bucket = source_bucket;
          target.source_key = source_key;
          recorder = _prepare(std::move(target), resumed,
                              [&](const JournalEntry& e) { seed = _check_copy(e, control); });
        }
        _managed_transfer(
            "copy",
            [&](wire::TransferManager& m, TransferSubscriber* s) {
              return m.copy(source_bucket, source_key, bucket, key, args, s, listed_size, seed);
            },
            bucket, key, progress, control, file_index, file_count, source_key, recorder.get(),
            seed ? seed->plan.upload_id : std::string());
      },
      "Could not copy " + quoted(source_bucket + "/" + source_key) + " to " + quoted(key) + ".",
      bucket, key);
}

void S3Client::_rewrite_object(const std::string& bucket, const std::string& key,
                               const std::vector<ExtraArg>& extra_args,
                               const ProgressCallback& progress, TransferControl* control) {
  translated(
      [&] {
        const wire::ExtraArgs args = wire_args(extra_args);
        // Not journaled: a rewrite cut off leaves the object as it was.
        _managed_transfer(
            "copy",
            [&](wire::TransferManager& m, TransferSubscriber* s) {
              // Source and destination are the same key, so the args alone make the copy a change;
              // there is no listed size and no resume seed.
              return m.copy(bucket, key, bucket, key, args, s, std::nullopt, std::nullopt);
            },
            bucket, key, progress, control, 1, 1, key);
      },
      "Could not save the properties of " + quoted(key) + ".", bucket, key);
}

void S3Client::transfer(const std::string& source_bucket, const std::string& source_key,
                        const std::string& bucket, const std::string& key, bool is_prefix,
                        bool move, const std::optional<std::vector<ExtraArg>>& extra_args,
                        const ProgressCallback& progress, TransferControl* control) {
  // Folder keys need a trailing slash, because prefix matching on "photos" would also take in
  // "photos2/".
  if (is_prefix && (!source_key.ends_with('/') || !key.ends_with('/')))
    throw TamselError("Folder keys must end with a slash.");
  // Within one bucket, equal keys or folders where one holds the other are refused. For example,
  // source "a/" and destination "a/b/" overlap because "a/b/" starts with "a/".
  if (source_bucket == bucket &&
      (source_key == key ||
       (is_prefix && (key.starts_with(source_key) || source_key.starts_with(key)))))
    throw TamselError("Source and destination overlap.", {}, bucket, key);
  _check_cancelled(control);

  // The keys are taken once: what appears under the source later is neither
  // copied nor deleted. The sizes of a folder's listing spare each small
  // object's copy a HEAD request.
  std::vector<std::string> keys;
  std::vector<std::optional<std::int64_t>> sizes;
  if (is_prefix) {
    for (auto& [listed, size] : _list_sized_keys(source_bucket, source_key, control)) {
      keys.push_back(std::move(listed));
      sizes.emplace_back(size);
    }
  } else {
    keys.push_back(source_key);
    sizes.emplace_back(std::nullopt);
  }
  // For a single key the list always holds that key, so an empty list can only come from a folder
  // listing.
  if (keys.empty())
    throw TamselError("Source folder no longer exists.", {}, source_bucket, source_key);
  // Each destination key is the source key with the folder swapped: a key
  // outside the folder (a server that ignored the prefix) has none.
  for (const std::string& from : keys)
    if (!from.starts_with(source_key))
      throw TamselError("The listing of " + quoted(source_key) + " returned " + quoted(from) +
                            ", which is not in that folder.",
                        {}, source_bucket, from);

  // Explicit extra args win. Without them, if _store is set, the encryption that _store reports
  // for the destination bucket supplies them; with neither, copies get none.
  std::optional<std::vector<ExtraArg>> args = extra_args;
  if (!args && _store)
    args = _store->get_bucket_encryption(bucket).extra_args();

  const int count = static_cast<int>(keys.size());
  for (int i = 0; i < count; ++i) {
    _check_cancelled(control);
    const std::string& from = keys[static_cast<std::size_t>(i)];
    // For example, source_key "photos/", key "backup/" and from "photos/2020/a.jpg" give
    // "backup/2020/a.jpg". A single key is copied to key as given.
    const std::string to = is_prefix ? key + from.substr(source_key.size()) : key;
    // Copies are numbered 1..count and carry their listed sizes. Each copy is its own managed
    // transfer, so a failure stops the loop and leaves earlier copies in place.
    _copy_object(source_bucket, from, bucket, to, args, progress, control, i + 1, count,
                 sizes[static_cast<std::size_t>(i)]);
  }
  // A plain copy ends here. A move deletes its sources only after every copy has succeeded.
  if (!move)
    return;

  _check_cancelled(control, 0, count);
  // Deletion is reported as a "delete" phase of the copy, with zero bytes; finished becomes true
  // when deleted reaches count, for example 3 of 3.
  auto deletion = [&](std::int64_t deleted) {
    if (!progress)
      return;
    TransferProgress p;
    p.operation = "copy";
    p.bucket = bucket;
    p.key = key;
    p.bytes_transferred = 0;
    p.file_index = count;
    p.file_count = count;
    p.source_key = source_key;
    p.finished = deleted == count;
    p.phase = "delete";
    p.files_deleted = deleted;
    progress(p);
  };
  translated(
      [&] {
        // A first report with 0 deleted goes out before any request. Only the listed keys are
        // deleted, so objects added under the source since then remain.
        deletion(0);
        delete_objects(source_bucket, keys, control, deletion);
      },
      "Could not finish move deletion.", bucket, key);
}

} // namespace tamsel
