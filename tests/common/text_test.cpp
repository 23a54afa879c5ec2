// The quoted forms of text and bytes in messages and previews.
#include "common/text.h"

#include <gtest/gtest.h>

namespace tamsel {
namespace {

TEST(Quoted, TextAndBytesForms) {
  struct Case {
    std::string_view in;
    const char* text;
    const char* bytes;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {""sv, "''", "b''"},
      {"plain ~ text"sv, "'plain ~ text'", "b'plain ~ text'"},
      {"it's a \\ b"sv, R"('it\'s a \\ b')", R"(b'it\'s a \\ b')"},
      {"\n\r\t\0\x1f\x7f"sv, R"('\n\r\t\x00\x1f\x7f')", R"(b'\n\r\t\x00\x1f\x7f')"},
      // UTF-8 stays itself in text and is escaped byte by byte in bytes,
      // as is anything else from 0x80 up.
      {"caf\xC3\xA9"sv, "'caf\xC3\xA9'", R"(b'caf\xc3\xa9')"},
      {"\x80\xFF"sv, "'\x80\xFF'", R"(b'\x80\xff')"},
  };
  for (const auto& c : cases) {
    std::string text = "=", bytes = "=";
    append_quoted(text, c.in);
    append_quoted(bytes, c.in, QuotedForm::Bytes);
    EXPECT_EQ(text, std::string("=") + c.text) << c.text;
    EXPECT_EQ(bytes, std::string("=") + c.bytes) << c.bytes;
  }
}

} // namespace
} // namespace tamsel
