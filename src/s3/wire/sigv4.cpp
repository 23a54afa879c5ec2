/*
 * Implements AWS Signature Version 4. A request is canonicalized from its method, its encoded and
 * optionally normalized path, its sorted query, its merged lower-case headers and its payload
 * hash. That text is hashed into a string to sign together with the date and the scope, and signed
 * with a key derived by chained HMAC from the secret. sign_headers puts the result in an
 * Authorization header, while presign_query puts it in query parameters. In both, everything that
 * is to be signed must be added before the canonical request is built, and the signature itself is
 * added last.
 */
#include "s3/wire/sigv4.h"

#include "common/text.h"
#include "s3/wire/clock.h"
#include "s3/wire/crypto.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace tamsel::wire {

namespace {

constexpr const char* ALGORITHM = "AWS4-HMAC-SHA256";

// The RFC 3986 unreserved set; every other byte is percent-encoded.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Trims and folds runs of white space (line folds included) to one blank.
std::string canonical_value(std::string_view v) {
  // Leading and trailing white space vanish because a blank is written only between two kept
  // characters: "  a \t b  " becomes "a b".
  std::string out;
  out.reserve(v.size());
  bool pending_space = false;
  for (char c : v) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space)
      out.push_back(' ');
    pending_space = false;
    out.push_back(c);
  }
  return out;
}

struct CanonicalHeaders {
  std::string block;        // "name:value\n" lines
  std::string signed_names; // "a;b;c"
};

CanonicalHeaders canonical_headers(const Headers& headers) {
  // The std::map sorts the lower-cased names. Repeated names are joined with commas in order, so
  // values "1" and " 2 " give "1,2".
  std::map<std::string, std::string> merged;
  for (const auto& [name, value] : headers) {
    std::string n = ascii_lower(name);
    if (is_unsigned_header(n))
      continue;
    auto [it, inserted] = merged.try_emplace(n, canonical_value(value));
    if (!inserted)
      it->second += "," + canonical_value(value);
  }
  CanonicalHeaders out;
  for (const auto& [name, value] : merged) {
    out.block += name + ":" + value + "\n";
    if (!out.signed_names.empty())
      out.signed_names += ';';
    out.signed_names += name;
  }
  return out;
}

// The first 8 characters of the amz date are its YYYYMMDD part.
std::string scope_of(const std::string& date, const SigningParams& p) {
  return date.substr(0, 8) + "/" + p.region + "/" + p.service + "/aws4_request";
}

std::string signature_of(const Credentials& c, const SigningParams& p, const std::string& date,
                         const std::string& string_to_sign) {
  // Each HMAC step keys the next with the previous result: date, region, service, then
  // "aws4_request".
  std::string k = hmac_sha256("AWS4" + c.secret_access_key, date.substr(0, 8));
  k = hmac_sha256(k, p.region);
  k = hmac_sha256(k, p.service);
  k = hmac_sha256(k, "aws4_request");
  return hex(hmac_sha256(k, string_to_sign));
}

std::string canonical_request_of(const SignableRequest& r, bool normalize,
                                 const CanonicalHeaders& h) {
  std::string path = normalize ? normalize_path(r.path) : r.path;
  if (path.empty())
    path = "/";
  std::string out;
  out.reserve(256 + h.block.size());
  out += r.method;
  out += '\n';
  // Slashes are kept while everything else is encoded, so a '%' already in the path becomes "%25".
  out += uri_encode(path, true);
  out += '\n';
  out += canonical_query(r.query);
  out += '\n';
  out += h.block;
  out += '\n';
  out += h.signed_names;
  out += '\n';
  // The payload hash closes the canonical request with no trailing newline.
  out += r.payload_hash;
  return out;
}

} // namespace

bool is_unsigned_header(std::string_view n) {
  return n == "user-agent" || n == "expect" || n == "x-amzn-trace-id" || n == "authorization" ||
         n == "connection" || n == "transfer-encoding";
}

