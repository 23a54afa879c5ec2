// The Filter node's wildcards and the safety check of download paths.

#include "flows/runner.h"

#include "common/errors.h"
#include "common/text.h"

#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

namespace tamsel {

namespace fs = std::filesystem;

namespace {

// Code points of UTF-8 text; a byte that is not part of a valid sequence
// stands for itself in a range of its own, so it only ever matches itself.
std::u32string code_points(std::string_view text) {
  // Builds one code point per UTF-8 character, so the Filter matcher compares characters rather
  // than bytes.
  std::u32string out;
  // Each code point takes at least one byte, so the byte count bounds the output length.
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Char c = front_utf8(text);
    if (c.length == 0) {
      // An invalid byte becomes 0x110000 plus its value, above every real code point, so a stray
      // 0xFF in the pattern matches only the same stray 0xFF in the text.
      out.push_back(0x110000 + static_cast<unsigned char>(text.front()));
      text.remove_prefix(1);
    } else {
      out.push_back(c.code_point);
      text.remove_prefix(c.length);
    }
  }
  return out;
}

// One pattern element: a literal code point, "?" for any single one, "*" for any run (never
// accepted by matches, only by the matcher's backtracking), or a bracket set of inclusive ranges.
struct Token {
  enum Kind { literal, any, star, set } kind = literal;
  char32_t ch = 0;
  bool negate = false;
  std::vector<std::pair<char32_t, char32_t>> ranges; // inclusive

  static Token of(Kind kind, char32_t ch = 0) {
    Token t;
    t.kind = kind;
    t.ch = ch;
    return t;
  }

  bool matches(char32_t c) const {
    switch (kind) {
    case literal:
      return c == ch;
    case any:
      return true;
    case set: {
      bool in = false;
      for (const auto& [lo, hi] : ranges)
        in = in || (lo <= c && c <= hi);
      // Comparing with negate turns "[!...]" into its complement: with negate set, a code point
      // inside no range matches.
      return in != negate;
    }
    case star:
      break;
    }
    return false;
  }
};

std::vector<Token> tokenize(const std::u32string& p) {
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < p.size();) {
    const char32_t c = p[i];
    if (c == U'*') {
      // A run of stars collapses into one token, since "**" accepts what "*" does and the matcher
      // backtracks only to the latest star.
      if (tokens.empty() || tokens.back().kind != Token::star)
        tokens.push_back(Token::of(Token::star));
      ++i;
    } else if (c == U'?') {
      tokens.push_back(Token::of(Token::any));
      ++i;
    } else if (c == U'[') {
      std::size_t j = i + 1;
      const bool negate = j < p.size() && p[j] == U'!';
      if (negate)
        ++j;
      const std::size_t first = j;
      if (j < p.size() && p[j] == U']')
        ++j; // a "]" first in the set is a member
      while (j < p.size() && p[j] != U']')
        ++j;
      if (j >= p.size()) { // never closed: a plain "["
        tokens.push_back(Token::of(Token::literal, U'['));
        ++i;
        continue;
      }
      Token t = Token::of(Token::set);
      t.negate = negate;
      for (std::size_t k = first; k < j;) {
        // Requiring k + 2 < j keeps a final "-" literal: "[a-]" holds "a" and "-", while "[a-c]"
        // holds the range a to c.
        if (k + 2 < j && p[k + 1] == U'-') {
          t.ranges.emplace_back(p[k], p[k + 2]); // a reversed range matches nothing
          k += 3;
        } else {
          t.ranges.emplace_back(p[k], p[k]);
          ++k;
        }
      }
      tokens.push_back(std::move(t));
      // Scanning resumes after the closing "]".
      i = j + 1;
    } else {
      tokens.push_back(Token::of(Token::literal, c));
      ++i;
    }
  }
  return tokens;
}

} // namespace

std::string quote_relative(std::string_view relative) {
  std::string out;
  append_quoted(out, relative);
  return out;
}

