/*
 * Supplies the wire layer's wall clock and cancellable waiting, and converts between time points
 * and three text forms: the compact amz date stamp, ISO 8601 and RFC 7231 dates. The parsers check
 * characters at fixed positions with digits() and build UTC time points through make_time(), which
 * also rejects impossible calendar dates. Any mismatch yields nullopt, not an exception.
 */
#include "s3/wire/clock.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <thread>

namespace tamsel::wire {

namespace {

using namespace std::chrono;

// Reads exactly n decimal digits at pos and accepts no sign. It returns false when the text is too
// short or holds a non-digit, leaving out unchanged.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size())
    return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9')
      return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// Treats the fields as UTC. ymd.ok() rejects dates such as February 30; second 60 is allowed and
// lands on the next minute.
std::optional<system_clock::time_point> make_time(int y, int mo, int d, int h, int mi, int s,
                                                  milliseconds ms = milliseconds(0)) {
  year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || s > 60)
    return std::nullopt;
  return system_clock::time_point(sys_days(ymd).time_since_epoch() + hours(h) + minutes(mi) +
                                  seconds(s) + ms);
}

} // namespace

// Checks cancelled before each sleep and sleeps at most 50 ms at a time, so a cancel is seen
// within about 50 ms. A cancel seen at the deadline still returns false, and a zero duration
// returns true after one check.
bool Clock::sleep_for(milliseconds duration, const std::function<bool()>& cancelled) {
  auto until = steady_clock::now() + duration;
  while (true) {
    if (cancelled && cancelled())
      return false;
    auto left = until - steady_clock::now();
    if (left <= steady_clock::duration::zero())
      return true;
    std::this_thread::sleep_for(std::min<steady_clock::duration>(left, milliseconds(50)));
  }
}

system_clock::time_point SystemClock::now() {
  return system_clock::now();
}

bool SystemClock::sleep_for(milliseconds duration, const std::function<bool()>& cancelled) {
  return Clock::sleep_for(duration, cancelled);
}

std::string amz_date(system_clock::time_point t) {
  // Flooring to days splits the time into a date and a time of day; sub-second parts are dropped,
  // so 12:36:00.999 prints as T123600Z.
  auto day_point = floor<days>(t);
  year_month_day ymd(day_point);
  hh_mm_ss hms(floor<seconds>(t - day_point));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

std::optional<system_clock::time_point> parse_iso8601(std::string_view s) {
  int y, mo, d, h, mi, sec;
  // The length check follows the first digits() call, which checks its own bounds, so every fixed
  // index up to 18 is in range once it passes.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
      !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' ||
      !digits(s, 17, 2, sec))
    return std::nullopt;
  std::size_t pos = 19;
  milliseconds ms(0);
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    // Digits fill hundreds, tens, then units of milliseconds: ".5" gives 500 ms, and ".123456"
    // gives 123 ms because digits past the third add zero.
    int scale = 100, frac = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      frac += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    ms = milliseconds(frac);
  }
  auto t = make_time(y, mo, d, h, mi, sec, ms);
  if (!t)
    return std::nullopt;
  if (pos == s.size() || s.substr(pos) == "Z" || s.substr(pos) == "z")
    return t;
  int oh, om;
  // pos+3 < size makes s[pos+3] readable. The minutes may follow a colon or not, so "+02:00" and
  // "+0200" both parse, and nothing may follow them.
  if ((s[pos] == '+' || s[pos] == '-') && digits(s, pos + 1, 2, oh) && pos + 3 < s.size()) {
    std::size_t mpos = s[pos + 3] == ':' ? pos + 4 : pos + 3;
    if (!digits(s, mpos, 2, om) || mpos + 2 != s.size())
      return std::nullopt;
    minutes offset(oh * 60 + om);
    // A "+02:00" time is two hours ahead of UTC, so 120 minutes are subtracted.
    return s[pos] == '+' ? *t - offset : *t + offset;
  }
  return std::nullopt;
}

std::optional<system_clock::time_point> parse_http_date(std::string_view s) {
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  auto comma = s.find(", ");
  if (comma == std::string_view::npos)
    return std::nullopt;
  s.remove_prefix(comma + 2);
  static constexpr std::array<std::string_view, 12> months = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int d, y, h, mi, sec;
  // After the comma the positions are fixed: day 0–1, month name 3–5, year 7–10, time 12–19. Text
  // after the seconds, such as "GMT", is not read.
  if (s.size() < 20 || !digits(s, 0, 2, d) || s[2] != ' ' || s[6] != ' ' || !digits(s, 7, 4, y) ||
      s[11] != ' ' || !digits(s, 12, 2, h) || s[14] != ':' || !digits(s, 15, 2, mi) ||
      s[17] != ':' || !digits(s, 18, 2, sec))
    return std::nullopt;
  int mo = 0;
  // Month names must match exactly, including letter case; no match leaves mo at 0 and fails.
  for (std::size_t i = 0; i < months.size(); ++i)
    if (s.substr(3, 3) == months[i])
      mo = static_cast<int>(i) + 1;
  if (!mo)
    return std::nullopt;
  return make_time(y, mo, d, h, mi, sec);
}

} // namespace tamsel::wire
