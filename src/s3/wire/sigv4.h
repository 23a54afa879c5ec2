#pragma once

#include "s3/wire/credentials.h"

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsel::wire {

using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;
using QueryParams = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* UNSIGNED_PAYLOAD = "UNSIGNED-PAYLOAD";
inline constexpr const char* EMPTY_SHA256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Percent-encodes every byte but the unreserved characters (A-Z a-z 0-9 - . _ ~),
// and "/" when keep_slash. Upper-case hex digits, as the signature wants.
std::string uri_encode(std::string_view text, bool keep_slash);
// Decodes %XX and "+" (a blank), as S3 encodes keys in url-encoded listings.
std::string uri_decode(std::string_view text);

// Removes empty, "." and ".." segments; keeps a final "/". Only for services
// that ask for it: S3 signs the path exactly as sent.
std::string normalize_path(std::string_view path);

// A request as the signer sees it. The path and query are decoded text; the
// signer and the URL builder encode them the same way, so what is signed is
// what is sent.
struct SignableRequest {
  std::string method;
  std::string path = "/";
  QueryParams query;
  Headers headers;                         // must hold Host
  std::string payload_hash = EMPTY_SHA256; // hex SHA-256 of the body, or UNSIGNED-PAYLOAD
};

struct SigningParams {
  std::string service;
  std::string region;
  std::chrono::system_clock::time_point time;
  bool normalize_path = false;
  // False puts the session token on the request after signing, for services
  // that want it unsigned.
  bool sign_session_token = true;
  // S3 wants the payload hash as x-amz-content-sha256.
  bool content_sha256_header = false;
};

struct SigningResult {
  std::string canonical_request;
  std::string string_to_sign;
  std::string signature;
};

std::string canonical_query(const QueryParams& query);

// Signs with an Authorization header: adds X-Amz-Date, X-Amz-Security-Token,
// X-Amz-Content-SHA256 (when asked) and Authorization to request.headers.
SigningResult sign_headers(SignableRequest& request, const Credentials& credentials,
                           const SigningParams& params);

// Signs in the query string (a presigned request): adds the X-Amz-* parameters
// and X-Amz-Signature to request.query.
SigningResult presign_query(SignableRequest& request, const Credentials& credentials,
                            const SigningParams& params, std::chrono::seconds expires);

// Header names never signed: proxies and clients may change them in flight.
bool is_unsigned_header(std::string_view lower_name);

} // namespace tamsel::wire
