#pragma once

#include "config/config_store.h"
#include "s3/errors.h"
#include "s3/transfers.h"
#include "s3/versions.h"
#include "s3/wire/config.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tamsel {

class TransferJournal;
class TransferRecorder;
struct JournalEntry;
struct ObjectProperties;
struct ObjectEdit;

namespace wire {
class S3;
class Kms;
class TransferManager;
class TransferFuture;
struct TransferConfig;
struct MultipartResume;
struct DownloadResume;
} // namespace wire

// The settings of every S3 and KMS service client the program builds.
struct RetryConfig {
  std::chrono::milliseconds connect_timeout;
  std::chrono::milliseconds read_timeout;
  const char* retry_mode; // the AWS SDKs' "standard" mode, the only one the wire layer has
  int max_attempts;       // the first attempt included
};

inline constexpr RetryConfig RETRY_CONFIG{std::chrono::seconds(5), std::chrono::seconds(60),
                                          "standard", 5};

// Keys per DeleteObjects request: the service's maximum.
inline constexpr std::size_t DELETE_BATCH = 1000;

// One entry of a folder listing.
struct ListingEntry {
  std::string key; // for a folder the common prefix, ending in "/"
  std::int64_t size = 0;
  bool is_prefix = false;
  // LastModified as the service gave it (UTC); absent for a folder.
  std::optional<std::chrono::system_clock::time_point> last_modified;
  // As the listing names it ("GLACIER", ...); empty for a folder.
  std::string storage_class = {};

  bool operator==(const ListingEntry&) const = default;
};

// A bucket's server-side default encryption in the program's vocabulary.
struct ServerSideEncryption {
  std::string method; // "SSE-S3", "SSE-KMS", or another algorithm as the service names it
  std::optional<std::string> key_arn;

  bool operator==(const ServerSideEncryption&) const = default;
};

// One multipart upload a bucket holds open: begun, neither completed nor
// aborted.
struct IncompleteUpload {
  std::string key;
  std::string upload_id;
  std::optional<std::chrono::system_clock::time_point> initiated;

  bool operator==(const IncompleteUpload&) const = default;
};

// What an open multipart upload has stored so far.
struct UploadParts {
  int count = 0;
  std::int64_t bytes = 0;
};
// What a folder holds: every object under its prefix, counted by a listing
// without delimiter.
struct FolderSummary {
  std::int64_t objects = 0;
  std::int64_t bytes = 0;
  // Objects and bytes per storage class ("STANDARD" when the listing names none).
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> per_class;
  bool complete = false; // false in the running totals

  bool operator==(const FolderSummary&) const = default;
};
using SummaryProgress = std::function<void(const FolderSummary&)>;

// Count of keys deleted so far.
using DeleteProgress = std::function<void(std::int64_t)>;

// What a journaled transfer does with an entry that an ended process left
// for the same target.
enum class ResumePolicy {
  // Goes on with it when it still matches (same file or source, unchanged;
  // the upload still there with its parts; the object not replaced);
  // otherwise, and for an entry of another transfer to the same target,
  // says why, discards it and starts over.
  Resume,
  // Says so, discards it (aborts its upload, removes its partial file) and
  // starts over.
  Restart,
};

// How a client records its transfers in the journal, so that one cut off by
// a crash can be resumed.
struct JournalSettings {
  std::shared_ptr<TransferJournal> journal;
  ResumePolicy policy = ResumePolicy::Restart;
  // Told, in one sentence each, what became of the entries found on the way
  // (resumed, started over and why, damaged files set aside); called on the
  // client's thread.
  std::function<void(const std::string&)> notice;
  // The workflow document of the run, recorded with each entry.
  std::optional<std::filesystem::path> workflow;
};

// The storage client bound to one profile (or to explicit credentials). Built
// for each task; serves one task on one worker thread. Every operation blocks
// and raises TamselError on failure.
class S3Client {
public:
  // Failures of the store (unknown profile or source, no secret store) pass
  // unchanged; a session that cannot be set up is a TamselError.
  S3Client(ConfigStore& store, const std::string& profile_name,
           const std::string& source = SOURCE_KEYRING);

