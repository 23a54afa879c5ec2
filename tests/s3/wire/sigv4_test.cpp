// Signature Version 4: the public signing suite case by case, and S3 requests
// with hostile keys signed by us and by botocore from the same inputs.
#include "s3/wire/addressing.h"
#include "s3/wire/clock.h"
#include "s3/wire/crypto.h"
#include "s3/wire/sigv4.h"
#include "support/storage_support.h"
#include "support/wire_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tamsel::wire {
namespace {

namespace fs = std::filesystem;
using tamsel::test::read_file;

// Each subdirectory of this directory is one signing case, named after it.
fs::path suite_dir() {
  return tamsel::test::testdata_dir() / "sigv4";
}

// The name of the one case that stands for a suite that could not be listed.
constexpr const char* UNREADABLE_SUITE = "unreadable";

// Listed while the tests register, where an exception would end the program:
// a missing or empty suite becomes one case that fails.
std::vector<std::string> suite_cases() {
  // The error_code overloads of directory_iterator keep listing from throwing; the loop stops at
  // the first error.
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(suite_dir(), error), end; !error && it != end;
       it.increment(error))
    if (it->is_directory())
      names.push_back(it->path().filename().string());
  // A listing error and an empty suite both yield the single placeholder name, so the suite still
  // has one parameter and SetUp fails it instead of registering no tests.
  if (error || names.empty())
    return {UNREADABLE_SUITE};
  // Directory order is unspecified, so sorting keeps case names and their order the same on every
  // run.
  std::sort(names.begin(), names.end());
  return names;
}

// One parsed case: the request to sign, its raw body, the credentials and the signing parameters
// taken from context.json.
struct SuiteCase {
  SignableRequest request;
  std::string body;
  Credentials credentials;
  SigningParams params;
  // Also sets content_sha256_header, so a case that signs its body has that header signed as well.
  bool sign_body = false;
};

// request.txt: "METHOD PATH HTTP/1.1", header lines (continuations start with
// white space), a blank line, the body.
SuiteCase load_case(const std::string& name) {
  SuiteCase c;
  // "token", "omit_session_token" and "sign_body" are optional with defaults; the other keys must
  // be present with the right types, or the conversion throws.
  auto ctx = nlohmann::json::parse(read_file(suite_dir() / name / "context.json"));
  c.credentials.access_key_id = ctx["credentials"]["access_key_id"];
  c.credentials.secret_access_key = ctx["credentials"]["secret_access_key"];
  c.credentials.session_token = ctx["credentials"].value("token", "");
  c.params.service = ctx["service"];
  c.params.region = ctx["region"];
  // The timestamp must parse, since the optional result is dereferenced unchecked.
  c.params.time = *parse_iso8601(ctx["timestamp"].get<std::string>());
  c.params.normalize_path = ctx["normalize"];
  // The session token is signed unless the case explicitly omits it.
  c.params.sign_session_token = !ctx.value("omit_session_token", false);
  c.sign_body = ctx.value("sign_body", false);
  c.params.content_sha256_header = c.sign_body;

  std::string text = read_file(suite_dir() / name / "request.txt");
  // Without any newline the whole file is the request line, and there are no headers and no body.
  std::size_t pos = text.find('\n');
  std::string first = text.substr(0, pos);
  std::string rest = pos == std::string::npos ? "" : text.substr(pos + 1);
  // Method up to the first space, target up to the last " HTTP/": "GET /a%20b?x=1 HTTP/1.1" gives
  // method "GET" and target "/a%20b?x=1".
  c.request.method = first.substr(0, first.find(' '));
  std::string target = first.substr(first.find(' ') + 1);
  target = target.substr(0, target.rfind(" HTTP/"));
  auto q = target.find('?');
  // The path is stored decoded, so "/a%20b" becomes "/a b".
  c.request.path = uri_decode(target.substr(0, q));
  if (q != std::string::npos) {
    std::string query = target.substr(q + 1);
    std::size_t start = 0;
    // Using <= also yields the empty piece after a trailing '&': "a=1&" gives ("a","1") and
    // ("",""), and a bare "?" gives one ("","") pair.
    while (start <= query.size()) {
      auto end = query.find('&', start);
      if (end == std::string::npos)
        end = query.size();
      std::string pair = query.substr(start, end - start);
      auto eq = pair.find('=');
      // A piece without '=' becomes a key with an empty value, since substr(0, npos) takes the
      // whole piece.
      c.request.query.emplace_back(uri_decode(pair.substr(0, eq)),
                                   eq == std::string::npos ? "" : uri_decode(pair.substr(eq + 1)));
      start = end + 1;
    }
  }
  // Header lines run until the first empty line; everything after it, newlines included, is the
  // body verbatim.
  while (!rest.empty()) {
    pos = rest.find('\n');
    std::string line = rest.substr(0, pos);
    rest = pos == std::string::npos ? "" : rest.substr(pos + 1);
    if (line.empty()) {
      c.body = rest;
      break;
    }
    // A line starting with a space or tab continues the previous header, joined with "\n" and
    // keeping its own leading white space; before any header it is parsed as a header line.
    if ((line[0] == ' ' || line[0] == '\t') && !c.request.headers.empty()) {
      c.request.headers.back().second += "\n" + line;
      continue;
    }
    auto colon = line.find(':');
    // The value keeps everything after the colon, leading spaces included.
    c.request.headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
  }
  // Hashed only after the blank-line split, so an empty or missing body gives the SHA-256 of the
  // empty string.
  c.request.payload_hash = sha256_hex(c.body);
  return c;
}

