// AssumeRole and AssumeRoleWithWebIdentity against the STS of the test run's
// moto server, with boto3 asking STS who the credentials belong to.
#include "s3/wire/errors.h"
#include "s3/wire/providers.h"
#include "support/test_support.h"
#include "support/wire_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tamsel::wire {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// STS calls go to the test run's S3 endpoint in us-east-1.
ServiceSettings sts() {
  return ServiceSettings{"us-east-1", test::s3_endpoint(), nullptr};
}

// The ARN STS gives the owner of these credentials.
std::string caller_arn(const Credentials& c) {
  // The credentials reach boto3 only through the three variables passed to the script, so the ARN
  // printed is that of the provider's credentials.
  auto r = test::run_python(
      "import boto3, os\n"
      "sts = boto3.client('sts', endpoint_url=os.environ['S3_ENDPOINT'], region_name='us-east-1')\n"
      "print(sts.get_caller_identity()['Arn'])\n",
      {},
      {{"AWS_ACCESS_KEY_ID", c.access_key_id},
       {"AWS_SECRET_ACCESS_KEY", c.secret_access_key},
       {"AWS_SESSION_TOKEN", c.session_token}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // print adds a newline, and trailing newlines are stripped before comparison.
  while (!r.out.empty() && r.out.back() == '\n')
    r.out.pop_back();
  return r.out;
}

// Counts the STS requests: the source is asked once per request signed.
class CountingSource : public CredentialsProvider {
public:
  // Each call bumps the counter and returns fixed long-term keys with no session token and no
  // expiry. The counter is atomic because many threads call at once.
  Credentials credentials() override {
    ++calls;
    return Credentials{"AKIDSOURCE", "source-secret", "", {}};
  }
  std::string method() const override { return "counting"; }
  std::atomic<int> calls{0};
};

// Only the profile and role ARN are set, so each test adds just the settings it checks.
ProfileChain::Role role(const std::string& arn) {
  ProfileChain::Role r;
  r.profile = "test";
  r.role_arn = arn;
  return r;
}

TEST(AssumeRole, SendsTheRoleSettingsAndReturnsTheRolesCredentials) {
  auto source = std::make_shared<CountingSource>();
  ProfileChain::Role r = role("arn:aws:iam::123456789012:role/Deploy");
  r.session_name = "desk-session";
  r.external_id = "ext-42";
  r.duration_seconds = 1800;
  AssumeRoleProvider provider(source, r, sts());
  Credentials c = provider.credentials();
  EXPECT_FALSE(c.access_key_id.empty());
  EXPECT_FALSE(c.session_token.empty());
  ASSERT_TRUE(c.expiry);
  // The requested duration decides the expiry.
  EXPECT_NEAR(std::chrono::duration_cast<seconds>(*c.expiry - system_clock::now()).count(), 1800,
              120);
  // The assumed-role ARN carries both the role name and the requested session name.
  EXPECT_EQ(caller_arn(c), "arn:aws:sts::123456789012:assumed-role/Deploy/desk-session");
}

TEST(AssumeRole, ManyThreadsAtOnceCauseOneRequest) {
  auto source = std::make_shared<CountingSource>();
  AssumeRoleProvider provider(source, role("arn:aws:iam::123456789012:role/Deploy"), sts());
  std::vector<std::thread> threads;
  std::vector<std::string> keys(16);
  // Sixteen threads call at once. Each keys[i] is written only by its own thread, so no lock is
  // needed around it.
  for (std::size_t i = 0; i < keys.size(); ++i)
    threads.emplace_back([&, i] { keys[i] = provider.credentials().access_key_id; });
  for (auto& t : threads)
    t.join();
  // One source call means one STS request served all sixteen threads, and every thread must see
  // the same key.
  EXPECT_EQ(source->calls.load(), 1);
  for (const auto& k : keys)
    EXPECT_EQ(k, keys[0]);
}

TEST(AssumeRole, MfaRoleIsRefusedBeforeAnyRequest) {
  auto source = std::make_shared<CountingSource>();
  ProfileChain::Role r = role("arn:aws:iam::123456789012:role/Admin");
  r.mfa_serial = "arn:aws:iam::123456789012:mfa/me";
  AssumeRoleProvider provider(source, r, sts());
  try {
    provider.credentials();
    FAIL();
  } catch (const CredentialError& e) {
    EXPECT_EQ(e.kind, CredentialError::Kind::RefreshWithMFAUnsupportedError);
    // The message must say that no MFA prompt is available.
    EXPECT_NE(std::string(e.what()).find("no MFA prompt"), std::string::npos) << e.what();
  }
  // Zero source calls shows the refusal came before source credentials were fetched or STS was
  // contacted.
  EXPECT_EQ(source->calls.load(), 0);
}

TEST(WebIdentity, TokenFromTheFileBuysTheRole) {
  test::TempDir dir;
  test::write_file(dir / "token.jwt", "eyJhbGciOiJIUzI1NiJ9.e30.web-identity-token\n");
  // The session name pod-session must reappear in the caller ARN checked below.
  WebIdentityProvider provider("arn:aws:iam::123456789012:role/Pod", dir / "token.jwt",
                               "pod-session", sts());
  Credentials c = provider.credentials();
  EXPECT_FALSE(c.secret_access_key.empty());
  EXPECT_EQ(caller_arn(c), "arn:aws:sts::123456789012:assumed-role/Pod/pod-session");

  // A missing token file does not fail at construction. The failure comes from credentials() as
  // CredentialError.
  WebIdentityProvider missing("arn:aws:iam::123456789012:role/Pod", dir / "absent.jwt",
                              std::nullopt, sts());
  EXPECT_THROW(missing.credentials(), CredentialError);
}

} // namespace
} // namespace tamsel::wire
