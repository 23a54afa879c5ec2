/*
 * Turns each S3 operation into a detail::Call (operation name, method, bucket, key, query,
 * headers, body, sink) and hands it to the Sender, which performs the exchange and returns a
 * Reply. Results come either from the reply body, through the xml_replies parsers, or from the
 * reply headers, through head_from. s3_error is given to the Sender at construction and turns
 * error replies into ServiceError. Arguments are checked before anything is sent, and bad ones
 * throw ClientError(InvalidArgument). The pagers and list_all_parts call the list operations
 * repeatedly and refuse tokens or markers that fail to advance.
 */
#include "s3/wire/s3.h"

#include "common/text.h"
#include "s3/wire/sender.h"
#include "s3/wire/xml_replies.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <strings.h>

namespace tamsel::wire {

namespace {

using detail::Call;
using detail::Reply;

// The code of an error reply that has no body to say it. A HEAD reply never
// has one; what it answers to makes the usual meaning of 403 and 404 plain.
std::string bodyless_code(const Call& call, int status) {
  // Only HEAD calls get a guessed code. A call without a key addresses the bucket, so its 404
  // reads as NoSuchBucket. Every other method and status goes to code_for_status.
  if (call.method == "HEAD") {
    if (status == 403)
      return "AccessDenied";
    if (status == 404)
      return call.key.empty() ? "NoSuchBucket" : "NoSuchKey";
  }
  return detail::code_for_status(status);
}

ServiceError s3_error(const Call& call, int status, const Headers& headers,
                      const std::string& body) {
  auto parsed = parse_error(body);
  // A code from the body wins. A body that does not parse, or that parses with an empty code,
  // falls back to a code derived from the status. The message stays empty when the body does not
  // parse.
  std::string code = parsed && !parsed->code.empty() ? parsed->code : bodyless_code(call, status);
  std::string message = parsed ? parsed->message : std::string();
  // For the request id, host id and region, the response header is preferred over the body value.
  // The region header counts only when it is non-empty. Date comes only from the headers.
  const std::string* rid = find_header(headers, "x-amz-request-id");
  ServiceError e(code, message, rid ? *rid : (parsed ? parsed->request_id : std::string()), status,
                 call.operation);
  if (const std::string* h = find_header(headers, "x-amz-id-2"))
    e.host_id = *h;
  else if (parsed)
    e.host_id = parsed->host_id;
  if (const std::string* r = find_header(headers, "x-amz-bucket-region"); r && !r->empty())
    e.region = *r;
  else if (parsed && !parsed->region.empty())
    e.region = parsed->region;
  if (const std::string* d = find_header(headers, "Date"))
    e.date = *d;
  return e;
}

// Throws before any request is built, with the field named in the message, e.g. "Bucket must not
// be empty".
void require(const std::string& value, const char* what) {
  if (value.empty())
    throw ClientError(ClientError::Kind::InvalidArgument, std::string(what) + " must not be empty");
}

// The bucket is checked before the key, so a call with both empty reports the bucket.
Call object_call(std::string operation, std::string method, const std::string& bucket,
                 const std::string& key) {
  require(bucket, "Bucket");
  require(key, "Key");
  Call c;
  c.operation = std::move(operation);
  c.method = std::move(method);
  c.bucket = bucket;
  c.key = key;
  return c;
}

Call bucket_call(std::string operation, std::string method, const std::string& bucket) {
  require(bucket, "Bucket");
  Call c;
  c.operation = std::move(operation);
  c.method = std::move(method);
  c.bucket = bucket;
  return c;
}

// An absent header and an empty header both come back as an empty string.
std::string header(const Headers& headers, const char* name) {
  const std::string* v = find_header(headers, name);
  return v ? *v : std::string();
}

ObjectHead head_from(const Headers& headers) {
  ObjectHead h;
  // std::from_chars leaves its target untouched when the text is empty or not a number, so a
  // missing Content-Length keeps ObjectHead's default. The same holds for the parts and tag counts
  // below.
  std::string len = header(headers, "Content-Length");
  std::from_chars(len.data(), len.data() + len.size(), h.content_length);
  h.content_range = header(headers, "Content-Range");
  h.etag = header(headers, "ETag");
  h.content_type = header(headers, "Content-Type");
  h.content_encoding = header(headers, "Content-Encoding");
  h.content_disposition = header(headers, "Content-Disposition");
  h.content_language = header(headers, "Content-Language");
  h.cache_control = header(headers, "Cache-Control");
  h.last_modified = parse_http_date(header(headers, "Last-Modified"));
  h.version_id = header(headers, "x-amz-version-id");
  h.server_side_encryption = header(headers, "x-amz-server-side-encryption");
  h.sse_kms_key_id = header(headers, "x-amz-server-side-encryption-aws-kms-key-id");
  // The SDKs' order of preference, should a server give more than one.
  for (auto a : {ChecksumAlgorithm::Crc64Nvme, ChecksumAlgorithm::Crc32c, ChecksumAlgorithm::Crc32,
                 ChecksumAlgorithm::Sha1, ChecksumAlgorithm::Sha256}) {
    // The first algorithm in the list that has a non-empty header wins, and the loop stops there.
    if (const std::string* v = find_header(headers, checksum_header(a)); v && !v->empty()) {
      h.checksum_algorithm = a;
      h.checksum = *v;
      break;
    }
  }
  h.checksum_type = header(headers, "x-amz-checksum-type");
  std::string parts = header(headers, "x-amz-mp-parts-count");
  std::from_chars(parts.data(), parts.data() + parts.size(), h.parts_count);
  h.storage_class = header(headers, "x-amz-storage-class");
  h.expires = header(headers, "Expires");
  h.bucket_key_enabled = header(headers, "x-amz-server-side-encryption-bucket-key-enabled");
  h.restore = header(headers, "x-amz-restore");
  h.archive_status = header(headers, "x-amz-archive-status");
  h.object_lock_mode = header(headers, "x-amz-object-lock-mode");
  h.object_lock_retain_until = header(headers, "x-amz-object-lock-retain-until-date");
  h.object_lock_legal_hold = header(headers, "x-amz-object-lock-legal-hold");
  std::string tags = header(headers, "x-amz-tagging-count");
  std::from_chars(tags.data(), tags.data() + tags.size(), h.tag_count);
  for (const auto& [k, v] : headers) {
    // The prefix is matched without regard to case, and the length test skips a bare
    // "x-amz-meta-". The remaining name is lower-cased, so "X-Amz-Meta-Owner" is stored as
    // "owner", and a later duplicate overwrites an earlier one.
    if (k.size() > 11 && strncasecmp(k.c_str(), "x-amz-meta-", 11) == 0) {
      h.metadata[ascii_lower(k.substr(11))] = v;
    }
  }
  return h;
}

void add_metadata(Headers& headers, const std::map<std::string, std::string>& metadata) {
  for (const auto& [name, value] : metadata) {
    // CR or LF in either the name or the value would split the header line. Entries before the
    // offending one are already appended when this throws.
    if ((name + value).find_first_of("\r\n") != std::string::npos)
      throw ClientError(ClientError::Kind::InvalidArgument,
                        "The metadata entry \"" + name + "\" holds a line break");
    headers.emplace_back("x-amz-meta-" + name, value);
  }
}

// An empty value means "not given" and adds no query parameter.
void add_if(QueryParams& q, const char* name, const std::string& value) {
  if (!value.empty())
    q.emplace_back(name, value);
}

} // namespace

ObjectHead object_head(const Headers& headers) {
  return head_from(headers);
}

std::int64_t ObjectHead::object_size() const {
  auto slash = content_range.rfind('/');
  if (slash != std::string::npos) {
    std::int64_t total = 0;
    auto [p, ec] = std::from_chars(content_range.data() + slash + 1,
                                   content_range.data() + content_range.size(), total);
    if (ec == std::errc())
      return total;
  }
  return content_length;
}

Headers extra_args_headers(const ExtraArgs& args) {
  // Maps request argument names to header names. Lookup is a linear scan and takes exact,
  // case-sensitive matches.
  static const std::pair<const char*, const char*> names[] = {
      {"ServerSideEncryption", "x-amz-server-side-encryption"},
      {"SSEKMSKeyId", "x-amz-server-side-encryption-aws-kms-key-id"},
      {"SSEKMSEncryptionContext", "x-amz-server-side-encryption-context"},
      {"BucketKeyEnabled", "x-amz-server-side-encryption-bucket-key-enabled"},
      {"StorageClass", "x-amz-storage-class"},
      {"ACL", "x-amz-acl"},
      {"ContentType", "Content-Type"},
      {"ContentEncoding", "Content-Encoding"},
      {"ContentDisposition", "Content-Disposition"},
      {"ContentLanguage", "Content-Language"},
      {"CacheControl", "Cache-Control"},
      {"Expires", "Expires"},
      {"MetadataDirective", "x-amz-metadata-directive"},
      {"TaggingDirective", "x-amz-tagging-directive"},
      {"Tagging", "x-amz-tagging"},
      {"IfMatch", "If-Match"},
  };
  Headers out;
  for (const auto& [name, value] : args) {
    // "Metadata:color" becomes the header x-amz-meta-color and gets add_metadata's line-break
    // check.
    if (name.starts_with(METADATA_ARG)) {
      add_metadata(out, {{name.substr(std::strlen(METADATA_ARG)), value}});
      continue;
    }
    const char* header_name = nullptr;
    // The scan does not break, but the table names are distinct, so at most one entry matches.
    for (const auto& [n, h] : names)
      if (name == n)
        header_name = h;
    if (!header_name)
      throw ClientError(ClientError::Kind::InvalidArgument,
                        "Unknown request argument \"" + name + "\"");
    // Only the value is checked here, because the header name comes from the fixed table.
    if (value.find_first_of("\r\n") != std::string::npos)
      throw ClientError(ClientError::Kind::InvalidArgument,
                        "The request argument \"" + name + "\" holds a line break");
    out.emplace_back(header_name, value);
  }
  return out;
}

bool delete_objects_can_carry(const std::string& key) {
  // A key holding byte 0x01 gives false. Tab, LF and CR pass, as do bytes of 0x20 and above,
  // including the bytes of multibyte UTF-8.
  return std::none_of(key.begin(), key.end(), [](char c) {
    const auto ch = static_cast<unsigned char>(c);
    return ch < 0x20 && ch != '\t' && ch != '\n' && ch != '\r';
  });
}

std::string copy_source(const std::string& bucket, const std::string& key,
                        const std::string& version_id) {
  // An empty source bucket or key throws before encoding. The version id is added as a query only
  // when it is given.
  require(bucket, "Source bucket");
  require(key, "Source key");
  std::string out = uri_encode(bucket, false) + "/" + uri_encode(key, true);
  if (!version_id.empty())
    out += "?versionId=" + uri_encode(version_id, false);
  return out;
}

// The Sender receives the service name "s3" and s3_error to build the ServiceError of each error
// reply.
S3::S3(ClientConfig config)
    : _sender(std::make_unique<detail::Sender>(std::move(config), "s3", s3_error)) {}

S3::~S3() = default;

const std::string& S3::region() const {
  return _sender->region();
}

std::optional<std::string> S3::endpoint_url() const {
  // Returns the origin followed by the base path, or nothing when the Sender has no custom
  // endpoint.
  if (!_sender->endpoint())
    return std::nullopt;
  return _sender->endpoint()->origin() + _sender->endpoint()->base_path;
}

std::optional<ChecksumAlgorithm> S3::upload_checksum() const {
  // The configuration and the Sender's refusal flag are read on every call; nothing is cached
  // here.
  if (_sender->config().request_checksum_calculation != ChecksumWhen::WhenSupported ||
      _sender->checksums_refused())
    return std::nullopt;
  return UPLOAD_CHECKSUM;
}

bool S3::validates_checksums() const {
  return _sender->config().response_checksum_validation == ChecksumWhen::WhenSupported;
}

ListBucketsResult S3::list_buckets(const RequestOptions& options) {
  // ListBuckets names no bucket, so no require check applies.
  Call c;
  c.operation = "ListBuckets";
  c.method = "GET";
  return parse_list_buckets(_sender->send(c, options).body);
}

void S3::create_bucket(const std::string& bucket, const RequestOptions& options) {
  Call c = bucket_call("CreateBucket", "PUT", bucket);
  // The optional lives until the end of the function because c.body keeps its address while send
  // runs. In us-east-1 the request goes out with no body and no Content-Type.
  std::optional<MemoryBody> body;
  const std::string& region = _sender->region();
  if (region != "us-east-1") {
    body.emplace(create_bucket_body(region));
    c.body = &*body;
    c.headers.emplace_back("Content-Type", "application/xml");
  }
  _sender->send(c, options);
}

void S3::delete_bucket(const std::string& bucket, const RequestOptions& options) {
  Call c = bucket_call("DeleteBucket", "DELETE", bucket);
  _sender->send(c, options);
}

BucketEncryption S3::get_bucket_encryption(const std::string& bucket,
                                           const RequestOptions& options) {
  Call c = bucket_call("GetBucketEncryption", "GET", bucket);
  // A subresource query with an empty value selects the encryption configuration of the bucket.
  c.query.emplace_back("encryption", "");
  return parse_bucket_encryption(_sender->send(c, options).body);
}

void S3::put_bucket_encryption(const std::string& bucket, const std::vector<EncryptionRule>& rules,
                               const RequestOptions& options) {
  Call c = bucket_call("PutBucketEncryption", "PUT", bucket);
  c.query.emplace_back("encryption", "");
  // MemoryBody is a local whose address c.body holds. This is valid only because send finishes
  // before the function returns. The same pattern is used for every XML body below.
  MemoryBody body(put_bucket_encryption_body(rules));
  c.body = &body;
  c.content_md5 = true;
  c.headers.emplace_back("Content-Type", "application/xml");
  _sender->send(c, options);
}

BucketVersioning S3::get_bucket_versioning(const std::string& bucket,
                                           const RequestOptions& options) {
  Call c = bucket_call("GetBucketVersioning", "GET", bucket);
  c.query.emplace_back("versioning", "");
  return parse_bucket_versioning(_sender->send(c, options).body);
}

void S3::put_bucket_versioning(const std::string& bucket, const std::string& status,
                               const RequestOptions& options) {
  // The status is checked before bucket_call, so an invalid status is reported even when the
  // bucket is empty too.
  if (status != "Enabled" && status != "Suspended")
    throw ClientError(ClientError::Kind::InvalidArgument,
                      "Versioning can be Enabled or Suspended, not \"" + status + "\"");
  Call c = bucket_call("PutBucketVersioning", "PUT", bucket);
  c.query.emplace_back("versioning", "");
  MemoryBody body(put_bucket_versioning_body(status));
  c.body = &body;
  c.content_md5 = true;
  c.headers.emplace_back("Content-Type", "application/xml");
  _sender->send(c, options);
}

ListObjectVersionsResult S3::list_object_versions(const ListObjectVersionsRequest& r,
                                                  const RequestOptions& options) {
  Call c = bucket_call("ListObjectVersions", "GET", r.bucket);
  // encoding-type=url is always sent. Empty prefix, delimiter and markers are left out, while
  // max_keys is sent whenever it is set, including 0.
  c.query.emplace_back("versions", "");
  c.query.emplace_back("encoding-type", "url");
  add_if(c.query, "prefix", r.prefix);
  add_if(c.query, "delimiter", r.delimiter);
  add_if(c.query, "key-marker", r.key_marker);
  add_if(c.query, "version-id-marker", r.version_id_marker);
  if (r.max_keys)
    c.query.emplace_back("max-keys", std::to_string(*r.max_keys));
  return parse_list_object_versions(_sender->send(c, options).body);
}

ListObjectsV2Result S3::list_objects_v2(const ListObjectsV2Request& r,
                                        const RequestOptions& options) {
  Call c = bucket_call("ListObjectsV2", "GET", r.bucket);
  // list-type=2 selects the V2 listing.
  c.query.emplace_back("list-type", "2");
  c.query.emplace_back("encoding-type", "url");
  add_if(c.query, "prefix", r.prefix);
  add_if(c.query, "delimiter", r.delimiter);
  add_if(c.query, "continuation-token", r.continuation_token);
  add_if(c.query, "start-after", r.start_after);
  if (r.max_keys)
    c.query.emplace_back("max-keys", std::to_string(*r.max_keys));
  return parse_list_objects_v2(_sender->send(c, options).body);
}

ObjectHead S3::head_object(const HeadObjectRequest& r, const RequestOptions& options) {
  Call c = object_call("HeadObject", "HEAD", r.bucket, r.key);
  add_if(c.query, "versionId", r.version_id);
  if (!r.if_match.empty())
    c.headers.emplace_back("If-Match", r.if_match);
  if (r.checksum_mode)
    c.headers.emplace_back("x-amz-checksum-mode", "ENABLED");
  // The result is built only from the reply headers, because a HEAD reply has no body.
  return head_from(_sender->send(c, options).headers);
}

ObjectHead S3::get_object(const GetObjectRequest& r, BodySink& sink,
                          const RequestOptions& options) {
  Call c = object_call("GetObject", "GET", r.bucket, r.key);
  // A part number of 0 or less means "not given". When a part number is given, a non-empty range
  // throws before anything is sent.
  if (r.part_number > 0) {
    if (!r.range.empty())
      throw ClientError(ClientError::Kind::InvalidArgument,
                        "A GetObject request takes a part number or a range, not both");
    c.query.emplace_back("partNumber", std::to_string(r.part_number));
  }
  add_if(c.query, "versionId", r.version_id);
  if (!r.range.empty())
    c.headers.emplace_back("Range", r.range);
  if (!r.if_match.empty())
    c.headers.emplace_back("If-Match", r.if_match);
  if (r.checksum_mode)
    c.headers.emplace_back("x-amz-checksum-mode", "ENABLED");
  // The Sender writes the body to the sink, and the returned head comes from the reply headers.
  c.sink = &sink;
  return head_from(_sender->send(c, options).headers);
}

std::string S3::get_object_bytes(const GetObjectRequest& r, std::optional<std::size_t> max_bytes,
                                 ObjectHead* head, const RequestOptions& options) {
  // The sink stops at max_bytes when it is given. The head is moved out only when the caller
  // passed a pointer for it.
  StringSink sink(max_bytes);
  ObjectHead h = get_object(r, sink, options);
  if (head)
    *head = std::move(h);
  return std::move(sink.data);
}

PutObjectResult S3::put_object(const PutObjectRequest& r, RequestBody& body,
                               const RequestOptions& options) {
  Call c = object_call("PutObject", "PUT", r.bucket, r.key);
  // Assignment replaces the Call's headers with those from the extra arguments. Content-MD5 is
  // asked for only when no checksum algorithm is given, so exactly one of the two is requested.
  c.headers = extra_args_headers(r.extra_args);
  c.body = &body;
  c.body_checksum = r.checksum_algorithm;
  c.content_md5 = !r.checksum_algorithm;
  Reply reply = _sender->send(c, options);
  PutObjectResult out;
  // The checksum comes from the Reply, not from a header read here.
  out.checksum = reply.checksum;
  out.etag = header(reply.headers, "ETag");
  out.version_id = header(reply.headers, "x-amz-version-id");
  out.server_side_encryption = header(reply.headers, "x-amz-server-side-encryption");
  out.sse_kms_key_id = header(reply.headers, "x-amz-server-side-encryption-aws-kms-key-id");
  return out;
}

void S3::delete_object(const std::string& bucket, const std::string& key,
                       const RequestOptions& options) {
  Call c = object_call("DeleteObject", "DELETE", bucket, key);
  _sender->send(c, options);
}

void S3::delete_object_version(const std::string& bucket, const std::string& key,
                               const std::string& version_id, const RequestOptions& options) {
  // The version id is checked before bucket and key, so an empty version id is reported first.
  require(version_id, "VersionId");
  Call c = object_call("DeleteObject", "DELETE", bucket, key);
  c.query.emplace_back("versionId", version_id);
  _sender->send(c, options);
}

DeleteObjectsResult S3::delete_objects(const DeleteObjectsRequest& r,
                                       const RequestOptions& options) {
  Call c = bucket_call("DeleteObjects", "POST", r.bucket);
  // Limits are checked in this order: key count (an empty list or 1001 keys both throw), then each
  // key, counting from 1 in the message, then the number of version ids. All of these checks run
  // before the body is built.
  if (r.keys.empty() || r.keys.size() > 1000)
    throw ClientError(ClientError::Kind::InvalidArgument,
                      "DeleteObjects takes 1 to 1000 keys, not " + std::to_string(r.keys.size()));
  for (std::size_t i = 0; i < r.keys.size(); ++i)
    if (!delete_objects_can_carry(r.keys[i]))
      throw ClientError(ClientError::Kind::InvalidArgument,
                        "Key " + std::to_string(i + 1) +
                            " of the batch holds a control character that DeleteObjects "
                            "cannot carry; delete it with DeleteObject");
  c.query.emplace_back("delete", "");
  // The version_ids list must be empty or the same length as keys, one version id per key.
  if (!r.version_ids.empty() && r.version_ids.size() != r.keys.size())
    throw ClientError(ClientError::Kind::InvalidArgument,
                      "DeleteObjects takes one version ID per key or none");
  MemoryBody body(delete_objects_body(r.keys, r.quiet, r.version_ids));
  c.body = &body;
  c.content_md5 = true;
  c.headers.emplace_back("Content-Type", "application/xml");
  // S3 can fail a batch after the 200 is sent, as with copies; the SDKs read
  // such a reply as the error it holds.
  c.error_in_200 = true;
  return parse_delete_objects(_sender->send(c, options).body);
}

CopyObjectResult S3::copy_object(const CopyObjectRequest& r, const RequestOptions& options) {
  Call c = object_call("CopyObject", "PUT", r.bucket, r.key);
  // The copy source and its precondition come after the extra-argument headers. The checksum
  // algorithm goes into checksum_headers, a list kept apart from headers.
  c.headers = extra_args_headers(r.extra_args);
  c.headers.emplace_back("x-amz-copy-source",
                         copy_source(r.source_bucket, r.source_key, r.source_version_id));
  if (!r.copy_source_if_match.empty())
    c.headers.emplace_back("x-amz-copy-source-if-match", r.copy_source_if_match);
  if (r.checksum_algorithm)
    c.checksum_headers.emplace_back("x-amz-checksum-algorithm",
                                    checksum_name(*r.checksum_algorithm));
  c.error_in_200 = true;
  Reply reply = _sender->send(c, options);
  CopyObjectResult out = parse_copy_result(reply.body);
  // The version id comes from the reply header, not from the parsed body.
  out.version_id = header(reply.headers, "x-amz-version-id");
  return out;
}

std::string S3::create_multipart_upload(const CreateMultipartUploadRequest& r,
                                        const RequestOptions& options) {
  Call c = object_call("CreateMultipartUpload", "POST", r.bucket, r.key);
  c.query.emplace_back("uploads", "");
  c.headers = extra_args_headers(r.extra_args);
  // The metadata map is appended after the extra-argument headers, so both can contribute
  // x-amz-meta headers.
  add_metadata(c.headers, r.metadata);
  if (r.checksum_algorithm)
    c.checksum_headers.emplace_back("x-amz-checksum-algorithm",
                                    checksum_name(*r.checksum_algorithm));
  // The parsed body yields the UploadId that later part, complete and abort calls need.
  return parse_create_multipart_upload(_sender->send(c, options).body);
}

UploadPartResult S3::upload_part(const UploadPartRequest& r, RequestBody& body,
                                 const RequestOptions& options) {
  Call c = object_call("UploadPart", "PUT", r.bucket, r.key);
  // The upload id is checked after the bucket and key, and the part number is sent unchecked.
  require(r.upload_id, "UploadId");
  c.query.emplace_back("partNumber", std::to_string(r.part_number));
  c.query.emplace_back("uploadId", r.upload_id);
  c.body = &body;
  c.body_checksum = r.checksum_algorithm;
  c.content_md5 = !r.checksum_algorithm;
  Reply reply = _sender->send(c, options);
  UploadPartResult out{header(reply.headers, "ETag"), std::move(reply.checksum)};
  // A reply without an ETag header reads as an empty string here and is refused as malformed.
  if (out.etag.empty())
    throw ClientError(ClientError::Kind::MalformedReply, "The UploadPart reply has no ETag");
  return out;
}

CopyObjectResult S3::upload_part_copy(const UploadPartCopyRequest& r,
                                      const RequestOptions& options) {
  Call c = object_call("UploadPartCopy", "PUT", r.bucket, r.key);
  require(r.upload_id, "UploadId");
  c.query.emplace_back("partNumber", std::to_string(r.part_number));
  c.query.emplace_back("uploadId", r.upload_id);
  c.headers.emplace_back("x-amz-copy-source",
                         copy_source(r.source_bucket, r.source_key, r.source_version_id));
  // The copy-source range and the If-Match precondition are sent only when non-empty.
  if (!r.copy_source_range.empty())
    c.headers.emplace_back("x-amz-copy-source-range", r.copy_source_range);
  if (!r.copy_source_if_match.empty())
    c.headers.emplace_back("x-amz-copy-source-if-match", r.copy_source_if_match);
  c.error_in_200 = true;
  return parse_copy_result(_sender->send(c, options).body);
}

CompleteMultipartUploadResult S3::complete_multipart_upload(const CompleteMultipartUploadRequest& r,
                                                            const RequestOptions& options) {
  Call c = object_call("CompleteMultipartUpload", "POST", r.bucket, r.key);
  require(r.upload_id, "UploadId");
  c.query.emplace_back("uploadId", r.upload_id);
  // The parts list goes into the XML body unchanged. Unlike the other XML bodies in this file, no
  // Content-MD5 is asked for.
  MemoryBody body(complete_multipart_upload_body(r.parts));
  c.body = &body;
  c.headers.emplace_back("Content-Type", "application/xml");
  if (!r.if_match.empty())
    c.headers.emplace_back("If-Match", r.if_match);
  // The error_in_200 flag is set because the reply can carry an error inside a 200.
  c.error_in_200 = true;
  Reply reply = _sender->send(c, options);
  CompleteMultipartUploadResult out = parse_complete_multipart_upload(reply.body);
  out.version_id = header(reply.headers, "x-amz-version-id");
  return out;
}

void S3::abort_multipart_upload(const std::string& bucket, const std::string& key,
                                const std::string& upload_id, const RequestOptions& options) {
  Call c = object_call("AbortMultipartUpload", "DELETE", bucket, key);
  // The upload id is checked after bucket and key. The abort sends no body.
  require(upload_id, "UploadId");
  c.query.emplace_back("uploadId", upload_id);
  _sender->send(c, options);
}

Tags S3::get_object_tagging(const std::string& bucket, const std::string& key,
                            const std::string& version_id, const RequestOptions& options) {
  Call c = object_call("GetObjectTagging", "GET", bucket, key);
  c.query.emplace_back("tagging", "");
  // Without a version id, the service returns the tags of the current version.
  add_if(c.query, "versionId", version_id);
  return parse_tagging(_sender->send(c, options).body);
}

void S3::put_object_tagging(const std::string& bucket, const std::string& key, const Tags& tags,
                            const RequestOptions& options) {
  Call c = object_call("PutObjectTagging", "PUT", bucket, key);
  c.query.emplace_back("tagging", "");
  MemoryBody body(tagging_body(tags));
  c.body = &body;
  c.content_md5 = true;
  c.headers.emplace_back("Content-Type", "application/xml");
  _sender->send(c, options);
}

void S3::restore_object(const std::string& bucket, const std::string& key, int days,
                        const std::string& tier, const RequestOptions& options) {
  Call c = object_call("RestoreObject", "POST", bucket, key);
  c.query.emplace_back("restore", "");
  // Days and tier go into the body unchecked here, so the service judges them.
  MemoryBody body(restore_body(days, tier));
  c.body = &body;
  c.content_md5 = true;
  c.headers.emplace_back("Content-Type", "application/xml");
  _sender->send(c, options);
}

ListMultipartUploadsResult S3::list_multipart_uploads(const ListMultipartUploadsRequest& r,
                                                      const RequestOptions& options) {
  Call c = bucket_call("ListMultipartUploads", "GET", r.bucket);
  c.query.emplace_back("uploads", "");
  c.query.emplace_back("encoding-type", "url");
  add_if(c.query, "prefix", r.prefix);
  add_if(c.query, "key-marker", r.key_marker);
  add_if(c.query, "upload-id-marker", r.upload_id_marker);
  if (r.max_uploads)
    c.query.emplace_back("max-uploads", std::to_string(*r.max_uploads));
  return parse_list_multipart_uploads(_sender->send(c, options).body);
}

ListPartsResult S3::list_parts(const ListPartsRequest& r, const RequestOptions& options) {
  Call c = object_call("ListParts", "GET", r.bucket, r.key);
  require(r.upload_id, "UploadId");
  c.query.emplace_back("uploadId", r.upload_id);
  // A marker of 0 means start from the first part. A page size is sent only when it is set.
  if (r.part_number_marker > 0)
    c.query.emplace_back("part-number-marker", std::to_string(r.part_number_marker));
  if (r.max_parts)
    c.query.emplace_back("max-parts", std::to_string(*r.max_parts));
  return parse_list_parts(_sender->send(c, options).body);
}

std::vector<Part> S3::list_all_parts(const std::string& bucket, const std::string& key,
                                     const std::string& upload_id, const RequestOptions& options) {
  std::vector<Part> out;
  // Starts from marker 0 with no page size, so the service picks how many parts go on each page.
  ListPartsRequest r{bucket, key, upload_id, 0, std::nullopt};
  for (;;) {
    ListPartsResult page = list_parts(r, options);
    for (Part& p : page.parts)
      out.push_back(std::move(p));
    if (!page.is_truncated)
      break;
    // The marker must move on, or a faulty server would keep us here.
    if (page.next_part_number_marker <= r.part_number_marker)
      throw ClientError(ClientError::Kind::MalformedReply,
                        "Unable to parse the ListParts reply: the part number marker does not "
                        "move on");
    r.part_number_marker = page.next_part_number_marker;
  }
  // The parts are sorted after all pages are gathered, so the result is ordered however the pages
  // arrived.
  std::sort(out.begin(), out.end(),
            [](const Part& a, const Part& b) { return a.part_number < b.part_number; });
  return out;
}

ListObjectsV2Pager::ListObjectsV2Pager(S3& s3, ListObjectsV2Request request, RequestOptions options)
    : _s3(s3), _request(std::move(request)), _options(std::move(options)) {}

std::optional<ListObjectsV2Result> ListObjectsV2Pager::next() {
  // Once the last page is returned, every later call gives nothing and sends no request.
  if (_done)
    return std::nullopt;
  ListObjectsV2Result page = _s3.list_objects_v2(_request, _options);
  if (!page.is_truncated) {
    _done = true;
  } else {
    // Every token the pager follows is remembered for its whole life. A token that was already
    // followed, such as A, B, A, throws before A is sent a second time.
    if (!_seen.insert(page.next_continuation_token).second)
      throw ClientError(ClientError::Kind::MalformedReply,
                        "Unable to parse the ListObjectsV2 reply: the continuation token "
                        "repeats an earlier one");
    _request.continuation_token = page.next_continuation_token;
  }
  return page;
}

ListObjectVersionsPager::ListObjectVersionsPager(S3& s3, ListObjectVersionsRequest request,
                                                 RequestOptions options)
    : _s3(s3), _request(std::move(request)), _options(std::move(options)) {}

std::optional<ListObjectVersionsResult> ListObjectVersionsPager::next() {
  if (_done)
    return std::nullopt;
  ListObjectVersionsResult page = _s3.list_object_versions(_request, _options);
  if (!page.is_truncated) {
    _done = true;
  } else {
    // Markers equal to those just sent would ask for the same page again.
    std::pair<std::string, std::string> markers{page.next_key_marker, page.next_version_id_marker};
    // The first test catches a reply that echoes the markers just sent, even the caller's starting
    // markers, which were never put into _seen. The set catches longer cycles.
    if ((markers.first == _request.key_marker && markers.second == _request.version_id_marker) ||
        !_seen.insert(markers).second)
      throw ClientError(ClientError::Kind::MalformedReply,
                        "Unable to parse the ListObjectVersions reply: the markers do not move on");
    _request.key_marker = std::move(markers.first);
    _request.version_id_marker = std::move(markers.second);
  }
  return page;
}

} // namespace tamsel::wire
