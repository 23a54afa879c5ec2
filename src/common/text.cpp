#include "common/text.h"

#include <cstdint>
#include <cstring>

namespace tamsel {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

struct Utf8Step {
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
  for (int i = 1; i <= trail; ++i) {
    if (p + i >= end || p[i] < lo || p[i] > hi)
      return {i, false};
    lo = 0x80;
    hi = 0xBF;
  }
  return {trail + 1, true};
}

} // namespace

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
    const std::size_t good = valid_utf8_prefix(data);
    out.append(data.data(), good);
    data.remove_prefix(good);
    if (data.empty())
      break;
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const Utf8Step step = utf8_step(p, p + data.size());
    out += REPLACEMENT;
    data.remove_prefix(static_cast<std::size_t>(step.length));
  }
}

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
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
      if (u < 0x20 || u == 0x7F) {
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

} // namespace tamsel
