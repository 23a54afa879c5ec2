#pragma once

#include "s3/wire/types.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::wire {

// The S3 reply bodies this layer reads and writes. Parsers throw
// ClientError(MalformedReply) for anything they cannot read, never crash on
// hostile input, and keep no reference to the text they were given.

struct ErrorReply {
  std::string code;
  std::string message;
  std::string request_id;
  std::string host_id;
  std::string region;   // AuthorizationHeaderMalformed, PermanentRedirect
  std::string endpoint; // PermanentRedirect
};

// An <Error> document, or nothing when the body is not one (empty, another
// root element, not XML). Leading white space is allowed: S3 may send it to
// keep a long copy's connection alive before the result or the error.
std::optional<ErrorReply> parse_error(std::string_view body);

ListBucketsResult parse_list_buckets(std::string_view body);
// Decodes keys and prefixes when the reply says EncodingType url. A truncated
// page without a continuation token, or truncated and empty, is malformed.
ListObjectsV2Result parse_list_objects_v2(std::string_view body);
// Versions and delete markers in document order; decodes keys, prefixes
// and the key marker when the reply says EncodingType url.
ListObjectVersionsResult parse_list_object_versions(std::string_view body);
BucketVersioning parse_bucket_versioning(std::string_view body);
ListMultipartUploadsResult parse_list_multipart_uploads(std::string_view body);
ListPartsResult parse_list_parts(std::string_view body);
DeleteObjectsResult parse_delete_objects(std::string_view body);
BucketEncryption parse_bucket_encryption(std::string_view body);
std::string parse_create_multipart_upload(std::string_view body); // the UploadId
CopyObjectResult parse_copy_result(std::string_view body); // CopyObjectResult / CopyPartResult
CompleteMultipartUploadResult parse_complete_multipart_upload(std::string_view body);
Tags parse_tagging(std::string_view body); // GetObjectTagging

// Request bodies.
std::string create_bucket_body(const std::string& location_constraint);
std::string delete_objects_body(const std::vector<std::string>& keys, bool quiet,
                                const std::vector<std::string>& version_ids = {});
std::string put_bucket_versioning_body(const std::string& status);
std::string complete_multipart_upload_body(const std::vector<CompletedPart>& parts);
std::string put_bucket_encryption_body(const std::vector<EncryptionRule>& rules);
std::string tagging_body(const Tags& tags);
std::string restore_body(int days, const std::string& tier);

// Escapes text for element content: markup characters and every control
// character as a character reference, so that line breaks in keys survive.
std::string xml_escape(std::string_view text);

} // namespace tamsel::wire
