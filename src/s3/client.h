#pragma once

#include "config/config_store.h"
#include "s3/errors.h"
#include "s3/transfers.h"
#include "s3/wire/config.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tamsel {

namespace wire {
class S3;
class Kms;
class TransferManager;
class TransferFuture;
struct TransferConfig;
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

  bool operator==(const ListingEntry&) const = default;
};

// A bucket's server-side default encryption in the program's vocabulary.
struct ServerSideEncryption {
  std::string method; // "SSE-S3", "SSE-KMS", or another algorithm as the service names it
  std::optional<std::string> key_arn;

  bool operator==(const ServerSideEncryption&) const = default;
};

// Count of keys deleted so far.
using DeleteProgress = std::function<void(std::int64_t)>;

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
  // Every key under the prefix, placeholders included.
  std::vector<std::string> list_keys(const std::string& bucket, const std::string& prefix,
                                     const TransferControl* control = nullptr);
  // At most max_bytes + 1 bytes from the start of the object; more than
  // max_bytes means the object is longer.
  std::string read_head(const std::string& bucket, const std::string& key, std::size_t max_bytes);
  void delete_object(const std::string& bucket, const std::string& key);
  void delete_objects(const std::string& bucket, const std::vector<std::string>& keys,
                      const TransferControl* control = nullptr,
                      const DeleteProgress& progress = nullptr);
  void create_folder(const std::string& bucket, const std::string& prefix);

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
  void _managed_transfer(const std::string& operation, const Submit& submit,
                         const std::string& bucket, const std::string& key,
                         const ProgressCallback& progress, TransferControl* control,
                         int file_index = 1, int file_count = 1,
                         const std::optional<std::string>& source_key = std::nullopt);
  // list_keys with each object's size.
  std::vector<std::pair<std::string, std::int64_t>>
  _list_sized_keys(const std::string& bucket, const std::string& prefix,
                   const TransferControl* control);
  // copy_object of a source whose size a listing gave.
  void _copy_object(const std::string& source_bucket, const std::string& source_key,
                    const std::string& bucket, const std::string& key,
                    const std::optional<std::vector<ExtraArg>>& extra_args,
                    const ProgressCallback& progress, TransferControl* control, int file_index,
                    int file_count, std::optional<std::int64_t> listed_size);

  ConfigStore* _store = nullptr;
  std::string _profile_name;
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
