// The standard retry mode, clock skew correction and region redirects, on a
// scripted transport with a clock that does not wait and fixed random numbers.
#include "fakes.h"
#include "s3/wire/s3.h"
#include "s3/wire/sender.h"

#include <gtest/gtest.h>

namespace tamsel::wire {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;
using test::FakeReply;
using test::FakeTransport;

// Builds an XML error body in the service's layout around the given code, with message "m" and
// request id "RID"; status and headers pass through unchanged, so a test can add a Date or
// x-amz-bucket-region header.
FakeReply error_reply(int status, const std::string& code, Headers headers = {}) {
  return {status, std::move(headers),
          "<?xml version=\"1.0\"?><Error><Code>" + code +
              "</Code><Message>m</Message>"
              "<RequestId>RID</RequestId></Error>"};
}

// Each test gets an S3 client whose requests go to the scripted transport and whose time and waits
// come from the fake clock, so no test sleeps or touches the network.
struct Fixture {
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::unique_ptr<S3> s3;

  // The defaults give a custom endpoint in us-east-1; passing std::nullopt for the endpoint makes
  // the client build its own host, as RegionRedirectAws shows with
  // my-bucket.s3.us-east-1.amazonaws.com.
  explicit Fixture(std::string region = "us-east-1",
                   std::optional<std::string> endpoint = "http://s3.test:9000") {
    ClientConfig c;
    c.credentials =
        std::make_shared<StaticCredentialsProvider>(Credentials{"AKID", "SECRET", "", {}});
    c.region = std::move(region);
    c.endpoint_url = std::move(endpoint);
    c.use_environment_endpoint = false;
    c.transport = transport;
    c.clock = clock;
    // A fixed random factor makes every backoff exactly half its ceiling: after attempts 1 to 4
    // the waits are 500, 1000, 2000 and 4000 ms.
    c.random = [] { return 0.5; };
    s3 = std::make_unique<S3>(c);
  }
  // Counts every request the transport received, so each retry shows up as one more call.
  std::size_t calls() const { return transport->sent_requests.size(); }
};

// A complete, non-truncated empty listing: one such reply ends a list call.
const char* LIST_OK =
    "<ListBucketResult><IsTruncated>false</IsTruncated><KeyCount>0</KeyCount></ListBucketResult>";

struct FailureCase {
  const char* name;
  // Either a reply the transport hands back or a ClientError pushed in place of a reply, so
  // transport failures and service errors share one table.
  std::variant<FakeReply, ClientError> failure;
  bool retryable;
};

class RetryClassification : public ::testing::TestWithParam<FailureCase> {};

// Six failures are queued, one more than the five attempts allowed, so a retryable case stops at
// the attempt limit and not because the script ran out; a case that is not retried leaves five
// unused.
TEST_P(RetryClassification, RetriesUpToFiveAttemptsOrNotAtAll) {
  Fixture f;
  // std::visit pushes whichever alternative the case holds.
  for (int i = 0; i < 6; ++i)
    std::visit([&](const auto& v) { f.transport->push(v); }, GetParam().failure);
  EXPECT_THROW(f.s3->list_objects_v2({.bucket = "b"}), Error);
  if (GetParam().retryable) {
    EXPECT_EQ(f.calls(), 5u);
    // random 0.5 x 1, 2, 4, 8 seconds
    EXPECT_EQ(f.clock->sleeps,
              (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 2000ms, 4000ms}));
  } else {
    // A failure that is not retried costs one request and never waits.
    EXPECT_EQ(f.calls(), 1u);
    EXPECT_TRUE(f.clock->sleeps.empty());
  }
}

