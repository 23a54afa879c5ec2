// The Filter node's wildcards (with Python's fnmatchcase as the peer) and the
// safety check of download paths on a real directory tree.
#include "flows/runner.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>

#include "common/errors.h"
#include "support/test_support.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Each row pins one rule of the matcher. "*" crosses "/" (both "a/b.csv" and "a/b/c.csv" match
// "*.csv"). "?" takes exactly one character, "/" included. Case matters. An unclosed "[" is
// literal text. A backslash is an ordinary character, not an escape. "]" right after "[" or "[!"
// is a member. A reversed range such as "[z-a]" matches nothing, so its negation matches anything.
// Non-ASCII input counts by whole characters.
TEST(Wildcards, Cases) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"*.csv", "a/b.csv", true},
      {"*.csv", "a/b/c.csv", true},
      {"*.csv", "x.csv", true},
      {"*.csv", "x.CSV", false},
      {"?.csv", "x.csv", true},
      {"?.csv", "a/x.csv", false},
      {"?.csv", "/.csv", true},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]x", "dx", true},
      {"[!a-c]x", "bx", false},
      {"[!a-c]x", "/x", true},
      {"[]]x", "]x", true},
      {"[!]]x", "]x", false},
      {"[!]]x", "ax", true},
      {"[abc", "[abc", true},
      {"[abc", "a", false},
      {"a\\b", "a\\b", true},
      {"a\\*", "a\\xyz", true},
      {"[*]", "*", true},
      {"[*]", "a", false},
      {"[z-a]x", "ax", false},
      {"[!z-a]x", "ax", true},
      {"[a-]", "-", true},
      {"?", "\xC3\xA9", true},
      {"??", "\xC3\xA9", false},
      {"[\xC3\xA0-\xC3\xBC]", "\xC3\xA9", true},
      {"a*b*c", "a/b/x/b/c", true},
      {"a*b*c", "a/b/x/b/cd", false},
      {"**/*.csv", "x.csv", false},
      {"*/*.csv", "a/x.csv", true},
      {"[^a]", "^", true},
      {"data-??.csv", "data-07.csv", true},
      // Bytes that are not well-formed UTF-8 count one by one and match only
      // themselves: a cut sequence, an overlong form, a surrogate, a value
      // beyond U+10FFFF; a four-byte character is one.
      {"?", "\xC3", true},
      {"??", "\xE2\x82", true},
      {"???", "\xE0\x80\x80", true},
      {"?", "\xED\xA0\x80", false},
      {"???", "\xED\xA0\x80", true},
      {"????", "\xF4\x90\x80\x80", true},
      {"?", "\xF0\x9F\x98\x80", true},
      {"\xFF", "\xFF", true},
      {"[\x80-\xBF]", "\xA9", true},
      {"[\x80-\xBF]", "\xC3\xA9", false},
      {"[\x01-\xF4\x8F\xBF\xBF]", "\xFF", false},
  };
  // The pattern and text go into the failure message, so a failing row names itself.
  for (const auto& c : cases)
    EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

// Random patterns over a small alphabet full of special characters, against
// Python's fnmatch.fnmatchcase, which defines these wildcards.
TEST(Wildcards, AgreeWithFnmatchcase) {
  // A fixed seed keeps the 4000 cases the same on every run, so any disagreement can be
  // reproduced.
  std::mt19937 rng(7);
  // The pattern alphabet mixes every wildcard and bracket character with "!", "^", "-" and
  // backslash, so random patterns often form ranges, negations and unclosed brackets.
  const std::string pattern_chars = "ab/*?[]!-\\^";
  // Texts never contain "*" or "?", but they do contain the bracket characters, so literal
  // brackets in patterns get matched against real text.
  const std::string text_chars = "ab/-]![\\^";
  auto random_text = [&](const std::string& alphabet, int max_len) {
    std::string out;
    // The length is drawn from 0 to max_len inclusive, so empty patterns and texts occur too.
    const int len = static_cast<int>(rng() % (max_len + 1));
    for (int i = 0; i < len; ++i)
      out += alphabet[rng() % alphabet.size()];
    return out;
  };
  // Each case is a [pattern, text] pair. The script unpacks it as p, t and passes the text first,
  // because fnmatchcase takes the name before the pattern.
  nlohmann::json cases = nlohmann::json::array();
  for (int i = 0; i < 4000; ++i)
    cases.push_back({random_text(pattern_chars, 7), random_text(text_chars, 6)});
  // The cases reach Python as a file path argument; the immediately invoked lambda writes the JSON
  // and returns that path.
  const auto result = test::run_python(R"(
import fnmatch, json, sys
cases = json.load(open(sys.argv[1]))
print(json.dumps([fnmatch.fnmatchcase(t, p) for p, t in cases]))
)",
                                       {[&] {
                                         // static keeps the directory alive after the lambda
                                         // returns, because Python reads the file only later,
                                         // inside run_python.
                                         static TempDir dir;
                                         test::write_file(dir / "cases.json", cases.dump());
                                         return (dir / "cases.json").string();
                                       }()});
  // A nonzero exit stops the test here and shows the script's stderr, instead of failing on
  // unparsable output.
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // expected[i] is fnmatchcase's verdict for cases[i], in the same order.
  const auto expected = nlohmann::json::parse(result.out);
  int differences = 0;
  // Reporting stops after 10 mismatches, so one systematic difference does not flood the output
  // with thousands of failures.
  for (std::size_t i = 0; i < cases.size() && differences < 10; ++i) {
    const std::string pattern = cases[i][0], text = cases[i][1];
    if (wildcard_match(pattern, text) != expected[i].get<bool>()) {
      ++differences;
      ADD_FAILURE() << "pattern " << pattern << " text " << text << " fnmatchcase " << expected[i];
    }
  }
}

