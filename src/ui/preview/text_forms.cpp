/*
 * Turns raw numbers into the text shown in previews: digit groups, megabyte figures, Python-style
 * float text, and dates, clocks, timestamps and durations from counts of time units. Every time
 * value first goes through split_units, which floors it into whole seconds plus a non-negative
 * nanosecond part. The date and clock writers then lay out those parts. Each appender writes onto
 * the end of the caller's string and keeps no state, so calls may be made in any order.
 */
#include "ui/preview/text_forms.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace tamsel::preview {

namespace {

// Rounds toward negative infinity, not toward zero as / does: -7 / 2 gives -4, so the remainder a
// - q * b keeps the sign of b.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0)))
    --q;
  return q;
}

// Zero-pads on the left up to width; a longer number is written whole, e.g. 12345 with width 4
// stays "12345".
void append_padded(std::string& out, std::int64_t value, int width) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  for (int pad = width - static_cast<int>(res.ptr - buf); pad > 0; --pad)
    out += '0';
  out.append(buf, res.ptr);
}

// Writes the fraction of a second after a point, in micro- or nanoseconds.
void append_fraction(std::string& out, std::int64_t nanos) {
  if (nanos == 0)
    return;
  out += '.';
  // Whole microseconds print six digits, e.g. 500000000 gives ".500000"; anything finer prints
  // nine.
  if (nanos % 1000 == 0) {
    append_padded(out, nanos / 1000, 6);
  } else {
    append_padded(out, nanos, 9);
  }
}

void append_clock(std::string& out, std::int64_t seconds_of_day, std::int64_t nanos) {
  append_padded(out, seconds_of_day / 3600, 2);
  out += ':';
  append_padded(out, seconds_of_day / 60 % 60, 2);
  out += ':';
  append_padded(out, seconds_of_day % 60, 2);
  append_fraction(out, nanos);
}

struct Split {
  std::int64_t seconds;
  std::int64_t nanos; // 0 <= nanos < 1e9
};

// A units_per_second of zero or less counts as 1. Example: -1500 at 1000 per second gives seconds
// -2 and nanos 500000000.
Split split_units(std::int64_t value, std::int64_t units_per_second) {
  if (units_per_second <= 0)
    units_per_second = 1;
  const std::int64_t seconds = floor_div(value, units_per_second);
  const std::int64_t rest = value - seconds * units_per_second;
  return {seconds, rest * (1'000'000'000 / units_per_second)};
}

} // namespace

// Counts every byte that is not a continuation byte (10xxxxxx), so malformed input is counted byte
// by byte rather than rejected.
std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text)
    count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::string format_mb(std::int64_t max_bytes) {
  char buf[64];
  const double mb = static_cast<double>(max_bytes) / 1048576.0;
  // Six significant digits, shortest form: 52428800 gives "50".
  auto res = std::to_chars(buf, buf + sizeof buf, mb, std::chars_format::general, 6);
  return std::string(buf, res.ptr);
}

std::string group_digits(std::int64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string_view digits(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (!digits.empty() && digits.front() == '-') {
    out += '-';
    digits.remove_prefix(1);
  }
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit that has a multiple of three digits left, e.g. 100000 gives
    // "100,000" and -1234 gives "-1,234".
    if (i > 0 && (digits.size() - i) % 3 == 0)
      out += ',';
    out += digits[i];
  }
  return out;
}

std::string float_text(double value) {
  if (std::isnan(value))
    return "nan";
  if (std::isinf(value))
    return value > 0 ? "inf" : "-inf";
  // Shortest round-trip digits and their exponent, then laid out the way
  // Python's repr() does: positional for 1e-4 <= |x| < 1e16, exponent otherwise.
  char buf[64];
  // With no precision given, to_chars writes the shortest digits that read back to the same
  // double.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (const char c : sci.substr(0, e_pos)) {
    if (c != '.')
      digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (!exp_text.empty() && exp_text.front() == '+')
    exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  // Example: 1234.5 is "1.2345e+03", so digits "12345", exponent 3, point 4, and the last branch
  // gives "1234.5"; 100.0 has digits "1" and point 3, giving "100.0"; 0.0 gives "0.0".
  const int point = exponent + 1; // digits before the decimal point
  const int count = static_cast<int>(digits.size());
  if (point <= -4 || point > 16) {
    out += digits[0];
    if (count > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    append_padded(out, exponent < 0 ? -exponent : exponent, 2);
  } else if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
    out += ".0";
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

void append_date(std::string& out, std::int64_t days) {
  // Civil date from a day count (proleptic Gregorian calendar).
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  // Years are padded to at least four digits, with the sign written before the padding.
  if (year < 0) {
    out += '-';
    append_padded(out, -year, 4);
  } else {
    append_padded(out, year, 4);
  }
  out += '-';
  append_padded(out, month, 2);
  out += '-';
  append_padded(out, day, 2);
}

void append_time_of_day(std::string& out, std::int64_t value, std::int64_t units_per_second) {
  const Split split = split_units(value, units_per_second);
  // A time of day outside one day is malformed data; show it modulo a day
  // rather than failing the whole preview.
  std::int64_t seconds = split.seconds % 86400;
  // The % can leave a negative remainder; adding a day brings it into 0..86399, so -1 second shows
  // 23:59:59.
  if (seconds < 0)
    seconds += 86400;
  append_clock(out, seconds, split.nanos);
}

void append_timestamp(std::string& out, std::int64_t value, std::int64_t units_per_second,
                      bool with_offset, std::int64_t offset_seconds) {
  const Split split = split_units(value, units_per_second);
  const std::int64_t local = split.seconds + (with_offset ? offset_seconds : 0);
  // Flooring keeps times before day 0 on the previous date with a clock between 00:00:00 and
  // 23:59:59.
  const std::int64_t days = floor_div(local, 86400);
  append_date(out, days);
  out += ' ';
  append_clock(out, local - days * 86400, split.nanos);
  if (with_offset) {
    std::int64_t off = offset_seconds;
    out += off < 0 ? '-' : '+';
    if (off < 0)
      off = -off;
    append_padded(out, off / 3600, 2);
    out += ':';
    append_padded(out, off / 60 % 60, 2);
    // Seconds of the offset appear only when non-zero: 19800 gives "+05:30".
    if (off % 60 != 0) {
      out += ':';
      append_padded(out, off % 60, 2);
    }
  }
}

void append_duration(std::string& out, std::int64_t value, std::int64_t units_per_second) {
  Split split = split_units(value, units_per_second);
  if (split.seconds < 0) {
    out += '-';
    // Magnitude of a negative duration: -(seconds + nanos/1e9).
    split.seconds = -split.seconds;
    // Example: -1.5 s splits as -2 s + 0.5 s, whose magnitude is 1 s + 0.5 s, shown as
    // "-0:00:01.500000".
    if (split.nanos != 0) {
      split.seconds -= 1;
      split.nanos = 1'000'000'000 - split.nanos;
    }
  }
  // 90061 seconds gives "1 day, 1:01:01"; hours are not zero-padded.
  const std::int64_t days = split.seconds / 86400;
  if (days != 0) {
    append_padded(out, days, 1);
    out += days == 1 ? " day, " : " days, ";
  }
  const std::int64_t rest = split.seconds % 86400;
  append_padded(out, rest / 3600, 1);
  out += ':';
  append_padded(out, rest / 60 % 60, 2);
  out += ':';
  append_padded(out, rest % 60, 2);
  append_fraction(out, split.nanos);
}

} // namespace tamsel::preview
