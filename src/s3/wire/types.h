#pragma once

#include "s3/wire/checksum.h"
#include "s3/wire/sigv4.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tamsel::wire {

using TimePoint = std::chrono::system_clock::time_point;

// Request arguments by their API names: "ServerSideEncryption",
// "SSEKMSKeyId", "ContentType", "BucketKeyEnabled", "StorageClass"; one
// metadata entry as "Metadata:{name}".
using ExtraArgs = std::vector<std::pair<std::string, std::string>>;

// ---- buckets ------------------------------------------------------------------

struct Bucket {
  std::string name{};
  std::optional<TimePoint> creation_date{};
};

struct ListBucketsResult {
  std::vector<Bucket> buckets{};
  std::string owner_id{};
  std::string owner_display_name{};
};

struct EncryptionRule {
  std::string sse_algorithm{}; // "AES256", "aws:kms", ...
  std::optional<std::string> kms_master_key_id{};
  std::optional<bool> bucket_key_enabled{};
};

struct BucketEncryption {
  std::vector<EncryptionRule> rules{};
};

// ---- listing ------------------------------------------------------------------

struct ListObjectsV2Request {
  std::string bucket{};
  std::string prefix{};
  std::string delimiter{};
  std::string continuation_token{};
  std::string start_after{};
  std::optional<int> max_keys{};
};

struct Object {
  std::string key{};
  std::int64_t size = 0;
  std::optional<TimePoint> last_modified{};
  std::string etag{};
  std::string storage_class{};
};

struct ListObjectsV2Result {
  std::vector<Object> contents{};
  std::vector<std::string> common_prefixes{};
  bool is_truncated = false;
  std::string next_continuation_token{};
  int key_count = 0;
};

// A bucket's versioning configuration: Status "Enabled", "Suspended", or
// empty for a bucket whose versioning was never enabled.
struct BucketVersioning {
  std::string status{};
  std::string mfa_delete{};
};

struct ListObjectVersionsRequest {
  std::string bucket{};
  std::string prefix{};
  std::string delimiter{};
  std::string key_marker{};
  std::string version_id_marker{};
  std::optional<int> max_keys{};
};

// One entry of ListObjectVersions: a version or a delete marker.
struct ObjectVersion {
  std::string key{};
  std::string version_id{};
  bool is_latest = false;
  bool is_delete_marker = false;
  std::int64_t size = 0;
  std::optional<TimePoint> last_modified{};
  std::string etag{};
  std::string storage_class{};
};

struct ListObjectVersionsResult {
  // Versions and delete markers in the reply's order: by key, newest first.
  std::vector<ObjectVersion> versions{};
  std::vector<std::string> common_prefixes{};
  bool is_truncated = false;
  std::string next_key_marker{};
  std::string next_version_id_marker{};
};

struct ListMultipartUploadsRequest {
  std::string bucket{};
  std::string prefix{};
  std::string key_marker{};
  std::string upload_id_marker{};
  std::optional<int> max_uploads{};
};

struct MultipartUpload {
  std::string key{};
  std::string upload_id{};
  std::optional<TimePoint> initiated{};
};

struct ListPartsRequest {
  std::string bucket{};
  std::string key{};
  std::string upload_id{};
  int part_number_marker = 0;
  std::optional<int> max_parts{};
};

// One stored part of a multipart upload.
struct Part {
  int part_number = 0;
  std::string etag{};
  std::int64_t size = 0;
  std::optional<TimePoint> last_modified{};
  // The part's checksum, when the upload declared an algorithm.
  std::optional<ChecksumAlgorithm> checksum_algorithm{};
  std::string checksum{};
};

struct ListPartsResult {
  std::vector<Part> parts{};
  bool is_truncated = false;
  int next_part_number_marker = 0;
};

struct ListMultipartUploadsResult {
  std::vector<MultipartUpload> uploads{};
  bool is_truncated = false;
  std::string next_key_marker{};
  std::string next_upload_id_marker{};
};

// ---- objects ------------------------------------------------------------------

struct HeadObjectRequest {
  std::string bucket{};
  std::string key{};
  std::string version_id{};
  std::string if_match{};
  bool checksum_mode = false; // x-amz-checksum-mode: ENABLED, for the stored checksum
};

struct GetObjectRequest {
  std::string bucket{};
  std::string key{};
  std::string range{}; // "bytes=0-99"; empty for the whole object
  std::string if_match{};
  std::string version_id{};
  bool checksum_mode = false;
  // One part of a multipart object (?partNumber=); 0 for none. Not with a range.
  int part_number = 0;
};