using K = ClientError::Kind;
// The name field becomes the test name through the lambda at the end. Statuses 500, 502, 503 and
// 504 are retried while 501 is not; 400 and 429 are retried only for the throttling and timeout
// codes listed here.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetryClassification,
    ::testing::Values(
        FailureCase{"Status500", error_reply(500, "InternalError"), true},
        FailureCase{"Status502Bodyless", FakeReply{502, {}, ""}, true},
        FailureCase{"Status503SlowDown", error_reply(503, "SlowDown"), true},
        FailureCase{"Status504", FakeReply{504, {}, "<html>gateway</html>"}, true},
        FailureCase{"RequestTimeout", error_reply(400, "RequestTimeout"), true},
        FailureCase{"PriorRequestNotComplete", error_reply(400, "PriorRequestNotComplete"), true},
        FailureCase{"Throttling", error_reply(400, "Throttling"), true},
        FailureCase{"ThrottlingException", error_reply(400, "ThrottlingException"), true},
        FailureCase{"TooManyRequestsException", error_reply(429, "TooManyRequestsException"), true},
        FailureCase{"RequestLimitExceeded", error_reply(400, "RequestLimitExceeded"), true},
        FailureCase{"BandwidthLimitExceeded", error_reply(400, "BandwidthLimitExceeded"), true},
        FailureCase{"EC2ThrottledException", error_reply(400, "EC2ThrottledException"), true},
        FailureCase{"ConnectFailed", ClientError(K::ConnectFailed, "refused"), true},
        FailureCase{"ConnectTimeout", ClientError(K::ConnectTimeout, "t"), true},
        FailureCase{"ReadTimeout", ClientError(K::ReadTimeout, "t"), true},
        FailureCase{"ResetMidBody", ClientError(K::ConnectionClosed, "reset"), true},
        FailureCase{"AccessDenied", error_reply(403, "AccessDenied"), false},
        FailureCase{"NoSuchBucket", error_reply(404, "NoSuchBucket"), false},
        FailureCase{"Status501", error_reply(501, "NotImplemented"), false},
        FailureCase{"Tls", ClientError(K::Tls, "cert"), false},
        FailureCase{"NameResolution", ClientError(K::NameResolution, "dns"), false}),
    [](const auto& info) { return std::string(info.param.name); });

// The delay is the random factor times 2^(attempt-1) seconds, capped at 20 s: attempt 6 would be
// 32 s and gives 20 s, attempt 30 at factor 0.25 gives a quarter of the cap, 5 s, and a factor of
// 0 means no wait at all.
TEST(RetryBackoff, IsRandomTimesCappedPowerOfTwo) {
  EXPECT_EQ(backoff_delay(1, 1.0), 1000ms);
  EXPECT_EQ(backoff_delay(2, 1.0), 2000ms);
  EXPECT_EQ(backoff_delay(4, 1.0), 8000ms);
  EXPECT_EQ(backoff_delay(5, 1.0), 16000ms);
  EXPECT_EQ(backoff_delay(6, 1.0), 20000ms);
  EXPECT_EQ(backoff_delay(30, 0.25), 5000ms);
  EXPECT_EQ(backoff_delay(3, 0.0), 0ms);
}

// The quota starts at 500 tokens. A retry after the throttled 503 costs 5 and one after the read
// timeout costs 10; the success refunds what the retry that reached it cost, so 500 - 5 - 10 + 10
// = 495 remain.
TEST(RetryQuotaTest, RetriesTakeTokensAndSuccessGivesThemBack) {
  Fixture f;
  f.transport->push(error_reply(503, "SlowDown"));
  f.transport->push(ClientError(K::ReadTimeout, "t"));
  f.transport->push(FakeReply{200, {}, LIST_OK});
  f.s3->list_objects_v2({.bucket = "b"});
  // 5 for the throttled attempt, 10 for the time-out; the success returns the last 10.
  EXPECT_EQ(f.s3->sender().quota().available(), 500 - 5 - 10 + 10);

  f.transport->push(FakeReply{200, {}, LIST_OK});
  f.s3->list_objects_v2({.bucket = "b"});
  // From 495, a call that succeeds on its first try adds one token, giving 496.
  EXPECT_EQ(f.s3->sender().quota().available(), 496); // a first-try success adds one
}

