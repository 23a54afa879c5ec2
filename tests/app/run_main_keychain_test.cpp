// tamsel-run with a local profile whose keys live in the desktop secret store
// (the private keyring of the test run), as most users' active profile does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "config/config_store.h"
#include "config/keychain_secret_store.h"
#include "support/bucket_support.h"
#include "support/test_support.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;

TEST(RunCommandKeyring, ActiveLocalProfileWithKeysInTheSecretStore) {
  ASSERT_TRUE(test::use_test_keyring()) << "the keyring fixture of ctest is not running";
  test::TempDir dir;
  test::TestBucket bucket{"cli-keyring"};
  bucket.put("in/a.csv", "a");
  // moto takes any key; this one must never show up in what the command writes.
  const std::string secret = "Secret-" + std::to_string(std::random_device{}()) + "-never-shown";
  const std::string profile = "cli-" + std::to_string(std::random_device{}());
  ConfigStore store(dir / "cfg", make_keychain_secret_store());
  store.save_profile(profile, test::s3_endpoint(), "us-east-1", "testing", secret);
  store.set_active(profile);

  test::write_file(dir / "w.tamsel.json", R"({"schema_version": 1, "name": "k", "nodes": [
    {"id": "1", "type": "List", "params": {"bucket": ")" +
                                              bucket.name() + R"(", "prefix": "in/"}},
    {"id": "2", "type": "Copy", "params": {"bucket": ")" +
                                              bucket.name() + R"(", "prefix": "out/"}}]}
)");
  const char* bin = std::getenv("TAMSEL_TEST_BIN_DIR");
  const auto r = test::run_process({std::string(bin ? bin : "build/bin") + "/tamsel-run", "--log",
                                    (dir / "run.jsonl").string(), (dir / "w.tamsel.json").string()},
                                   {}, {{"TAMSEL_CONFIG_DIR", (dir / "cfg").string()}});
  store.delete_profile(profile);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(bucket.sha256("out/a.csv"), test::sha256_hex_of("a"));
  for (const std::string& text : {r.out, r.err, test::read_file(dir / "run.jsonl")})
    EXPECT_EQ(text.find(secret), std::string::npos);
}

} // namespace
} // namespace tamsel
