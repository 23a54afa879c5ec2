// One object's properties: reading them, saving an edit by a copy onto
// itself or by its tags alone, and restoring an archived object.
#include "s3/client.h"

#include "common/log.h"
#include "s3/properties.h"
#include "s3/wire/s3.h"

namespace tamsel {

namespace {

// Wraps text in double quotes for messages, with no escaping, so a key that holds a quote shows it
// as is.
std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// Must be called inside a catch handler, because it wraps the exception being handled. It adds the
// message, bucket and key, logs the result at debug level and rethrows it, so it never returns.
[[noreturn]] void raise_wrapped(const std::string& message, const std::string& bucket,
                                const std::string& key) {
  std::exception_ptr error = TamselError::_wrap(std::current_exception(), message, bucket, key);
  log::get("tamsel.s3")->debug("{}", error_repr(error));
  std::rethrow_exception(error);
}

} // namespace

// The result comes from one HEAD request and one tagging request, both for version_id. Any failure
// in either becomes one wrapped error naming the key.
ObjectProperties S3Client::object_properties(const std::string& bucket, const std::string& key,
                                             const std::string& version_id) {
  try {
    auto s3 = _s3();
    wire::HeadObjectRequest request{bucket, key, version_id, {}, true};
    const wire::ObjectHead head = s3->head_object(request);
    ObjectProperties p;
    p.bucket = bucket;
    p.key = key;
    p.size = head.content_length;
    p.last_modified = head.last_modified;
    p.etag = head.etag;
    // The checksum fields are filled only when the head names an algorithm; otherwise they keep
    // the ObjectProperties defaults.
    if (head.checksum_algorithm) {
      p.checksum_algorithm = wire::checksum_name(*head.checksum_algorithm);
      p.checksum = head.checksum;
      p.checksum_type = head.checksum_type;
    }
    // An empty storage class is read as STANDARD, the same rule summarize_prefix uses for its
    // per-class counts.
    p.storage_class = head.storage_class.empty() ? "STANDARD" : head.storage_class;
    // The pointers aim into head, which outlives the loop. Only headers that have a value get an
    // entry, so an absent header has no key in p.headers rather than an empty value.
    const std::pair<const char*, const std::string*> headers[] = {
        {"ContentType", &head.content_type},
        {"CacheControl", &head.cache_control},
        {"ContentDisposition", &head.content_disposition},
        {"ContentEncoding", &head.content_encoding},
        {"ContentLanguage", &head.content_language},
        {"Expires", &head.expires}};
    for (const auto& [name, value] : headers)
      if (!value->empty())
        p.headers[name] = *value;
    p.metadata = head.metadata;
    p.server_side_encryption = head.server_side_encryption;
    p.kms_key_id = head.sse_kms_key_id;
    p.bucket_key_enabled = head.bucket_key_enabled;
    p.version_id = head.version_id;
    p.object_lock_mode = head.object_lock_mode;
    p.object_lock_retain_until = head.object_lock_retain_until;
    p.legal_hold = head.object_lock_legal_hold;
    p.restore = head.restore;
    p.archive_status = head.archive_status;
    p.parts_count = head.parts_count;
    try {
      // Any other error from the tagging request ends in the outer handler, so the whole read
      // fails; when InvalidObjectState is swallowed, p.tags keeps its default.
      p.tags = s3->get_object_tagging(bucket, key, version_id);
    } catch (const wire::ServiceError& e) {
      // Some servers refuse every GET of an archived object, its tags too;
      // such an object cannot be rewritten either, so no edit loses them.
      if (e.code != "InvalidObjectState")
        throw;
    }
    return p;
  } catch (...) {
    // raise_wrapped never returns, so this path needs no return statement.
    raise_wrapped("Could not read the properties of " + quoted(key) + ".", bucket, key);
  }
}

void S3Client::put_object_tags(const std::string& bucket, const std::string& key,
                               const ObjectTags& tags) {
  // The tags are checked before any request; an invalid set throws its problem text and nothing is
  // sent.
  if (auto problem = tags_problem(tags))
    throw TamselError(*problem, {}, bucket, key);
  try {
    _s3()->put_object_tagging(bucket, key, tags);
  } catch (...) {
    raise_wrapped("Could not set the tags of " + quoted(key) + ".", bucket, key);
  }
}

void S3Client::save_properties(const ObjectProperties& current, const ObjectEdit& edit,
                               const ProgressCallback& progress, TransferControl* control) {
  if (auto problem = edit_problem(edit))
    throw TamselError(*problem, {}, current.bucket, current.key);
  // An edit that needs a rewrite is saved by copying the object onto itself. A tag-only edit sends
  // just the tagging request, and an edit that changes neither sends nothing.
  if (rewrites_object(current, edit)) {
    // The copy carries the tags as well; no second request.
    _rewrite_object(current.bucket, current.key, rewrite_args(current, edit), progress, control);
  } else if (changes_tags(current, edit)) {
    put_object_tags(current.bucket, current.key, edit.tags);
  }
}

FolderSummary S3Client::summarize_prefix(const std::string& bucket, const std::string& prefix,
                                         const SummaryProgress& progress,
                                         const TransferControl* control) {
  // The totals are counted over ListObjectsV2 pages of _page_size keys; per_class maps a storage
  // class to its object count and byte total. For example, objects of 10 and 5 bytes with classes
  // "" and GLACIER give objects 2, bytes 15, STANDARD {1, 10} and GLACIER {1, 5}.
  FolderSummary summary;
  try {
    auto s3 = _s3();
    wire::ListObjectsV2Request request;
    request.bucket = bucket;
    request.prefix = prefix;
    request.max_keys = _page_size;
    wire::ListObjectsV2Pager pager(*s3, request);
    while (auto page = pager.next()) {
      for (const wire::Object& o : page->contents) {
        ++summary.objects;
        summary.bytes += o.size;
        auto& [objects, bytes] =
            summary.per_class[o.storage_class.empty() ? "STANDARD" : o.storage_class];
        ++objects;
        bytes += o.size;
      }
      // The running totals go to progress after each page and before the cancel check, so a
      // cancelled caller has already seen the last page's counts.
      if (progress)
        progress(summary);
      _check_cancelled(control);
    }
  } catch (const TransferCancelled&) {
    throw;
  } catch (...) {
    raise_wrapped("Could not count the objects under " + quoted(prefix) + ".", bucket, prefix);
  }
  // complete is set only after every page was read, and the last progress call carries it.
  summary.complete = true;
  if (progress)
    progress(summary);
  return summary;
}

void S3Client::restore_object(const std::string& bucket, const std::string& key, int days,
                              const std::string& tier) {
  try {
    // days and tier are passed to the service unchecked.
    _s3()->restore_object(bucket, key, days, tier);
  } catch (...) {
    raise_wrapped("Could not restore " + quoted(key) + " from the archive.", bucket, key);
  }
}

} // namespace tamsel
