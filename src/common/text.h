#pragma once

// Text helpers shared across the program: UTF-8 checking and repair, white
// space and letter case, and the quoted form of a text in messages.

#include <cstddef>
#include <string>
#include <string_view>

namespace tamsel {

// Length of the longest prefix of data that is well-formed UTF-8.
std::size_t valid_utf8_prefix(std::string_view data);

// Appends data as UTF-8, each maximal ill-formed subsequence (a sequence cut
// at the end included) replaced by one U+FFFD, as Python's "replace" does.
void append_utf8_replacing(std::string& out, std::string_view data);

// The text without the white space at both ends, white space as Python's
// str.strip() knows it: ASCII white space, the separators \x1c to \x1f, NEL,
// no-break space and the other Unicode spaces and line separators. Bytes that
// are not well-formed UTF-8 are never white space.
std::string_view trim_unicode_space(std::string_view text);

// ASCII letters in lower case, every other byte unchanged (whatever the
// locale): for names and settings that compare without case.
std::string ascii_lower(std::string_view text);

// Appends text between single quotes as Python writes a str: backslash and
// quote escaped, \n \r \t, other control characters as \xNN.
void append_quoted(std::string& out, std::string_view text);

} // namespace tamsel