  // Without a store: no encryption preference applies. Empty values are left
  // to the default chain, the region lookup and the service's own endpoint.
  static S3Client from_credentials(const std::string& endpoint_url = "",
                                   const std::string& region = "",
                                   const std::string& access_key_id = "",
                                   const std::string& secret_access_key = "",
                                   const std::string& session_token = "");

  S3Client(S3Client&&) noexcept;
  S3Client& operator=(S3Client&&) noexcept;
  ~S3Client();

  ConfigStore* store() const { return _store; }
  const std::string& profile_name() const { return _profile_name; }
  const std::optional<std::string>& endpoint_url() const { return _endpoint_url; }
  // The region the session was given or found; empty leaves it to the
  // environment, else "us-east-1".
  const std::string& region() const { return _region; }

  std::vector<std::string> list_buckets();
  void create_bucket(const std::string& bucket);
  void delete_bucket(const std::string& bucket);

  // One folder level: every folder, then every object, each in the order
  // received, over as many pages as there are. The folder's own placeholder
  // is not an entry.
  std::vector<ListingEntry> list_objects(const std::string& bucket, const std::string& prefix = "");
  // The same listing page by page: `on_page` gets each page's folders, then
  // its objects, as soon as the page arrives, and whether more pages follow.
  // `stop` is read before every
  // page request; once it holds, no further page is asked for and the call
  // returns false. True when the last page has been handed over. With
  // `whole_tree`, every object under the prefix at any depth, without folder
  // entries (a listing without delimiter).
  bool
  list_object_pages(const std::string& bucket, const std::string& prefix,
                    const std::function<void(std::vector<ListingEntry>&& page, bool more)>& on_page,
                    const std::atomic<bool>* stop = nullptr, bool whole_tree = false);
  // Every key under the prefix, placeholders included.
  std::vector<std::string> list_keys(const std::string& bucket, const std::string& prefix,
                                     const TransferControl* control = nullptr);
  // At most max_bytes + 1 bytes from the start of the object; more than
  // max_bytes means the object is longer.
  // With a version ID, of that version.
  std::string read_head(const std::string& bucket, const std::string& key, std::size_t max_bytes,
                        const std::string& version_id = {});
  void delete_object(const std::string& bucket, const std::string& key);
  void delete_objects(const std::string& bucket, const std::vector<std::string>& keys,
                      const TransferControl* control = nullptr,
                      const DeleteProgress& progress = nullptr);
  void create_folder(const std::string& bucket, const std::string& prefix);

  // Every open multipart upload of the bucket, over as many pages as there
  // are, in the service's order (by key, then by when it began).
  std::vector<IncompleteUpload> list_multipart_uploads(const std::string& bucket,
                                                       const TransferControl* control = nullptr);
  // The parts an open upload holds (NoSuchUpload once it is gone).
  UploadParts list_upload_parts(const std::string& bucket, const std::string& key,
                                const std::string& upload_id);
  // Aborts an open upload, freeing its parts; one that is gone already is
  // no error.
  void abort_multipart_upload(const std::string& bucket, const std::string& key,
                              const std::string& upload_id);
  // One object's headers, metadata, tags, encryption, lock and restore state
  // (HEAD with its checksum, and GetObjectTagging); with a version ID, of
  // that version.
  ObjectProperties object_properties(const std::string& bucket, const std::string& key,
                                     const std::string& version_id = {});
  // Replaces the object's tags without rewriting it; tags beyond the
  // service's limits are refused before anything is sent.
  void put_object_tags(const std::string& bucket, const std::string& key,
                       const std::vector<std::pair<std::string, std::string>>& tags);
  // Saves an edit of `current`: a change of headers, metadata or storage
  // class rewrites the object by a copy onto itself that keeps everything
  // else as it was (a multipart copy above the copy threshold); a change of
  // tags alone only writes the tags. An edit with a bad name or tag is
  // refused before anything is sent.
  void save_properties(const ObjectProperties& current, const ObjectEdit& edit,
                       const ProgressCallback& progress = nullptr,
                       TransferControl* control = nullptr);
  // Asks for a temporary copy of an archived object (tier "Expedited",
  // "Standard" or "Bulk") kept for `days`.
  void restore_object(const std::string& bucket, const std::string& key, int days,
                      const std::string& tier);

