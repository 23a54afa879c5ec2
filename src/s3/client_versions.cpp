// Versions of S3Client: the bucket's versioning, version listings, reading,
// restoring and deleting one version, undeleting a key, and putting a set of
// keys back to a moment.
#include "s3/client.h"

#include "common/log.h"
#include "s3/properties.h"
#include "s3/wire/s3.h"
#include "s3/wire/transfer_manager.h"

#include <algorithm>
#include <iterator>

namespace tamsel {

namespace {

auto logger() {
  return log::get("tamsel.s3");
}

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// Returns the operation's value. TransferCancelled passes through unwrapped; every other exception
// is wrapped with message, bucket and key, logged at debug level and rethrown.
template <typename F>
auto guarded(F&& operation, const std::string& message, const std::string& bucket = {},
             const std::string& key = {}) -> decltype(operation()) {
  try {
    return operation();
  } catch (const TransferCancelled&) {
    throw;
  } catch (...) {
    std::exception_ptr error = TamselError::_wrap(std::current_exception(), message, bucket, key);
    logger()->debug("{}", error_repr(error));
    std::rethrow_exception(error);
  }
}

// The strings are moved out of v, so v's string fields must not be relied on afterwards.
ObjectVersion from_wire(wire::ObjectVersion&& v) {
  return ObjectVersion{
      std::move(v.key), std::move(v.version_id), v.is_latest,       v.is_delete_marker,
      v.size,           v.last_modified,         std::move(v.etag), std::move(v.storage_class)};
}

// For example, key "a.txt" and id "v1" give: version "v1" of "a.txt".
std::string version_text(const std::string& key, const std::string& version_id) {
  return "version " + quoted(version_id) + " of " + quoted(key);
}

} // namespace

VersioningState S3Client::get_bucket_versioning(const std::string& bucket) {
  return guarded(
      [&] {
        // Any status other than these two exact strings, an empty one included, reads as
        // never_enabled.
        const std::string status = _s3()->get_bucket_versioning(bucket).status;
        if (status == "Enabled")
          return VersioningState::enabled;
        if (status == "Suspended")
          return VersioningState::suspended;
        return VersioningState::never_enabled;
      },
      "Could not read the versioning of bucket " + quoted(bucket) + ".", bucket);
}

void S3Client::set_bucket_versioning(const std::string& bucket, bool enabled) {
  // false sends Suspended; nothing here can put a bucket back to never_enabled.
  guarded([&] { _s3()->put_bucket_versioning(bucket, enabled ? "Enabled" : "Suspended"); },
          std::string("Could not ") + (enabled ? "enable" : "suspend") + " versioning of bucket " +
              quoted(bucket) + ".",
          bucket);
}

// Each page goes to on_page as soon as it is read. Cancellation is checked before the first
// request and before each page is handed on; delimited groups keys by "/" into prefixes.
void S3Client::list_object_versions(const std::string& bucket, const std::string& prefix,
                                    bool delimited, const VersionPageCallback& on_page,
                                    const TransferControl* control) {
  guarded(
      [&] {
        _check_cancelled(control);
        auto s3 = _s3();
        wire::ListObjectVersionsRequest request;
        request.bucket = bucket;
        request.prefix = prefix;
        if (delimited)
          request.delimiter = "/";
        request.max_keys = _page_size;
        wire::ListObjectVersionsPager pager(*s3, std::move(request));
        while (auto page = pager.next()) {
          _check_cancelled(control);
          VersionPage out;
          out.versions.reserve(page->versions.size());
          for (auto& v : page->versions)
            out.versions.push_back(from_wire(std::move(v)));
          out.prefixes = std::move(page->common_prefixes);
          on_page(std::move(out));
        }
      },
      "Could not list the versions under " + quoted(prefix) + ".", bucket);
}

// Gathers every page into one vector. The listing is not delimited, so no prefixes are kept, and a
// cancellation throws and discards what was gathered.
std::vector<ObjectVersion> S3Client::list_versions(const std::string& bucket,
                                                   const std::string& prefix,
                                                   const TransferControl* control) {
  std::vector<ObjectVersion> out;
  list_object_versions(
      bucket, prefix, false,
      [&out](VersionPage&& page) {
        std::move(page.versions.begin(), page.versions.end(), std::back_inserter(out));
      },
      control);
  return out;
}

void S3Client::download_version(const std::string& bucket, const std::string& key,
                                const std::string& version_id,
                                const std::filesystem::path& local_path,
                                const ProgressCallback& progress, TransferControl* control) {
  // There is no journal entry and no resume seed, so a failed version download starts over.
  guarded(
      [&] {
        _managed_transfer(
            "download",
            [&](wire::TransferManager& m, TransferSubscriber* s) {
              return m.download(bucket, key, local_path, s, std::nullopt, version_id);
            },
            bucket, key, progress, control);
      },
      "Could not download " + version_text(key, version_id) + ".", bucket, key);
}

void S3Client::restore_version(const std::string& bucket, const std::string& key,
                               const std::string& version_id, const ProgressCallback& progress,
                               TransferControl* control) {
  guarded(
      [&] {
        auto s3 = _s3();
        const wire::ObjectHead head =
            s3->head_object(wire::HeadObjectRequest{bucket, key, version_id, {}, true});
        wire::Tags tags;
        // Tags are fetched only when the head counts some, which saves a request otherwise.
        if (head.tag_count > 0)
          tags = s3->get_object_tagging(bucket, key, version_id);
        // The version's metadata and headers go with the copy as given, so
        // that it is a change even to servers that refuse a copy of a key
        // onto itself that changes nothing; a multipart copy takes them from
        // here as well. A copy is encrypted by the bucket's default and
        // stored as STANDARD unless told otherwise: the version keeps its
        // own.
        wire::ExtraArgs args{{"MetadataDirective", "REPLACE"}};
        // Only headers that have a value are added. Each metadata entry follows under
        // wire::METADATA_ARG plus its name.
        const std::pair<const char*, const std::string*> headers[] = {
            {"ContentType", &head.content_type},
            {"CacheControl", &head.cache_control},
            {"ContentDisposition", &head.content_disposition},
            {"ContentEncoding", &head.content_encoding},
            {"ContentLanguage", &head.content_language},
            {"Expires", &head.expires}};
        for (const auto& [name, value] : headers)
          if (!value->empty())
            args.emplace_back(name, *value);
        for (const auto& [name, value] : head.metadata)
          args.emplace_back(wire::METADATA_ARG + name, value);
        // Encryption is added only when the version reports some. The KMS key id is added only for
        // an "aws:kms"-prefixed algorithm that has an id, and BucketKeyEnabled only when the head
        // gives exactly "true".
        if (!head.server_side_encryption.empty()) {
          args.emplace_back("ServerSideEncryption", head.server_side_encryption);
          if (head.server_side_encryption.starts_with("aws:kms") && !head.sse_kms_key_id.empty())
            args.emplace_back("SSEKMSKeyId", head.sse_kms_key_id);
          if (head.bucket_key_enabled == "true")
            args.emplace_back("BucketKeyEnabled", "true");
        }
        if (!head.storage_class.empty())
          args.emplace_back("StorageClass", head.storage_class);
        if (!tags.empty()) {
          // Given with the copy, so that a multipart copy keeps them too.
          args.emplace_back("TaggingDirective", "REPLACE");
          args.emplace_back("Tagging", tagging_query(tags));
        }
        if (head.checksum_algorithm)
          args.emplace_back("ChecksumAlgorithm", wire::checksum_name(*head.checksum_algorithm));
        // Not journaled: a restore cut off leaves the key as it was, and the
        // journal could only go on with the latest object.
        _managed_transfer(
            "copy",
            [&](wire::TransferManager& m, TransferSubscriber* s) {
              // The copy reads version_id of the same key and writes onto that key, so the
              // restored content becomes its newest object.
              return m.copy(bucket, key, bucket, key, args, s, std::nullopt, std::nullopt,
                            version_id);
            },
            bucket, key, progress, control, 1, 1, key);
      },
      "Could not restore " + version_text(key, version_id) + ".", bucket, key);
}

void S3Client::delete_version(const std::string& bucket, const std::string& key,
                              const std::string& version_id) {
  guarded([&] { _s3()->delete_object_version(bucket, key, version_id); },
          "Could not delete " + version_text(key, version_id) + ".", bucket, key);
}

void S3Client::delete_versions(const std::string& bucket, const std::vector<VersionRef>& versions,
                               const TransferControl* control, const DeleteProgress& progress) {
  const auto total = static_cast<std::int64_t>(versions.size());
  std::vector<wire::DeleteObjectError> errors;
  std::int64_t deleted = 0;
  // Versions are sent in batches of at most DELETE_BATCH; start counts the versions already sent,
  // so the third batch begins at 2 × DELETE_BATCH.
  for (std::size_t start = 0; start < versions.size(); start += DELETE_BATCH) {
    // Cancellation is checked before each batch. If some deletions have already failed, the loop
    // stops and those errors are reported instead of the cancellation.
    if (control && control->cancelled()) {
      if (!errors.empty())
        break;
      // The cancellation carries the deleted count and the remaining total - deleted.
      throw TransferCancelled("Transfer cancelled.", "Cancelled", {}, {}, {}, deleted,
                              total - deleted);
    }
    const std::size_t end = std::min(versions.size(), start + DELETE_BATCH);
    guarded(
        [&] {
          auto s3 = _s3();
          wire::DeleteObjectsRequest request;
          request.bucket = bucket;
          std::vector<const VersionRef*> alone;
          for (std::size_t i = start; i < end; ++i) {
            // Keys that delete_objects_can_carry refuses are deleted one at a time after the batch
            // request.
            if (!wire::delete_objects_can_carry(versions[i].key)) {
              alone.push_back(&versions[i]);
              continue;
            }
            request.keys.push_back(versions[i].key);
            request.version_ids.push_back(versions[i].version_id);
          }
          if (!request.keys.empty()) {
            wire::DeleteObjectsResult result = s3->delete_objects(request);
            // deleted grows by the batch's keys less its per-key errors; for example, 10 keys with
            // 2 errors add 8.
            deleted += static_cast<std::int64_t>(request.keys.size() - result.errors.size());
            std::move(result.errors.begin(), result.errors.end(), std::back_inserter(errors));
          }
          for (const VersionRef* v : alone) {
            try {
              s3->delete_object_version(bucket, v->key, v->version_id);
              ++deleted;
            } catch (const wire::ServiceError& e) {
              // A service error on a single delete is kept as a per-key error like the batch ones.
              // Any other exception reaches guarded and ends the whole call.
              errors.push_back(wire::DeleteObjectError{v->key, e.code, e.message, v->version_id});
            }
          }
          // progress receives the running total after each batch.
          if (progress)
            progress(deleted);
        },
        "Could not delete versions (" + std::to_string(start) + " of " + std::to_string(total) +
            " done).",
        bucket, versions[start].key);
  }
  // Per-key errors do not stop later batches. They are reported together at the end, using the
  // first one's message, code and key.
  if (!errors.empty()) {
    const wire::DeleteObjectError& first = errors.front();
    throw TamselError("Could not delete " + std::to_string(errors.size()) + " of " +
                          std::to_string(total) + " versions (first: " +
                          (first.message.empty() ? std::string("no message") : first.message) +
                          ").",
                      first.code, bucket, first.key);
  }
}

void S3Client::undelete(const std::string& bucket, const std::string& key) {
  // Under a prefix that is the key itself; other keys may follow it there.
  std::optional<ObjectVersion> latest;
  guarded(
      [&] {
        auto s3 = _s3();
        wire::ListObjectVersionsRequest request;
        request.bucket = bucket;
        request.prefix = key;
        request.max_keys = _page_size;
        wire::ListObjectVersionsPager pager(*s3, std::move(request));
        // Pages are read until the key's latest entry is found or the listing ends. The inner
        // break leaves only the for loop, and the while test then stops paging.
        while (!latest) {
          auto page = pager.next();
          if (!page)
            break;
          for (auto& v : page->versions)
            if (v.key == key && v.is_latest) {
              latest = from_wire(std::move(v));
              break;
            }
        }
      },
      "Could not list the versions of " + quoted(key) + ".", bucket, key);
  if (!latest)
    throw TamselError(quoted(key) + " has no versions to bring back.", {}, bucket, key);
  // Only a delete marker as the latest entry counts as deleted. Deleting that marker's version
  // leaves the previous version as the key's current one.
  if (!latest->is_delete_marker)
    throw TamselError(quoted(key) + " is not deleted.", {}, bucket, key);
  guarded([&] { _s3()->delete_object_version(bucket, key, latest->version_id); },
          "Could not undelete " + quoted(key) + ".", bucket, key);
}

void S3Client::apply_restore_plan(const std::string& bucket, const RestorePlan& plan,
                                  bool delete_later, const ProgressCallback& progress,
                                  TransferControl* control) {
  const int count = static_cast<int>(plan.restores.size());
  for (int i = 0; i < count; ++i) {
    _check_cancelled(control);
    // Restores run in plan order, each a separate copy through restore_version; a failure throws
    // and stops the rest.
    const ObjectVersion& v = plan.restores[static_cast<std::size_t>(i)];
    // Numbered among the copies, as the copies of a folder are.
    restore_version(bucket, v.key, v.version_id,
                    progress ? ProgressCallback([&progress, i, count](const TransferProgress& p) {
                      // Each snapshot is copied and numbered among the restores; the second of
                      // five reports file_index 2 and file_count 5. A null progress stays null.
                      TransferProgress numbered = p;
                      numbered.file_index = i + 1;
                      numbered.file_count = count;
                      progress(numbered);
                    })
                             : ProgressCallback(),
                    control);
  }
  // Keys are deleted only when the caller asks and plan.later is non-empty. A failed restore has
  // already thrown by this point, so nothing is deleted in that case.
  if (!delete_later || plan.later.empty())
    return;
  _check_cancelled(control);
  std::vector<std::string> keys;
  for (const ObjectVersion& v : plan.later)
    keys.push_back(v.key);
  // delete_objects receives only the keys of the later versions, without version ids.
  delete_objects(bucket, keys, control);
}

} // namespace tamsel
