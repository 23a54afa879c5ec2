/*
 * Byte-level text helpers built around one UTF-8 step decoder, utf8_step, which yields either a
 * well-formed sequence's length or the length of the maximal ill-formed subpart. front_utf8
 * decodes one step into a code point, and trim_unicode_space uses it from both ends of a text.
 * valid_utf8_prefix runs steps after an eight-byte ASCII fast path, and append_utf8_replacing
 * alternates that prefix scan with one replacement per failing step. The remaining helpers for
 * case, quoting and counts share no state with the decoder.
 */
#include "common/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace tamsel {

namespace {

// Appended by append_utf8_replacing once for each ill-formed subpart, whatever that subpart's
// length.
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

struct Utf8Step {
  // Example: "\xE2\x82" at the end of the text gives {2, false}, so the cut sequence is skipped as
  // one unit.
  int length; // well-formed: the sequence; malformed: the maximal subpart
  bool ok;
};

// One step of a UTF-8 decoder following the well-formed byte sequences of the
// Unicode standard (no overlongs, no surrogates, nothing above U+10FFFF).
inline Utf8Step utf8_step(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = *p;
  if (lead < 0x80)
    return {1, true};
  int trail = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
  } else if (lead == 0xE0) {
    trail = 2;
    lo = 0xA0;
  } else if (lead == 0xED) {
    trail = 2;
    hi = 0x9F;
  } else if (lead >= 0xE1 && lead <= 0xEF) {
    trail = 2;
  } else if (lead == 0xF0) {
    trail = 3;
    lo = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    trail = 3;
  } else if (lead == 0xF4) {
    trail = 3;
    hi = 0x8F;
  } else {
    return {1, false};
  }
  // Only the first trail byte gets the narrowed range; later ones are reset to 80..BF. Example: F4
  // 90 fails at i=1 because 0x90 is above hi 0x8F, giving {1, false}.
  for (int i = 1; i <= trail; ++i) {
    // Running out of text counts as malformed, and i bytes are consumed.
    if (p + i >= end || p[i] < lo || p[i] > hi)
      return {i, false};
    lo = 0x80;
    hi = 0xBF;
  }
  return {trail + 1, true};
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

} // namespace

Utf8Char front_utf8(std::string_view text) {
  if (text.empty())
    return {};
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const Utf8Step step = utf8_step(p, p + text.size());
  if (!step.ok)
    return {};
  if (step.length == 1)
    return {p[0], 1};
  // The lead byte keeps 7 - length bits of the value, each trail byte six.
  char32_t c = p[0] & (0x7Fu >> step.length);
  for (int i = 1; i < step.length; ++i)
    c = (c << 6) | (p[i] & 0x3Fu);
  return {c, static_cast<std::size_t>(step.length)};
}

std::string_view trim_unicode_space(std::string_view text) {
  while (!text.empty()) {
    const auto [c, length] = front_utf8(text);
    if (length == 0 || !is_unicode_space(c))
      break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    // The last character starts at most three continuation bytes back.
    std::size_t start = text.size() - 1;
    // Stepping back past at most three continuation bytes reaches the lead of a four-byte
    // sequence. A longer run of continuations leaves start inside it, and the checks below then
    // stop the trim.
    for (int back = 0; back < 3 && start > 0 && (text[start] & 0xC0) == 0x80; ++back)
      --start;
    const auto [c, length] = front_utf8(text.substr(start));
    // A decoded character that does not end exactly at the text's end means the tail is malformed,
    // so trimming stops there.
    if (length == 0 || start + length != text.size() || !is_unicode_space(c))
      break;
    text.remove_suffix(length);
  }
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::size_t valid_utf8_prefix(std::string_view data) {
  const auto* begin = reinterpret_cast<const unsigned char*>(data.data());
  const auto* end = begin + data.size();
  const auto* p = begin;
  while (p < end) {
    // ASCII runs dominate real files: test eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if (word & 0x8080808080808080ULL)
        break;
      p += 8;
    }
    if (p == end)
      break;
    const Utf8Step step = utf8_step(p, end);
    if (!step.ok)
      break;
    p += step.length;
  }
  return static_cast<std::size_t>(p - begin);
}

void append_utf8_replacing(std::string& out, std::string_view data) {
  while (!data.empty()) {
    // The valid run is copied as is; the step at the first bad byte then decides how many bytes
    // one replacement covers. Example: "a\xE2\x82" gives "a" plus one replacement.
    const std::size_t good = valid_utf8_prefix(data);
    out.append(data.data(), good);
    data.remove_prefix(good);
    if (data.empty())
      break;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const Utf8Step step = utf8_step(p, p + data.size());
    out += REPLACEMENT;
    // The step length is at least 1, so the loop always advances.
    data.remove_prefix(static_cast<std::size_t>(step.length));
  }
}

void append_quoted(std::string& out, std::string_view text, QuotedForm form) {
  static constexpr char HEX[] = "0123456789abcdef";
  const bool bytes = form == QuotedForm::Bytes;
  if (bytes)
    out += 'b';
  out += '\'';
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
    case '\\':
      out += "\\\\";
      break;
    case '\'':
      out += "\\'";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      // 0x7F and C0 controls are escaped in both forms. Bytes from 0x80 up are escaped only in the
      // Bytes form.
      if (u < 0x20 || u == 0x7F || (bytes && u > 0x7F)) {
        out += "\\x";
        out += HEX[u >> 4];
        out += HEX[u & 0xF];
      } else {
        out += c;
      }
    }
  }
  out += '\'';
}

int numerus(std::int64_t n) {
  // Negative counts become 0 and counts above INT_MAX become INT_MAX, e.g. 5'000'000'000 gives
  // 2147483647.
  return static_cast<int>(std::clamp<std::int64_t>(n, 0, std::numeric_limits<int>::max()));
}

} // namespace tamsel
