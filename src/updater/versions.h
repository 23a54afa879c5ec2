#pragma once

#include <array>
#include <compare>
#include <optional>
#include <string>
#include <vector>

namespace tamsel {

// A release version as announced by the update feed or built into the program:
// [v][epoch!]X.Y.Z[pre][post][dev][+local], letters in any case. Numbers are
// kept as decimal digit strings without leading zeros, so that any length
// compares correctly.
struct Version {
  enum class Pre { alpha = 0, beta = 1, rc = 2 };

  std::string epoch = "0";
  std::array<std::string, 3> release;
  std::optional<Pre> pre;
  std::string pre_number; // meaningful only with pre
  std::optional<std::string> post;
  std::optional<std::string> dev;
  // Groups of the local label, lower case; numeric groups without leading
  // zeros. Empty when there is no label (a label has at least one group).
  std::vector<std::string> local;
};

// The release order: epoch, release numbers, pre-release (a development-only
// version before every pre-release), post-release, development release, local
// label.
std::strong_ordering operator<=>(const Version& a, const Version& b);
bool operator==(const Version& a, const Version& b);

// Parses a version text (surrounding white space ignored). Throws ValueError
// for anything else, including a release of other than three numbers.
Version parse_version(const std::string& text);

// True when `remote` is strictly greater than `current` (the program version by
// default). Throws ValueError when either text is unparseable.
bool is_newer(const std::string& remote, const std::string& current);
bool is_newer(const std::string& remote);

} // namespace tamsel
