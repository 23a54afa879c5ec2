/*
 * Turns S3 XML reply bodies into the wire structs and builds the XML bodies that requests send.
 * Most parsers go through load, which parses with pugixml and checks the root element, then read
 * child text through the small helpers below. Any structural problem throws a MalformedReply
 * ClientError; parse_error instead returns nothing, so a caller can try it on any body. The
 * listing parsers URL-decode keys and prefixes when the reply says EncodingType url, and they
 * reject a truncated page that gives no way to fetch the next one. The body builders pass every
 * text value through xml_escape and put the S3 namespace on the root element.
 */
#include "s3/wire/xml_replies.h"

#include "s3/wire/clock.h"
#include "s3/wire/errors.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>

namespace tamsel::wire {

namespace {

// Part numbers run from 1 to this. It bounds PartNumber entries and caps NextPartNumberMarker in
// parse_list_parts.
constexpr std::int64_t MAX_PART_NUMBER = 10000;

// Being noreturn lets callers use it as the last statement of a branch in a function that returns
// a value. The message reads, for example, "Unable to parse the ListParts reply: the page is
// truncated but has no marker".
[[noreturn]] void malformed(std::string_view what, std::string_view why) {
  throw ClientError(ClientError::Kind::MalformedReply,
                    "Unable to parse the " + std::string(what) + " reply: " + std::string(why));
}

// root is a non-owning pugixml handle into doc, so it is only valid while this Doc lives. Parsers
// keep the Doc on their stack until they have copied every string out.
struct Doc {
  pugi::xml_document doc;
  pugi::xml_node root;
};

// Loads a reply and checks its root element.
void load(Doc& d, std::string_view body, const char* root, std::string_view what) {
  // parse_ws_pcdata_single keeps a whitespace-only text node when it is an element's only child. A
  // Key of " " therefore stays " " rather than becoming empty.
  auto r =
      d.doc.load_buffer(body.data(), body.size(),
                        pugi::parse_default | pugi::parse_ws_pcdata_single, pugi::encoding_utf8);
  if (!r)
    malformed(what, std::string("not well-formed XML (") + r.description() + ")");
  d.root = d.doc.document_element();
  // The raw element name is compared, so a root written with a namespace prefix fails this check.
  if (std::string_view(d.root.name()) != root)
    malformed(what, "the root element is not " + std::string(root));
}

// A missing child gives a null node whose text is "", so absent and empty elements read the same.
// Callers that must tell them apart test child() first.
std::string text(const pugi::xml_node& parent, const char* name) {
  return parent.child(name).text().get();
}

// The first Checksum{ALGORITHM} child the node has, in the order the
// service prefers them.
void read_checksum(const pugi::xml_node& node, std::optional<ChecksumAlgorithm>& algorithm,
                   std::string& value) {
  // The first algorithm with a non-empty element wins; for example, a part carrying both
  // ChecksumCRC32 and ChecksumSHA256 reports CRC32. When none is present, both outputs are left as
  // the caller had them.
  for (auto a : {ChecksumAlgorithm::Crc64Nvme, ChecksumAlgorithm::Crc32c, ChecksumAlgorithm::Crc32,
                 ChecksumAlgorithm::Sha1, ChecksumAlgorithm::Sha256}) {
    const std::string element = std::string("Checksum") + checksum_name(a);
    if (std::string v = text(node, element.c_str()); !v.empty()) {
      algorithm = a;
      value = std::move(v);
      return;
    }
  }
}

// from_chars must consume the whole text, and the value may not be negative. A missing element
// (""), "12a", "-5", " 7" and a value overflowing int64 all throw.
std::int64_t number(const pugi::xml_node& parent, const char* name, std::string_view what) {
  std::string t = text(parent, name);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size() || v < 0)
    malformed(what, std::string(name) + " is not a number");
  return v;
}

// Only the exact text "true" counts; "True", "1" or a missing element read as false.
bool truth(const pugi::xml_node& parent, const char* name) {
  return text(parent, name) == "true";
}

// An absent or empty element gives nullopt rather than an error.
std::optional<TimePoint> time_of(const pugi::xml_node& parent, const char* name) {
  auto t = text(parent, name);
  if (t.empty())
    return std::nullopt;
  return parse_iso8601(t);
}

std::string decoded(const std::string& value, bool url) {
  return url ? uri_decode(value) : value;
}

} // namespace

