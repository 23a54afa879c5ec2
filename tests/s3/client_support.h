#pragma once

// Helpers shared by the storage client's tests: clients for the moto server
// and the fault server, and boto3 as the reference peer.
#include "s3/client.h"
#include "support/wire_support.h"

#include <nlohmann/json.hpp>

#include <random>
#include <stdexcept>
#include <string>

namespace tamsel::test {

inline std::string unique_bucket(const std::string& stem) {
  static std::mt19937 rng{std::random_device{}()};
  return stem + "-" + std::to_string(rng() % 100000000);
}

inline S3Client moto_client(const std::string& region = "us-east-1") {
  return S3Client::from_credentials(s3_endpoint(), region, "testing", "testing");
}

// A client of the scripted fault server that gives up quickly.
inline S3Client fault_client(const std::string& url, int attempts = 1,
                             std::chrono::milliseconds read_timeout = std::chrono::seconds(5),
                             std::chrono::milliseconds connect_timeout = std::chrono::seconds(5)) {
  S3Client c = S3Client::from_credentials(url, "us-east-1", "AKID", "SECRET");
  c._set_retry_config({connect_timeout, read_timeout, "standard", attempts});
  return c;
}

// Runs boto3 code with `args` (JSON) on standard input; the code sets `out`,
// which comes back as JSON.
inline nlohmann::json boto(const std::string& body,
                           const nlohmann::json& args = nlohmann::json::object()) {
  std::string code = R"(
import json, os, sys
from concurrent.futures import ThreadPoolExecutor
import boto3
args = json.loads(sys.stdin.read())
s3 = boto3.client("s3", endpoint_url=os.environ["S3_ENDPOINT"], region_name="us-east-1")
kms = boto3.client("kms", endpoint_url=os.environ["S3_ENDPOINT"], region_name="us-east-1")
def put_all(bucket, keys, body=b""):
    with ThreadPoolExecutor(8) as pool:
        list(pool.map(lambda k: s3.put_object(Bucket=bucket, Key=k, Body=body), keys))
def keys_of(bucket, prefix=""):
    out = []
    for page in s3.get_paginator("list_objects_v2").paginate(Bucket=bucket, Prefix=prefix):
        out += [c["Key"] for c in page.get("Contents", [])]
    return out
out = None
)" + body + "\nprint(json.dumps(out, default=str))\n";
  auto r = run_python_with_input(code, args.dump());
  if (r.exit_code != 0)
    throw std::runtime_error("boto3 failed: " + r.err);
  return nlohmann::json::parse(r.out);
}

// Calls `f`, which must raise a TamselError of type E, and returns it.
template <typename E = TamselError, typename F> E expect_error(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e;
  }
  throw std::runtime_error("no error raised");
}

} // namespace tamsel::test