// Encodes byte by byte with uppercase hex, so a space becomes "%20" and each UTF-8 byte of a
// non-ASCII letter is encoded separately.
std::string uri_encode(std::string_view text, bool keep_slash) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (unsigned char c : text) {
    if (unreserved(c) || (keep_slash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

// Decodes '+' as a space as well. A '%' without two hex digits after it is copied as it is:
// "a%2Fb+c" gives "a/b c", and "50%" stays "50%".
std::string uri_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && value(text[i + 1]) >= 0 &&
        value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(value(text[i + 1]) * 16 + value(text[i + 2])));
      i += 2;
    } else if (text[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string normalize_path(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  // The loop runs to size() inclusive so the final segment, even an empty one, is visited.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos)
      end = path.size();
    auto seg = path.substr(start, end - start);
    // ".." drops the previous segment but never goes above the root. Empty and "." segments are
    // dropped: "/a/./b/../c/" gives "/a/c/", and "//a" gives "/a".
    if (seg == "..") {
      if (!segments.empty())
        segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.push_back(seg);
    }
    start = end + 1;
  }
  std::string out;
  for (auto seg : segments) {
    out += '/';
    out += seg;
  }
  bool trailing =
      !path.empty() && (path.back() == '/' || path.ends_with("/.") || path.ends_with("/.."));
  // An empty result becomes "/", and a path ending in "/", "/." or "/.." keeps one trailing slash;
  // "/a/.." gives "/".
  if (out.empty() || trailing)
    out += '/';
  return out;
}

std::string canonical_query(const QueryParams& query) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(query.size());
  for (const auto& [k, v] : query)
    encoded.emplace_back(uri_encode(k, false), uri_encode(v, false));
  // Keys and values are sorted after encoding, by key and then by value, so {b=2, "a"="x y"} gives
  // "a=x%20y&b=2". An empty value still writes "k=".
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [k, v] : encoded) {
    if (!out.empty())
      out += '&';
    out += k;
    out += '=';
    out += v;
  }
  return out;
}

SigningResult sign_headers(SignableRequest& r, const Credentials& c, const SigningParams& p) {
  std::string date = amz_date(p.time);
  // Removing earlier signing headers in any case lets the same request be signed again without
  // duplicates.
  std::erase_if(r.headers, [](const Header& h) {
    std::string n = ascii_lower(h.first);
    return n == "authorization" || n == "x-amz-date" || n == "x-amz-security-token" ||
           n == "x-amz-content-sha256";
  });
  r.headers.emplace_back("X-Amz-Date", date);
  if (p.content_sha256_header)
    r.headers.emplace_back("X-Amz-Content-SHA256", r.payload_hash);
  bool token = !c.session_token.empty();
  // A session token is either part of the signed headers or, when not signed, appended after
  // Authorization so it stays outside the signature.
  if (token && p.sign_session_token)
    r.headers.emplace_back("X-Amz-Security-Token", c.session_token);

  SigningResult out;
  auto h = canonical_headers(r.headers);
  out.canonical_request = canonical_request_of(r, p.normalize_path, h);
  std::string scope = scope_of(date, p);
  out.string_to_sign = std::string(ALGORITHM) + "\n" + date + "\n" + scope + "\n" +
                       sha256_hex(out.canonical_request);
  out.signature = signature_of(c, p, date, out.string_to_sign);
  // Added after canonicalization, so the signature never covers itself.
  r.headers.emplace_back("Authorization",
                         std::string(ALGORITHM) + " Credential=" + c.access_key_id + "/" + scope +
                             ", SignedHeaders=" + h.signed_names + ", Signature=" + out.signature);
  if (token && !p.sign_session_token)
    r.headers.emplace_back("X-Amz-Security-Token", c.session_token);
  return out;
}

SigningResult presign_query(SignableRequest& r, const Credentials& c, const SigningParams& p,
                            std::chrono::seconds expires) {
  std::string date = amz_date(p.time);
  std::string scope = scope_of(date, p);
  // The signed header names are fixed before any parameters are added. Each parameter added before
  // canonical_request_of is covered by the signature; X-Amz-Signature, and an unsigned token, are
  // appended after it.
  auto h = canonical_headers(r.headers);
  r.query.emplace_back("X-Amz-Algorithm", ALGORITHM);
  r.query.emplace_back("X-Amz-Credential", c.access_key_id + "/" + scope);
  r.query.emplace_back("X-Amz-Date", date);
  r.query.emplace_back("X-Amz-Expires", std::to_string(expires.count()));
  bool token = !c.session_token.empty();
  if (token && p.sign_session_token)
    r.query.emplace_back("X-Amz-Security-Token", c.session_token);
  r.query.emplace_back("X-Amz-SignedHeaders", h.signed_names);

  SigningResult out;
  out.canonical_request = canonical_request_of(r, p.normalize_path, h);
  out.string_to_sign = std::string(ALGORITHM) + "\n" + date + "\n" + scope + "\n" +
                       sha256_hex(out.canonical_request);
  out.signature = signature_of(c, p, date, out.string_to_sign);
  r.query.emplace_back("X-Amz-Signature", out.signature);
  if (token && !p.sign_session_token)
    r.query.emplace_back("X-Amz-Security-Token", c.session_token);
  return out;
}

} // namespace tamsel::wire
