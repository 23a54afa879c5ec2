/*
 * Turns endpoint URLs and bucket/key pairs into the host and decoded path that a request is sent
 * to. split_url hands the text to libcurl's URL API, and parse_endpoint checks and normalises the
 * parts. s3_target then chooses between a custom endpoint, always path-style, and the regional AWS
 * endpoint, which is virtual-hosted when is_virtual_hostable accepts the bucket. Target::url
 * encodes the path and appends the canonical query.
 */
#include "s3/wire/addressing.h"

#include "s3/wire/errors.h"

#include <curl/curl.h>

#include <memory>

namespace tamsel::wire {

namespace {

// Returns an empty string when libcurl has no such part or reports an error. Otherwise the
// libcurl-allocated value is copied and then freed with curl_free.
std::string url_part(CURLU* u, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, 0) != CURLUE_OK || !value)
    return {};
  std::string out(value);
  curl_free(value);
  return out;
}

ClientError bad_endpoint(const std::string& url, const std::string& why) {
  return ClientError(ClientError::Kind::InvalidArgument,
                     "Invalid endpoint: \"" + url + "\" (" + why + ")");
}

bool looks_like_ipv4(const std::string& s) {
  int dots = 0;
  for (char c : s) {
    if (c == '.')
      ++dots;
    else if (c < '0' || c > '9')
      return false;
  }
  return dots == 3;
}

} // namespace

std::string Endpoint::authority() const {
  return port.empty() ? host : host + ":" + port;
}

std::optional<UrlParts> split_url(const std::string& url) {
  // The unique_ptr releases the libcurl handle on every return path, including the failed parse.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  UrlParts parts;
  parts.scheme = url_part(u.get(), CURLUPART_SCHEME);
  parts.user = url_part(u.get(), CURLUPART_USER);
  parts.host = url_part(u.get(), CURLUPART_HOST);
  parts.port = url_part(u.get(), CURLUPART_PORT);
  parts.path = url_part(u.get(), CURLUPART_PATH);
  parts.query = url_part(u.get(), CURLUPART_QUERY);
  parts.fragment = url_part(u.get(), CURLUPART_FRAGMENT);
  return parts;
}

Endpoint parse_endpoint(const std::string& url) {
  const std::optional<UrlParts> parts = split_url(url);
  if (!parts)
    throw bad_endpoint(url, "not a URL");
  Endpoint e;
  e.scheme = parts->scheme;
  if (e.scheme != "http" && e.scheme != "https")
    throw bad_endpoint(url, "the scheme must be http or https");
  e.host = parts->host;
  if (e.host.empty())
    throw bad_endpoint(url, "no host");
  if (!parts->user.empty() || !parts->query.empty() || !parts->fragment.empty())
    throw bad_endpoint(url, "credentials, query or fragment are not allowed");
  e.port = parts->port;
  if ((e.scheme == "http" && e.port == "80") || (e.scheme == "https" && e.port == "443"))
    e.port.clear();
  e.base_path = parts->path;
  // Trailing slashes are trimmed: "/base//" becomes "/base", and "/" becomes empty.
  while (!e.base_path.empty() && e.base_path.back() == '/')
    e.base_path.pop_back();
  return e;
}

bool is_virtual_hostable(const std::string& bucket, bool https) {
  if (bucket.size() < 3 || bucket.size() > 63)
    return false;
  if (looks_like_ipv4(bucket))
    return false;
  // Starting prev at '.' makes a leading dot or a leading hyphen fail through the same checks that
  // refuse "..", "-." and ".-".
  char prev = '.';
  for (char c : bucket) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (c == '.') {
      if (https || prev == '.' || prev == '-')
        return false;
    } else if (c == '-') {
      if (prev == '.')
        return false;
    } else if (!alnum) {
      return false;
    }
    prev = c;
  }
  // The loop never looks past the last character, so a trailing hyphen or dot is refused here.
  return bucket.front() != '-' && bucket.back() != '-' && bucket.back() != '.';
}

std::string Target::url(const QueryParams& query) const {
  std::string out = endpoint.origin() + uri_encode(path, true);
  if (!query.empty())
    out += "?" + canonical_query(query);
  return out;
}

Endpoint aws_endpoint(const std::string& service, const std::string& region) {
  Endpoint e;
  e.scheme = "https";
  e.host = service + "." + region + ".amazonaws.com";
  // China regions get an extra suffix: "cn-north-1" gives "s3.cn-north-1.amazonaws.com.cn".
  if (region.starts_with("cn-"))
    e.host += ".cn";
  return e;
}

Target s3_target(const std::optional<Endpoint>& custom, const std::string& region,
                 const std::string& bucket, const std::string& key) {
  Target t;
  std::string key_path = key.empty() ? std::string() : "/" + key;
  if (custom) {
    t.endpoint = *custom;
    // With base_path "/x", bucket "b" and key "k", the path is "/x/b/k". An empty bucket gives
    // "/x/" and ignores the key.
    t.path = custom->base_path + (bucket.empty() ? std::string("/") : "/" + bucket + key_path);
    return t;
  }
  t.endpoint = aws_endpoint("s3", region);
  if (bucket.empty()) {
    t.path = "/";
  } else if (is_virtual_hostable(bucket, true)) {
    // For bucket "photos", region "eu-west-1" and key "a/b.jpg", the host becomes
    // "photos.s3.eu-west-1.amazonaws.com" and the path "/a/b.jpg".
    t.endpoint.host = bucket + "." + t.endpoint.host;
    t.path = key.empty() ? std::string("/") : key_path;
  } else {
    t.path = "/" + bucket + key_path;
  }
  return t;
}

} // namespace tamsel::wire
