#pragma once

#include "support/wire_support.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace tamsel::test {

// Runs boto3 code against the test server with `args` (JSON) in the variable
// `args`; `s3` is a boto3 S3 client, and the code leaves its answer in `out`.
nlohmann::json boto_run(const std::string& code,
                        const nlohmann::json& args = nlohmann::json::object());

// A bucket of its own on the test server, emptied (objects and open
// multipart uploads) and removed when the object goes.
class TestBucket {
public:
  explicit TestBucket(const std::string& stem);
  ~TestBucket();
  TestBucket(const TestBucket&) = delete;
  TestBucket& operator=(const TestBucket&) = delete;
  const std::string& name() const { return _name; }

  // The keys of the multipart uploads that are still open, as boto3 lists them.
  std::vector<std::string> open_uploads() const;
  // SHA-256 (hex) of the object's content as boto3 reads it; empty when the
  // object does not exist.
  std::string sha256(const std::string& key) const;
  // Stores or deletes an object (through the wire layer: fast, for setting up).
  void put(const std::string& key, const std::string& data) const;
  void remove(const std::string& key) const;
  std::vector<std::string> keys() const;

private:
  std::string _name;
};

// Deterministic bytes that do not compress (parts differ from each other).
std::string random_bytes(std::size_t n, std::uint32_t seed = 1);
std::string sha256_hex_of(const std::string& data);

} // namespace tamsel::test