// The metadata of an object as HeadObject and GetObject return it.
struct ObjectHead {
  std::int64_t content_length = 0; // of this reply's body (the range for ranged reads)
  std::string content_range{};     // "bytes 0-99/1234" for ranged reads
  std::string etag{};
  std::string content_type{};
  std::string content_encoding{};
  std::string content_disposition{};
  std::string content_language{};
  std::string cache_control{};
  std::optional<TimePoint> last_modified{};
  std::string version_id{};
  std::string server_side_encryption{};
  std::string sse_kms_key_id{};
  std::map<std::string, std::string> metadata{}; // x-amz-meta-*, names in lower case
  // The stored checksum, when the request asked for it and the server keeps
  // one (the first of CRC64NVME, CRC32C, CRC32, SHA1, SHA256 given). A
  // multipart object's COMPOSITE checksum is a checksum of its parts'
  // checksums and ends in "-{parts}"; a read of one part gets that part's.
  std::optional<ChecksumAlgorithm> checksum_algorithm{};
  std::string checksum{};
  std::string checksum_type{}; // x-amz-checksum-type: "COMPOSITE", "FULL_OBJECT" or none
  int parts_count = 0;         // x-amz-mp-parts-count of a part read
  std::string storage_class{}; // x-amz-storage-class; none for STANDARD
  std::string expires{};       // the Expires header as sent
  std::string bucket_key_enabled{};
  // x-amz-restore: ongoing-request="true", or "false" with an expiry-date.
  std::string restore{};
  // x-amz-archive-status of an Intelligent-Tiering archive tier.
  std::string archive_status{};
  std::string object_lock_mode{};
  std::string object_lock_retain_until{};
  std::string object_lock_legal_hold{};
  int tag_count = 0; // x-amz-tagging-count
  // The full size of the object: from Content-Range for ranged reads.
  std::int64_t object_size() const;
};

struct PutObjectRequest {
  std::string bucket{};
  std::string key{};
  ExtraArgs extra_args{};
  // The body's checksum to send; none sends Content-MD5.
  std::optional<ChecksumAlgorithm> checksum_algorithm{};
};

struct PutObjectResult {
  std::string etag{};
  std::string version_id{};
  std::string server_side_encryption{};
  std::string sse_kms_key_id{};
  std::string checksum{}; // as sent; empty when the endpoint took Content-MD5 instead
};

struct DeleteObjectsRequest {
  std::string bucket{};
  std::vector<std::string> keys{};
  bool quiet = true;
  // Empty, or one per key: the version of that key to delete for good
  // (an empty entry deletes as without a version).
  std::vector<std::string> version_ids{};
};

struct DeletedObject {
  std::string key{};
  std::string version_id{};
};

struct DeleteObjectError {
  std::string key{};
  std::string code{};
  std::string message{};
  std::string version_id{};
};

struct DeleteObjectsResult {
  std::vector<DeletedObject> deleted{};
  std::vector<DeleteObjectError> errors{};
};

struct CopyObjectRequest {
  std::string source_bucket{};
  std::string source_key{};
  std::string source_version_id{};
  std::string bucket{};
  std::string key{};
  std::string copy_source_if_match{};
  ExtraArgs extra_args{};
  // Has the server compute the copy's checksum with this algorithm.
  std::optional<ChecksumAlgorithm> checksum_algorithm{};
};

// An object's tags in the order the service gave them.
using Tags = std::vector<std::pair<std::string, std::string>>;

struct CopyObjectResult {
  std::string etag{};
  std::optional<TimePoint> last_modified{};
  std::string version_id{};
  // The part's checksum of an UploadPartCopy into an upload that declared an
  // algorithm, as the service computed it; none when it gave none.
  std::optional<ChecksumAlgorithm> checksum_algorithm{};
  std::string checksum{};
};

// ---- multipart ----------------------------------------------------------------

struct CreateMultipartUploadRequest {
  std::string bucket{};
  std::string key{};
  ExtraArgs extra_args{};
  std::map<std::string, std::string> metadata{}; // sent as x-amz-meta-{name}
  // Declares the checksum every part carries (x-amz-checksum-algorithm).
  std::optional<ChecksumAlgorithm> checksum_algorithm{};
};

struct UploadPartRequest {
  std::string bucket{};
  std::string key{};
  std::string upload_id{};
  int part_number = 1;
  // The algorithm the upload declared; none sends Content-MD5.
  std::optional<ChecksumAlgorithm> checksum_algorithm{};
};

struct UploadPartResult {
  std::string etag{};
  std::string checksum{}; // as sent; empty when none was
};

struct UploadPartCopyRequest {
  std::string source_bucket{};
  std::string source_key{};
  std::string source_version_id{};
  std::string copy_source_range{}; // "bytes=0-5242879"; empty for the whole source
  std::string copy_source_if_match{};
  std::string bucket{};
  std::string key{};
  std::string upload_id{};
  int part_number = 1;
};

struct CompletedPart {
  int part_number = 0;
  std::string etag{};
  // The part's checksum as sent, listed in the completion when given.
  std::optional<ChecksumAlgorithm> checksum_algorithm{};
  std::string checksum{};
};

struct CompleteMultipartUploadRequest {
  std::string bucket{};
  std::string key{};
  std::string upload_id{};
  std::vector<CompletedPart> parts{}; // in ascending part number
  // Completes only while the key still holds the object of this ETag.
  std::string if_match{};
};

struct CompleteMultipartUploadResult {
  std::string location{};
  std::string bucket{};
  std::string key{};
  std::string etag{};
  std::string version_id{};
};

// ---- KMS ----------------------------------------------------------------------

struct KeyMetadata {
  std::string key_id{};
  std::string arn{};
  std::string description{};
  std::string key_state{}; // "Enabled", "Disabled", "PendingDeletion", ...
  std::string key_usage{};
  std::string key_spec{};
  std::string key_manager{};
  bool enabled = false;
};

} // namespace tamsel::wire
