/*
 * Tests for fetching the latest-release feed and deciding whether an update exists, run against
 * one local HTTPS feed server that the whole suite shares. The Feed fixture starts the server once
 * and trusts the server's test certificate authority for each fetch. Passing cases check how
 * fields are read, how non-string values become text and the size limit. BadFeeds runs a table of
 * failing feeds, each of which must raise UpdateCheckError with the expected text before its
 * time-out. UpdateAvailable compares remote versions with the program's own and checks the
 * warnings logged for versions it cannot parse.
 */
#include "updater/updater.h"

#include <gtest/gtest.h>

#include "common/version.h"
#include "support/feed_server.h"
#include "support/test_support.h"

#include <chrono>
#include <functional>
#include <memory>

namespace tamsel {
namespace {

using namespace std::chrono_literals;
using test::FeedServer;

class Feed : public testing::Test {
protected:
  // The server is created once, before any test of the suite, and reset after the last one, so
  // every test, BadFeeds included, publishes into the same server.
  static void SetUpTestSuite() { server = std::make_unique<FeedServer>(); }
  static void TearDownTestSuite() { server.reset(); }

  // Passes the server's CA file, so the test authority is trusted on top of whatever fetch_latest
  // trusts by default.
  static LatestRelease fetch(const std::string& url, std::chrono::milliseconds timeout = 5s) {
    return fetch_latest(url, timeout, server->ca_file);
  }

  static std::unique_ptr<FeedServer> server;
};
// A static data member needs this out-of-class definition.
std::unique_ptr<FeedServer> Feed::server;

TEST_F(Feed, ReadsTheRecordInDocumentOrder) {
  const std::string url = server->publish("full.json", R"({
    "published_at": "2025-01-02T03:04:05Z",
    "downloads": {"Windows": "https://example.invalid/w.exe",
                  "Linux": "https://example.invalid/l.tar.gz",
                  "macOS": "http://example.invalid/m.dmg"},
    "notes": "Fixes <b>things</b>.\nMore.",
    "version": "1.2.3",
    "unknown": [1, 2]})");
  LatestRelease r = fetch(url);
  EXPECT_EQ(r.version, "1.2.3");
  EXPECT_EQ(r.notes, "Fixes <b>things</b>.\nMore.");
  EXPECT_EQ(r.published_at, "2025-01-02T03:04:05Z");
  using D = std::pair<std::string, std::string>;
  // Pairs are compared as a vector, so order matters. Sorted by key the order would be Linux,
  // Windows, macOS, so this expectation shows the JSON order is kept. The plain http link is
  // stored as given, and the "unknown" key is ignored.
  EXPECT_EQ(r.downloads, (std::vector<D>{{"Windows", "https://example.invalid/w.exe"},
                                         {"Linux", "https://example.invalid/l.tar.gz"},
                                         {"macOS", "http://example.invalid/m.dmg"}}));