// A retry after a 500 costs 5 tokens like the throttled one: 25 calls × 4 retries × 5 tokens =
// 500, the whole bucket.
TEST(RetryQuotaTest, AnEmptyBucketStopsRetrying) {
  Fixture f;
  // Each failing call spends 4 retries of 5 tokens: 25 calls empty the bucket.
  for (int i = 0; i < 25; ++i) {
    // Exactly five replies per call, one per allowed attempt, so nothing is left queued for the
    // next call.
    f.transport->push_n(5, error_reply(500, "InternalError"));
    EXPECT_THROW(f.s3->list_objects_v2({.bucket = "b"}), ServiceError);
  }
  EXPECT_EQ(f.s3->sender().quota().available(), 0);
  std::size_t before = f.calls();
  f.transport->push_n(5, error_reply(500, "InternalError"));
  EXPECT_THROW(f.s3->list_objects_v2({.bucket = "b"}), ServiceError);
  // With no tokens left, the next failing call makes one request and throws without retrying.
  EXPECT_EQ(f.calls() - before, 1u);
}

// Each attempt must send the whole body again, so the body is read from its start every time, and
// the progress of a failed attempt is taken back by a negative step before the next one.
TEST(RetryUpload, RewindsTheBodyAndReportsNegativeProgress) {
  Fixture f;
  f.transport->push(error_reply(500, "InternalError"));
  f.transport->push(ClientError(K::ConnectionClosed, "reset"));
  f.transport->push(FakeReply{200, {{"ETag", "\"e\""}}, ""});
  std::vector<std::int64_t> steps;
  RequestOptions o;
  o.progress = [&](std::int64_t n) { steps.push_back(n); };
  MemoryBody body(std::string(10000, 'x'));
  auto r = f.s3->put_object({.bucket = "b", .key = "k"}, body, o);
  EXPECT_EQ(r.etag, "\"e\"");
  ASSERT_EQ(f.calls(), 3u);
  for (const auto& sent : f.transport->sent_requests) {
    EXPECT_EQ(sent.body, std::string(10000, 'x'));
    // Every attempt carries the same Content-MD5, since all three send the same 10000 bytes.
    EXPECT_EQ(sent.header("Content-MD5"), "tWf8to2FVSJxI6uH4lWHLg==");
  }
  std::int64_t total = 0;
  int negatives = 0;
  for (auto s : steps) {
    total += s;
    if (s < 0) {
      ++negatives;
      // A taken-back step equals the full body, so the steps add up to one body: 3 × 10000 − 2 ×
      // 10000 = 10000.
      EXPECT_EQ(s, -10000);
    }
  }
  EXPECT_EQ(negatives, 2);
  EXPECT_EQ(total, 10000);
}

TEST(RetryCancellation, CancellingDuringTheWaitStopsAtOnce) {
  Fixture f;
  f.transport->push_n(5, error_reply(503, "SlowDown"));
  bool cancel = false;
  RequestOptions o;
  o.cancelled = [&] { return cancel; };
  f.clock->sleeps.clear();
  // The fake clock asks the hook when it "waits"; the first wait cancels.
  struct CancellingClock : FakeClock {
    bool* flag;
    bool sleep_for(std::chrono::milliseconds d, const std::function<bool()>& c) override {
      *flag = true;
      return FakeClock::sleep_for(d, c);
    }
  };
  auto clock = std::make_shared<CancellingClock>();
  clock->flag = &cancel;
  // A separate client is built because the fixture's client holds the plain FakeClock; it shares
  // the fixture's transport so f.calls() still counts its requests.
  ClientConfig c;
  c.credentials =
      std::make_shared<StaticCredentialsProvider>(Credentials{"AKID", "SECRET", "", {}});
  c.endpoint_url = "http://s3.test:9000";
  c.transport = f.transport;
  c.clock = clock;
  S3 s3(c);
  EXPECT_THROW(s3.list_objects_v2({.bucket = "b"}, o), CancelledError);
  // Only the first SlowDown attempt is sent; the cancelled wait ends the call with CancelledError
  // before any second request.
  EXPECT_EQ(f.calls(), 1u);
}