// Builds one item per relative path, with bucket "b", key "in/" plus the path, and the path itself
// as the third member.
Items objects(const std::vector<std::string>& relatives) {
  Items items;
  for (const auto& r : relatives)
    items.emplace_back(ObjectRef{"b", "in/" + r, r});
  return items;
}

// Returns "" when download_targets accepts the items and the ValueError text when it refuses; any
// other exception propagates and fails the test.
std::string refusal(const fs::path& folder, const Items& items) {
  try {
    download_targets(folder, items);
    return "";
  } catch (const ValueError& error) {
    return error.what();
  }
}

// Each bad path follows a valid "fine", so the whole batch must be refused, not just the bad item.
// The message wraps the path in single quotes and escapes backslashes and apostrophes, so "it's\"
// is shown as 'it\'s\\'.
TEST(DownloadTargets, UnsafeRelativePaths) {
  TempDir dir;
  const std::pair<std::string, std::string> cases[] = {
      {"", "''"},           {"/etc/passwd", "'/etc/passwd'"},
      {"../x", "'../x'"},   {"a/../b", "'a/../b'"},
      {"a\\b", "'a\\\\b'"}, {"c:d", "'c:d'"},
      {"a//b", "'a//b'"},   {"a/", "'a/'"},
      {"./a", "'./a'"},     {".", "'.'"},
      {"..", "'..'"},       {"it's\\", "'it\\'s\\\\'"},
  };
  for (const auto& [relative, shown] : cases)
    EXPECT_EQ(refusal(dir.path(), objects({"fine", relative})), "Unsafe download path: " + shown)
        << relative;
  // Nothing was created, not even for "fine": every item is checked before anything is written.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(DownloadTargets, TargetsBelowTheResolvedFolder) {
  TempDir dir;
  fs::create_directories(dir / "real");
  // "alias" links to "real", so the target folder below is reached through a link.
  fs::create_directory_symlink(dir / "real", dir / "alias");
  // The folder itself may be reached through a link and need not exist yet.
  const auto targets =
      download_targets(dir / "alias" / "new", objects({"x.csv", "sub/y.csv", "\xC3\xA9 z"}));
  // The targets are expected under the resolved real/new, not under alias/new.
  const fs::path root = dir.path() / "real" / "new";
  EXPECT_EQ(targets,
            (std::vector<fs::path>{root / "x.csv", root / "sub" / "y.csv", root / "\xC3\xA9 z"}));
  // download_targets only computes paths; it does not create the folder.
  EXPECT_FALSE(fs::exists(root));

  // A link inside the folder that stays inside is followed.
  fs::create_directories(dir / "real" / "in" / "data");
  // "link" points at a sibling inside the same folder, so it is accepted, and the returned target
  // keeps the link's name rather than "data".
  fs::create_directory_symlink(dir / "real" / "in" / "data", dir / "real" / "in" / "link");
  EXPECT_EQ(download_targets(dir / "real" / "in", objects({"link/f"})).at(0),
            dir.path() / "real" / "in" / "link" / "f");
}