// Leading whitespace is cut off before parsing. An all-whitespace body, a body that is not XML, or
// a root other than Error gives nullopt instead of a throw.
std::optional<ErrorReply> parse_error(std::string_view body) {
  auto start = body.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos)
    return std::nullopt;
  pugi::xml_document doc;
  if (!doc.load_buffer(body.data() + start, body.size() - start,
                       pugi::parse_default | pugi::parse_ws_pcdata_single, pugi::encoding_utf8))
    return std::nullopt;
  auto root = doc.document_element();
  if (std::string_view(root.name()) != "Error")
    return std::nullopt;
  ErrorReply e;
  e.code = text(root, "Code");
  e.message = text(root, "Message");
  e.request_id = text(root, "RequestId");
  e.host_id = text(root, "HostId");
  e.region = text(root, "Region");
  e.endpoint = text(root, "Endpoint");
  return e;
}

ListBucketsResult parse_list_buckets(std::string_view body) {
  Doc d;
  load(d, body, "ListAllMyBucketsResult", "ListBuckets");
  ListBucketsResult out;
  // A missing Owner is a null node, so both owner fields come back empty rather than failing.
  out.owner_id = text(d.root.child("Owner"), "ID");
  out.owner_display_name = text(d.root.child("Owner"), "DisplayName");
  for (auto b : d.root.child("Buckets").children("Bucket")) {
    Bucket bucket{text(b, "Name"), time_of(b, "CreationDate")};
    if (bucket.name.empty())
      malformed("ListBuckets", "a bucket without a name");
    out.buckets.push_back(std::move(bucket));
  }
  return out;
}

ListObjectsV2Result parse_list_objects_v2(std::string_view body) {
  constexpr std::string_view what = "ListObjectsV2";
  Doc d;
  load(d, body, "ListBucketResult", what);
  // Keys and prefixes are decoded only when the reply says it encoded them; continuation tokens
  // are never decoded.
  bool url = text(d.root, "EncodingType") == "url";
  ListObjectsV2Result out;
  out.is_truncated = truth(d.root, "IsTruncated");
  out.next_continuation_token = text(d.root, "NextContinuationToken");
  // Without KeyCount the count stays 0; it is not derived from the entries.
  if (d.root.child("KeyCount"))
    out.key_count = static_cast<int>(number(d.root, "KeyCount", what));
  for (auto c : d.root.children("Contents")) {
    Object o;
    // Only the element's presence is required; an empty <Key/> yields an empty key.
    if (!c.child("Key"))
      malformed(what, "an entry without a key");
    o.key = decoded(text(c, "Key"), url);
    // A missing Size reads as 0, but a present, non-numeric one throws.
    o.size = c.child("Size") ? number(c, "Size", what) : 0;
    o.last_modified = time_of(c, "LastModified");
    o.etag = text(c, "ETag");
    o.storage_class = text(c, "StorageClass");
    out.contents.push_back(std::move(o));
  }
  for (auto p : d.root.children("CommonPrefixes"))
    out.common_prefixes.push_back(decoded(text(p, "Prefix"), url));
  // A truncated page without a token would leave a paginating caller no way to continue. A
  // truncated but empty page would let it request pages forever without progress.
  if (out.is_truncated && out.next_continuation_token.empty())
    malformed(what, "the page is truncated but has no continuation token");
  if (out.is_truncated && out.contents.empty() && out.common_prefixes.empty())
    malformed(what, "the page is truncated but empty");
  return out;
}