  // Counts the objects and bytes under the prefix, page by page; `progress`
  // gets the running totals after each page. Cancelled through the control
  // (TransferCancelled) between pages.
  FolderSummary summarize_prefix(const std::string& bucket, const std::string& prefix,
                                 const SummaryProgress& progress = nullptr,
                                 const TransferControl* control = nullptr);
  // When the credentials that sign requests end; absent for long-term keys
  // and for credentials whose provider names no end.
  std::optional<std::chrono::system_clock::time_point> credentials_expiry();
  // A presigned URL for `method` ("GET", "PUT") on the object, signed for
  // `expires_in` (the caller keeps it within the credentials' life); a
  // content disposition asks the service to send that header with the
  // object. The URL holds a signature: show it only to the user who asked.
  std::string presign(const std::string& method, const std::string& bucket, const std::string& key,
                      std::chrono::seconds expires_in, const std::string& content_disposition = {});

  // Fetches the first byte through a GET link, as anyone given it would;
  // the HTTP status of the reply.
  int check_link(const std::string& url);

  // Versions (client_versions.cpp).
  VersioningState get_bucket_versioning(const std::string& bucket);
  // Enables or suspends versioning (a bucket never goes back to never
  // enabled).
  void set_bucket_versioning(const std::string& bucket, bool enabled);
  // The versions and delete markers under the prefix, each page handed to
  // `on_page` as it arrives; `delimited` lists one level, with its folders.
  // Cancelled through the control (TransferCancelled) between pages.
  void list_object_versions(const std::string& bucket, const std::string& prefix, bool delimited,
                            const VersionPageCallback& on_page,
                            const TransferControl* control = nullptr);
  // Every version and delete marker under the prefix, at all depths.
  std::vector<ObjectVersion> list_versions(const std::string& bucket, const std::string& prefix,
                                           const TransferControl* control = nullptr);
  // One version into a file, checked as download_file checks (not in the
  // journal: an interrupted transfer goes on with the latest object).
  void download_version(const std::string& bucket, const std::string& key,
                        const std::string& version_id, const std::filesystem::path& local_path,
                        const ProgressCallback& progress = nullptr,
                        TransferControl* control = nullptr);
  // Makes a version the latest again: a copy of it onto its key (in parts
  // above the copy threshold) with its metadata, tags and encryption.
  void restore_version(const std::string& bucket, const std::string& key,
                       const std::string& version_id, const ProgressCallback& progress = nullptr,
                       TransferControl* control = nullptr);
  // Deletes one version or delete marker for good.
  void delete_version(const std::string& bucket, const std::string& key,
                      const std::string& version_id);
  // Deletes versions for good, DELETE_BATCH to a request; failures and
  // cancellation as delete_objects reports them.
  void delete_versions(const std::string& bucket, const std::vector<VersionRef>& versions,
                       const TransferControl* control = nullptr,
                       const DeleteProgress& progress = nullptr);
  // Brings a deleted key back by removing its latest delete marker; a key
  // whose latest entry is no delete marker is an error.
  void undelete(const std::string& bucket, const std::string& key);
  // Carries out a restore plan: copies back, then (when asked) delete
  // markers for the keys created later. `progress` numbers the copies.
  void apply_restore_plan(const std::string& bucket, const RestorePlan& plan, bool delete_later,
                          const ProgressCallback& progress = nullptr,
                          TransferControl* control = nullptr);

  // Bucket encryption.
  bool validate_kms_key(const std::string& key_arn);
  std::optional<ServerSideEncryption> get_bucket_encryption(const std::string& bucket);
  void set_bucket_encryption(const std::string& bucket, const std::string& method,
                             const std::optional<std::string>& key_arn = std::nullopt);

