#pragma once

#include "s3/wire/sigv4.h"

#include <optional>
#include <string>

namespace tamsel::wire {

// An endpoint URL taken apart: "https://host:port/base".
struct Endpoint {
  std::string scheme;    // "http" or "https"
  std::string host;      // IPv6 addresses in brackets
  std::string port;      // empty for the scheme's default
  std::string base_path; // without a final "/", usually empty

  bool https() const { return scheme == "https"; }
  // host[:port] as the Host header carries it.
  std::string authority() const;
  std::string origin() const { return scheme + "://" + authority(); }
};

// A URL taken apart by libcurl's parser, each part as libcurl gives it
// (empty when missing); absent when the text is not a URL.
struct UrlParts {
  std::string scheme;
  std::string user;
  std::string host; // IPv6 addresses in brackets
  std::string port;
  std::string path;
  std::string query;
  std::string fragment;
};
std::optional<UrlParts> split_url(const std::string& url);

// Parses an endpoint URL; ClientError(InvalidArgument) for anything that is
// not http(s)://host[:port][/path] without query or credentials.
Endpoint parse_endpoint(const std::string& url);

// True when the bucket name can be the first label of a host name: 3 to 63
// lower-case letters, digits, hyphens (and dots over plain HTTP), not shaped
// like an IP address. Names with dots are refused over HTTPS, since the
// wildcard certificate covers one label only.
bool is_virtual_hostable(const std::string& bucket, bool https);

// Where one request goes: the endpoint it is sent to and the decoded path the
// signer and the URL share.
struct Target {
  Endpoint endpoint;
  std::string path = "/"; // decoded
  std::string url(const QueryParams& query) const;
};

// The AWS endpoint of a service for a region ("s3.eu-west-1.amazonaws.com").
Endpoint aws_endpoint(const std::string& service, const std::string& region);

// S3 addressing: with a custom endpoint always path-style to it; without one
// the regional AWS endpoint, virtual-hosted where the bucket name allows it.
// An empty bucket addresses the service (ListBuckets).
Target s3_target(const std::optional<Endpoint>& custom, const std::string& region,
                 const std::string& bucket, const std::string& key);

} // namespace tamsel::wire
