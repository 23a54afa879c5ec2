// The wire layer against a loopback server that misbehaves on purpose: resets,
// truncated bodies, throttling, malformed and huge replies, silence, redirects.
#include "fakes.h"
#include "s3/wire/s3.h"
#include "s3/wire/sender.h"
#include "support/wire_support.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

namespace tamsel::wire {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tamsel::test::FaultServer;

// Builds an S3 client for the given URL with static keys and with the environment endpoint
// override switched off. Backoff delays land in clock->sleeps without real waiting, and the random
// source always returns 1.0.
struct Client {
  std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
  std::unique_ptr<S3> s3;
  Client(const std::string& url, std::chrono::milliseconds read_timeout = 10s, int attempts = 5,
         std::chrono::milliseconds connect_timeout = 5s) {
    ClientConfig c;
    c.credentials =
        std::make_shared<StaticCredentialsProvider>(Credentials{"AKID", "SECRET", "", {}});
    c.endpoint_url = url;
    c.use_environment_endpoint = false;
    c.read_timeout = read_timeout;
    c.connect_timeout = connect_timeout;
    c.max_attempts = attempts;
    c.clock = clock; // backoff waits are skipped; I/O time-outs stay real
    c.random = [] { return 1.0; };
    s3 = std::make_unique<S3>(c);
  }
};

// The number of requests the server logged, counted from its JSON request list.
std::size_t served(const FaultServer& server) {
  return json::parse(server.requests()).size();
}

// A non-truncated listing with `keys` one-byte objects named k0, k1 and so on.
std::string listing(int keys) {
  std::string out = "<ListBucketResult><IsTruncated>false</IsTruncated>";
  for (int i = 0; i < keys; ++i)
    out += "<Contents><Key>k" + std::to_string(i) + "</Key><Size>1</Size></Contents>";
  return out + "</ListBucketResult>";
}

TEST(FaultServer, ResetsAndTruncationMidBodyAreRetriedAndTheSinkStartsOver) {
  FaultServer server;
  std::string body(200000, 'z');
  body[0] = 'a';
  // The first reply resets the connection after 5000 bytes and the second is cut at 100000 bytes;
  // only the third is complete. Progress must total exactly 200000, so bytes from abandoned
  // attempts do not stay counted.
  server.script(json::array({{{"body", body}, {"reset_after", 5000}},
                             {{"body", body}, {"truncate_after", 100000}},
                             {{"body", body}}})
                    .dump());
  Client c(server.url());
  std::int64_t progress = 0;
  RequestOptions o;
  o.progress = [&](std::int64_t n) { progress += n; };
  std::string got = c.s3->get_object_bytes({.bucket = "b", .key = "k"}, std::nullopt, nullptr, o);
  EXPECT_EQ(got, body);
  EXPECT_EQ(progress, 200000);
  EXPECT_EQ(served(server), 3u);
}

TEST(FaultServer, RequestsOfOneThreadShareOneConnection) {
  FaultServer server;
  // The first client sends two requests and a second client on the same thread sends one more.
  // Every request must report the same server-side connection, and the user agent must start with
  // "Tamsel/".
  server.script(json::array({{{"body", listing(1)}, {"repeat", 3}}}).dump());
  Client first(server.url()), second(server.url());
  first.s3->list_objects_v2({.bucket = "b"});
  first.s3->list_objects_v2({.bucket = "b"});
  second.s3->list_objects_v2({.bucket = "b"}); // another client on the same thread
  auto requests = json::parse(server.requests());
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests)
    EXPECT_EQ(r["connection"], requests[0]["connection"]);
  EXPECT_TRUE(requests[0]["headers"]["user-agent"].get<std::string>().starts_with("Tamsel/"));
}

TEST(FaultServer, FailuresStopAfterFiveAttempts) {
  struct Case {
    json action;
    std::string expect;
  };
  // Each case pairs a failing server action with text that the final error message must contain.
  // The cases cover a truncated body, a closed connection, a 503 SlowDown and a 500 InternalError.
  std::vector<Case> cases = {
      {{{"body", std::string(1000, 'x')}, {"truncate_after", 10}}, "Connection was closed"},
      {{{"close", true}}, "Connection was closed"},
      {{{"status", 503},
        {"body", "<Error><Code>SlowDown</Code><Message>Please reduce your request rate.</Message>"
                 "</Error>"}},
       "(SlowDown)"},
      {{{"status", 500}, {"body", "<Error><Code>InternalError</Code></Error>"}}, "(InternalError)"},
  };
  FaultServer server;
  for (auto& c : cases) {
    SCOPED_TRACE(c.action.dump());
    // Ten repeats exceed the five attempts, so the script never runs out before the client gives
    // up.
    c.action["repeat"] = 10;
    server.script(json::array({c.action}).dump());
    Client client(server.url());
    try {
      client.s3->get_object_bytes({.bucket = "b", .key = "k"});
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << e.what();
    }
    // Five attempts mean five served requests and four backoff sleeps, one between each pair of
    // attempts.
    EXPECT_EQ(served(server), 5u);
    EXPECT_EQ(client.clock->sleeps.size(), 4u);
  }
}