// The fake clock signs the first request at 07:08:09; the reply's Date of 08:08:09 sets a one-hour
// offset, and the retry is signed at once with the corrected time, without a backoff wait.
TEST(ClockSkew, ARequestTimeTooSkewedReplyCorrectsTheClockOnce) {
  Fixture f;
  f.transport->push(
      error_reply(403, "RequestTimeTooSkewed", {{"Date", "Mon, 06 May 2024 08:08:09 GMT"}}));
  f.transport->push(FakeReply{200, {}, LIST_OK});
  f.s3->list_objects_v2({.bucket = "b"});
  ASSERT_EQ(f.calls(), 2u);
  EXPECT_EQ(f.transport->sent_requests[0].header("X-Amz-Date"), "20240506T070809Z");
  EXPECT_EQ(f.transport->sent_requests[1].header("X-Amz-Date"), "20240506T080809Z");
  EXPECT_TRUE(f.clock->sleeps.empty());
  // The offset stays on the sender, so later calls are signed with it too.
  EXPECT_EQ(f.s3->sender().clock_offset(), 1h);

  // A second skew reply in the same call is an error, not a loop.
  f.transport->push(
      error_reply(403, "RequestTimeTooSkewed", {{"Date", "Mon, 06 May 2024 09:08:09 GMT"}}));
  f.transport->push(
      error_reply(403, "RequestTimeTooSkewed", {{"Date", "Mon, 06 May 2024 10:08:09 GMT"}}));
  // The first skew reply here (09:08:09, one hour past the corrected time) is corrected and
  // retried, and the second ends the call: two more requests, four in all.
  EXPECT_THROW(f.s3->list_objects_v2({.bucket = "b"}), ServiceError);
  EXPECT_EQ(f.calls(), 4u);
}

// Reads the region from a SigV4 Authorization header such as
// "Credential=AKID/20240506/eu-west-3/s3/aws4_request": it skips the key ID and the date and
// returns the text up to the next slash, here eu-west-3.
std::string scope_region(const test::SentRequest& r) {
  std::string auth = r.header("Authorization");
  auto start = auth.find('/', auth.find("Credential=")) + 1; // after the key ID
  start = auth.find('/', start) + 1;                         // after the date
  return auth.substr(start, auth.find('/', start) - start);
}

struct RedirectCase {
  const char* name;
  std::string method; // "GET" lists, "HEAD" heads
  FakeReply reply;
};

class RegionRedirect : public ::testing::TestWithParam<RedirectCase> {};