ListObjectVersionsResult parse_list_object_versions(std::string_view body) {
  constexpr std::string_view what = "ListObjectVersions";
  Doc d;
  load(d, body, "ListVersionsResult", what);
  bool url = text(d.root, "EncodingType") == "url";
  ListObjectVersionsResult out;
  out.is_truncated = truth(d.root, "IsTruncated");
  out.next_key_marker = decoded(text(d.root, "NextKeyMarker"), url);
  // Version IDs are taken as sent, even when EncodingType is url; only the key marker is decoded.
  out.next_version_id_marker = text(d.root, "NextVersionIdMarker");
  // All children are walked in document order rather than filtering by name. This keeps Version
  // and DeleteMarker entries interleaved as the reply gave them; other element names are skipped.
  for (auto n : d.root.children()) {
    const std::string_view name = n.name();
    if (name == "CommonPrefixes") {
      out.common_prefixes.push_back(decoded(text(n, "Prefix"), url));
      continue;
    }
    // Delete markers share the version fields. Their Size is usually absent and reads as 0.
    const bool marker = name == "DeleteMarker";
    if (!marker && name != "Version")
      continue;
    if (!n.child("Key"))
      malformed(what, "an entry without a key");
    ObjectVersion v;
    v.key = decoded(text(n, "Key"), url);
    v.version_id = text(n, "VersionId");
    if (v.version_id.empty())
      malformed(what, "an entry without a version ID");
    v.is_latest = truth(n, "IsLatest");
    v.is_delete_marker = marker;
    v.size = n.child("Size") ? number(n, "Size", what) : 0;
    v.last_modified = time_of(n, "LastModified");
    v.etag = text(n, "ETag");
    v.storage_class = text(n, "StorageClass");
    out.versions.push_back(std::move(v));
  }
  // Unlike the upload listing, a key marker alone is required here; an empty version ID marker is
  // accepted.
  if (out.is_truncated && out.next_key_marker.empty())
    malformed(what, "the page is truncated but has no key marker");
  return out;
}

BucketVersioning parse_bucket_versioning(std::string_view body) {
  Doc d;
  load(d, body, "VersioningConfiguration", "GetBucketVersioning");
  return {text(d.root, "Status"), text(d.root, "MfaDelete")};
}

ListMultipartUploadsResult parse_list_multipart_uploads(std::string_view body) {
  constexpr std::string_view what = "ListMultipartUploads";
  Doc d;
  load(d, body, "ListMultipartUploadsResult", what);
  bool url = text(d.root, "EncodingType") == "url";
  ListMultipartUploadsResult out;
  out.is_truncated = truth(d.root, "IsTruncated");
  out.next_key_marker = decoded(text(d.root, "NextKeyMarker"), url);
  out.next_upload_id_marker = text(d.root, "NextUploadIdMarker");
  for (auto u : d.root.children("Upload")) {
    // The key is decoded but the upload ID is not. An entry without Key is accepted with an empty
    // key.
    MultipartUpload m{decoded(text(u, "Key"), url), text(u, "UploadId"), time_of(u, "Initiated")};
    if (m.upload_id.empty())
      malformed(what, "an upload without an UploadId");
    out.uploads.push_back(std::move(m));
  }
  // Either marker is enough to continue, so only both being empty is rejected.
  if (out.is_truncated && out.next_key_marker.empty() && out.next_upload_id_marker.empty())
    malformed(what, "the page is truncated but has no markers");
  return out;
}

ListPartsResult parse_list_parts(std::string_view body) {
  constexpr std::string_view what = "ListParts";
  Doc d;
  load(d, body, "ListPartsResult", what);
  ListPartsResult out;
  out.is_truncated = truth(d.root, "IsTruncated");
  // A marker above the limit is clamped, so 12000 becomes 10000; a negative or non-numeric one
  // throws.
  if (d.root.child("NextPartNumberMarker"))
    out.next_part_number_marker = static_cast<int>(
        std::min<std::int64_t>(number(d.root, "NextPartNumberMarker", what), MAX_PART_NUMBER));
  for (auto p : d.root.children("Part")) {
    Part part;
    const std::int64_t n = number(p, "PartNumber", what);
    // PartNumber is required, since a missing element makes number throw. Values such as 0 or
    // 10001 are rejected here.
    if (n < 1 || n > MAX_PART_NUMBER)
      malformed(what, "a part number outside 1 to 10000");
    part.part_number = static_cast<int>(n);
    part.etag = text(p, "ETag");
    part.size = p.child("Size") ? number(p, "Size", what) : 0;
    part.last_modified = time_of(p, "LastModified");
    read_checksum(p, part.checksum_algorithm, part.checksum);
    out.parts.push_back(std::move(part));
  }
  // A truncated page whose marker is missing or 0 cannot be continued.
  if (out.is_truncated && out.next_part_number_marker == 0)
    malformed(what, "the page is truncated but has no marker");
  return out;
}