  // Managed transfers, each through a transfer manager of its own that moves
  // large objects in parallel parts. `extra_args` (the bucket's encryption
  // arguments) go on the request that creates the destination object. The
  // return, not a snapshot at 100 %, means success; a cancellation arrives
  // as TransferCancelled only after every multipart upload the transfer
  // opened has been aborted.
  void upload_file(const std::filesystem::path& local_path, const std::string& bucket,
                   const std::string& key,
                   const std::optional<std::vector<ExtraArg>>& extra_args = std::nullopt,
                   const ProgressCallback& progress = nullptr, TransferControl* control = nullptr);
  // The file appears (or is replaced) only once every byte has arrived.
  void download_file(const std::string& bucket, const std::string& key,
                     const std::filesystem::path& local_path,
                     const ProgressCallback& progress = nullptr,
                     TransferControl* control = nullptr);
  void copy_object(const std::string& source_bucket, const std::string& source_key,
                   const std::string& bucket, const std::string& key,
                   const std::optional<std::vector<ExtraArg>>& extra_args = std::nullopt,
                   const ProgressCallback& progress = nullptr, TransferControl* control = nullptr,
                   int file_index = 1, int file_count = 1);
  // Copies or moves one object, or a folder (both keys ending in "/") with
  // everything under it. Without extra arguments (absent, not empty) the
  // destination bucket's encryption preference applies. A move deletes the
  // sources only after every copy has succeeded.
  void transfer(const std::string& source_bucket, const std::string& source_key,
                const std::string& bucket, const std::string& key, bool is_prefix = false,
                bool move = false,
                const std::optional<std::vector<ExtraArg>>& extra_args = std::nullopt,
                const ProgressCallback& progress = nullptr, TransferControl* control = nullptr);

  // Records every multipart upload, download in pieces and multipart copy in
  // the journal while it runs; an entry goes when its transfer ends, also
  // when it fails or is cancelled (after its upload was aborted or its
  // partial file removed).
  void set_journal(JournalSettings settings);
  const std::string& source() const { return _source; }
  // Whether an entry of the journal was made under this client's profile
  // and endpoint.
  bool owns(const JournalEntry& entry) const;

  // Goes on with an interrupted transfer of the journal: an upload after
  // checking that the file is unchanged (size, time and the checksum of one
  // stored part) and that the upload still holds the recorded parts
  // (ListParts), sending only the missing parts and completing with every
  // part's checksum; a download from its written pieces, with If-Match on
  // the recorded ETag, checked as a whole before the rename; a copy after
  // checking the upload and that the source is the one it began with.
  // Throws ResumeMismatch, keeping the entry, when something no longer
  // matches; any other failure ends it as any transfer ends.
  void resume_transfer(const JournalEntry& entry, const ProgressCallback& progress = nullptr,
                       TransferControl* control = nullptr);
  // Discards the entry and runs the same transfer anew.
  void restart_transfer(const JournalEntry& entry, const ProgressCallback& progress = nullptr,
                        TransferControl* control = nullptr);
  // Aborts the entry's upload or removes its partial file, then the entry.
  void discard_transfer(const JournalEntry& entry);

  // Raises TransferCancelled (no bucket or key, the given counts) when the
  // control has been cancelled.
  static void _check_cancelled(const TransferControl* control, std::int64_t deleted = 0,
                               std::int64_t remaining = 0);

  // Seams for tests: shorter time-outs and fewer attempts against servers
  // that misbehave on purpose, and small listing pages.
  void _set_retry_config(const RetryConfig& config) { _retry_config = config; }
  void _set_page_size(std::optional<int> max_keys) { _page_size = max_keys; }
  // Lower thresholds and smaller parts, so that the multipart paths run with
  // small objects.
  void _set_transfer_config(const wire::TransferConfig& config);

  // What every service client of this client is built from; managed
  // transfers build their own clients from it.
  wire::ClientConfig _client_config() const;

private:
  S3Client(ConfigStore* store, std::string profile_name, const SessionSettings& settings);
  void _set_up_session(const SessionSettings& settings);
  std::unique_ptr<wire::S3> _s3() const;
  std::unique_ptr<wire::Kms> _kms() const;