// Three replies are queued: the redirect, the retried request in the bucket's region, and a second
// call that goes straight to that region, showing the region is kept for the bucket with no second
// redirect. Redirects are retried without any backoff wait.
TEST_P(RegionRedirect, SignsAgainForTheBucketRegionAndRemembersIt) {
  Fixture f;
  f.transport->push(GetParam().reply);
  f.transport->push(FakeReply{200, {}, LIST_OK});
  f.transport->push(FakeReply{200, {}, LIST_OK});
  // HEAD replies carry no body, so for those cases the region comes only from the
  // x-amz-bucket-region header; the AuthorizationHeaderMalformed case has only the Region element
  // of its body.
  if (GetParam().method == "HEAD") {
    f.s3->head_object({.bucket = "far", .key = "k"});
    f.s3->head_object({.bucket = "far", .key = "k"});
  } else {
    f.s3->list_objects_v2({.bucket = "far"});
    f.s3->list_objects_v2({.bucket = "far"});
  }
  ASSERT_EQ(f.calls(), 3u);
  EXPECT_EQ(scope_region(f.transport->sent_requests[0]), "us-east-1");
  EXPECT_EQ(scope_region(f.transport->sent_requests[1]), "eu-west-3");
  EXPECT_EQ(scope_region(f.transport->sent_requests[2]), "eu-west-3");
  // A custom endpoint is never left: credentials go nowhere else.
  for (const auto& r : f.transport->sent_requests) {
    // The URL stays path-style on the custom host, with the bucket in the path; only the signing
    // region changes.
    EXPECT_TRUE(r.url.starts_with("http://s3.test:9000/far")) << r.url;
    EXPECT_EQ(r.header("Host"), "s3.test:9000");
  }
  EXPECT_TRUE(f.clock->sleeps.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegionRedirect,
    ::testing::Values(
        RedirectCase{"PermanentRedirectHeader", "GET",
                     error_reply(301, "PermanentRedirect", {{"x-amz-bucket-region", "eu-west-3"}})},
        RedirectCase{"TemporaryRedirect", "GET",
                     error_reply(307, "TemporaryRedirect", {{"x-amz-bucket-region", "eu-west-3"}})},
        RedirectCase{"AuthorizationHeaderMalformedBody", "GET",
                     FakeReply{400,
                               {},
                               "<Error><Code>AuthorizationHeaderMalformed</Code>"
                               "<Region>eu-west-3</Region></Error>"}},
        RedirectCase{"Head301", "HEAD", FakeReply{301, {{"x-amz-bucket-region", "eu-west-3"}}, ""}},
        RedirectCase{"Head400", "HEAD",
                     FakeReply{400, {{"x-amz-bucket-region", "eu-west-3"}}, ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a custom endpoint the client uses a virtual-hosted URL; the first redirect moves the
// request to the ap-south-1 host, and the second, naming yet another region, is not followed: the
// call throws after two requests.
TEST(RegionRedirectAws, MovesToTheRegionalEndpointOnce) {
  Fixture f("us-east-1", std::nullopt);
  f.transport->push(error_reply(301, "PermanentRedirect", {{"x-amz-bucket-region", "ap-south-1"}}));
  f.transport->push(error_reply(301, "PermanentRedirect", {{"x-amz-bucket-region", "eu-north-1"}}));
  EXPECT_THROW(f.s3->list_objects_v2({.bucket = "my-bucket"}), ServiceError);
  ASSERT_EQ(f.calls(), 2u);
  EXPECT_TRUE(f.transport->sent_requests[0].url.starts_with(
      "https://my-bucket.s3.us-east-1.amazonaws.com/?"));
  EXPECT_TRUE(f.transport->sent_requests[1].url.starts_with(
      "https://my-bucket.s3.ap-south-1.amazonaws.com/?"));
  // The request sent to the new regional host carries UNSIGNED-PAYLOAD as its content hash.
  EXPECT_EQ(f.transport->sent_requests[1].header("X-Amz-Content-SHA256"), "UNSIGNED-PAYLOAD");
}

// A HEAD of a key answered by a bare 404 gets the code NoSuchKey; request and host IDs come from
// the x-amz-request-id and x-amz-id-2 headers, and with no message in a body the text ends in
// "Unknown". A 404 is not retried, so one reply is enough.
TEST(ErrorReplies, BodylessRepliesGetACodeFromTheStatus) {
  Fixture f;
  f.transport->push(FakeReply{404, {{"x-amz-request-id", "REQ1"}, {"x-amz-id-2", "HOST"}}, ""});
  try {
    f.s3->head_object({.bucket = "b", .key = "missing"});
    FAIL();
  } catch (const ServiceError& e) {
    EXPECT_EQ(e.code, "NoSuchKey"); // a HEAD of a key: what S3 would have said
    EXPECT_EQ(e.request_id, "REQ1");
    EXPECT_EQ(e.host_id, "HOST");
    EXPECT_EQ(e.http_status, 404);
    EXPECT_EQ(e.operation, "HeadObject");
    EXPECT_STREQ(e.what(),
                 "An error occurred (NoSuchKey) when calling the HeadObject operation: Unknown");
  }
}

// A 200 reply whose body, after leading whitespace, is an Error document counts as that error, so
// this InternalError is retried and the second reply is the result.
TEST(ErrorReplies, CopyErrorInsideA200IsRetriedLikeAnInternalError) {
  Fixture f;
  f.transport->push(
      FakeReply{200, {}, "\n \n  <Error><Code>InternalError</Code><Message>try</Message></Error>"});
  f.transport->push(
      FakeReply{200,
                {},
                "<CopyObjectResult><ETag>\"x\"</ETag>"
                "<LastModified>2024-01-01T00:00:00.000Z</LastModified></CopyObjectResult>"});
  auto r = f.s3->copy_object(
      {.source_bucket = "a", .source_key = "dir/a b+c", .bucket = "b", .key = "k"});
  EXPECT_EQ(r.etag, "\"x\"");
  EXPECT_EQ(f.calls(), 2u);
  // The copy source percent-encodes space and plus but keeps the slash: "dir/a b+c" becomes
  // "a/dir/a%20b%2Bc".
  EXPECT_EQ(f.transport->sent_requests[0].header("x-amz-copy-source"), "a/dir/a%20b%2Bc");

  // The call count goes from 2 to 7, so an AccessDenied inside a 200 uses all five attempts,
  // unlike the 403 AccessDenied row of RetryClassification, and the error keeps status 200.
  f.transport->push_n(5, FakeReply{200, {}, "<Error><Code>AccessDenied</Code></Error>"});
  try {
    f.s3->complete_multipart_upload(
        {.bucket = "b", .key = "k", .upload_id = "u", .parts = {{1, "\"e\""}}});
    FAIL();
  } catch (const ServiceError& e) {
    EXPECT_EQ(e.code, "AccessDenied");
    EXPECT_EQ(e.http_status, 200);
  }
  EXPECT_EQ(f.calls(), 7u);
}

// Each region gets its own fixture; us-east-1 sends an empty body, any other region names itself
// in a LocationConstraint element.
TEST(CreateBucket, SendsTheRegionAsLocationConstraintExceptUsEast1) {
  for (std::string region : {"us-east-1", "eu-central-1"}) {
    Fixture f(region);
    f.transport->push(FakeReply{200, {}, ""});
    f.s3->create_bucket("new-bucket");
    ASSERT_EQ(f.calls(), 1u);
    const auto& sent = f.transport->sent_requests[0];
    if (region == "us-east-1") {
      EXPECT_EQ(sent.body, "");
    } else {
      EXPECT_NE(sent.body.find("<LocationConstraint>eu-central-1</LocationConstraint>"),
                std::string::npos);
    }
  }
}

// The provider throws on every call; the client asks it once, sends no request, and lets the
// CredentialError reach the caller without retrying.
TEST(Credentials, FailuresPassThroughWithoutRetry) {
  struct Failing : CredentialsProvider {
    int calls = 0;
    Credentials credentials() override {
      ++calls;
      throw CredentialError(CredentialError::Kind::UnauthorizedSSOTokenError, "token revoked");
    }
    std::string method() const override { return "failing"; }
  };
  auto provider = std::make_shared<Failing>();
  auto transport = std::make_shared<FakeTransport>();
  ClientConfig c;
  c.credentials = provider;
  c.endpoint_url = "http://s3.test:9000";
  c.transport = transport;
  S3 s3(c);
  try {
    s3.list_buckets();
    FAIL();
  } catch (const CredentialError& e) {
    EXPECT_STREQ(e.kind_name(), "UnauthorizedSSOTokenError");
  }
  EXPECT_EQ(provider->calls, 1);
  EXPECT_TRUE(transport->sent_requests.empty());
}

} // namespace
} // namespace tamsel::wire
