#pragma once

#include "s3/wire/config.h"
#include "s3/wire/errors.h"
#include "s3/wire/http.h"
#include "s3/wire/types.h"

#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tamsel::wire {

namespace detail {
class Sender;
}

// The S3 client: one method per request, each blocking until done. Safe to use
// from several threads at once (the transfer manager runs parts in parallel);
// connections are kept per thread. Failures: ServiceError (an error reply),
// ClientError (connection, time-out, malformed reply, bad argument),
// CancelledError, CredentialError; a local body or sink failure passes as the
// std::system_error it is.
class S3 {
public:
  explicit S3(ClientConfig config);
  ~S3();
  S3(const S3&) = delete;
  S3& operator=(const S3&) = delete;

  // The region requests are signed for (after the environment's defaults).
  const std::string& region() const;
  // The custom endpoint in use, if any ("http://127.0.0.1:9000").
  std::optional<std::string> endpoint_url() const;
  // The checksum uploads carry: UPLOAD_CHECKSUM while request checksums are
  // wanted (when_supported) and the endpoint has not refused them, else none
  // (Content-MD5).
  std::optional<ChecksumAlgorithm> upload_checksum() const;
  // Whether downloads ask for the stored checksum and check the bytes
  // (response_checksum_validation when_supported).
  bool validates_checksums() const;

  ListBucketsResult list_buckets(const RequestOptions& options = {});
  // Sends the client's region as the location constraint unless it is
  // us-east-1, where S3 refuses one.
  void create_bucket(const std::string& bucket, const RequestOptions& options = {});
  void delete_bucket(const std::string& bucket, const RequestOptions& options = {});
  BucketEncryption get_bucket_encryption(const std::string& bucket,
                                         const RequestOptions& options = {});
  void put_bucket_encryption(const std::string& bucket, const std::vector<EncryptionRule>& rules,
                             const RequestOptions& options = {});

  BucketVersioning get_bucket_versioning(const std::string& bucket,
                                         const RequestOptions& options = {});
  // Status "Enabled" or "Suspended".
  void put_bucket_versioning(const std::string& bucket, const std::string& status,
                             const RequestOptions& options = {});

  // One page of versions and delete markers, with EncodingType=url (keys are
  // decoded in the result).
  ListObjectVersionsResult list_object_versions(const ListObjectVersionsRequest& request,
                                                const RequestOptions& options = {});

  // One page, with EncodingType=url (keys are decoded in the result).
  ListObjectsV2Result list_objects_v2(const ListObjectsV2Request& request,
                                      const RequestOptions& options = {});

  ObjectHead head_object(const HeadObjectRequest& request, const RequestOptions& options = {});
  // The body goes to the sink; a retry after a partial body resets the sink.
  ObjectHead get_object(const GetObjectRequest& request, BodySink& sink,
                        const RequestOptions& options = {});
  // The body into memory, at most max_bytes when given (the rest is not read).
  std::string get_object_bytes(const GetObjectRequest& request,
                               std::optional<std::size_t> max_bytes = std::nullopt,
                               ObjectHead* head = nullptr, const RequestOptions& options = {});
  PutObjectResult put_object(const PutObjectRequest& request, RequestBody& body,
                             const RequestOptions& options = {});
  void delete_object(const std::string& bucket, const std::string& key,
                     const RequestOptions& options = {});
  // Deletes one version (or delete marker) for good.
  void delete_object_version(const std::string& bucket, const std::string& key,
                             const std::string& version_id, const RequestOptions& options = {});
  // At most 1000 keys per request, as S3 allows. Keys that the XML body
  // cannot carry (delete_objects_can_carry) are a ClientError(InvalidArgument)
  // before anything is sent.
  DeleteObjectsResult delete_objects(const DeleteObjectsRequest& request,
                                     const RequestOptions& options = {});
  CopyObjectResult copy_object(const CopyObjectRequest& request,
                               const RequestOptions& options = {});