TEST(FaultServer, MalformedAndHugeRepliesAreClearErrorsWithoutRetry) {
  // Each reply must be rejected by the parser. The cases are a cut-off document, bytes that are
  // not XML, an unexpected root element, a negative size, a truncated page without a continuation
  // token, a truncated page with a token but no entries, and a body of 400000 repeated prefixes.
  std::vector<json> replies = {
      {{"body", "<ListBucketResult><Contents><Key>a</Key>"}},
      {{"body", "not xml at all \x01\x02"}},
      {{"body", "<Other/>"}},
      {{"body",
        "<ListBucketResult><Contents><Key>a</Key><Size>-5</Size></Contents></ListBucketResult>"}},
      {{"body", "<ListBucketResult><IsTruncated>true</IsTruncated><Contents><Key>a</Key>"
                "</Contents></ListBucketResult>"}},
      {{"body", "<ListBucketResult><IsTruncated>true</IsTruncated><NextContinuationToken>t"
                "</NextContinuationToken></ListBucketResult>"}},
      {{"body_prefix", "<ListBucketResult>"},
       {"body_repeat", {"<CommonPrefixes><Prefix>p/</Prefix></CommonPrefixes>", 400000}}},
  };
  FaultServer server;
  for (const auto& r : replies) {
    SCOPED_TRACE(r.dump().substr(0, 120));
    server.script(json::array({r}).dump());
    Client c(server.url());
    try {
      c.s3->list_objects_v2({.bucket = "b"});
      ADD_FAILURE() << "no error";
    } catch (const ClientError& e) {
      EXPECT_EQ(e.kind, ClientError::Kind::MalformedReply) << e.what();
    }
    // Exactly one request per case: a malformed reply is reported as MalformedReply and never
    // retried.
    EXPECT_EQ(served(server), 1u);
  }
}

TEST(FaultServer, ARepeatedContinuationTokenEndsThePaging) {
  FaultServer server;
  std::string page = "<ListBucketResult><IsTruncated>true</IsTruncated><NextContinuationToken>same"
                     "</NextContinuationToken><Contents><Key>a</Key></Contents></ListBucketResult>";
  // Every page claims to be truncated and hands back the same token "same".
  server.script(json::array({{{"body", page}, {"repeat", 3}}}).dump());
  Client c(server.url());
  ListObjectsV2Pager pager(*c.s3, {.bucket = "b"});
  EXPECT_TRUE(pager.next());
  // The second request carries continuation-token=same and receives the same token again. The
  // pager throws instead of paging forever, so only two requests are made.
  EXPECT_THROW(pager.next(), ClientError);
  auto requests = json::parse(server.requests());
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1]["path"].get<std::string>().find("continuation-token=same"),
            std::string::npos);
}

TEST(FaultServer, SilenceEndsInAReadTimeout) {
  FaultServer server;
  // The first action never replies and the second stalls after 100 bytes of body. Both must end in
  // the same read timeout.
  for (json action :
       {json{{"hang", true}}, json{{"body", std::string(5000, 'x')}, {"stall_after", 100}}}) {
    SCOPED_TRACE(action.dump());
    action["repeat"] = 5;
    server.script(json::array({action}).dump());
    // A 1s read timeout with two attempts. The fake clock skips backoff but not I/O waits, so at
    // least 2s must pass, and the 8s bound shows that the timeout fires instead of hanging.
    Client c(server.url(), 1s, 2);
    auto start = std::chrono::steady_clock::now();
    try {
      c.s3->get_object_bytes({.bucket = "b", .key = "k"});
      ADD_FAILURE() << "no error";
    } catch (const ClientError& e) {
      EXPECT_EQ(e.kind, ClientError::Kind::ReadTimeout);
      EXPECT_NE(std::string(e.what()).find("Read timeout on endpoint URL"), std::string::npos);
    }
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(served(server), 2u);
    EXPECT_GE(took, 2s);
    EXPECT_LT(took, 8s);
  }
}

