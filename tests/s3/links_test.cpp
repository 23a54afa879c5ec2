// How long a link works, the CSV of links and the save-as disposition.
#include "s3/links.h"

#include <gtest/gtest.h>

namespace tamsel {
namespace {

using namespace std::chrono;

TEST(Links, LifetimeIsClampedAndEndsWithTheCredentials) {
  // now has 400 ms past the second, so the expected end is floored to whole seconds before the
  // lifetime is added.
  const system_clock::time_point now = sys_days(2026y / 12 / 17) + hours(9) + milliseconds(400);
  const auto at = [&](seconds s) { return floor<seconds>(now) + s; };
  struct Case {
    seconds wanted;
    std::optional<system_clock::time_point> expiry;
    seconds expires_in;
    bool limited;
  };
  // The wanted lifetime is clamped to MIN_LINK_LIFETIME and MAX_LINK_LIFETIME. A credential expiry
  // sooner than that shortens it and sets limited_by_credentials. Ten minutes against one hour of
  // credentials is not limited.
  const Case cases[] = {
      {minutes(15), std::nullopt, minutes(15), false},
      {seconds(5), std::nullopt, MIN_LINK_LIFETIME, false},
      {days(30), std::nullopt, MAX_LINK_LIFETIME, false},
      {days(7), now + hours(1), hours(1), true},
      {minutes(10), now + hours(1), minutes(10), false},
      // Credentials about to end still sign a link that works for a moment.
      {hours(1), now - seconds(5), seconds(1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted.count());
    const LinkLifetime l = link_lifetime(c.wanted, now, c.expiry);
    EXPECT_EQ(l.expires_in, c.expires_in);
    EXPECT_EQ(l.limited_by_credentials, c.limited);
    EXPECT_EQ(l.ends, at(c.expires_in));
  }
}

TEST(Links, CsvAndDisposition) {
  const auto ends = sys_days(2026y / 12 / 24) + hours(8);
  // Rows end in CRLF and the expiry is written in UTC. A field with a comma or quote is quoted,
  // with its inner quotes doubled.
  EXPECT_EQ(links_csv({{"a.txt", "http://h/b/a.txt?X=1&Y=2", ends},
                       {"with, comma \"q\"", "http://h/b/c", ends}}),
            "key,link,expiry\r\n"
            "a.txt,http://h/b/a.txt?X=1&Y=2,2026-12-24T08:00:00Z\r\n"
            "\"with, comma \"\"q\"\"\",http://h/b/c,2026-12-24T08:00:00Z\r\n");
  // The directory is dropped from the name. The plain filename loses non-ASCII bytes and double
  // quotes, while filename* percent-encodes the whole UTF-8 name.
  EXPECT_EQ(attachment_disposition("dir/report 1.csv"),
            "attachment; filename=\"report 1.csv\"; filename*=UTF-8''report%201.csv");
  EXPECT_EQ(attachment_disposition("caf\xC3\xA9 \"x\".txt"),
            "attachment; filename=\"caf x.txt\"; filename*=UTF-8''caf%C3%A9%20%22x%22.txt");
}

} // namespace
} // namespace tamsel
