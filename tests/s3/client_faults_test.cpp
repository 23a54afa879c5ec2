// The storage client against servers that fail on purpose: refused and
// unanswered connections, unknown hosts, scripted error replies, per-key
// deletion errors, servers that ignore the Range header.
#include "s3/client.h"
#include "s3/client_support.h"
#include "s3/friendly.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace tamsel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::expect_error;
using test::fault_client;
using test::FaultServer;

// requests() returns a JSON array with one entry per request the server received.
std::size_t served(const FaultServer& server) {
  return json::parse(server.requests()).size();
}

// Produces "k/0" through "k/<n-1>", in order.
std::vector<std::string> numbered_keys(int n) {
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i)
    keys.push_back("k/" + std::to_string(i));
  return keys;
}

// Each argument becomes the inner XML of one per-key Error element. With no arguments the reply
// reports every key as deleted.
std::string delete_result(const std::vector<std::string>& error_elements = {}) {
  std::string out = "<DeleteResult>";
  for (const auto& e : error_elements)
    out += "<Error>" + e + "</Error>";
  return out + "</DeleteResult>";
}

// A loopback socket that listens but whose queue is full, so that a further
// connection is never completed.
class Unanswering {
public:
  // Backlog 0 plus the filler connection leave no room in the accept queue, and accept is never
  // called, so the client's connect does not complete and times out.
  Unanswering() {
    _listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(_listener, 0);
    socklen_t len = sizeof a;
    getsockname(_listener, reinterpret_cast<sockaddr*>(&a), &len);
    _port = ntohs(a.sin_port);
    _filler = socket(AF_INET, SOCK_STREAM, 0);
    connect(_filler, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~Unanswering() {
    close(_filler);
    close(_listener);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(_port); }

private:
  // The descriptors are closed in the destructor, filler first.
  int _listener = -1;
  int _filler = -1;
  int _port = 0;
};

// Binding to port 0 obtains a free ephemeral port. Closing the socket leaves nothing listening
// there, so a connection to it is refused.
std::string refused_url() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

// ---- the endpoint cannot be reached ----------------------------------------------------

TEST(Unreachable, ConnectionFailuresCarryTheMarkersButNoBucket) {
  // This server accepts the connection but never replies, which produces the read timeout case.
  FaultServer hanging;
  hanging.script(R"([{"hang": true}])");
  Unanswering unanswering;
  struct Case {
    std::string name, url, marker;
    bool unreachable;
  };
  // Only the three connection-level failures map to the UNREACHABLE friendly text. A read timeout
  // has no friendly text.
  const Case cases[] = {
      {"refused", refused_url(), "could not connect to the endpoint", true},
      {"unknown host", "http://no-such-host.invalid:9", "name or service not known", true},
      {"no connection", unanswering.url(), "connect timeout", true},
      {"no answer", hanging.url(), "read timeout", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    S3Client client = fault_client(c.url, 1, 500ms, 500ms);
    auto e = expect_error([&] { client.list_objects("b", "p/"); });
    const std::string start = "Could not list objects in \"b\".: ";
    // rfind(start, 0) == 0 is a prefix test.
    EXPECT_EQ(e.message.rfind(start, 0), 0u) << e.message;
    // The cause text comes from lower layers with varying capitalisation, so both sides are
    // compared in lower case.
    std::string lower = e.message;
    for (auto& ch : lower)
      ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(lower.find(c.marker), std::string::npos) << e.message;
    // None of these failures reached the service, so no service code, bucket or key is attached.
    EXPECT_EQ(e.code, "");
    EXPECT_EQ(e.bucket, "");
    EXPECT_EQ(e.key, "");
    EXPECT_EQ(friendly_message(e),
              c.unreachable ? std::optional<std::string>(std::string(UNREACHABLE)) : std::nullopt);
  }
  // The listing of buckets reads as one sentence followed by the cause.
  auto buckets = expect_error([&] { fault_client(refused_url()).list_buckets(); });
  EXPECT_EQ(buckets.message.rfind("Could not list buckets. Check profile credentials and "
                                  "endpoint.: Could not connect to the endpoint URL: ",
                                  0),
            0u)
      << buckets.message;
}

// ---- service replies ------------------------------------------------------------------

TEST(ServiceReplies, ExpiredTokenOnAListing) {
  FaultServer server;
  // A 400 reply whose request id arrives only through the response header.
  server.script(json::array({{{"status", 400},
                              {"headers", {{"x-amz-request-id", "REQ123"}}},
                              {"body", "<Error><Code>ExpiredToken</Code><Message>The provided "
                                       "token has expired.</Message></Error>"}}})
                    .dump());
  auto e = expect_error([&] { fault_client(server.url()).list_objects("logs", "2024/"); });
  // The ExpiredToken code replaces the whole message. detail() then adds one line each for the
  // code, the bucket and the request id taken from the header.
  EXPECT_EQ(e.message, EXPIRED_CREDENTIAL_MESSAGE);
  EXPECT_EQ(e.detail(), std::string(EXPIRED_CREDENTIAL_MESSAGE) +
                            "\nError code: ExpiredToken\nBucket: logs\nRequest-ID: REQ123");
  EXPECT_EQ(friendly_message(e),
            "The session token has expired. Update the profile with a new one.");
}

// ListMultipartUploads pages on two markers: the next request carries both,
// URL-encoded keys come back decoded, and markers that do not move end the
// listing with an error instead of a loop.
TEST(ServiceReplies, IncompleteUploadsPageOnBothMarkers) {
  // An empty next_key makes the last page, with IsTruncated false and no markers.
  auto page = [](const std::string& uploads, const std::string& next_key,
                 const std::string& next_id) {
    std::string body = "<ListMultipartUploadsResult><EncodingType>url</EncodingType>";
    body += next_key.empty()
                ? "<IsTruncated>false</IsTruncated>"
                : "<IsTruncated>true</IsTruncated><NextKeyMarker>" + next_key +
                      "</NextKeyMarker><NextUploadIdMarker>" + next_id + "</NextUploadIdMarker>";
    return json{{"body", body + uploads + "</ListMultipartUploadsResult>"}};
  };
  auto upload = [](const std::string& key, const std::string& id) {
    return "<Upload><Key>" + key + "</Key><UploadId>" + id +
           "</UploadId><Initiated>2026-03-01T10:00:00.000Z</Initiated></Upload>";
  };
  FaultServer server;
  // The first page ends on key a%20b and upload u2, and these become the markers of the next
  // request.
  const json first = page(upload("a%20b", "u1") + upload("a%20b", "u2"), "a%20b", "u2");
  server.script(json::array({first, page(upload("c%2Bd", "u3"), "", "")}).dump());
  const std::vector<IncompleteUpload> listed =
      fault_client(server.url()).list_multipart_uploads("logs");
  std::vector<std::string> seen;
  for (const IncompleteUpload& u : listed)
    seen.push_back(u.key + " " + u.upload_id);
  // EncodingType url makes the parser decode %20 to a space and %2B to a plus sign.
  EXPECT_EQ(seen, (std::vector<std::string>{"a b u1", "a b u2", "c+d u3"}));
  // The fractional seconds are zero, so the time equals 10:00 on 1 March 2026 exactly.
  EXPECT_EQ(listed[0].initiated,
            std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours{10});
  const json sent = json::parse(server.requests());
  ASSERT_EQ(sent.size(), 2u);
  const std::string second = sent[1]["path"];
  // The key marker goes back in its encoded form.
  EXPECT_NE(second.find("key-marker=a%20b"), std::string::npos) << second;
  EXPECT_NE(second.find("upload-id-marker=u2"), std::string::npos) << second;

  // The same truncated page twice: the second reply's markers equal those already sent, so the
  // listing stops with an error instead of requesting again.
  server.script(json::array({first, first}).dump());
  const auto stuck =
      expect_error([&] { fault_client(server.url()).list_multipart_uploads("logs"); });
  EXPECT_EQ(stuck.message,
            "Could not list the incomplete uploads of \"logs\".: Unable to parse the "
            "ListMultipartUploads reply: the markers do not move on");
  EXPECT_EQ(served(server), 2u); // the replaced script starts a new count
}

// Bucket names arrive unordered. The sort is by character code, so uppercase comes before
// lowercase, "a" before "a-1", and UTF-8 bytes 0xC3 and above come after all ASCII.
TEST(ServiceReplies, BucketNamesAreSortedByCharacterCode) {
  FaultServer server;
  std::string body = "<ListAllMyBucketsResult><Buckets>";
  for (const char* name : {"b", "a", "C", "\xc3\xa9t\xc3\xa9", "Z", "a-1"})
    body += std::string("<Bucket><Name>") + name + "</Name></Bucket>";
  body += "</Buckets></ListAllMyBucketsResult>";
  server.script(json::array({{{"body", body}}}).dump());
  EXPECT_EQ(fault_client(server.url()).list_buckets(),
            (std::vector<std::string>{"C", "Z", "a", "a-1", "b", "\xc3\xa9t\xc3\xa9"}));
}

TEST(ServiceReplies, ListKeysStopsAtTheCheckAfterAPage) {
  FaultServer server;
  // The first page is delayed 0.5 s. The cancel at 100 ms therefore lands while that request is in
  // flight.
  server.script(json::array({{{"delay", 0.5},
                              {"body", "<ListBucketResult><IsTruncated>true</IsTruncated>"
                                       "<NextContinuationToken>t1</NextContinuationToken>"
                                       "<Contents><Key>p/1</Key></Contents></ListBucketResult>"}},
                             {{"body", "<ListBucketResult><IsTruncated>false</IsTruncated>"
                                       "<Contents><Key>p/2</Key></Contents></ListBucketResult>"}}})
                    .dump());
  TransferControl control;
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    control.cancel();
  });
  S3Client c = fault_client(server.url());
  // The cancellation is honoured at the check after the first page, so the truncated page's
  // continuation is never requested.
  auto e = expect_error<TransferCancelled>([&] { c.list_keys("b", "p/", &control); });
  canceller.join();
  EXPECT_EQ(e.bucket, "");
  EXPECT_EQ(served(server), 1u);
}

// ---- read_head ------------------------------------------------------------------------

TEST(ReadHead, AServerIgnoringTheRangeCostsNoMoreThanTheLimit) {
  FaultServer server;
  // Three scripted replies: a 4 MB body that ignores the range, a 416 for an empty object, and a
  // partial reply whose connection is reset after 3 bytes.
  server.script(
      json::array({{{"body_repeat", {"x", 4000000}}},
                   {{"status", 416}, {"body", "<Error><Code>InvalidRange</Code></Error>"}},
                   {{"status", 206}, {"body", "0123456789"}, {"reset_after", 3}}})
          .dump());
  S3Client c = fault_client(server.url());
  // A limit of 4 yields five bytes, matching the inclusive range bytes=0-4. The rest of the 4 MB
  // body is not kept.
  EXPECT_EQ(c.read_head("b", "big", 4), "xxxxx");
  json requests = json::parse(server.requests());
  EXPECT_EQ(requests[0]["headers"]["range"], "bytes=0-4");
  // InvalidRange on an empty object reads as an empty head, not an error.
  EXPECT_EQ(c.read_head("b", "empty", 4), "");
  // The reset after 3 of 10 bytes surfaces as an error rather than a short result.
  auto broken = expect_error([&] { c.read_head("b", "k", 100); });
  EXPECT_EQ(broken.message.rfind("Could not read \"k\".: Connection was closed", 0), 0u)
      << broken.message;
}

// ---- delete_objects -------------------------------------------------------------------

TEST(DeleteObjects, BatchesOfAThousand) {
  FaultServer server;
  const std::string ok = delete_result();
  // repeat lets one scripted reply answer up to 10 requests.
  server.script(json::array({{{"body", ok}, {"repeat", 10}}}).dump());
  S3Client c = fault_client(server.url());
  c.delete_objects("b", numbered_keys(1000));
  EXPECT_EQ(served(server), 1u);
  // 1001 keys need two requests, 1000 plus 1. An empty key list sends none.
  c.delete_objects("b", numbered_keys(1001));
  EXPECT_EQ(served(server), 3u);
  c.delete_objects("b", {});
  EXPECT_EQ(served(server), 3u);
}

// 2500 keys go in batches of 1000, 1000 and 500. The per-key errors (2, 0 and 1) are collected and
// raised once after the last batch.
TEST(DeleteObjects, PerKeyErrorsAreReportedOnceAfterEveryBatch) {
  FaultServer server;
  const auto keys = numbered_keys(2500);
  server.script(
      json::array(
          {{{"body", delete_result({"<Key>k/5</Key><Code>AccessDenied</Code>",
                                    "<Key>k/6</Key><Code>AccessDenied</Code><Message>Access "
                                    "Denied</Message>"})}},
           {{"body", delete_result()}},
           {{"body", delete_result({"<Key>k/2400</Key><Code>InternalError</Code>"})}}})
          .dump());
  std::vector<std::int64_t> progress;
  auto e = expect_error([&] {
    fault_client(server.url()).delete_objects("b", keys, nullptr, [&](std::int64_t n) {
      progress.push_back(n);
    });
  });
  // The summary names the first failed key, k/5. It has no Message element, hence "no message".
  EXPECT_EQ(e.message, "Could not delete 3 of 2500 objects (first: no message).");
  EXPECT_EQ(e.code, "AccessDenied");
  EXPECT_EQ(e.bucket, "b");
  EXPECT_EQ(e.key, "k/5");
  // Progress counts only deleted keys: 1000-2=998, then 998+1000=1998, then 1998+500-1=2497.
  EXPECT_EQ(progress, (std::vector<std::int64_t>{998, 1998, 2497}));
  EXPECT_EQ(served(server), 3u);
}

// The second batch's request fails as a whole, so the exception describes that request instead of
// the earlier per-key error.
TEST(DeleteObjects, AFailedRequestNamesWhereItStopped) {
  FaultServer server;
  server.script(json::array({{{"body", delete_result({"<Key>k/1</Key><Code>AccessDenied</Code>"})}},
                             {{"status", 403},
                              {"headers", {{"x-amz-request-id", "R2"}}},
                              {"body", "<Error><Code>AccessDenied</Code></Error>"}}})
                    .dump());
  auto e =
      expect_error([&] { fault_client(server.url()).delete_objects("b", numbered_keys(2500)); });
  // The per-key error of the first batch is lost with the failed request.
  EXPECT_EQ(e.message, "Could not delete objects (1000 of 2500 done).");
  EXPECT_EQ(e.code, "AccessDenied");
  EXPECT_EQ(e.bucket, "b");
  // The key is the first one of the failed batch, k/1000, and the request id comes from the reply
  // header.
  EXPECT_EQ(e.key, "k/1000");
  EXPECT_EQ(e.request_id, "R2");
}

// The status is 200 but the body is an Error document. It is treated as InternalError and retried,
// and with two attempts allowed both scripted replies are used.
TEST(DeleteObjects, AnErrorInsideASuccessfulReplyIsAFailure) {
  FaultServer server;
  server.script(json::array({{{"body", "<?xml version=\"1.0\"?>\n<Error><Code>InternalError</Code>"
                                       "<Message>We encountered an internal error.</Message>"
                                       "<RequestId>R9</RequestId></Error>"},
                              {"repeat", 2}}})
                    .dump());
  auto e = expect_error([&] {
    fault_client(server.url(), 2).delete_objects("b", {"x", "y", "z"});
  });
  EXPECT_EQ(e.message, "Could not delete objects (0 of 3 done).");
  EXPECT_EQ(e.code, "InternalError");
  // The reported key is the first of the batch. The request id is read from the Error body, since
  // no header carries it.
  EXPECT_EQ(e.key, "x");
  EXPECT_EQ(e.request_id, "R9");
  EXPECT_EQ(served(server), 2u); // retried like an internal error
}

// The progress callback cancels after the first batch. Without per-key errors the result is
// TransferCancelled. With one, the per-key summary is raised instead, counting all 2500 keys.
TEST(DeleteObjects, CancellationBetweenBatches) {
  struct Case {
    std::string name;
    std::string first_reply;
    std::string message; // empty: a cancellation
  };
  const Case cases[] = {
      {"clean", delete_result(), ""},
      {"after per-key errors",
       delete_result({"<Key>k/3</Key><Code>AccessDenied</Code><Message>Access Denied</Message>"}),
       "Could not delete 1 of 2500 objects (first: Access Denied)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultServer server;
    server.script(json::array({{{"body", c.first_reply}, {"repeat", 3}}}).dump());
    TransferControl control;
    auto cancel_after_first = [&](std::int64_t) { control.cancel(); };
    S3Client client = fault_client(server.url());
    auto run = [&] {
      client.delete_objects("b", numbered_keys(2500), &control, cancel_after_first);
    };
    if (c.message.empty()) {
      auto e = expect_error<TransferCancelled>(run);
      // Deleted and remaining split the 2500 keys at the first batch boundary.
      EXPECT_EQ(e.deleted, 1000);
      EXPECT_EQ(e.remaining, 1500);
      EXPECT_EQ(e.bucket, "");
    } else {
      auto e = expect_error(run);
      EXPECT_EQ(e.message, c.message);
      EXPECT_EQ(e.key, "k/3");
    }
    EXPECT_EQ(served(server), 1u);
  }
}

// Keys with control characters that XML cannot carry go one by one in the
// same walk and counts; only a refusal of one of them reaches the summary.
TEST(DeleteObjects, KeysTheBatchCannotCarryGoOneByOne) {
  FaultServer server;
  // Replies are matched by HTTP method: one POST for the batchable keys "a" and "d", then one
  // DELETE per key holding a control character.
  server.script(json::array({{{"match", "POST"}, {"body", delete_result()}},
                             {{"match", "DELETE"}, {"status", 204}},
                             {{"match", "DELETE"},
                              {"status", 403},
                              {"body", "<Error><Code>AccessDenied</Code><Message>Access Denied"
                                       "</Message></Error>"}}})
                    .dump());
  std::vector<std::int64_t> progress;
  auto e = expect_error([&] {
    fault_client(server.url())
        .delete_objects("b", {"a", "b\x01", "d", "e\x1f"}, nullptr,
                        [&](std::int64_t n) { progress.push_back(n); });
  });
  EXPECT_EQ(e.message, "Could not delete 1 of 4 objects (first: Access Denied).");
  EXPECT_EQ(e.code, "AccessDenied");
  EXPECT_EQ(e.bucket, "b");
  EXPECT_EQ(e.key, "e\x1f");
  // Only one progress call, with 3, which is four keys minus the refused one. The one-by-one
  // deletes do not add calls of their own.
  EXPECT_EQ(progress, std::vector<std::int64_t>{3});
  const json requests = json::parse(server.requests());
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["method"], "POST");
  // Control characters are percent-encoded in the object path, with uppercase hex digits.
  EXPECT_EQ(requests[1]["path"], "/b/b%01");
  EXPECT_EQ(requests[2]["path"], "/b/e%1F");
}

// Whatever the progress callback raises is translated like the batch's own
// failures.
TEST(DeleteObjects, AFailingProgressCallbackIsTranslated) {
  // The reply deletes both keys, but the exception thrown by the callback turns the call into a
  // failure. The count in the message stays at 0 of 2.
  FaultServer server;
  server.script(json::array({{{"body", delete_result()}}}).dump());
  auto e = expect_error([&] {
    fault_client(server.url()).delete_objects("b", {"x", "y"}, nullptr, [](std::int64_t) {
      throw std::runtime_error("the window is gone");
    });
  });
  EXPECT_EQ(e.message, "Could not delete objects (0 of 2 done).: the window is gone");
  EXPECT_EQ(e.bucket, "b");
  EXPECT_EQ(e.key, "x");
}

// ---- copies of folders ----------------------------------------------------------------

// A server that ignores the prefix of a listing: its foreign keys are refused
// before anything is copied, instead of landing under a wrong name.
TEST(FolderCopy, AListedKeyOutsideTheFolderIsRefused) {
  // The foreign keys cover another folder, a key sorting after the prefix, and the folder name
  // without its slash. Each is refused after the single listing request and before any copy.
  for (const char* foreign : {"b/x", "zz", "a"}) {
    SCOPED_TRACE(foreign);
    FaultServer server;
    server.script(json::array({{{"body", std::string("<ListBucketResult><IsTruncated>false"
                                                     "</IsTruncated><Contents><Key>a/1</Key>"
                                                     "</Contents><Contents><Key>") +
                                             foreign + "</Key></Contents></ListBucketResult>"}}})
                      .dump());
    auto e = expect_error(
        [&] { fault_client(server.url()).transfer("b", "a/", "b", "c/", true, true); });
    EXPECT_EQ(e.message, std::string("The listing of \"a/\" returned \"") + foreign +
                             "\", which is not in that folder.");
    EXPECT_EQ(e.code, "");
    // std::tie compares bucket and key together. The bucket and key name the refused listed key.
    EXPECT_EQ(std::tie(e.bucket, e.key), std::tie("b", foreign));
    EXPECT_EQ(served(server), 1u);
  }
}

// ---- encryption -----------------------------------------------------------------------

TEST(Encryption, SseKmsWithoutKeyIsRefusedBeforeAnyRequest) {
  // Both a missing key and an empty one are refused locally, so the server records no request.
  FaultServer server;
  S3Client c = fault_client(server.url());
  for (const std::optional<std::string>& key :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto e = expect_error([&] { c.set_bucket_encryption("b", "SSE-KMS", key); });
    EXPECT_EQ(e.message, "SSE-KMS requires a key ARN.");
    EXPECT_EQ(e.code, "");
    EXPECT_EQ(e.bucket, "");
  }
  EXPECT_EQ(served(server), 0u);
}

TEST(Encryption, AConfigurationWithoutARuleIsAFailedRead) {
  FaultServer server;
  // An empty configuration and a Rule lacking ApplyServerSideEncryptionByDefault both count as
  // having no default rule, and both fail with the same message.
  server.script(json::array({{{"body", "<ServerSideEncryptionConfiguration/>"}},
                             {{"body", "<ServerSideEncryptionConfiguration><Rule><BucketKeyEnabled>"
                                       "true</BucketKeyEnabled></Rule>"
                                       "</ServerSideEncryptionConfiguration>"}}})
                    .dump());
  S3Client c = fault_client(server.url());
  for (int i = 0; i < 2; ++i) {
    auto e = expect_error([&] { c.get_bucket_encryption("b"); });
    EXPECT_EQ(e.message, "Could not read encryption settings of \"b\".: The GetBucketEncryption "
                         "reply holds no default encryption rule");
  }
}

} // namespace
} // namespace tamsel
