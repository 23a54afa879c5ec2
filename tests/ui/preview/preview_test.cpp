/*
 * Tests the preview helpers one at a time and then through build_preview: detect_kind and
 * delimiter_for by key suffix, read_text's UTF-8 repair and byte limit, wrap_long_lines,
 * parse_table's record reading and limits, the megabyte, digit-group and float text forms, and the
 * notices for each kind. Several tests send thousands of seeded random samples to Python through
 * python_json and expect byte-exact agreement with its UTF-8 decoder, csv module and repr. The
 * fixed seeds make every run check the same inputs.
 */
#include "ui/preview/preview.h"

#include "ui/preview/text_forms.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tamsel {
namespace {

using Rows = std::vector<std::vector<std::string>>;
// UTF-8 bytes of U+FFFD, the replacement character that malformed input becomes.
const std::string FFFD = "\xEF\xBF\xBD";

// Writes two lowercase hex digits per byte, high nibble first (0xC3 gives "c3"), the same form as
// Python's bytes.hex, so raw bytes cross JSON unchanged.
std::string to_hex(std::string_view bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    // The cast to unsigned char keeps bytes of 0x80 and above from shifting as negative values.
    out += HEX[static_cast<unsigned char>(c) >> 4];
    out += HEX[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

// Runs `code` with the JSON `input` on standard input and returns its JSON output.
nlohmann::json python_json(const std::string& code, const nlohmann::json& input) {
  test::TempDir dir;
  test::write_file(dir / "in.json", input.dump());
  auto result = test::run_python("import json, sys\ninp = json.load(open(sys.argv[1]))\n" + code +
                                     "\njson.dump(out, open(sys.argv[2], 'w'))\n",
                                 {(dir / "in.json").string(), (dir / "out.json").string()});
  if (result.exit_code != 0)
    throw std::runtime_error("python failed: " + result.err);
  return nlohmann::json::parse(test::read_file(dir / "out.json"));
}

// ---- kinds ------------------------------------------------------------------

struct KindCase {
  // Object key passed to both functions.
  std::string key;
  // Expected kind: table, text, binary or parquet.
  std::string kind;
  // Expected delimiter; ';' appears only for ssv keys.
  char delimiter;
};

class KindTest : public testing::TestWithParam<KindCase> {};

// Trailing slashes are ignored, and only the last path segment's suffix counts. "dir/x.ssv/" gives
// table with ';', "a.csv/b" and "dir/.csv" give binary, "..csv" gives table, and uppercase
// suffixes match.
TEST_P(KindTest, SuffixDecides) {
  EXPECT_EQ(detect_kind(GetParam().key), GetParam().kind) << GetParam().key;
  EXPECT_EQ(delimiter_for(GetParam().key), GetParam().delimiter) << GetParam().key;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KindTest,
    testing::Values(KindCase{"data.CSV", "table", ','}, KindCase{"x.SSV", "table", ';'},
                    KindCase{"dir/x.ssv/", "table", ';'}, KindCase{"notes.TXT", "text", ','},
                    KindCase{"a.yml", "text", ','}, KindCase{"notes.txt/", "text", ','},
                    KindCase{"a//b.Json//", "text", ','}, KindCase{"a.tar.gz", "binary", ','},
                    KindCase{"README", "binary", ','}, KindCase{"dir/.csv", "binary", ','},
                    KindCase{"file.", "binary", ','}, KindCase{"..csv", "table", ','},
                    KindCase{"a.csv/b", "binary", ','}, KindCase{"", "binary", ','},
                    KindCase{"///", "binary", ','}, KindCase{"x/y.Parquet", "parquet", ','},
                    KindCase{"m.md", "text", ','}, KindCase{"p.toml", "text", ','}));

// ---- UTF-8 ------------------------------------------------------------------

// Every malformed sequence becomes U+FFFD the way Python's decoder does it;
// random byte strings rich in lead and continuation bytes are checked against it.
TEST(ReadText, ReplacesMalformedSequencesLikePython) {
  // A fixed seed keeps the 3000 random samples the same across runs.
  std::mt19937 rng(20240601);
  const std::vector<unsigned char> alphabet = {'a',  0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                               0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEE, 0xEF,
                                               0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF, 0x00, '\n'};
  // Hand-picked sequences checked alongside the random ones, including the empty string and a
  // leading BOM that must stay in place.
  std::vector<std::string> samples = {"\xC0\x80",
                                      "\xED\xA0\x80",
                                      "\xF4\x90\x80\x80",
                                      "\xE2\x82",
                                      "ok\xF0\x9F\x98",
                                      "\xEF\xBB\xBF"
                                      "bom",
                                      "\xF0\x9F\x98\x80",
                                      "\xE2\x82\xAC\xE2",
                                      "\xF0\x28\x8C\xBC",
                                      "\xE0\x80\xAF",
                                      "",
                                      "caf\xC3\xA9"};
  for (int i = 0; i < 3000; ++i) {
    // Each random sample is 0 to 11 bytes drawn from the alphabet.
    std::string s(rng() % 12, 'a');
    for (auto& c : s)
      c = static_cast<char>(alphabet[rng() % alphabet.size()]);
    samples.push_back(s);
  }
  nlohmann::json in = nlohmann::json::array();
  for (const auto& s : samples)
    in.push_back(to_hex(s));
  // Python decodes with errors='replace' and re-encodes, giving the expected bytes as hex.
  auto out = python_json(
      "out = [bytes.fromhex(h).decode('utf-8', 'replace').encode('utf-8').hex() for h in inp]", in);
  ASSERT_EQ(out.size(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    auto [text, truncated] = read_text(samples[i]);
    EXPECT_EQ(to_hex(text), out[i].get<std::string>()) << "input " << to_hex(samples[i]);
    // With no limit given, no sample is marked truncated.
    EXPECT_FALSE(truncated);
  }
}

// A limit of 5 keeps the 3-byte BOM, 'a' and only the lead byte of the two-byte é. That lone byte
// becomes U+FFFD, 'z' is dropped and truncated is set. A limit equal to the length does not count
// as truncation.
TEST(ReadText, LimitCutsBytesAndMarksTruncation) {
  // A character cut at the limit is malformed too; the BOM stays.
  auto [text, truncated] = read_text("\xEF\xBB\xBF"
                                     "a\xC3\xA9z",
                                     5);
  EXPECT_EQ(text, "\xEF\xBB\xBF"
                  "a" +
                      FFFD);
  EXPECT_TRUE(truncated);
  EXPECT_FALSE(read_text("abc", 3).truncated);
  EXPECT_EQ(read_text("abc", 0).text, "");
}

// ---- long lines -------------------------------------------------------------

struct WrapCase {
  // Input text.
  std::string text;
  // Longest line in code points before a break is inserted.
  std::int64_t max_chars;
  // Text with "\n" inserted at each split.
  std::string expected;
  // True only when at least one line was split.
  bool wrapped;
};

class WrapTest : public testing::TestWithParam<WrapCase> {};

// Lines are measured in code points up to each "\n", so multi-byte characters count once and CR
// counts as part of its line.
TEST_P(WrapTest, CutsLinesIntoPiecesOfCodePoints) {
  auto [text, wrapped] = wrap_long_lines(GetParam().text, GetParam().max_chars);
  EXPECT_EQ(text, GetParam().expected);
  EXPECT_EQ(wrapped, GetParam().wrapped);
}

// Worked case: with a limit of 2, "ab\r" is three characters, so it splits after "ab" and the CR
// starts the next piece.
INSTANTIATE_TEST_SUITE_P(
    Lines, WrapTest,
    testing::Values(WrapCase{"abc\ndef\n", 3, "abc\ndef\n", false},
                    WrapCase{"abcd", 3, "abc\nd", true}, WrapCase{"abcdef", 3, "abc\ndef", true},
                    WrapCase{"abcdefg\nxy\n", 3, "abc\ndef\ng\nxy\n", true},
                    // CR is an ordinary character of its line
                    WrapCase{"ab\r\ncd", 2, "ab\n\r\ncd", true},
                    WrapCase{"a\rb\rc", 10, "a\rb\rc", false},
                    // code points, not bytes
                    WrapCase{"\xC3\xA9\xC3\xA9\xC3\xA9", 3, "\xC3\xA9\xC3\xA9\xC3\xA9", false},
                    WrapCase{"\xF0\x9F\x98\x80\xC3\xA9x\xE2\x82\xAC", 2,
                             "\xF0\x9F\x98\x80\xC3\xA9\nx\xE2\x82\xAC", true},
                    WrapCase{"", 5, "", false}, WrapCase{"\n\n", 1, "\n\n", false}));

// The default limit is 2000 code points: 2001 x's split into 2000 and 1, while exactly 2000 stays
// whole.
TEST(WrapLongLines, DefaultLimitSplitsOneCharacterOver) {
  const std::string line(2001, 'x');
  auto [text, wrapped] = wrap_long_lines(line + "\nshort");
  EXPECT_TRUE(wrapped);
  EXPECT_EQ(text, std::string(2000, 'x') + "\nx\nshort");
  EXPECT_FALSE(wrap_long_lines(std::string(2000, 'y')).wrapped);
}

// ---- delimited tables -------------------------------------------------------

struct TableCase {
  // Raw file bytes.
  std::string data;
  // Expected records, each a list of fields.
  Rows rows;
  // Field separator passed to parse_table.
  char delimiter = ',';
};

class TableTest : public testing::TestWithParam<TableCase> {};

// Without row or byte limits, neither truncation flag is set.
TEST_P(TableTest, ReadsRecords) {
  auto result = parse_table(GetParam().data, GetParam().delimiter);
  EXPECT_EQ(result.rows, GetParam().rows) << "input: " << GetParam().data;
  EXPECT_FALSE(result.truncated_rows);
  EXPECT_FALSE(result.truncated_bytes);
}

// A blank line is one record with no fields, while ",," has three empty fields. A quote inside an
// unquoted field is kept, and text after a closing quote is appended ("ab"c"d gives abc"d). An
// unclosed quote takes the rest of the input, and invalid UTF-8 becomes U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Records, TableTest,
    testing::Values(
        TableCase{"", {}}, TableCase{"a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
        TableCase{"a,b\n", {{"a", "b"}}}, TableCase{"a,b\r\nc\r\n", {{"a", "b"}, {"c"}}},
        TableCase{"\n", {{}}}, TableCase{"a\n\nb\n\n", {{"a"}, {}, {"b"}, {}}},
        TableCase{"a,\n,", {{"a", ""}, {"", ""}}}, TableCase{",,", {{"", "", ""}}},
        TableCase{" a , b ", {{" a ", " b "}}}, TableCase{"\"x,y\"\"z\",w", {{"x,y\"z", "w"}}},
        TableCase{"\"multi\r\nline\",2\n3", {{"multi\r\nline", "2"}, {"3"}}},
        TableCase{"\"ab\"c\"d,e", {{"abc\"d", "e"}}}, TableCase{"a\"b,c", {{"a\"b", "c"}}},
        TableCase{"\"\"", {{""}}}, TableCase{"\"open", {{"open"}}},
        TableCase{"\"open\nmore\"\"", {{"open\nmore\""}}}, TableCase{"a;b,c", {{"a", "b,c"}}, ';'},
        TableCase{"\xEF\xBB\xBFh,i", {{"\xEF\xBB\xBFh", "i"}}},
        TableCase{"x\xFF,y", {{"x" + FFFD, "y"}}},
        // A bare CR ends the record like a line end; the CR and LF characters
        // that follow it up to the end of that line are skipped.
        TableCase{"a,b\rc,d\r", {{"a", "b"}, {"c", "d"}}}, TableCase{"a\r\r\nb", {{"a"}, {"b"}}},
        TableCase{"a\r\n\r\nb", {{"a"}, {}, {"b"}}}, TableCase{"\"q\"\rz", {{"q"}, {"z"}}}));

// Random files without bare CRs read exactly as Python's csv module reads them.
TEST(ParseTable, AgreesWithPythonCsvModule) {
  // The pieces contain CR only inside "\r\n", because bare CR handling differs from Python's, as
  // the cases above show.
  std::mt19937 rng(7);
  const std::vector<std::string> pieces = {"a", "b", ",", "\"", "\n", "\r\n", " ", "\xC3\xA9", ";"};
  std::vector<std::string> samples;
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    // Each sample joins 0 to 13 random pieces.
    for (int n = static_cast<int>(rng() % 14); n > 0; --n)
      s += pieces[rng() % pieces.size()];
    samples.push_back(s);
  }
  // newline='' hands Python's csv module the raw line ends, so quoted CRLF stays inside fields as
  // it does in parse_table.
  auto out = python_json("import csv, io\n"
                         "out = [list(csv.reader(io.StringIO(s, newline=''))) for s in inp]",
                         samples);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(nlohmann::json(parse_table(samples[i], ',').rows), out[i])
        << "input: " << nlohmann::json(samples[i]).dump();
  }
}

struct LimitCase {
  // Input bytes.
  std::string data;
  // Row cap passed to parse_table.
  std::int64_t max_rows;
  // Expected number of rows kept.
  std::size_t rows;
  // Expected truncated_rows flag.
  bool truncated;
};

class RowLimitTest : public testing::TestWithParam<LimitCase> {};

// A cap keeps max_rows records. truncated_rows is set only if another record follows, even an
// empty one: "1\n2\n3\n\n" has a fourth, empty record, while a final newline alone does not make
// one.
TEST_P(RowLimitTest, StopsAtOneRowMore) {
  auto result = parse_table(GetParam().data, ',', GetParam().max_rows);
  EXPECT_EQ(result.rows.size(), GetParam().rows);
  EXPECT_EQ(result.truncated_rows, GetParam().truncated);
}

INSTANTIATE_TEST_SUITE_P(Limits, RowLimitTest,
                         testing::Values(LimitCase{"1\n2\n3\n", 3, 3, false},
                                         LimitCase{"1\n2\n3", 3, 3, false},
                                         LimitCase{"1\n2\n3\n4", 3, 3, true},
                                         LimitCase{"1\n2\n3\n\n", 3, 3, true},
                                         LimitCase{"\n\n\n", 2, 2, true},
                                         LimitCase{"x", 0, 0, true}, LimitCase{"", 0, 0, false}));

// A byte limit of 5 decodes "a,b\nc", so the second record holds only "c" and only truncated_bytes
// is set.
TEST(ParseTable, ByteLimitDecodesOnlyTheHead) {
  auto result = parse_table("a,b\nc,d", ',', MAX_ROWS, 5);
  EXPECT_EQ(result.rows, (Rows{{"a", "b"}, {"c"}}));
  EXPECT_TRUE(result.truncated_bytes);
  EXPECT_FALSE(result.truncated_rows);
}

// Two quotes plus MAX_BYTES - 2 bytes fill the input exactly to the default limit, so the quoted
// field is whole and not truncated.
TEST(ParseTable, SingleFieldAsLongAsThePreview) {
  const std::string body(MAX_BYTES - 2, 'q');
  auto quoted = parse_table("\"" + body + "\"", ',');
  ASSERT_EQ(quoted.rows.size(), 1u);
  ASSERT_EQ(quoted.rows[0].size(), 1u);
  EXPECT_EQ(quoted.rows[0][0].size(), body.size());
  EXPECT_FALSE(quoted.truncated_bytes);
  // An open quote swallows the rest; the byte limit still applies.
  auto open = parse_table("x\n\"" + body + "\"\"zzz", ',');
  ASSERT_EQ(open.rows.size(), 2u);
  EXPECT_EQ(open.rows[1][0].size(), body.size() - 1);
  EXPECT_TRUE(open.truncated_bytes);
}

// ---- notices and number forms -----------------------------------------------

TEST(NumberForms, MegabytesAndGroups) {
  // Bytes are divided by MB (1048576) and printed with six significant digits: 3000 bytes gives
  // 0.00286102, and MB * 1234567 switches to exponent form. group_digits puts a comma every three
  // digits and keeps the sign.
  EXPECT_EQ(preview::format_mb(MAX_BYTES), "50");
  EXPECT_EQ(preview::format_mb(MB + MB / 2), "1.5");
  EXPECT_EQ(preview::format_mb(3000), "0.00286102");
  EXPECT_EQ(preview::format_mb(0), "0");
  EXPECT_EQ(preview::format_mb(MB * 1234567), "1.23457e+06");
  EXPECT_EQ(preview::group_digits(0), "0");
  EXPECT_EQ(preview::group_digits(999), "999");
  EXPECT_EQ(preview::group_digits(100000), "100,000");
  EXPECT_EQ(preview::group_digits(1234567), "1,234,567");
  EXPECT_EQ(preview::group_digits(-1234), "-1,234");
}

// Shortest round-trip forms, checked against Python's repr() on special values
// and random bit patterns.
TEST(NumberForms, FloatsReadLikePythonRepr) {
  // Fixed edge cases: signed zeros, powers of ten near the repr exponent switch, the smallest
  // subnormal, the largest finite double, and a widened float.
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                0.1,
                                1e-05,
                                1e+16,
                                0.0001,
                                1e-4,
                                1e15,
                                1e16,
                                1.5e16,
                                9999999999999998.0,
                                123.456,
                                -2.5,
                                5e-324,
                                1.7976931348623157e308,
                                static_cast<double>(0.1f)};
  std::mt19937_64 rng(99);
  for (int i = 0; i < 2000; ++i) {
    std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // NaN fails d == d and infinities fail d - d == 0, so only finite patterns are kept; those
    // three are checked separately below.
    if (d == d && d - d == 0)
      values.push_back(d);
    // A random ratio of small integers adds ordinary decimal-looking values.
    values.push_back(static_cast<double>(static_cast<std::int64_t>(rng() % 100000)) /
                     static_cast<double>(1 + rng() % 1000));
  }
  nlohmann::json in = nlohmann::json::array();
  for (double d : values) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof d);
    // Sending the bit pattern as decimal text carries each double to Python exactly, whatever form
    // JSON would give the number.
    in.push_back(std::to_string(bits));
  }
  auto out = python_json("import struct\n"
                         "out = [repr(struct.unpack('<d', int(b).to_bytes(8, 'little'))[0]) "
                         "for b in inp]",
                         in);
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(preview::float_text(values[i]), out[i].get<std::string>());
  }
  // Not-a-number and the infinities use repr's forms without a sign on NaN.
  EXPECT_EQ(preview::float_text(std::numeric_limits<double>::quiet_NaN()), "nan");
  EXPECT_EQ(preview::float_text(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(preview::float_text(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(BuildPreview, TextAtAndOverTheLimit) {
  std::string data(MAX_BYTES, 'a');
  // A newline every 100 bytes keeps lines short, so no wrap notice can appear.
  for (std::size_t i = 99; i < data.size(); i += 100)
    data[i] = '\n';
  // Exactly MAX_BYTES is shown whole with no notice.
  auto exact = build_preview("big.log", data);
  EXPECT_EQ(exact.kind, "text");
  EXPECT_EQ(exact.notice, "");
  EXPECT_EQ(exact.text.size(), data.size());

  data += 'b';
  auto over = build_preview("big.log", data);
  // One byte over cuts the text to MAX_BYTES and adds the notice in megabytes.
  EXPECT_EQ(over.notice, "Truncated: showing first 50 MB of the file.");
  EXPECT_EQ(over.text.size(), static_cast<std::size_t>(MAX_BYTES));
}

TEST(BuildPreview, TextNotices) {
  const std::string long_line(2001, 'x');
  // 2001 characters wrap into 2000 and 1 and give the wrap notice, with 2,000 grouped.
  auto wrapped = build_preview("n.txt", long_line);
  EXPECT_EQ(wrapped.text, std::string(2000, 'x') + "\nx");
  EXPECT_EQ(wrapped.notice, "Lines longer than 2,000 characters are split for display.");

  // A 2002-byte limit keeps 2001 x's and 't', which wrap to 2000 and "xt". 2002/1048576 is
  // 0.00190926, and the truncation notice comes before the wrap notice, joined by a space.
  auto both = build_preview("n.md", long_line + "tail", 2002);
  EXPECT_EQ(both.notice, "Truncated: showing first 0.00190926 MB of the file. "
                         "Lines longer than 2,000 characters are split for display.");
  EXPECT_EQ(both.text, std::string(2000, 'x') + "\nxt");

  // Empty text input still gives text kind with no notice.
  auto empty = build_preview("e.txt", "");
  EXPECT_EQ(empty.kind, "text");
  EXPECT_EQ(empty.text, "");
  EXPECT_EQ(empty.notice, "");
}

TEST(BuildPreview, TableNotices) {
  std::string rows;
  for (int i = 0; i < 100000; ++i)
    rows += std::to_string(i) + ",v\n";
  // 100,000 rows is exactly the default row cap, so there is no notice.
  auto exact = build_preview("t.csv", rows);
  EXPECT_EQ(exact.kind, "table");
  EXPECT_EQ(exact.rows.size(), 100000u);
  EXPECT_EQ(exact.notice, "");

  const std::string row_notice =
      "Truncated: showing first 100,000 rows. Download the file to see everything.";
  // One more line keeps the first 100,000 rows and reports row truncation.
  auto more = build_preview("t.csv", rows + "last,v\n");
  EXPECT_EQ(more.rows.size(), 100000u);
  EXPECT_EQ(more.rows.back(), (std::vector<std::string>{"99999", "v"}));
  EXPECT_EQ(more.notice, row_notice);
  // Row truncation wins over byte truncation.
  const auto limit = static_cast<std::int64_t>(rows.size()) + 3;
  auto both = build_preview("t.csv", rows + "last,v\n", limit);
  EXPECT_EQ(both.notice, row_notice);

  // Six bytes keep "a;b\nc;", so the second row ends with an empty field; 6/1048576 is
  // 5.72205e-06.
  auto bytes = build_preview("t.SSV", "a;b\nc;d\n", 6);
  EXPECT_EQ(bytes.rows, (Rows{{"a", "b"}, {"c", ""}}));
  EXPECT_EQ(bytes.notice, "Truncated: showing first 5.72205e-06 MB. Download the file to see "
                          "everything.");

  // An empty CSV gives table kind with no rows and no notice.
  auto empty = build_preview("e.csv", "");
  EXPECT_EQ(empty.kind, "table");
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(empty.notice, "");
}

TEST(BuildPreview, OtherKindsAreBinary) {
  // An unknown suffix gives binary kind with only the list of supported suffixes, whatever the
  // bytes are.
  auto content = build_preview("a.tar.gz", "\x1f\x8b");
  EXPECT_EQ(content.kind, "binary");
  EXPECT_EQ(content.notice, "Supported: txt, md, log, json, xml, yaml, csv, ssv, parquet.");
  EXPECT_TRUE(content.text.empty());
  EXPECT_TRUE(content.rows.empty());
  EXPECT_TRUE(content.schema.empty());
}

} // namespace
} // namespace tamsel