class SigningSuite : public ::testing::TestWithParam<std::string> {
protected:
  // A fatal failure in SetUp makes gtest skip the test body, so the placeholder case never tries
  // to load files.
  void SetUp() override {
    if (GetParam() == UNREADABLE_SUITE)
      GTEST_FAIL() << "the signing suite in " << suite_dir().string()
                   << " could not be read or holds no cases";
  }
};

TEST_P(SigningSuite, HeaderSigningMatchesByteForByte) {
  auto dir = suite_dir() / GetParam();
  SuiteCase c = load_case(GetParam());
  // sign_headers also adds its headers to c.request, which the check below reads back.
  auto result = sign_headers(c.request, c.credentials, c.params);
  EXPECT_EQ(result.canonical_request, read_file(dir / "header-canonical-request.txt"));
  EXPECT_EQ(result.string_to_sign, read_file(dir / "header-string-to-sign.txt"));
  EXPECT_EQ(result.signature, read_file(dir / "header-signature.txt"));

  // The signed request carries the same Authorization line.
  std::string signed_text = read_file(dir / "header-signed-request.txt");
  auto at = signed_text.find("Authorization:");
  ASSERT_NE(at, std::string::npos);
  // 14 is the length of "Authorization:"; the expected value is everything after the colon up to
  // the line end, or to the end of the file if no newline follows.
  std::string expected = signed_text.substr(at + 14, signed_text.find('\n', at) - at - 14);
  std::string actual;
  bool has_token = false;
  // The last Authorization header wins, and has_token holds only if the token header carries
  // exactly the session token.
  for (const auto& [k, v] : c.request.headers) {
    if (k == "Authorization")
      actual = v;
    if (k == "X-Amz-Security-Token")
      has_token = v == c.credentials.session_token;
  }
  EXPECT_EQ(actual, expected);
  // The token header must be present exactly when the credentials have a session token.
  EXPECT_EQ(has_token, !c.credentials.session_token.empty());
}

TEST_P(SigningSuite, QuerySigningMatchesByteForByte) {
  auto dir = suite_dir() / GetParam();
  SuiteCase c = load_case(GetParam());
  // The expected query files must have been made with the same 3600-second expiry, since it is
  // part of the signed query.
  auto result = presign_query(c.request, c.credentials, c.params, std::chrono::seconds(3600));
  EXPECT_EQ(result.canonical_request, read_file(dir / "query-canonical-request.txt"));
  EXPECT_EQ(result.string_to_sign, read_file(dir / "query-string-to-sign.txt"));
  EXPECT_EQ(result.signature, read_file(dir / "query-signature.txt"));
}

