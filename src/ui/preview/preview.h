#pragma once

// Turning the first bytes of an object into text, table rows or a Parquet
// schema and rows for the preview window. No Qt, no storage access: every
// function is pure and may run on any thread.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel {

inline constexpr std::int64_t MAX_ROWS = 100000;
inline constexpr std::int64_t MAX_BYTES = 52428800;
// Divisor of the "MB" figures in notices: a binary megabyte.
inline constexpr std::int64_t MB = 1048576;
inline constexpr std::int64_t MAX_LINE_CHARS = 2000;
inline constexpr std::array<std::string_view, 10> TEXT_SUFFIXES = {
    ".md", ".py", ".ini", ".log", ".txt", ".xml", ".yml", ".json", ".toml", ".yaml"};
inline constexpr std::array<std::string_view, 2> TABLE_SUFFIXES = {".csv", ".ssv"};
// Parquet previews show at most this many data rows, whatever the caller asks.
inline constexpr std::int64_t PARQUET_MAX_ROWS = 1000;
// Largest record batch decoded at a time.
inline constexpr std::int64_t PARQUET_BATCH_ROWS = 128;

using PreviewRow = std::vector<std::string>;
using PreviewRows = std::vector<PreviewRow>;

struct PreviewContent {
  std::string kind; // "text", "table" or "binary"
  std::string text;
  PreviewRows rows; // rows may differ in length
  std::string notice;
  std::string schema;
};

struct TextResult {
  std::string text;
  bool truncated = false;
};

struct WrapResult {
  std::string text;
  bool wrapped = false;
};

struct TableResult {
  PreviewRows rows;
  bool truncated_rows = false;
  bool truncated_bytes = false;
};

// "parquet", "table", "text" or "binary", from the suffix of the key's last
// non-empty segment, compared without case.
std::string detect_kind(std::string_view key);

// ';' for ".ssv" keys, ',' for everything else.
char delimiter_for(std::string_view key);

// The first max_bytes bytes as UTF-8, every malformed sequence (a character
// cut at the limit included) replaced by U+FFFD; truncated when data is longer.
TextResult read_text(std::string_view data, std::int64_t max_bytes = MAX_BYTES);

// Splits lines (at LF only) longer than max_chars code points into pieces of
// max_chars; the text comes back unchanged when no line is longer.
WrapResult wrap_long_lines(std::string text, std::int64_t max_chars = MAX_LINE_CHARS);

// Delimited text in the manner of RFC 4180, at most max_rows rows; the
// delimiter is an ASCII character. A CR outside quotes ends the record like an
// LF, also when more data follows on the same line (old Mac line ends), so
// this never fails.
TableResult parse_table(std::string_view data, char delimiter, std::int64_t max_rows = MAX_ROWS,
                        std::int64_t max_bytes = MAX_BYTES);

// The preview of an object's head (at most max_bytes + 1 bytes; longer means
// the object is larger than the limit). Throws TamselError for a Parquet file
// that cannot be read.
PreviewContent build_preview(std::string_view key, std::string_view data,
                             std::int64_t max_bytes = MAX_BYTES, std::int64_t max_rows = MAX_ROWS);

// Names row, up to max_rows data rows (decoded on the calling thread), the
// row-count notice and the schema text. Throws TamselError with the code
// "InvalidParquet" when the file cannot be opened or read.
PreviewContent build_parquet_preview(std::string_view data, std::int64_t max_bytes,
                                     std::int64_t max_rows);

} // namespace tamsel
