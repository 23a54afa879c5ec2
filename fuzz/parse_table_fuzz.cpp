// Delimited text and plain text previews of arbitrary bytes: no crash, no
// out-of-bounds access, the row limit kept and every cell well-formed UTF-8.

#include "ui/preview/preview.h"
#include "ui/preview/text_forms.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 2)
    return 0;
  // Delimiters are ASCII characters: a byte of a multi-byte character would
  // split that character.
  const char delimiter = static_cast<char>(bytes[0] & 0x7F);
  const std::int64_t max_rows = bytes[1] % 16;
  const std::string_view data(reinterpret_cast<const char*>(bytes + 2), size - 2);
  const auto max_bytes = static_cast<std::int64_t>(data.size() - data.size() / 8);

  auto table = tamsel::parse_table(data, delimiter, max_rows, max_bytes);
  if (static_cast<std::int64_t>(table.rows.size()) > max_rows)
    std::abort();
  if (table.truncated_bytes != (data.size() > static_cast<std::size_t>(max_bytes)))
    std::abort();
  for (const auto& row : table.rows) {
    for (const auto& cell : row) {
      if (tamsel::preview::valid_utf8_prefix(cell) != cell.size())
        std::abort();
    }
  }
  auto text = tamsel::read_text(data, max_bytes);
  auto wrapped = tamsel::wrap_long_lines(text.text, 1 + bytes[1] % 7);
  if (tamsel::preview::valid_utf8_prefix(wrapped.text) != wrapped.text.size())
    std::abort();
  tamsel::build_preview("f.ssv", data, max_bytes, max_rows);
  return 0;
}