  // Runs one managed transfer for one file: the subscriber and the control
  // see it, its pending multipart uploads are tracked and aborted after a
  // failure, and the manager's threads have ended when it returns.
  using Submit = std::function<std::shared_ptr<wire::TransferFuture>(wire::TransferManager&,
                                                                     TransferSubscriber*)>;
  // With a recorder, the transfer is recorded in the journal and its entry
  // goes once it has ended and nothing is left open; `resumed_upload` is the
  // multipart upload it goes on with, aborted like one it created.
  void _managed_transfer(const std::string& operation, const Submit& submit,
                         const std::string& bucket, const std::string& key,
                         const ProgressCallback& progress, TransferControl* control,
                         int file_index = 1, int file_count = 1,
                         const std::optional<std::string>& source_key = std::nullopt,
                         TransferRecorder* recorder = nullptr,
                         const std::string& resumed_upload = {});
  // The single-object transfers, given an entry of the journal to resume
  // (already checked) or none.
  void _upload(const std::filesystem::path& local_path, const std::string& bucket,
               const std::string& key, const std::optional<std::vector<ExtraArg>>& extra_args,
               const ProgressCallback& progress, TransferControl* control,
               const JournalEntry* resumed);
  void _download(const std::string& bucket, const std::string& key,
                 const std::filesystem::path& local_path, const ProgressCallback& progress,
                 TransferControl* control, const JournalEntry* resumed);
  // The copy of an object onto itself with the arguments given.
  void _rewrite_object(const std::string& bucket, const std::string& key,
                       const std::vector<ExtraArg>& extra_args, const ProgressCallback& progress,
                       TransferControl* control);
  // list_keys with each object's size.
  std::vector<std::pair<std::string, std::int64_t>>
  _list_sized_keys(const std::string& bucket, const std::string& prefix,
                   const TransferControl* control);
  // copy_object of a source whose size a listing gave.
  void _copy_object(const std::string& source_bucket, const std::string& source_key,
                    const std::string& bucket, const std::string& key,
                    const std::optional<std::vector<ExtraArg>>& extra_args,
                    const ProgressCallback& progress, TransferControl* control, int file_index,
                    int file_count, std::optional<std::int64_t> listed_size,
                    const JournalEntry* resumed = nullptr);

  // The journal (client_journal.cpp): a new entry for a transfer of this
  // client; the entries an ended process left for the same target, handled
  // by the policy (the one to go on with is returned, taken over); the
  // checks before going on (ResumeMismatch when they fail); discarding.
  JournalEntry _journal_entry(const std::string& kind, const std::string& bucket,
                              const std::string& key) const;
  std::optional<JournalEntry> _interrupted_for(const JournalEntry& target);
  std::unique_ptr<TransferRecorder> _recorder(const JournalEntry& entry) const;
  // The recorder of a transfer to `target`: in the entry given to resume, or
  // in an interrupted one for the same target, when `check` (which keeps
  // what the transfer needs to go on) finds that it still matches;
  // otherwise in a new entry, after saying why the old one was discarded. A
  // mismatch of the entry given is thrown, not handled.
  std::unique_ptr<TransferRecorder> _prepare(JournalEntry target, const JournalEntry* resumed,
                                             const std::function<void(const JournalEntry&)>& check);
  wire::MultipartResume _check_upload(const JournalEntry& entry, TransferControl* control);
  wire::MultipartResume _check_copy(const JournalEntry& entry, TransferControl* control);
  wire::DownloadResume _check_download(const JournalEntry& entry, TransferControl* control);
  // True when nothing of the entry is left (its upload aborted or gone).
  bool _discard(const JournalEntry& entry, std::string* problem);
  void _notice(const std::string& text) const;

  ConfigStore* _store = nullptr;
  std::string _profile_name;
  std::string _source; // of the profile; empty for explicit credentials
  std::shared_ptr<const JournalSettings> _journal;
  std::optional<std::string> _endpoint_url;
  // A profile of the shared configuration resolves KMS's endpoint on its own;
  // an endpoint given with the session serves S3 and KMS alike.
  bool _endpoints_per_service = false;
  std::optional<std::string> _kms_endpoint_url;
  // The session: where credentials come from and the region.
  std::shared_ptr<wire::CredentialsProvider> _credentials;
  std::string _region;
  // request_checksum_calculation / response_checksum_validation of the
  // environment and the shared configuration.
  wire::ChecksumWhen _request_checksums = wire::ChecksumWhen::WhenSupported;
  wire::ChecksumWhen _response_checksums = wire::ChecksumWhen::WhenSupported;
  RetryConfig _retry_config = RETRY_CONFIG;
  std::optional<int> _page_size;
  std::shared_ptr<const wire::TransferConfig> _transfer_config; // null: the manager's defaults
};

} // namespace tamsel
