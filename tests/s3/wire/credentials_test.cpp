// Credential providers: explicit keys, the environment, and the refreshing
// base that later providers (assume-role, SSO) build on.
#include "s3/wire/credentials.h"
#include "s3/wire/errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace tamsel::wire {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

TEST(StaticCredentials, NeedBothKeys) {
  // An empty secret key is rejected when the provider is constructed, not when credentials are
  // first read.
  EXPECT_THROW(StaticCredentialsProvider(Credentials{"AKID", "", "", {}}), ClientError);
  StaticCredentialsProvider p(Credentials{"AKID", "SECRET", "TOKEN", {}});
  EXPECT_EQ(p.credentials().session_token, "TOKEN");
}

// The provider takes its snapshot when it is constructed. Changing AWS_ACCESS_KEY_ID afterwards
// leaves it unaffected, and AWS_SECURITY_TOKEN supplies the session token when AWS_SESSION_TOKEN
// is unset.
TEST(EnvironmentCredentials, ReadTheVariablesOnce) {
  ::setenv("AWS_ACCESS_KEY_ID", "AKIDENV", 1);
  ::setenv("AWS_SECRET_ACCESS_KEY", "SECRETENV", 1);
  ::unsetenv("AWS_SESSION_TOKEN");
  ::setenv("AWS_SECURITY_TOKEN", "OLDNAME", 1);
  EnvironmentCredentialsProvider p;
  ::setenv("AWS_ACCESS_KEY_ID", "CHANGED", 1);
  EXPECT_TRUE(p.available());
  EXPECT_EQ(p.credentials().access_key_id, "AKIDENV");
  EXPECT_EQ(p.credentials().session_token, "OLDNAME");

  ::unsetenv("AWS_ACCESS_KEY_ID");
  // Once the access key id is unset, available() turns false and credentials() throws
  // NoCredentials instead of returning empty keys.
  EnvironmentCredentialsProvider none;
  EXPECT_FALSE(none.available());
  try {
    none.credentials();
    FAIL();
  } catch (const ClientError& e) {
    EXPECT_EQ(e.kind, ClientError::Kind::NoCredentials);
  }
  ::unsetenv("AWS_SECRET_ACCESS_KEY");
  ::unsetenv("AWS_SECURITY_TOKEN");
}

// The clock is read through a pointer, so a test moves time by changing its own variable. Each
// fetch returns credentials that expire one hour after the current fake time.
class Expiring : public RefreshingCredentialsProvider {
public:
  explicit Expiring(Clock::time_point* now)
      : RefreshingCredentialsProvider([now] { return *now; }), _now(now) {}
  std::string method() const override { return "test"; }
  std::atomic<int> fetches{0};
  bool fail = false;

protected:
  Credentials fetch() override {
    ++fetches;
    std::this_thread::sleep_for(10ms); // widen the window for racing callers
    if (fail)
      throw CredentialError(CredentialError::Kind::CredentialRetrievalError, "source down");
    // The id carries the fetch count, so the first fetch yields AKID1 and the second AKID2, which
    // lets tests tell a renewal from a cached value.
    return Credentials{"AKID" + std::to_string(fetches.load()), "S", "T", *_now + 1h};
  }

private:
  Clock::time_point* _now;
};

TEST(RefreshingCredentials, FetchOnceForManyThreadsThenRenewBeforeExpiry) {
  Clock::time_point now = Clock::now();
  Expiring p(&now);
  std::vector<std::thread> threads;
  // Eight threads hit an empty cache at once. Only one fetch is expected, so the others must wait
  // for that fetch rather than start their own.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { p.credentials(); });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(p.fetches, 1);

  // The credentials expire at +60min. They are still cached with 15 minutes left and renewed with
  // 5 left, so the renewal margin lies between those two.
  now += 45min; // more than the margin left: still cached
  EXPECT_EQ(p.credentials().access_key_id, "AKID1");
  now += 10min; // within the margin: renewed
  EXPECT_EQ(p.credentials().access_key_id, "AKID2");
}

TEST(RefreshingCredentials, AFailedRenewalKeepsValidCredentialsButNotExpiredOnes) {
  Clock::time_point now = Clock::now();
  Expiring p(&now);
  p.credentials();
  p.fail = true;
  // The renewal fails, but the old credentials are still valid until +60min, so they are returned.
  // At +65min nothing valid remains and the fetch error surfaces.
  now += 55min; // renewal due, old credentials still valid
  EXPECT_EQ(p.credentials().access_key_id, "AKID1");
  now += 10min; // expired
  try {
    p.credentials();
    FAIL();
  } catch (const CredentialError& e) {
    EXPECT_STREQ(e.kind_name(), "CredentialRetrievalError");
  }
}

} // namespace
} // namespace tamsel::wire