// Targets that are themselves links are refused with the escape message even when the link points
// inside, as "data-link" does. A collision is two equal targets, one target inside another in
// either order, or two names reaching one real path through a link. "ab" beside "a" is fine
// because only whole path components count.
TEST(DownloadTargets, EscapesAndCollisions) {
  TempDir dir;
  const fs::path folder = dir / "target";
  fs::create_directories(folder / "data");
  fs::create_directories(dir / "outside");
  // "out" is a link that leads out of the folder.
  fs::create_directory_symlink(dir / "outside", folder / "out");
  // data/f is never created, so "file-link" is a link to a file that does not exist.
  fs::create_symlink(folder / "data" / "f", folder / "file-link");
  fs::create_symlink(dir / "nowhere", folder / "dangling");
  fs::create_directory_symlink(folder / "data", folder / "data-link");

  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"out/x"}, "Download path escapes target folder: 'out/x'"},
      {{"out"}, "Download path escapes target folder: 'out'"},
      {{"file-link"}, "Download path escapes target folder: 'file-link'"},
      {{"data-link"}, "Download path escapes target folder: 'data-link'"},
      {{"dangling/x"}, "Download path escapes target folder: 'dangling/x'"},
      {{"a", "a/b"}, "Download target paths collide."},
      {{"a/b/c", "a"}, "Download target paths collide."},
      {{"a", "a"}, "Download target paths collide."},
      {{"data/f", "data-link/f"}, "Download target paths collide."},
      {{"ab", "a"}, ""},
      {{"data-link/f", "data/g"}, ""},
  };
  // The first relative path of the row names a failing case.
  for (const auto& [relatives, message] : cases)
    EXPECT_EQ(refusal(folder, objects(relatives)), message) << relatives.front();
  // Nothing was written through "out" into the outside folder.
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

// Random relative paths over a tree with links inside, out of and back into
// the folder: whatever is accepted lands inside the folder, on no link, and
// on a path no other target shares or contains.
TEST(DownloadTargets, AcceptedTargetsStayInside) {
  // Inside the folder, "out" leads outside, "in" aliases "a", "a/up" leads back to the folder, and
  // "a/file" is a plain symlink to the directory a/b. The segments mix these with "..", ".", "",
  // "c:d" and a backslash name, which all have to be refused.
  TempDir dir;
  const fs::path folder = dir / "t";
  fs::create_directories(folder / "a" / "b");
  fs::create_directories(dir / "outside" / "b");
  fs::create_directory_symlink(dir / "outside", folder / "out");
  fs::create_directory_symlink(folder / "a", folder / "in");
  // The link text ".." is relative to the link's own directory a, so "up" resolves to the folder
  // itself.
  fs::create_directory_symlink("..", folder / "a" / "up");
  fs::create_symlink(folder / "a" / "b", folder / "a" / "file");
  const std::vector<std::string> segments{"a", "b",  "in", "out", "up",  "file",
                                          "x", "..", ".",  "",    "c:d", "e\\f"};
  // A fixed seed makes every round reproducible.
  std::mt19937 rng(11);
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    Items items;
    // One to three items per round, so collisions between items of one batch are exercised.
    const int count = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < count; ++i) {
      std::string relative;
      // One to four segments joined by "/"; an empty segment yields a doubled, leading or trailing
      // slash.
      const int depth = 1 + static_cast<int>(rng() % 4);
      for (int k = 0; k < depth; ++k)
        relative += (k ? "/" : "") + segments[rng() % segments.size()];
      items.emplace_back(ObjectRef{"b", relative, relative});
    }
    std::vector<fs::path> targets;
    try {
      targets = download_targets(folder, items);
    } catch (const ValueError&) {
      // A refusal is always acceptable; the properties are checked only for accepted batches.
      continue;
    }
    ++accepted;
    std::vector<fs::path> real;
    for (const auto& target : targets) {
      // An accepted target must not itself be a link.
      EXPECT_FALSE(fs::is_symlink(target)) << target;
      // weakly_canonical resolves links along the existing part of the path, giving the real
      // location to compare.
      real.push_back(fs::weakly_canonical(target));
      const auto rel = real.back().lexically_relative(folder);
      // The real path must lie strictly below the folder: an empty result or a leading ".." means
      // it is the folder itself or outside it.
      EXPECT_FALSE(rel.empty() || *rel.begin() == "..") << target << " -> " << real.back();
    }
    for (std::size_t i = 0; i < real.size(); ++i)
      for (std::size_t j = 0; j < real.size(); ++j) {
        if (i == j)
          continue;
        // Checked in both orders: an equal pair gives "." and a nested pair gives a path without a
        // leading "..", and either one fails.
        const auto rel = real[j].lexically_relative(real[i]);
        EXPECT_TRUE(rel.empty() || *rel.begin() == "..") << real[i] << " and " << real[j];
      }
  }
  // Makes sure enough random batches were accepted for the checks above to mean something.
  EXPECT_GT(accepted, 100);
  // Nothing was written through "out" into outside/b.
  EXPECT_TRUE(fs::is_empty(dir / "outside" / "b"));
}

} // namespace
} // namespace tamsel
