#pragma once

// Text helpers shared across the program: UTF-8 checking and repair, white
// space and letter case, and the quoted form of a text in messages.

#include <cstddef>
#include <cstdint>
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

// The character at the front of UTF-8 text and its length in bytes; length
// 0 when the front is not a well-formed sequence (or the text is empty).
struct Utf8Char {
  char32_t code_point = 0;
  std::size_t length = 0;
};
Utf8Char front_utf8(std::string_view text);

// How append_quoted writes what it is given.
enum class QuotedForm {
  // 'text', as Python writes a str: bytes from 0x80 up pass unchanged, so
  // UTF-8 shows as the characters it encodes.
  Text,
  // b'bytes', as Python writes bytes: everything outside printable ASCII as
  // \xNN.
  Bytes,
};

// Appends text between single quotes: backslash and quote escaped, \n \r \t,
// other control characters (and in the Bytes form everything from 0x7F up)
// as \xNN.
void append_quoted(std::string& out, std::string_view text, QuotedForm form = QuotedForm::Text);

// A count as the n that chooses the form of a counted text, which is an int:
// larger counts are clamped and still choose the plural.
int numerus(std::int64_t n);

} // namespace tamsel
