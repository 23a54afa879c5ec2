#pragma once

// The fixture of the managed-transfer tests of the storage client: a client
// with a configuration store and lowered thresholds, a bucket of its own and
// a collector of snapshots.
#include "config/config_store.h"
#include "config/secret_store.h"
#include "s3/client.h"
#include "s3/client_support.h"
#include "s3/wire/transfer_manager.h"
#include "support/bucket_support.h"
#include "support/storage_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tamsel {

using test::TempDir;
using test::TestBucket;
using Counts = std::pair<std::int64_t, std::int64_t>; // deleted, remaining

using test::PART;
using test::small_parts;

inline std::size_t entries(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

class ClientTransfers : public testing::Test {
protected:
  ClientTransfers() { client._set_transfer_config(small_parts(2)); }
  // Objects under `prefix` through boto3: a placeholder, small ones, and a
  // big one (more than one copy part) where asked.
  void put_folder(const std::string& prefix, const std::vector<std::string>& names,
                  const std::string& big = {}) {
    test::boto(R"(
put_all(args["b"], args["keys"], b"small")
if args["big"]:
    s3.put_object(Bucket=args["b"], Key=args["big"], Body=os.urandom(2 * 5 * 1024 * 1024 + 10))
)",
               {{"b", bucket.name()},
                {"keys",
                 [&] {
                   std::vector<std::string> k;
                   for (const auto& n : names)
                     k.push_back(prefix + n);
                   return k;
                 }()},
                {"big", big.empty() ? "" : prefix + big}});
  }

  TempDir dir;
  ConfigStore store{dir / "tamsel", make_memory_secret_store()};
  bool saved =
      (store.save_profile("moto", test::s3_endpoint(), "us-east-1", "testing", "testing"), true);
  S3Client client{store, "moto"};
  TestBucket bucket{"xfer"};
  test::ProgressRecorder snaps;
};

} // namespace tamsel