// No field is validated here. A Deleted or Error entry with missing children yields empty strings,
// and a reply with neither gives two empty lists.
DeleteObjectsResult parse_delete_objects(std::string_view body) {
  Doc d;
  load(d, body, "DeleteResult", "DeleteObjects");
  DeleteObjectsResult out;
  for (auto n : d.root.children("Deleted"))
    out.deleted.push_back({text(n, "Key"), text(n, "VersionId")});
  for (auto n : d.root.children("Error"))
    out.errors.push_back(
        {text(n, "Key"), text(n, "Code"), text(n, "Message"), text(n, "VersionId")});
  return out;
}

BucketEncryption parse_bucket_encryption(std::string_view body) {
  Doc d;
  load(d, body, "ServerSideEncryptionConfiguration", "GetBucketEncryption");
  BucketEncryption out;
  for (auto r : d.root.children("Rule")) {
    EncryptionRule rule;
    // Without this element, def is a null node, so the algorithm reads as empty and no key is set.
    auto def = r.child("ApplyServerSideEncryptionByDefault");
    rule.sse_algorithm = text(def, "SSEAlgorithm");
    // An empty element names no key, like a missing one.
    if (std::string key = text(def, "KMSMasterKeyID"); !key.empty())
      rule.kms_master_key_id = std::move(key);
    // Presence is checked first, so a missing element stays nullopt and an explicit false is kept
    // as false.
    if (r.child("BucketKeyEnabled"))
      rule.bucket_key_enabled = truth(r, "BucketKeyEnabled");
    out.rules.push_back(std::move(rule));
  }
  return out;
}

Tags parse_tagging(std::string_view body) {
  Doc d;
  load(d, body, "Tagging", "GetObjectTagging");
  Tags out;
  for (auto tag : d.root.child("TagSet").children("Tag"))
    out.emplace_back(text(tag, "Key"), text(tag, "Value"));
  return out;
}

std::string parse_create_multipart_upload(std::string_view body) {
  Doc d;
  load(d, body, "InitiateMultipartUploadResult", "CreateMultipartUpload");
  std::string id = text(d.root, "UploadId");
  if (id.empty())
    malformed("CreateMultipartUpload", "no UploadId");
  return id;
}

// CopyObject and UploadPartCopy share this parser, so either root is accepted. An empty or
// all-whitespace body throws here, unlike in parse_error.
CopyObjectResult parse_copy_result(std::string_view body) {
  auto start = body.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos)
    malformed("copy", "empty body");
  Doc d;
  auto r =
      d.doc.load_buffer(body.data() + start, body.size() - start,
                        pugi::parse_default | pugi::parse_ws_pcdata_single, pugi::encoding_utf8);
  if (!r)
    malformed("copy", std::string("not well-formed XML (") + r.description() + ")");
  d.root = d.doc.document_element();
  std::string_view name = d.root.name();
  if (name != "CopyObjectResult" && name != "CopyPartResult")
    malformed("copy", "the root element is not CopyObjectResult or CopyPartResult");
  CopyObjectResult out;
  out.etag = text(d.root, "ETag");
  out.last_modified = time_of(d.root, "LastModified");
  read_checksum(d.root, out.checksum_algorithm, out.checksum);
  // The ETag check comes after the checksum read. Either way, a reply without an ETag throws
  // before any result is returned.
  if (out.etag.empty())
    malformed("copy", "no ETag");
  return out;
}

// version_id is not read from the body and stays empty in what this function returns.
CompleteMultipartUploadResult parse_complete_multipart_upload(std::string_view body) {
  auto start = body.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos)
    malformed("CompleteMultipartUpload", "empty body");
  Doc d;
  load(d, body.substr(start), "CompleteMultipartUploadResult", "CompleteMultipartUpload");
  CompleteMultipartUploadResult out;
  out.location = text(d.root, "Location");
  out.bucket = text(d.root, "Bucket");
  out.key = text(d.root, "Key");
  out.etag = text(d.root, "ETag");
  return out;
}

// Besides the five markup characters, bytes below 0x20 become numeric references; a tab, for
// example, becomes "&#9;". Bytes of 0x80 and above pass through unchanged, so UTF-8 sequences stay
// intact.
std::string xml_escape(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (char c : t) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&apos;";
      break;
    default:
      if (static_cast<unsigned char>(c) < 0x20) {
        out += "&#" + std::to_string(static_cast<int>(c)) + ";";
      } else {
        out.push_back(c);
      }
    }
  }
  return out;
}

namespace {
// Every request body built below puts this namespace on its root element.
constexpr const char* XMLNS = "http://s3.amazonaws.com/doc/2006-03-01/";
}