  // The object's tags, in the order the service keeps them.
  Tags get_object_tagging(const std::string& bucket, const std::string& key,
                          const std::string& version_id = {}, const RequestOptions& options = {});
  // Replaces every tag of the object; the object itself is not rewritten.
  void put_object_tagging(const std::string& bucket, const std::string& key, const Tags& tags,
                          const RequestOptions& options = {});
  // Asks for a temporary copy of an archived object for `days`, retrieved
  // at `tier` ("Expedited", "Standard" or "Bulk").
  void restore_object(const std::string& bucket, const std::string& key, int days,
                      const std::string& tier, const RequestOptions& options = {});

  std::string create_multipart_upload(const CreateMultipartUploadRequest& request,
                                      const RequestOptions& options = {}); // the UploadId
  UploadPartResult upload_part(const UploadPartRequest& request, RequestBody& body,
                               const RequestOptions& options = {});
  CopyObjectResult upload_part_copy(const UploadPartCopyRequest& request,
                                    const RequestOptions& options = {});
  CompleteMultipartUploadResult
  complete_multipart_upload(const CompleteMultipartUploadRequest& request,
                            const RequestOptions& options = {});
  void abort_multipart_upload(const std::string& bucket, const std::string& key,
                              const std::string& upload_id, const RequestOptions& options = {});
  ListMultipartUploadsResult list_multipart_uploads(const ListMultipartUploadsRequest& request,
                                                    const RequestOptions& options = {});
  // One page of the parts an open upload holds (NoSuchUpload once it is gone).
  ListPartsResult list_parts(const ListPartsRequest& request, const RequestOptions& options = {});
  // Every part, over as many pages as there are, in ascending part number.
  std::vector<Part> list_all_parts(const std::string& bucket, const std::string& key,
                                   const std::string& upload_id,
                                   const RequestOptions& options = {});

  // Internal engine, for the tests of retries and redirects.
  detail::Sender& sender() { return *_sender; }

private:
  std::unique_ptr<detail::Sender> _sender;
};

// Follows ListObjectsV2 continuation tokens. A token that comes back a second
// time is a ClientError(MalformedReply) instead of an endless loop.
class ListObjectsV2Pager {
public:
  ListObjectsV2Pager(S3& s3, ListObjectsV2Request request, RequestOptions options = {});
  // The next page, or nothing after the last one.
  std::optional<ListObjectsV2Result> next();

private:
  S3& _s3;
  ListObjectsV2Request _request;
  RequestOptions _options;
  std::set<std::string> _seen;
  bool _done = false;
};

// Follows ListObjectVersions over both markers. A pair of markers that comes
// back a second time is a ClientError(MalformedReply) instead of an endless
// loop.
class ListObjectVersionsPager {
public:
  ListObjectVersionsPager(S3& s3, ListObjectVersionsRequest request, RequestOptions options = {});
  std::optional<ListObjectVersionsResult> next();

private:
  S3& _s3;
  ListObjectVersionsRequest _request;
  RequestOptions _options;
  std::set<std::pair<std::string, std::string>> _seen;
  bool _done = false;
};

// False for a key holding a C0 control character other than tab, line feed
// and carriage return: XML 1.0 cannot carry one, not even as a reference, so
// such a key can only be deleted with DeleteObject.
bool delete_objects_can_carry(const std::string& key);

// The prefix of an argument that is one metadata entry: "Metadata:{name}".
inline constexpr const char* METADATA_ARG = "Metadata:";

// x-amz-* headers of the request arguments of uploads and copies
// ("ServerSideEncryption" -> x-amz-server-side-encryption, ...). An unknown
// name is a ClientError(InvalidArgument).
Headers extra_args_headers(const ExtraArgs& args);

// The object's metadata from the headers of a HeadObject or GetObject reply.
ObjectHead object_head(const Headers& headers);

// The x-amz-copy-source value: bucket, "/", the key percent-encoded.
std::string copy_source(const std::string& bucket, const std::string& key,
                        const std::string& version_id = {});

} // namespace tamsel::wire
