/*
 * Sets up the storage client's session and carries out its single-request and listing operations.
 * The constructors resolve credentials, endpoints, region and checksum settings once, in
 * _set_up_session. Each operation then builds a fresh wire client from _client_config and runs
 * inside guarded, which turns anything thrown into a TamselError carrying the operation's own
 * message, bucket and key. Listings page through the service with _page_size, checking a stop flag
 * or a TransferControl between pages. Deletions send up to DELETE_BATCH keys per request and
 * gather the per-key failures into one error at the end.
 */
#include "s3/client.h"

#include "common/log.h"
#include "s3/wire/chain.h"
#include "s3/wire/kms.h"
#include "s3/wire/s3.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

namespace tamsel {

namespace {

auto logger() {
  return log::get("tamsel.s3");
}

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// Runs one operation and translates whatever it throws with the operation's
// own wording.
template <typename F>
auto guarded(F&& operation, const std::string& message, const std::string& bucket = {},
             const std::string& key = {}) -> decltype(operation()) {
  try {
    return operation();
  } catch (...) {
    // The wrapped error is logged at debug level and rethrown, so the caller sees only what _wrap
    // made of the original exception.
    std::exception_ptr error = TamselError::_wrap(std::current_exception(), message, bucket, key);
    logger()->debug("{}", error_repr(error));
    std::rethrow_exception(error);
  }
}

} // namespace

// Delegates to the private constructor with the store's settings for the profile from that source;
// _source is assigned only after the session has been set up.
S3Client::S3Client(ConfigStore& store, const std::string& profile_name, const std::string& source)
    : S3Client(&store, profile_name, store.credentials(profile_name, source)) {
  _source = source;
}

S3Client::S3Client(ConfigStore* store, std::string profile_name, const SessionSettings& settings)
    : _store(store), _profile_name(std::move(profile_name)) {
  _set_up_session(settings);
}

S3Client::S3Client(S3Client&&) noexcept = default;
S3Client& S3Client::operator=(S3Client&&) noexcept = default;
S3Client::~S3Client() = default;

S3Client S3Client::from_credentials(const std::string& endpoint_url, const std::string& region,
                                    const std::string& access_key_id,
                                    const std::string& secret_access_key,
                                    const std::string& session_token) {
  // An empty argument becomes absent, so from_credentials() with no arguments uses the default
  // chain with no profile, the region lookup and the service's own endpoint.
  auto given = [](const std::string& v) {
    return v.empty() ? std::nullopt : std::optional<std::string>(v);
  };
  SessionSettings s;
  s.access_key_id = given(access_key_id);
  s.secret_access_key = given(secret_access_key);
  s.session_token = given(session_token);
  s.region = given(region);
  s.endpoint_url = given(endpoint_url);
  return S3Client(nullptr, "", s);
}

void S3Client::_set_up_session(const SessionSettings& settings) {
  // An empty text counts as absent wherever the settings came from.
  auto value = [](const std::optional<std::string>& v) {
    return v && !v->empty() ? v : std::nullopt;
  };
  try {
    _endpoint_url = value(settings.endpoint_url);
    const auto profile = value(settings.profile_name);
    const auto access_key_id = value(settings.access_key_id);
    const auto secret_access_key = value(settings.secret_access_key);
    const auto session_token = value(settings.session_token);
    // Any one of the three given selects static credentials; a part not given becomes an empty
    // string in them.
    if (access_key_id || secret_access_key || session_token) {
      // Refuses half a key pair, so a profile never silently falls back to
      // other credentials than the ones it names.
      _credentials = std::make_shared<wire::StaticCredentialsProvider>(
          wire::Credentials{access_key_id.value_or(""), secret_access_key.value_or(""),
                            session_token.value_or(""), std::nullopt});
    } else {
      // Without explicit keys the default chain is built, for the named profile when there is one.
      _credentials = wire::make_default_chain(profile);
    }
    // A shared-configuration profile may name an endpoint per service
    // ([services], endpoint_url, AWS_ENDPOINT_URL_<SERVICE>), as the SDKs
    // honour them: KMS then goes where KMS is configured.
    if (!_endpoint_url && profile) {
      _endpoint_url = wire::configured_endpoint_url("s3", profile);
      _kms_endpoint_url = wire::configured_endpoint_url("kms", profile);
      _endpoints_per_service = true;
    }
    _region = wire::resolve_region(value(settings.region), profile);
    const wire::ChecksumSettings checksums = wire::resolve_checksum_settings(profile);
    _request_checksums = checksums.request_calculation;
    _response_checksums = checksums.response_validation;
    logger()->debug("session for profile '{}': credentials from {}, region {}", _profile_name,
                    _credentials->method(), _region.empty() ? "(default)" : _region);
  } catch (...) {
    std::string message = _profile_name.empty()
                              ? std::string("Could not initialize session")
                              : "Could not initialize session for profile '" + _profile_name + "'";
    std::rethrow_exception(TamselError::_wrap(std::current_exception(), message));
  }
}

wire::ClientConfig S3Client::_client_config() const {
  wire::ClientConfig c;
  c.credentials = _credentials;
  c.region = _region;
  c.endpoint_url = _endpoint_url;
  // Timeouts and attempts are read on every call, so _set_retry_config affects every client built
  // after it.
  c.connect_timeout = _retry_config.connect_timeout;
  c.read_timeout = _retry_config.read_timeout;
  c.max_attempts = _retry_config.max_attempts;
  c.request_checksum_calculation = _request_checksums;
  c.response_checksum_validation = _response_checksums;
  return c;
}

std::unique_ptr<wire::S3> S3Client::_s3() const {
  // A new wire client for each operation; this file keeps no connection state between operations.
  return std::make_unique<wire::S3>(_client_config());
}

std::unique_ptr<wire::Kms> S3Client::_kms() const {
  wire::ClientConfig c = _client_config();
  // The KMS endpoint resolved for the profile replaces S3's, even when it is absent, and the
  // environment is not consulted again.
  if (_endpoints_per_service) {
    // Resolved already, the environment and the profile's own switches included.
    c.endpoint_url = _kms_endpoint_url;
    c.use_environment_endpoint = false;
  }
  return std::make_unique<wire::Kms>(std::move(c));
}

void S3Client::_check_cancelled(const TransferControl* control, std::int64_t deleted,
                                std::int64_t remaining) {
  // Static, so that free functions such as apply_to_all can call it; a null control never cancels.
  if (control && control->cancelled())
    throw TransferCancelled("Transfer cancelled.", "Cancelled", {}, {}, {}, deleted, remaining);
}

std::vector<std::string> S3Client::list_buckets() {
  return guarded(
      [&] {
        auto result = _s3()->list_buckets();
        std::vector<std::string> names;
        names.reserve(result.buckets.size());
        for (auto& b : result.buckets)
          names.push_back(std::move(b.name));
        // std::string compares bytes as unsigned, which for UTF-8 is the order
        // of the characters' codes.
        std::sort(names.begin(), names.end());
        return names;
      },
      "Could not list buckets. Check profile credentials and endpoint.");
}

void S3Client::create_bucket(const std::string& bucket) {
  // The wire client sends the session's effective region as the location
  // constraint unless it is us-east-1, where S3 refuses one.
  guarded([&] { _s3()->create_bucket(bucket); }, "Could not create bucket " + quoted(bucket) + ".",
          bucket);
}

void S3Client::delete_bucket(const std::string& bucket) {
  // The message suggests emptiness as the likely cause, whatever the service actually reported.
  guarded([&] { _s3()->delete_bucket(bucket); },
          "Could not delete bucket " + quoted(bucket) + ". Is it empty?", bucket);
}

std::vector<ListingEntry> S3Client::list_objects(const std::string& bucket,
                                                 const std::string& prefix) {
  std::vector<ListingEntry> folders;
  std::vector<ListingEntry> objects;
  // Entries from all pages are split, so every folder comes before every object: pages [f1, o1]
  // and [f2, o2] give f1, f2, o1, o2.
  list_object_pages(bucket, prefix, [&](std::vector<ListingEntry>&& page, bool) {
    for (ListingEntry& e : page)
      (e.is_prefix ? folders : objects).push_back(std::move(e));
  });
  // A large folder is mostly objects: keep their vector and put the
  // folders in front, rather than holding the entries twice.
  objects.insert(objects.begin(), std::make_move_iterator(folders.begin()),
                 std::make_move_iterator(folders.end()));
  return objects;
}

bool S3Client::list_object_pages(
    const std::string& bucket, const std::string& prefix,
    const std::function<void(std::vector<ListingEntry>&& page, bool more)>& on_page,
    const std::atomic<bool>* stop, bool whole_tree) {
  return guarded(
      [&] {
        // A null stop pointer means the listing never stops early.
        auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
        // Checked before the first request, so a flag already set returns false without any
        // request and without calling on_page.
        if (stopped())
          return false;
        auto s3 = _s3();
        wire::ListObjectsV2Request request;
        request.bucket = bucket;
        request.prefix = prefix;
        // Without a delimiter the service returns no common prefixes, so whole_tree yields only
        // objects at every depth.
        if (!whole_tree)
          request.delimiter = "/";
        request.max_keys = _page_size;
        wire::ListObjectsV2Pager pager(*s3, std::move(request));
        while (auto page = pager.next()) {
          std::vector<ListingEntry> entries;
          entries.reserve(page->common_prefixes.size() + page->contents.size());
          for (auto& p : page->common_prefixes)
            entries.push_back(ListingEntry{std::move(p), 0, true, std::nullopt});
          for (auto& o : page->contents) {
            // The object whose key equals the prefix is the folder's own placeholder (prefix
            // "photos/", key "photos/") and is left out.
            if (o.key == prefix)
              continue;
            entries.push_back(ListingEntry{std::move(o.key), o.size, false, o.last_modified,
                                           std::move(o.storage_class)});
          }
          // A page already received is always handed over; the stop check after it keeps a flag
          // set inside on_page from letting the next request go out.
          on_page(std::move(entries), page->is_truncated);
          // The pager asks for the next page on its next call.
          if (stopped())
            return false;
        }
        return true;
      },
      "Could not list objects in " + quoted(bucket) + ".", bucket);
}

std::vector<std::string> S3Client::list_keys(const std::string& bucket, const std::string& prefix,
                                             const TransferControl* control) {
  std::vector<std::string> keys;
  for (auto& [key, size] : _list_sized_keys(bucket, prefix, control))
    keys.push_back(std::move(key));
  return keys;
}

std::vector<std::pair<std::string, std::int64_t>>
S3Client::_list_sized_keys(const std::string& bucket, const std::string& prefix,
                           const TransferControl* control) {
  return guarded(
      [&] {
        // No delimiter here, so keys at every depth are listed, placeholders included.
        _check_cancelled(control);
        auto s3 = _s3();
        wire::ListObjectsV2Request request;
        request.bucket = bucket;
        request.prefix = prefix;
        request.max_keys = _page_size;
        wire::ListObjectsV2Pager pager(*s3, std::move(request));
        std::vector<std::pair<std::string, std::int64_t>> keys;
        while (auto page = pager.next()) {
          // Checked after each page arrives and before its keys are kept, so a cancellation throws
          // rather than returning a partial list.
          _check_cancelled(control);
          for (auto& o : page->contents)
            keys.emplace_back(std::move(o.key), o.size);
        }
        return keys;
      },
      "Could not list objects under " + quoted(prefix) + ".", bucket);
}

std::vector<IncompleteUpload> S3Client::list_multipart_uploads(const std::string& bucket,
                                                               const TransferControl* control) {
  return guarded(
      [&] {
        _check_cancelled(control);
        auto s3 = _s3();
        wire::ListMultipartUploadsRequest request;
        request.bucket = bucket;
        request.max_uploads = _page_size;
        std::vector<IncompleteUpload> uploads;
        // Pages by hand, carrying the key and upload-id markers forward; the loop ends on the
        // first page that is not truncated.
        for (;;) {
          wire::ListMultipartUploadsResult page = s3->list_multipart_uploads(request);
          for (auto& u : page.uploads)
            uploads.push_back({std::move(u.key), std::move(u.upload_id), u.initiated});
          if (!page.is_truncated)
            break;
          _check_cancelled(control);
          // Markers that stay put would page forever.
          if (page.next_key_marker == request.key_marker &&
              page.next_upload_id_marker == request.upload_id_marker)
            throw wire::ClientError(wire::ClientError::Kind::MalformedReply,
                                    "Unable to parse the ListMultipartUploads reply: the markers "
                                    "do not move on");
          // Both markers move to the next request, so paging resumes after the last upload
          // returned.
          request.key_marker = std::move(page.next_key_marker);
          request.upload_id_marker = std::move(page.next_upload_id_marker);
        }
        return uploads;
      },
      "Could not list the incomplete uploads of " + quoted(bucket) + ".", bucket);
}

UploadParts S3Client::list_upload_parts(const std::string& bucket, const std::string& key,
                                        const std::string& upload_id) {
  return guarded(
      [&] {
        UploadParts out;
        // Counts and sums over every part: parts of 8 MiB and 3 MiB give count 2 and bytes
        // 11534336.
        for (const wire::Part& part : _s3()->list_all_parts(bucket, key, upload_id)) {
          out.count += 1;
          out.bytes += part.size;
        }
        return out;
      },
      "Could not list the parts of the incomplete upload to " + quoted(key) + ".", bucket, key);
}

void S3Client::abort_multipart_upload(const std::string& bucket, const std::string& key,
                                      const std::string& upload_id) {
  guarded(
      [&] {
        try {
          _s3()->abort_multipart_upload(bucket, key, upload_id);
        } catch (const wire::ServiceError& e) {
          // NoSuchUpload is swallowed, so aborting an upload that is already gone succeeds; any
          // other service error is rethrown.
          if (e.code != "NoSuchUpload")
            throw;
        }
      },
      "Could not abort the incomplete upload to " + quoted(key) + ".", bucket, key);
}

std::string S3Client::read_head(const std::string& bucket, const std::string& key,
                                std::size_t max_bytes, const std::string& version_id) {
  return guarded(
      [&]() -> std::string {
        wire::GetObjectRequest request;
        request.bucket = bucket;
        request.key = key;
        request.version_id = version_id;
        // HTTP ranges are inclusive, so "bytes=0-N" asks for N + 1 bytes: max_bytes 1024 gives
        // "bytes=0-1024", 1025 bytes.
        request.range = "bytes=0-" + std::to_string(max_bytes);
        // The limit holds even when the server ignores the range and sends
        // the whole object: the transfer stops once it is reached.
        std::optional<std::size_t> limit;
        // At the largest size_t, adding one would wrap to zero, so no limit is set then.
        if (max_bytes < std::numeric_limits<std::size_t>::max())
          limit = max_bytes + 1;
        try {
          return _s3()->get_object_bytes(request, limit);
        } catch (const wire::ServiceError& e) {
          // No range of an empty object is satisfiable.
          if (e.code == "InvalidRange")
            return {};
          throw;
        }
      },
      "Could not read " + quoted(key) + ".", bucket, key);
}

void S3Client::delete_object(const std::string& bucket, const std::string& key) {
  guarded([&] { _s3()->delete_object(bucket, key); }, "Could not delete " + quoted(key) + ".",
          bucket, key);
}

void S3Client::delete_objects(const std::string& bucket, const std::vector<std::string>& keys,
                              const TransferControl* control, const DeleteProgress& progress) {
  const auto total = static_cast<std::int64_t>(keys.size());
  std::vector<wire::DeleteObjectError> errors;
  std::int64_t deleted = 0;
  // Batches of DELETE_BATCH keys: 2500 keys go as 0–999, 1000–1999 and 2000–2499.
  for (std::size_t start = 0; start < keys.size(); start += DELETE_BATCH) {
    // Cancellation is checked only between batches; a batch already sent runs to its end.
    if (control && control->cancelled()) {
      // Keys that could not be deleted matter more than the cancellation.
      if (!errors.empty())
        break;
      // Counts the keys deleted so far and all the rest as remaining, which here are the keys not
      // yet sent, since no failures have been collected.
      throw TransferCancelled("Transfer cancelled.", "Cancelled", {}, {}, {}, deleted,
                              total - deleted);
    }
    const std::size_t end = std::min(keys.size(), start + DELETE_BATCH);
    guarded(
        [&] {
          auto s3 = _s3();
          wire::DeleteObjectsRequest request;
          request.bucket = bucket;
          // In quiet mode the reply lists only failures, so the deletions are the request's key
          // count minus the errors.
          request.quiet = true;
          std::vector<std::string> alone;
          for (std::size_t i = start; i < end; ++i)
            (wire::delete_objects_can_carry(keys[i]) ? request.keys : alone).push_back(keys[i]);
          if (!request.keys.empty()) {
            wire::DeleteObjectsResult result = s3->delete_objects(request);
            deleted += static_cast<std::int64_t>(request.keys.size() - result.errors.size());
            std::move(result.errors.begin(), result.errors.end(), std::back_inserter(errors));
          }
          // Keys that the batch's XML cannot carry go one by one; a refusal
          // joins the per-key failures of the batch.
          for (const std::string& key : alone) {
            try {
              s3->delete_object(bucket, key);
              ++deleted;
            } catch (const wire::ServiceError& e) {
              errors.push_back(wire::DeleteObjectError{key, e.code, e.message});
            }
          }
          // Gets the running total across batches, not the count of this batch.
          if (progress)
            progress(deleted);
        },
        "Could not delete objects (" + std::to_string(start) + " of " + std::to_string(total) +
            " done).",
        bucket, keys[start]);
  }
  // All collected failures become one TamselError with the first failure's code and key: 3
  // failures of 2500 read "Could not delete 3 of 2500 objects (first: …)."
  if (!errors.empty()) {
    const wire::DeleteObjectError& first = errors.front();
    std::string message =
        "Could not delete " + std::to_string(errors.size()) + " of " + std::to_string(total) +
        " objects (first: " + (first.message.empty() ? std::string("no message") : first.message) +
        ").";
    throw TamselError(message, first.code, bucket, first.key);
  }
}

void S3Client::create_folder(const std::string& bucket, const std::string& prefix) {
  // A slash is appended when missing: "docs" becomes "docs/", and "docs/" is kept as it is.
  const std::string key = prefix.ends_with('/') ? prefix : prefix + "/";
  guarded(
      [&] {
        wire::PutObjectRequest request;
        request.bucket = bucket;
        request.key = key;
        // The folder is a zero-length object whose key ends in "/".
        wire::MemoryBody empty;
        _s3()->put_object(request, empty);
      },
      "Could not create folder " + quoted(key) + ".", bucket, key);
}

} // namespace tamsel