  // Only the version is required; redirects to HTTPS are followed.
  server->publish("minimal.json", R"({"version": "0.1.0"})");
  // Missing optional fields come back as empty strings and an empty downloads list.
  r = fetch(server->https("/redirect?to=" + server->https("/feeds/minimal.json")));
  EXPECT_EQ(r.version, "0.1.0");
  EXPECT_EQ(r.notes, "");
  EXPECT_EQ(r.published_at, "");
  EXPECT_TRUE(r.downloads.empty());
}

TEST_F(Feed, TurnsOtherValuesIntoText) {
  LatestRelease r = fetch(server->publish("types.json", R"({
    "version": 2, "notes": ["a", 1], "published_at": null,
    "downloads": {"x": 5, "y": {"z": true}}})"));
  // Non-string values are serialised as compact JSON: 2 becomes "2", ["a", 1] becomes ["a",1] with
  // no space, and null becomes "null".
  EXPECT_EQ(r.version, "2");
  EXPECT_EQ(r.notes, R"(["a",1])");
  EXPECT_EQ(r.published_at, "null");
  using D = std::pair<std::string, std::string>;
  EXPECT_EQ(r.downloads, (std::vector<D>{{"x", "5"}, {"y", R"({"z":true})"}}));
  // ... and such a version is no update.
  EXPECT_FALSE(update_available(r));
}

TEST_F(Feed, AcceptsExactlyTheSizeLimit) {
  std::string body = R"({"version": "1.0.0"})";
  // The 20-byte object is padded with trailing spaces to exactly MAX_FEED_BYTES. Trailing
  // whitespace is still valid JSON, so only the size check could reject it.
  body.resize(MAX_FEED_BYTES, ' ');
  EXPECT_EQ(fetch(server->publish("limit.json", body)).version, "1.0.0");
}

struct BadFeed {
  std::string name;
  std::function<std::string(const FeedServer&)> url;
  std::string expected; // the text after "could not fetch {url}: " or the whole text
  // When false, expected must equal the whole message; when true, the message must start with the
  // fetch prefix and contain expected after it.
  bool fetch_error = true;
  std::chrono::milliseconds timeout = 5s;
  // False passes an empty CA file, leaving only the trust that fetch_latest has without the test
  // authority.
  bool trust_test_ca = true;
};

// Makes gtest print the case name instead of the raw bytes of the struct.
void PrintTo(const BadFeed& c, std::ostream* os) {
  *os << c.name;
}

std::function<std::string(const FeedServer&)> feed(std::string name, std::string body) {
  // Captures name and body by value. Publishing waits until the test runs, because the server does
  // not exist yet when the parameter table is built.
  return [name, body](const FeedServer& s) { return s.publish(name, body); };
}

class BadFeeds : public Feed, public testing::WithParamInterface<BadFeed> {};

// Each failure is an UpdateCheckError with its text, within the time-outs.
TEST_P(BadFeeds, FailWithTheirText) {
  const BadFeed& c = GetParam();
  const std::string url = c.url(*server);
  const auto start = std::chrono::steady_clock::now();
  try {
    // The result is discarded: getting past this call means nothing was thrown. Any other
    // exception type escapes the catch below and fails the test.
    fetch_latest(url, c.timeout, c.trust_test_ca ? server->ca_file : std::string());
    FAIL() << "no error for " << url;
  } catch (const UpdateCheckError& e) {
    const std::string text = e.what();
    if (c.fetch_error) {
      const std::string prefix = "could not fetch " + url + ": ";
      // ASSERT stops the test here, so the search below never runs on a message that lacks the
      // prefix.
      ASSERT_EQ(text.substr(0, prefix.size()), prefix) << text;
      // Searching from the end of the prefix means expected only has to appear somewhere in the
      // cause text.
      EXPECT_NE(text.find(c.expected, prefix.size()), std::string::npos) << text;
    } else {
      EXPECT_EQ(text, c.expected);
    }
  }
  // Allows 2 s beyond the case's time-out, for example 2.6 s for the 600 ms cases.
  EXPECT_LT(std::chrono::steady_clock::now() - start, c.timeout + 2s);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadFeeds,
    testing::Values(
        BadFeed{"not_json", feed("text.json", "this is not JSON"), "syntax error"},
        BadFeed{"empty", feed("empty.json", ""), "syntax error"},
        BadFeed{"truncated", feed("cut.json", R"({"version": "1.0.0")"), "syntax error"},
        BadFeed{"invalid_utf8", feed("latin1.json", "{\"version\": \"1.0.0\xe9\"}"), "UTF-8"},
        BadFeed{"not_an_object", feed("array.json", R"(["1.0.0"])"),
                "latest.json malformed: the top level is array, not an object", false},
        BadFeed{"string_top_level", feed("string.json", R"("1.0.0")"),
                "latest.json malformed: the top level is string, not an object", false},
        BadFeed{"no_version", feed("no-version.json", R"({"notes": "x"})"),
                "latest.json malformed: no \"version\"", false},
        BadFeed{"downloads_not_object",
                feed("list-downloads.json", R"({"version": "1.0.0", "downloads": ["x"]})"),
                "latest.json malformed: \"downloads\" is array, not an object", false},
        // Valid JSON padded past the limit: refused although the first
        // 1,000,000 bytes alone would parse.
        BadFeed{"one_byte_too_long",
                feed("long.json", std::string(R"({"version": "1.0.0"})") +
                                      std::string(MAX_FEED_BYTES + 1 - 20, ' ')),
                "the feed is longer than 1000000 bytes"},
        BadFeed{"http_status", [](const FeedServer& s) { return s.https("/status/404"); },
                "HTTP status 404"},
        BadFeed{"missing_feed", [](const FeedServer& s) { return s.https("/feeds/none.json"); },
                "HTTP status 404"},
        BadFeed{"never_answers_request", [](const FeedServer& s) { return s.https("/hang"); },
                "no data received for 600 ms", true, 600ms},
        BadFeed{"never_answers_connection",
                [](const FeedServer& s) { return s.silent("/feeds/x.json"); }, "timeout", true,
                600ms},
        BadFeed{"untrusted_certificate",
                [](const FeedServer& s) { return s.untrusted("/feeds/x.json"); },
                "SSL certificate problem"},
        BadFeed{"certificate_for_another_host",
                [](const FeedServer& s) { return s.wrong_host("/feeds/x.json"); },
                "no alternative certificate subject name"},
        // The test's authority is trusted only when the test passes it.
        BadFeed{"system_store_only", feed("good.json", R"({"version": "1.0.0"})"),
                "SSL certificate problem", true, 5s, false},
        BadFeed{"plain_http",
                [](const FeedServer& s) {
                  // The feed is published so that it exists, which makes the scheme refusal the
                  // only possible error rather than a 404.
                  s.publish("good.json", R"({"version": "1.0.0"})");
                  return s.http("/feeds/good.json");
                },
                "only HTTPS addresses are allowed, not http://"},
        BadFeed{"redirect_to_http",
                [](const FeedServer& s) {
                  s.publish("good.json", R"({"version": "1.0.0"})");
                  // The first request is HTTPS; the refusal has to come from following the
                  // redirect to http.
                  return s.https("/redirect?to=" + s.http("/feeds/good.json"));
                },
                "only HTTPS addresses are allowed, not http://"}),
    [](const testing::TestParamInfo<BadFeed>& info) { return info.param.name; });

TEST(UpdateAvailable, ComparesWithTheProgramVersion) {
  // Records log lines from this point on, so the warnings can be counted.
  test::LogCapture logs;
  EXPECT_FALSE(update_available(std::nullopt));
  EXPECT_TRUE(update_available(LatestRelease{"99.0.0", "", {}, ""}));
  EXPECT_FALSE(update_available(LatestRelease{version(), "", {}, ""}));
  EXPECT_FALSE(update_available(LatestRelease{"0.0.1", "", {}, ""}));
  // None of the valid versions above, whether newer, equal or older, logs a warning.
  EXPECT_EQ(logs.count("WARNING"), 0);

  // An unparseable or two-part version is no update, with a warning.
  EXPECT_FALSE(update_available(LatestRelease{"1.0", "", {}, ""}));
  EXPECT_FALSE(update_available(LatestRelease{"soon", "", {}, ""}));
  // Each warning appears exactly once and carries the tamsel.updater logger name.
  EXPECT_EQ(logs.count("WARNING tamsel.updater: unparseable remote version: 1.0"), 1);
  EXPECT_EQ(logs.count("WARNING tamsel.updater: unparseable remote version: soon"), 1);
}

} // namespace
} // namespace tamsel
