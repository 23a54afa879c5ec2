#include "updater/versions.h"

#include "common/errors.h"
#include "common/text.h"
#include "common/version.h"

#include <initializer_list>
#include <string_view>
#include <utility>

namespace tamsel {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_lower_alnum(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z');
}
bool is_separator(char c) {
  return c == '.' || c == '-' || c == '_';
}

std::string without_leading_zeros(std::string_view digits) {
  std::size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string("0") : std::string(digits.substr(first));
}

// Both operands are digit strings without leading zeros.
std::strong_ordering compare_numbers(const std::string& a, const std::string& b) {
  if (auto c = a.size() <=> b.size(); c != 0)
    return c;
  return a.compare(b) <=> 0;
}

bool all_digits(const std::string& s) {
  for (char c : s)
    if (!is_digit(c))
      return false;
  return !s.empty();
}

// A cursor over the lower-cased text. The grammar has no ambiguity that
// matters for the result: separators carry no meaning, and each optional
// separator is taken greedily, which accepts the same texts as trying every
// split would.
class Scanner {
public:
  explicit Scanner(std::string text) : _s(std::move(text)) {}

  bool at_end() const { return _pos == _s.size(); }
  char peek(std::size_t ahead = 0) const {
    return _pos + ahead < _s.size() ? _s[_pos + ahead] : '\0';
  }
  std::size_t pos() const { return _pos; }
  void reset(std::size_t pos) { _pos = pos; }

  bool take(char c) {
    if (peek() != c)
      return false;
    ++_pos;
    return true;
  }
  void take_separator() {
    if (is_separator(peek()))
      ++_pos;
  }
  // The first of `words` found here (callers list longer spellings first).
  std::optional<std::string_view> take_word(std::initializer_list<std::string_view> words) {
    for (std::string_view w : words) {
      if (std::string_view(_s).substr(_pos, w.size()) == w) {
        _pos += w.size();
        return w;
      }
    }
    return std::nullopt;
  }
  std::optional<std::string> take_number() {
    std::size_t start = _pos;
    while (is_digit(peek()))
      ++_pos;
    if (_pos == start)
      return std::nullopt;
    return without_leading_zeros(std::string_view(_s).substr(start, _pos - start));
  }
  // "[sep][number]" after a tag; a missing number is 0.
  // A separator without a number stays taken: the next part may start without
  // a separator of its own, so this accepts the same texts.
  std::string take_tag_number() {
    take_separator();
    if (auto n = take_number())
      return *n;
    return "0";
  }

private:
  std::string _s;
  std::size_t _pos = 0;
};

std::string trimmed_lower(const std::string& text) {
  return ascii_lower(trim_unicode_space(text));
}

[[noreturn]] void invalid(const std::string& text, const char* why = nullptr) {
  std::string message = "invalid version: \"" + text + "\"";
  if (why)
    message += std::string(" (") + why + ")";
  throw ValueError(message);
}

} // namespace

Version parse_version(const std::string& text) {
  Scanner s(trimmed_lower(text));
  Version v;

  s.take('v');
  auto first = s.take_number();
  if (!first)
    invalid(text);
  std::vector<std::string> release{*first};
  if (s.take('!')) {
    v.epoch = *first;
    auto n = s.take_number();
    if (!n)
      invalid(text);
    release = {*n};
  }
  while (s.peek() == '.' && is_digit(s.peek(1))) {
    s.take('.');
    release.push_back(*s.take_number());
  }
  if (release.size() != 3)
    invalid(text, "the release needs exactly three numbers");
  v.release = {release[0], release[1], release[2]};

  std::size_t mark = s.pos();
  s.take_separator();
  if (auto tag = s.take_word({"alpha", "a", "beta", "b", "preview", "pre", "rc", "c"})) {
    char c = (*tag)[0];
    v.pre = c == 'a' ? Version::Pre::alpha : c == 'b' ? Version::Pre::beta : Version::Pre::rc;
    v.pre_number = s.take_tag_number();
  } else {
    s.reset(mark);
  }

  mark = s.pos();
  if (s.peek() == '-' && is_digit(s.peek(1))) {
    s.take('-');
    v.post = s.take_number();
  } else {
    s.take_separator();
    if (s.take_word({"post", "rev", "r"}))
      v.post = s.take_tag_number();
    else
      s.reset(mark);
  }

  mark = s.pos();
  s.take_separator();
  if (s.take_word({"dev"}))
    v.dev = s.take_tag_number();
  else
    s.reset(mark);

  if (s.take('+')) {
    std::string group;
    while (true) {
      char c = s.peek();
      if (is_lower_alnum(c)) {
        group += c;
        s.take(c);
        continue;
      }
      if (group.empty())
        invalid(text);
      v.local.push_back(all_digits(group) ? without_leading_zeros(group) : group);
      group.clear();
      if (s.at_end())
        break;
      if (!is_separator(c))
        invalid(text);
      s.take(c);
    }
  }
  if (!s.at_end())
    invalid(text);
  return v;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = compare_numbers(a.epoch, b.epoch); c != 0)
    return c;
  for (std::size_t i = 0; i < 3; ++i)
    if (auto c = compare_numbers(a.release[i], b.release[i]); c != 0)
      return c;

  // Pre-release tier: 0 = development release only (before every
  // pre-release), 1 = a pre-release, 2 = none (after all pre-releases).
  auto tier = [](const Version& v) {
    if (v.pre)
      return 1;
    return (v.dev && !v.post) ? 0 : 2;
  };
  if (auto c = tier(a) <=> tier(b); c != 0)
    return c;
  if (a.pre && b.pre) {
    if (auto c = *a.pre <=> *b.pre; c != 0)
      return c;
    if (auto c = compare_numbers(a.pre_number, b.pre_number); c != 0)
      return c;
  }

  if (auto c = a.post.has_value() <=> b.post.has_value(); c != 0)
    return c;
  if (a.post && b.post)
    if (auto c = compare_numbers(*a.post, *b.post); c != 0)
      return c;

  // A development release sorts before the same version without one.
  if (auto c = b.dev.has_value() <=> a.dev.has_value(); c != 0)
    return c;
  if (a.dev && b.dev)
    if (auto c = compare_numbers(*a.dev, *b.dev); c != 0)
      return c;

  // Local labels: none first; group by group, numbers after words; a prefix
  // before the longer label.
  for (std::size_t i = 0; i < a.local.size() && i < b.local.size(); ++i) {
    const std::string& x = a.local[i];
    const std::string& y = b.local[i];
    bool xn = all_digits(x), yn = all_digits(y);
    if (auto c = xn <=> yn; c != 0)
      return c;
    auto c = xn ? compare_numbers(x, y) : x.compare(y) <=> 0;
    if (c != 0)
      return c;
  }
  return a.local.size() <=> b.local.size();
}

bool operator==(const Version& a, const Version& b) {
  return (a <=> b) == 0;
}

bool is_newer(const std::string& remote, const std::string& current) {
  Version r = parse_version(remote);
  Version c = parse_version(current);
  return r > c;
}

bool is_newer(const std::string& remote) {
  return is_newer(remote, version());
}

} // namespace tamsel