namespace {

// Splits a relative object path at "/" and throws ValueError for an empty path, a leading "/", any
// backslash or colon, or an empty, "." or ".." segment; "a//b" and "a/" fail on their empty
// segment.
std::vector<std::string> safe_segments(std::string_view relative) {
  bool unsafe = relative.empty() || relative.front() == '/' ||
                relative.find('\\') != std::string_view::npos ||
                relative.find(':') != std::string_view::npos;
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (!unsafe) {
    const std::size_t end = relative.find('/', start);
    // When end is npos, end - start exceeds what is left, so substr takes the final segment.
    const std::string_view segment = relative.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..")
      unsafe = true;
    segments.emplace_back(segment);
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  if (unsafe)
    throw ValueError("Unsafe download path: " + quote_relative(relative));
  return segments;
}

// The target below the (resolved) root with every symbolic link on the way
// resolved; absent when a link on the way cannot be resolved.
std::optional<fs::path> resolve_below(const fs::path& root,
                                      const std::vector<std::string>& segments) {
  // Each step is examined without following it, so a link is seen as a link before anything below
  // it is looked up.
  fs::path current = root;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    current /= segments[i];
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(current, ec);
    if (ec && status.type() != fs::file_type::not_found)
      throw fs::filesystem_error("cannot examine the download path", current, ec);
    // Below the first absent component nothing can be a link, so the remaining segments are
    // appended as they are: with only root/a existing, "a/b/c" gives root/a/b/c.
    if (status.type() == fs::file_type::not_found) {
      for (std::size_t k = i + 1; k < segments.size(); ++k)
        current /= segments[k];
      return current;
    }
    // A link is replaced by its canonical target, and later segments are resolved from there.
    if (status.type() == fs::file_type::symlink) {
      current = fs::canonical(current, ec); // a dangling link or a loop cannot be checked
      if (ec)
        return std::nullopt;
    }
  }
  return current;
}

// Compares whole path elements, so root "/data" does not contain "/database/x" as a string-prefix
// test would suggest.
bool inside_or_equal(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end())
      break; // a trailing separator on the root
    if (p == path.end() || *p != *r)
      return false;
  }
  return true;
}

const std::string& relative_of(const Item& item) {
  return std::visit([](const auto& ref) -> const std::string& { return ref.relative; }, item);
}

} // namespace

// Matches the whole text by greedy matching with one backtrack point at the latest star; "*.csv"
// on "a.csv": "." fails on "a", the star takes "a", then ".csv" matches to the end.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  const std::vector<Token> tokens = tokenize(code_points(pattern));
  const std::u32string t = code_points(text);
  std::size_t p = 0, i = 0;
  std::optional<std::size_t> star_p;
  std::size_t star_i = 0;
  while (i < t.size()) {
    if (p < tokens.size() && tokens[p].kind == Token::star) {
      star_p = p++;
      star_i = i;
    } else if (p < tokens.size() && tokens[p].matches(t[i])) {
      ++p;
      ++i;
    } else if (star_p) {
      // Let the last star take one more character and try again from there.
      p = *star_p + 1;
      i = ++star_i;
    } else {
      return false;
    }
  }
  // Trailing stars may match nothing, so "a*" accepts "a".
  while (p < tokens.size() && tokens[p].kind == Token::star)
    ++p;
  return p == tokens.size();
}

std::vector<fs::path> download_targets(const fs::path& folder, const Items& items) {
  // The root is resolved once, so it compares element by element with the canonical paths
  // resolve_below returns.
  const fs::path root = fs::weakly_canonical(fs::absolute(folder));
  std::vector<fs::path> targets;
  std::vector<fs::path> resolved;
  targets.reserve(items.size());
  resolved.reserve(items.size());
  for (const Item& item : items) {
    const std::string& relative = relative_of(item);
    const std::vector<std::string> segments = safe_segments(relative);
    fs::path target = root;
    for (const auto& segment : segments)
      target /= segment;
    std::error_code ec;
    // A target that is itself a symbolic link is refused even when it points inside the root.
    const bool is_link = fs::is_symlink(fs::symlink_status(target, ec));
    const std::optional<fs::path> real = resolve_below(root, segments);
    if (is_link || !real || !inside_or_equal(*real, root))
      throw ValueError("Download path escapes target folder: " + quote_relative(relative));
    targets.push_back(std::move(target));
    resolved.push_back(*real);
  }

  // Two items resolving to the same path throw, and so do a file and a path below it ("a" and
  // "a/b"), since both cannot exist as written.
  std::unordered_set<std::string> seen;
  for (const auto& path : resolved)
    if (!seen.insert(path.native()).second)
      throw ValueError("Download target paths collide.");
  // Climbs each target's parents up to, but not including, the root, looking for another target
  // among them.
  for (const auto& path : resolved)
    for (fs::path parent = path.parent_path(); parent != root && parent.has_relative_path() &&
                                               parent.native().size() > root.native().size();
         parent = parent.parent_path())
      if (seen.contains(parent.native()))
        throw ValueError("Download target paths collide.");
  return targets;
}

} // namespace tamsel
