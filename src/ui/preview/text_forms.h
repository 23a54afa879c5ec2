#pragma once

// Text helpers shared by the preview decoders: UTF-8 repair, the number forms
// of notices, and the text forms of dates, times and floating-point values.

#include "common/text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tamsel::preview {

using tamsel::append_quoted;
using tamsel::append_utf8_replacing;
using tamsel::QuotedForm;
using tamsel::valid_utf8_prefix;

// Number of code points in well-formed UTF-8 (counts lead bytes).
std::size_t count_code_points(std::string_view text);

// max_bytes / MB in printf's %g form, whatever the process locale ("50", "0.5").
std::string format_mb(std::int64_t max_bytes);

// Whole number with "," between groups of three digits ("100,000").
std::string group_digits(std::int64_t value);

// The shortest decimal that reads back as the same double, always with a
// fractional part or an exponent: "1.0", "0.1", "1e-05", "1e+16", "nan", "-inf".
std::string float_text(double value);

// Days since 1970-01-01 as YYYY-MM-DD.
void append_date(std::string& out, std::int64_t days);

// Temporal values come as a count of units, units_per_second being 1, 1,000,
// 1,000,000 or 1,000,000,000. Fractions are written as ".ffffff" when the
// microseconds are not zero, with nine digits when there are nanosecond digits.

// A time of day as HH:MM:SS[.ffffff].
void append_time_of_day(std::string& out, std::int64_t value, std::int64_t units_per_second);

// A point in time as "YYYY-MM-DD HH:MM:SS[.ffffff]"; with an offset the wall
// time is shifted by offset_seconds and followed by "+HH:MM".
void append_timestamp(std::string& out, std::int64_t value, std::int64_t units_per_second,
                      bool with_offset = false, std::int64_t offset_seconds = 0);

// A duration as "[-][D day[s], ]H:MM:SS[.ffffff]".
void append_duration(std::string& out, std::int64_t value, std::int64_t units_per_second);

} // namespace tamsel::preview
