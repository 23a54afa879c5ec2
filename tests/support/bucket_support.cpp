/*
 * Helpers for integration tests against an S3 test server. Buckets are created, filled and cleared
 * through one shared wire-layer client. The checks (open uploads, content hashes, key lists) run
 * boto3 in a Python child process, so they depend on a second, independent client. TestBucket
 * names its bucket from a stem plus a random number, creates it on construction, and empties and
 * deletes it on destruction. put and remove move to a fresh thread before they use the shared
 * client. random_bytes and sha256_hex_of give reproducible payloads and their hashes for
 * comparison.
 */
#include "support/bucket_support.h"

#include "s3/wire/crypto.h"
#include "s3/wire/http.h"
#include "s3/wire/s3.h"

#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

namespace tamsel::test {

using nlohmann::json;

// The prologue reads args as JSON from stdin and builds s3 against S3_ENDPOINT. The body must set
// out, which is printed as JSON and parsed back. A nonzero exit throws with the child's stderr.
json boto_run(const std::string& body, const json& args) {
  std::string code = R"(
import base64, hashlib, json, os, sys
import boto3
args = json.loads(sys.stdin.read())
s3 = boto3.client("s3", endpoint_url=os.environ["S3_ENDPOINT"], region_name="us-east-1")
out = None
)" + body + "\nprint(json.dumps(out))\n";
  auto r = run_python_with_input(code, args.dump());
  if (r.exit_code != 0)
    throw std::runtime_error("boto3 failed: " + r.err);
  return json::parse(r.out);
}

namespace {

// Setting up and clearing away go through the wire layer: starting boto3 for
// them would cost a second each.
wire::S3& setup_client() {
  // A function-local static, built on first use with fixed test credentials and shared by every
  // TestBucket.
  static wire::S3 s3{[] {
    wire::ClientConfig c;
    c.credentials = std::make_shared<wire::StaticCredentialsProvider>(
        wire::Credentials{"testing", "testing", "", {}});
    c.region = "us-east-1";
    c.endpoint_url = s3_endpoint();
    return c;
  }()};
  return s3;
}

template <typename F> void on_own_thread(F&& f) {
  std::exception_ptr error;
  // The lambda captures by reference, which holds only because join returns before f and error go
  // out of scope. An exception from f is carried back and rethrown on the caller's thread.
  std::thread([&] {
    try {
      f();
    } catch (...) {
      error = std::current_exception();
    }
  }).join();
  if (error)
    std::rethrow_exception(error);
}

} // namespace

TestBucket::TestBucket(const std::string& stem) {
  // One generator for all buckets, seeded once; the suffix is always below 100000000.
  static std::mt19937 rng{std::random_device{}()};
  _name = stem + "-" + std::to_string(rng() % 100000000);
  setup_client().create_bucket(_name);
}

// Objects are deleted and open uploads aborted before the bucket itself, since S3 refuses to
// delete a bucket that is not empty. Any std::exception is swallowed, so the destructor never
// throws.
TestBucket::~TestBucket() {
  try {
    wire::S3& s3 = setup_client();
    wire::ListObjectsV2Pager pager(s3, {.bucket = _name});
    while (auto page = pager.next())
      for (const auto& o : page->contents)
        s3.delete_object(_name, o.key);
    for (const auto& u : s3.list_multipart_uploads({.bucket = _name}).uploads)
      s3.abort_multipart_upload(_name, u.key, u.upload_id);
    s3.delete_bucket(_name);
  } catch (const std::exception&) {
  }
}

std::vector<std::string> TestBucket::open_uploads() const {
  return boto_run("out = [u['Key'] for u in s3.list_multipart_uploads(Bucket=args['b'])"
                  ".get('Uploads', [])]",
                  {{"b", _name}})
      .get<std::vector<std::string>>();
}

std::string TestBucket::sha256(const std::string& key) const {
  // A missing key gives an empty string rather than an error.
  return boto_run(R"(
try:
    out = hashlib.sha256(s3.get_object(Bucket=args["b"], Key=args["k"])["Body"].read()).hexdigest()
except s3.exceptions.NoSuchKey:
    out = ""
)",
                  {{"b", _name}, {"k", key}})
      .get<std::string>();
}

// On a thread of its own: a caller may be inside a callback of a transfer
// whose thread's connection is in use (a progress callback that replaces the
// object being downloaded).
void TestBucket::put(const std::string& key, const std::string& data) const {
  on_own_thread([&] {
    wire::MemoryBody body = wire::MemoryBody::view(data);
    setup_client().put_object({.bucket = _name, .key = key}, body);
  });
}

void TestBucket::remove(const std::string& key) const {
  on_own_thread([&] { setup_client().delete_object(_name, key); });
}

std::vector<std::string> TestBucket::keys() const {
  return boto_run(R"(
out = []
for page in s3.get_paginator("list_objects_v2").paginate(Bucket=args["b"]):
    out += [o["Key"] for o in page.get("Contents", [])]
)",
                  {{"b", _name}})
      .get<std::vector<std::string>>();
}

std::string random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  std::size_t i = 0;
  // Whole 8-byte draws are copied in host byte order, and each leftover byte takes the low byte of
  // one more draw. For n = 10 that is one draw for bytes 0 to 7 and two more for bytes 8 and 9.
  // The same seed and n always give the same bytes.
  for (; i + 8 <= n; i += 8) {
    std::uint64_t v = rng();
    std::memcpy(out.data() + i, &v, 8);
  }
  for (; i < n; ++i)
    out[i] = static_cast<char>(rng());
  return out;
}

std::string sha256_hex_of(const std::string& data) {
  return wire::sha256_hex(data);
}

} // namespace tamsel::test
