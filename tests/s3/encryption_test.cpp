// The bucket's server-side default encryption and the KMS key check against
// the moto server, with a KMS key that boto3 creates.
#include "s3/client.h"
#include "s3/client_support.h"

#include <gtest/gtest.h>

#include "config/secret_store.h"
#include "support/test_support.h"

namespace tamsel {
namespace {

using nlohmann::json;
using test::boto;
using test::expect_error;
using test::moto_client;
using test::unique_bucket;

// The fixture creates one KMS key and alias through boto3 before the suite runs, so each test can
// name that key by ARN, by ID or by alias.
class Encryption : public testing::Test {
protected:
  static void SetUpTestSuite() {
    alias = "alias/" + unique_bucket("tamsel");
    json key = boto(R"(
m = kms.create_key(Description="tamsel test")["KeyMetadata"]
kms.create_alias(AliasName=args["alias"], TargetKeyId=m["KeyId"])
out = {"id": m["KeyId"], "arn": m["Arn"]})",
                    {{"alias", alias}});
    key_id = key["id"];
    key_arn = key["arn"];
  }
  // These static inline members are shared by every test of the suite and are set once in
  // SetUpTestSuite.
  static inline std::string alias, key_id, key_arn;
};

TEST_F(Encryption, ValidateKmsKeyTakesEveryFormOfKeyId) {
  S3Client c = moto_client();
  // The ARN, the bare key ID and the alias must all validate as true.
  for (const auto& id : {key_arn, key_id, alias})
    EXPECT_TRUE(c.validate_kms_key(id)) << id;
  // A key that cannot be found throws instead of returning false, and the error carries no bucket
  // or key.
  auto e = expect_error([&] { c.validate_kms_key("alias/no-such-key"); });
  EXPECT_EQ(e.message, "KMS key \"alias/no-such-key\" is not accessible with this profile.");
  EXPECT_EQ(e.code, "NotFoundException");
  EXPECT_EQ(e.bucket, "");
  EXPECT_EQ(e.key, "");
}

TEST_F(Encryption, SetAndReadTheBucketDefault) {
  const std::string b = unique_bucket("enc");
  S3Client c = moto_client();
  c.create_bucket(b);
  // A bucket without a default encryption rule reports nullopt.
  EXPECT_EQ(c.get_bucket_encryption(b), std::nullopt);

  // The server view holds the default-encryption block, BucketKeyEnabled and the number of rules,
  // which must stay 1 when the rule is replaced.
  const char* server_view = R"(
r = s3.get_bucket_encryption(Bucket=args["b"])["ServerSideEncryptionConfiguration"]["Rules"]
out = [r[0]["ApplyServerSideEncryptionByDefault"], r[0].get("BucketKeyEnabled"), len(r)])";

  c.set_bucket_encryption(b, "SSE-S3");
  // SSE-S3 goes on the wire as AES256, with BucketKeyEnabled set to true.
  EXPECT_EQ(boto(server_view, {{"b", b}}), json::array({{{"SSEAlgorithm", "AES256"}}, true, 1}));
  EXPECT_EQ(c.get_bucket_encryption(b), (ServerSideEncryption{"SSE-S3", std::nullopt}));

  // The key ARN given is ignored for SSE-S3 and replaces the rule for SSE-KMS.
  c.set_bucket_encryption(b, "SSE-KMS", key_arn);
  EXPECT_EQ(boto(server_view, {{"b", b}}),
            json::array({{{"SSEAlgorithm", "aws:kms"}, {"KMSMasterKeyID", key_arn}}, true, 1}));
  EXPECT_EQ(c.get_bucket_encryption(b), (ServerSideEncryption{"SSE-KMS", key_arn}));

  // A rule set by another client, in the wire names the program maps back.
  boto(R"(
s3.put_bucket_encryption(Bucket=args["b"], ServerSideEncryptionConfiguration={"Rules": [
    {"ApplyServerSideEncryptionByDefault": {"SSEAlgorithm": "aws:kms:dsse"}}]}))",
       {{"b", b}});
  // A rule with aws:kms:dsse and no key is reported with that algorithm as given and no key.
  EXPECT_EQ(c.get_bucket_encryption(b), (ServerSideEncryption{"aws:kms:dsse", std::nullopt}));
}

// A profile of the shared configuration may name an endpoint per service, and
// the environment may too: KMS goes where KMS is configured, not to S3's.
TEST_F(Encryption, SharedProfilesSendKmsToItsOwnEndpoint) {
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("AWS_CONFIG_FILE", (dir / "config").string());
  env.set("AWS_SHARED_CREDENTIALS_FILE", (dir / "credentials").string());
  // The variable is unset so that a value from the surrounding environment cannot decide the
  // endpoints.
  env.set("AWS_ENDPOINT_URL", std::nullopt);
  test::write_file(dir / "credentials",
                   "[team]\naws_access_key_id = testing\naws_secret_access_key = testing\n");
  // endpoint_url() must report this dead address as S3's endpoint, and the KMS call must still
  // succeed by reaching the live server.
  const std::string dead = "http://127.0.0.1:9";
  const std::string server = test::s3_endpoint();
  ConfigStore store(dir / "tamsel", make_memory_secret_store());
  auto check = [&](const char* what) {
    SCOPED_TRACE(what);
    S3Client c(store, "team", SOURCE_AWS);
    // Short retry settings keep a call sent to the dead endpoint from stalling the test.
    c._set_retry_config({std::chrono::seconds(2), std::chrono::seconds(5), "standard", 1});
    EXPECT_EQ(c.endpoint_url(), dead);
    EXPECT_NO_THROW(EXPECT_TRUE(c.validate_kms_key(key_arn)));
  };

  // The profile points to a services section that gives s3 and kms separate endpoint_url values.
  test::write_file(dir / "config", "[profile team]\nregion = us-east-1\nservices = split\n"
                                   "[services split]\ns3 =\n  endpoint_url = " +
                                       dead + "\nkms =\n  endpoint_url = " + server + "\n");
  check("the profile's [services]");

  test::write_file(dir / "config", "[profile team]\nregion = us-east-1\n");
  // In the second setup a global endpoint covers all services, and the KMS-specific variable must
  // override it for KMS.
  env.set("AWS_ENDPOINT_URL", dead);
  env.set("AWS_ENDPOINT_URL_KMS", server);
  check("AWS_ENDPOINT_URL_KMS");
}

// Reading and setting encryption on a missing bucket each fail with NoSuchBucket, their own
// message and the bucket's name.
TEST_F(Encryption, FailuresCarryTheBucket) {
  S3Client c = moto_client();
  auto read = expect_error([&] { c.get_bucket_encryption("no-such-bucket-here"); });
  EXPECT_EQ(read.message, "Could not read encryption settings of \"no-such-bucket-here\".");
  EXPECT_EQ(read.code, "NoSuchBucket");
  EXPECT_EQ(read.bucket, "no-such-bucket-here");
  auto set = expect_error([&] { c.set_bucket_encryption("no-such-bucket-here", "SSE-S3"); });
  EXPECT_EQ(set.message, "Could not set encryption on \"no-such-bucket-here\".");
  EXPECT_EQ(set.code, "NoSuchBucket");
  EXPECT_EQ(set.bucket, "no-such-bucket-here");
}

} // namespace
} // namespace tamsel