// The location is escaped like any other text value; an empty one yields an empty
// LocationConstraint element.
std::string create_bucket_body(const std::string& location) {
  return std::string("<CreateBucketConfiguration xmlns=\"") + XMLNS + "\"><LocationConstraint>" +
         xml_escape(location) + "</LocationConstraint></CreateBucketConfiguration>";
}

std::string delete_objects_body(const std::vector<std::string>& keys, bool quiet,
                                const std::vector<std::string>& version_ids) {
  // Quiet is written only when true, leaving the service's default for false.
  std::string out = std::string("<Delete xmlns=\"") + XMLNS + "\">";
  if (quiet)
    out += "<Quiet>true</Quiet>";
  // Version IDs pair with keys by index. With keys {a, b} and version_ids {"v1"}, a gets VersionId
  // v1 and b gets none, as does any key whose entry is empty.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    out += "<Object><Key>" + xml_escape(keys[i]) + "</Key>";
    if (i < version_ids.size() && !version_ids[i].empty())
      out += "<VersionId>" + xml_escape(version_ids[i]) + "</VersionId>";
    out += "</Object>";
  }
  out += "</Delete>";
  return out;
}

// The status text is sent as given, after escaping; it is not checked against "Enabled" or
// "Suspended".
std::string put_bucket_versioning_body(const std::string& status) {
  return std::string("<VersioningConfiguration xmlns=\"") + XMLNS + "\"><Status>" +
         xml_escape(status) + "</Status></VersioningConfiguration>";
}

std::string complete_multipart_upload_body(const std::vector<CompletedPart>& parts) {
  std::string out = std::string("<CompleteMultipartUpload xmlns=\"") + XMLNS + "\">";
  for (const auto& p : parts) {
    // Parts are written in the order given, without sorting or removing duplicates.
    out += "<Part><PartNumber>" + std::to_string(p.part_number) + "</PartNumber><ETag>" +
           xml_escape(p.etag) + "</ETag>";
    // The checksum element needs both an algorithm and a value; a part with only one of them is
    // sent without it.
    if (p.checksum_algorithm && !p.checksum.empty()) {
      const std::string element = std::string("Checksum") + checksum_name(*p.checksum_algorithm);
      out += "<" + element + ">" + xml_escape(p.checksum) + "</" + element + ">";
    }
    out += "</Part>";
  }
  out += "</CompleteMultipartUpload>";
  return out;
}

std::string tagging_body(const Tags& tags) {
  std::string out = std::string("<Tagging xmlns=\"") + XMLNS + "\"><TagSet>";
  for (const auto& [k, v] : tags)
    out += "<Tag><Key>" + xml_escape(k) + "</Key><Value>" + xml_escape(v) + "</Value></Tag>";
  out += "</TagSet></Tagging>";
  return out;
}

// Days is written as a plain decimal, and the tier text is escaped but not checked.
std::string restore_body(int days, const std::string& tier) {
  return std::string("<RestoreRequest xmlns=\"") + XMLNS + "\"><Days>" + std::to_string(days) +
         "</Days><GlacierJobParameters><Tier>" + xml_escape(tier) +
         "</Tier></GlacierJobParameters></RestoreRequest>";
}

std::string put_bucket_encryption_body(const std::vector<EncryptionRule>& rules) {
  std::string out = std::string("<ServerSideEncryptionConfiguration xmlns=\"") + XMLNS + "\">";
  for (const auto& r : rules) {
    out += "<Rule><ApplyServerSideEncryptionByDefault><SSEAlgorithm>" +
           xml_escape(r.sse_algorithm) + "</SSEAlgorithm>";
    // A set but empty key ID still writes an empty KMSMasterKeyID element.
    if (r.kms_master_key_id)
      out += "<KMSMasterKeyID>" + xml_escape(*r.kms_master_key_id) + "</KMSMasterKeyID>";
    out += "</ApplyServerSideEncryptionByDefault>";
    // An unset flag writes no element at all, which differs from sending an explicit false.
    if (r.bucket_key_enabled)
      out += std::string("<BucketKeyEnabled>") + (*r.bucket_key_enabled ? "true" : "false") +
             "</BucketKeyEnabled>";
    out += "</Rule>";
  }
  out += "</ServerSideEncryptionConfiguration>";
  return out;
}

} // namespace tamsel::wire