TEST(FaultServer, CancellingAnInFlightRequest) {
  FaultServer server;
  server.script(json::array({{{"body", std::string(5000, 'x')}, {"stall_after", 100}}}).dump());
  Client c(server.url());
  std::atomic<bool> cancel{false};
  RequestOptions o;
  o.cancelled = [&] { return cancel.load(); };
  // The flag turns true after 300ms while the body is stalled. The request must throw
  // CancelledError within 3s, well before the 10s read timeout, and must not be retried.
  std::thread t([&] {
    std::this_thread::sleep_for(300ms);
    cancel = true;
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(c.s3->get_object_bytes({.bucket = "b", .key = "k"}, std::nullopt, nullptr, o),
               CancelledError);
  t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(served(server), 1u);
}

TEST(FaultServer, RegionRedirectOverRealHttp) {
  FaultServer server;
  // The first reply is a 301 that names the bucket's region in a header. The retried request must
  // be signed for that region, which shows up in the credential scope of its authorization header.
  server.script(json::array({{{"status", 301},
                              {"headers", {{"x-amz-bucket-region", "ap-northeast-2"}}},
                              {"body", "<Error><Code>PermanentRedirect</Code></Error>"}},
                             {{"body", listing(2)}}})
                    .dump());
  Client c(server.url());
  auto page = c.s3->list_objects_v2({.bucket = "b"});
  EXPECT_EQ(page.contents.size(), 2u);
  auto requests = json::parse(server.requests());
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1]["headers"]["authorization"].get<std::string>().find("/ap-northeast-2/s3/"),
            std::string::npos);
}

TEST(FaultServer, ARangedReadThatTheServerIgnoresCostsNoMoreThanTheLimit) {
  FaultServer server;
  // The server ignores the range and sends 1 MiB. The limit of 5 passed to get_object_bytes caps
  // the result at five bytes, while the Range header is still sent exactly as given.
  server.script(json::array({{{"body", std::string(1 << 20, 'r')}}}).dump());
  Client c(server.url());
  std::string got = c.s3->get_object_bytes({.bucket = "b", .key = "k", .range = "bytes=0-4"}, 5);
  EXPECT_EQ(got, "rrrrr");
  auto requests = json::parse(server.requests());
  EXPECT_EQ(requests[0]["headers"]["range"], "bytes=0-4");
}

TEST(Connection, RefusedIsRetriedAndCarriesTheMarker) {
  // Binding to port 0 lets the kernel pick a free loopback port. The socket is then closed without
  // ever listening, so connections to that port are refused.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd); // nothing listens there any more
  Client c("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
  try {
    c.s3->list_buckets();
    FAIL();
  } catch (const ClientError& e) {
    EXPECT_EQ(e.kind, ClientError::Kind::ConnectFailed);
    EXPECT_NE(std::string(e.what()).find("Could not connect to the endpoint URL"),
              std::string::npos);
  }
  // Four sleeps mean the refused connection was attempted five times, the default attempt count of
  // Client.
  EXPECT_EQ(c.clock->sleeps.size(), 4u);
}

TEST(Connection, AListenerThatNeverAcceptsGivesAConnectTimeout) {
  // A full accept queue makes the kernel drop further SYNs, so the connect hangs.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // With a backlog of 0, the four non-blocking connects that follow fill the queue.
  ASSERT_EQ(listen(fd, 0), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(s);
  }
  // One attempt with a 300ms connect timeout. The 3s bound shows that the connect timeout, not the
  // 10s read timeout, ends the wait.
  Client c("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), 10s, 1, 300ms);
  auto start = std::chrono::steady_clock::now();
  try {
    c.s3->list_buckets();
    FAIL();
  } catch (const ClientError& e) {
    EXPECT_EQ(e.kind, ClientError::Kind::ConnectTimeout) << e.what();
    EXPECT_NE(std::string(e.what()).find("Connect timeout"), std::string::npos);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  for (int s : fillers)
    close(s);
  close(fd);
}

TEST(Connection, LibcurlFailuresMapToKindsAndMarkers) {
  using K = ClientError::Kind;
  struct Case {
    CURLcode code;
    bool connected;
    K kind;
    const char* marker;
  };
  // CURLE_OPERATION_TIMEDOUT maps to ConnectTimeout or ReadTimeout depending on whether the
  // connection was established. Every message must also leave out the URL's query string "x=1".
  for (const auto& c : std::vector<Case>{
           {CURLE_COULDNT_RESOLVE_HOST, false, K::NameResolution, "Name or service not known"},
           {CURLE_COULDNT_CONNECT, false, K::ConnectFailed, "Could not connect to the endpoint"},
           {CURLE_OPERATION_TIMEDOUT, false, K::ConnectTimeout, "Connect timeout"},
           {CURLE_OPERATION_TIMEDOUT, true, K::ReadTimeout, "Read timeout"},
           {CURLE_RECV_ERROR, true, K::ConnectionClosed, "Connection was closed"},
           {CURLE_PARTIAL_FILE, true, K::ConnectionClosed, "Connection was closed"},
           {CURLE_PEER_FAILED_VERIFICATION, false, K::Tls, "SSL validation failed"}}) {
    auto e = detail::transfer_error(c.code, "http://h.example:1/b/k?x=1", c.connected, "d");
    EXPECT_EQ(e.kind, c.kind) << c.code;
    EXPECT_NE(std::string(e.what()).find(c.marker), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("x=1"), std::string::npos) << "no query in the text";
  }
}

} // namespace
} // namespace tamsel::wire
