/*
 * Tests version parsing and comparison. `parse_version` results are compared with `<=>`, `==` and
 * `<`. `is_newer(candidate, current)` must be true only when the first version is strictly newer,
 * and its one-argument form is checked against `version()`. Tables pin the release order,
 * spellings that must compare equal, strictly ascending pairs, and texts that must throw
 * `ValueError`.
 */
#include "updater/versions.h"

#include <gtest/gtest.h>

#include "common/errors.h"
#include "common/version.h"

#include <string>
#include <utility>
#include <vector>

namespace tamsel {
namespace {

// The release order, lowest first.
const std::vector<std::string> CHAIN = {"0.9.0.dev1", "0.9.0a1",     "0.9.0b1", "0.9.0rc1",
                                        "0.9.0",      "0.9.0.post1", "0.9.1"};

TEST(Versions, ReleaseChainIsOrdered) {
  for (std::size_t i = 0; i < CHAIN.size(); ++i) {
    for (std::size_t j = 0; j < CHAIN.size(); ++j) {
      // Every ordered pair, including i equal to j, is checked. For example, i=2 ("0.9.0b1") with
      // j=3 ("0.9.0rc1") expects true, while j=2 expects false.
      EXPECT_EQ(is_newer(CHAIN[j], CHAIN[i]), j > i) << CHAIN[j] << " vs " << CHAIN[i];
      // The three-way result must match the index order, so equality on the diagonal and strict
      // order elsewhere are both fixed by the chain.
      EXPECT_EQ(parse_version(CHAIN[i]) <=> parse_version(CHAIN[j]), i <=> j)
          << CHAIN[i] << " vs " << CHAIN[j];
    }
  }
}

using Pair = std::pair<std::string, std::string>;

// Different spellings of one version.
class SameVersion : public testing::TestWithParam<Pair> {};

TEST_P(SameVersion, ComparesEqual) {
  const auto& [a, b] = GetParam();
  EXPECT_EQ(parse_version(a), parse_version(b));
  // A version equal to another is not newer in either direction.
  EXPECT_FALSE(is_newer(a, b));
  EXPECT_FALSE(is_newer(b, a));
}

// Covers separators, case, ASCII and non-ASCII whitespace, a leading v, leading zeros, an explicit
// zero epoch, pre, post and dev aliases, omitted numbers meaning zero, and local labels differing
// only by case, separator or leading zeros.
INSTANTIATE_TEST_SUITE_P(
    Spellings, SameVersion,
    testing::Values(Pair{"0.9.0b1", "0.9.0-beta.1"}, Pair{"0.9.0b1", "0.9.0beta1"},
                    Pair{"0.9.0b1", "0.9.0_B_1"}, Pair{"v1.2.3", "1.2.3"},
                    Pair{" \t1.2.3\n", "1.2.3"}, Pair{"\u00a01.2.3\u3000", "1.2.3"},
                    Pair{"V1.2.3RC1", "1.2.3rc1"}, Pair{"01.002.0003", "1.2.3"},
                    Pair{"0!1.2.3", "1.2.3"}, Pair{"1.2.3a", "1.2.3a0"},
                    Pair{"1.2.3alpha.01", "1.2.3a1"}, Pair{"1.2.3c1", "1.2.3rc1"},
                    Pair{"1.2.3pre1", "1.2.3rc1"}, Pair{"1.2.3-preview-1", "1.2.3rc1"},
                    Pair{"1.2.3-1", "1.2.3.post1"}, Pair{"1.2.3rev1", "1.2.3.post1"},
                    Pair{"1.2.3-r_1", "1.2.3.post1"}, Pair{"1.2.3post", "1.2.3.post0"},
                    Pair{"1.2.3dev", "1.2.3.dev0"}, Pair{"1.2.3-DEV_2", "1.2.3.dev2"},
                    Pair{"1.2.3rc1.post2.dev3", "1.2.3-c1-r2-dev3"},
                    Pair{"1.2.3+Ubuntu.01", "1.2.3+ubuntu-1"}));

// Strictly ascending pairs.
class Ascending : public testing::TestWithParam<Pair> {};

TEST_P(Ascending, SecondIsNewer) {
  const auto& [low, high] = GetParam();
  // Both directions are checked, so `is_newer` must be asymmetric on these pairs.
  EXPECT_TRUE(is_newer(high, low));
  EXPECT_FALSE(is_newer(low, high));
  EXPECT_LT(parse_version(low), parse_version(high));
}

// The 23-digit components are beyond 64-bit range, so these pairs only pass if release numbers are
// compared without wrapping.
INSTANTIATE_TEST_SUITE_P(
    Order, Ascending,
    testing::Values(
        Pair{"2.0.0", "1!0.0.1"}, // epoch first
        Pair{"1.2.9", "1.2.10"},  // numbers, not text
        Pair{"1.9.99", "1.10.0"},
        Pair{"99999999999999999999998.0.0", "99999999999999999999999.0.0"},
        Pair{"1.0.0.dev9", "1.0.0a0"},                                // dev-only before alpha 0
        Pair{"1.0.0a2", "1.0.0a10"}, Pair{"1.0.0a1.dev1", "1.0.0a1"}, // dev of a pre-release
        Pair{"1.0.0a1", "1.0.0a1.post1"}, Pair{"1.0.0rc9", "1.0.0"},
        Pair{"1.0.0", "1.0.0.post1.dev1"}, // post before its dev
        Pair{"1.0.0.post1.dev1", "1.0.0.post1"}, Pair{"1.0.0.post1", "1.0.0.post2"},
        Pair{"1.0.0.dev1", "1.0.0.dev2"}, Pair{"1.0.0", "1.0.0+local"},      // no label first
        Pair{"1.0.0+abc", "1.0.0+abd"}, Pair{"1.0.0+zzz", "1.0.0+1"},        // numbers after words
        Pair{"1.0.0+1.2", "1.0.0+1.10"}, Pair{"1.0.0+abc", "1.0.0+abc.0"})); // prefix first

class Unparseable : public testing::TestWithParam<std::string> {};

TEST_P(Unparseable, IsAValueError) {
  // Rejection must also surface through `is_newer`, whichever argument is bad.
  EXPECT_THROW(parse_version(GetParam()), ValueError);
  EXPECT_THROW(is_newer(GetParam(), "1.0.0"), ValueError);
  EXPECT_THROW(is_newer("1.0.0", GetParam()), ValueError);
}

// Rejected forms include missing or extra release numbers, empty parts, trailing separators, stray
// text, a doubled v, negative parts, dev before post, two pre-release labels and malformed local
// labels.
INSTANTIATE_TEST_SUITE_P(Texts, Unparseable,
                         testing::Values("", "  ", "v", "1", "1.0", "1.2.3.4", "1..2.3", "1.2.3.",
                                         "x1.2.3", "1.2.3x", "1.2.3-", "1.2.3--1", "1!", "!1.2.3",
                                         "1.2.3a1b2", "1.2.3.dev1.post1", "1.2.3 a1", "1.2.3+",
                                         "1.2.3+a..b", "1.2.3+a.", "1.2.3+a b", "vv1.2.3", "-1.2.3",
                                         "1.2.-3"));

TEST(Versions, ProgramVersionIsTheDefaultCurrent) {
  // With one argument, the program's own version is not newer than itself.
  EXPECT_FALSE(is_newer(version()));
  EXPECT_TRUE(is_newer("99999.0.0"));
  EXPECT_FALSE(is_newer("0.0.0"));
}

} // namespace
} // namespace tamsel