// gtest allows only letters, digits and underscores in parameter names, so case directories with
// '-' are renamed.
INSTANTIATE_TEST_SUITE_P(Cases, SigningSuite, ::testing::ValuesIn(suite_cases()),
                         [](const auto& info) {
                           std::string n = info.param;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

TEST(UriEncoding, KeepsOnlyUnreservedAndOptionallySlash) {
  // Space becomes %20, '+' becomes %2B and '%' becomes %25, '/' is kept only when the second
  // argument is true, and "~._-" always stay as they are.
  EXPECT_EQ(uri_encode("a b+c/%?#&=~._-", true), "a%20b%2Bc/%25%3F%23%26%3D~._-");
  EXPECT_EQ(uri_encode("a/b", false), "a%2Fb");
  // Multibyte UTF-8 is escaped byte by byte in upper-case hex.
  EXPECT_EQ(uri_encode("\xc3\xa9\n", true), "%C3%A9%0A");
  // Decoding turns '+' into a space, accepts lower-case hex, and leaves an invalid or truncated
  // escape as literal text.
  EXPECT_EQ(uri_decode("a+b%2Bc%2f%zz%"), "a b+c/%zz%");
}

using tamsel::test::hostile_keys;

// botocore's S3 signer, frozen at a fixed time, signs what it would send for
// the same keys; the Authorization headers must agree byte for byte.
TEST(BotocoreSigner, HostileKeysSignTheSame) {
  // The same instant is fed to botocore's patched clock, so both sides sign the same date and
  // scope.
  const auto when = *parse_iso8601("2024-02-29T23:59:58Z");
  // Must match the Credentials built in the Python script exactly, token included.
  Credentials creds{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "tok/en+==", {}};
  auto endpoint = parse_endpoint("http://127.0.0.1:9000");

  // Two entries per key, a PUT and then a GET, in the same order as ours, so results pair up by
  // index.
  nlohmann::json cases = nlohmann::json::array();
  std::vector<std::string> ours;
  for (const auto& key : hostile_keys()) {
    // PutObject with a body and Content-MD5, then ListObjectsV2 with the key as prefix.
    std::string body = "hello " + key;
    Target put = s3_target(endpoint, "eu-central-1", "bucket", key);
    SignableRequest r{"PUT",
                      put.path,
                      {},
                      {{"Host", put.endpoint.authority()},
                       {"Content-MD5", base64(md5(body))},
                       {"x-amz-server-side-encryption", "AES256"}},
                      sha256_hex(body)};
    SigningParams p{"s3", "eu-central-1", when, false, true, true};
    sign_headers(r, creds, p);
    for (auto& [k, v] : r.headers)
      if (k == "Authorization")
        ours.push_back(v);
    // Host is left out because botocore takes it from the URL.
    cases.push_back(
        {{"method", "PUT"},
         {"key", key},
         {"params", nlohmann::json::object()},
         {"headers",
          {{"Content-MD5", base64(md5(body))}, {"x-amz-server-side-encryption", "AES256"}}},
         {"body", body},
         {"url", put.url({})}});

    // The empty key gives the bucket itself as target; the hostile key travels as the prefix query
    // value instead.
    Target list = s3_target(endpoint, "eu-central-1", "bucket", "");
    SignableRequest l{"GET",
                      list.path,
                      {{"list-type", "2"}, {"prefix", key}, {"encoding-type", "url"}},
                      {{"Host", list.endpoint.authority()}},
                      EMPTY_SHA256};
    sign_headers(l, creds, p);
    for (auto& [k, v] : l.headers)
      if (k == "Authorization")
        ours.push_back(v);
    // An empty key makes the script sign the bare bucket URL.
    cases.push_back({{"method", "GET"},
                     {"key", ""},
                     {"params", {{"list-type", "2"}, {"prefix", key}, {"encoding-type", "url"}}},
                     {"headers", nlohmann::json::object()},
                     {"body", ""},
                     {"url", list.url({})}});
  }

  // The script percent-encodes the key with '/' and '~' kept, as the bucket URL's path.
  const char* code = R"(
import json, sys, datetime
from unittest import mock
from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials
from botocore.utils import percent_encode
cases = json.loads(sys.stdin.read())
creds = Credentials("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "tok/en+==")
when = datetime.datetime(2024, 2, 29, 23, 59, 58)
out = []
with mock.patch("botocore.auth.get_current_datetime", return_value=when):
    for c in cases:
        url = "http://127.0.0.1:9000/bucket"
        if c["key"]:
            url += "/" + percent_encode(c["key"], safe="/~")
        req = AWSRequest(method=c["method"], url=url, headers=dict(c["headers"]),
                         params=c["params"], data=c["body"].encode())
        S3SigV4Auth(creds, "s3", "eu-central-1").add_auth(req)
        out.append({"auth": req.headers["Authorization"], "url": url})
print(json.dumps(out))
)";
  // The cases go in as JSON on stdin; a nonzero exit shows the script's stderr.
  auto res = tamsel::test::run_python_with_input(code, cases.dump());
  ASSERT_EQ(res.exit_code, 0) << res.err;
  auto theirs = nlohmann::json::parse(res.out);
  // Equal counts are needed before comparing entry by entry.
  ASSERT_EQ(theirs.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE(cases[i]["key"].get<std::string>());
    EXPECT_EQ(ours[i], theirs[i]["auth"].get<std::string>());
    // Only PUT URLs are compared, because the script builds the GET URL without its query
    // parameters.
    if (cases[i]["method"] == "PUT") {
      EXPECT_EQ(cases[i]["url"], theirs[i]["url"]);
    }
  }
}

} // namespace
} // namespace tamsel::wire
