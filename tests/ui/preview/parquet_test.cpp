/*
 * Runs a pyarrow script once per suite to write Parquet fixtures into a temporary directory,
 * together with expected.json, which holds the schema text, header-plus-row texts and row total
 * that a Python reader gives for three of the files. The tests pass those bytes to
 * build_parquet_preview or the suffix dispatcher build_preview and compare kind, schema, rows and
 * notice. They also check the size limit, nesting depth, values that expand far beyond the file,
 * and broken or randomly damaged files. Damaged files must fail only with a TamselError whose code
 * is InvalidParquet. All tests read through the static dir and expected members, which
 * SetUpTestSuite fills before any test runs.
 */
#include "ui/preview/preview.h"

#include "s3/errors.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

// Fixtures written by pyarrow, with the texts a Python reader gives for the
// values whose text form is Python's own (None, True, repr of floats, str of
// dates, datetimes and decimals).
constexpr const char* FIXTURES = R"PY(
import datetime as dt, decimal, json, math, sys
import pyarrow as pa, pyarrow.parquet as pq

out = sys.argv[1]
UTC = dt.timezone.utc

def text(v):
    if v is None: return 'None'
    if isinstance(v, bool): return 'True' if v else 'False'
    if isinstance(v, float): return repr(v)
    return str(v)

def expected(path):
    f = pq.ParquetFile(path)
    table = f.read()
    rows = [table.schema.names]
    for r in table.to_pylist()[:1000]:
        rows.append([text(v) for v in r.values()])
    return {'schema': str(f.schema_arrow), 'rows': rows, 'total': f.metadata.num_rows}

def aware(*a):
    return dt.datetime(*a, tzinfo=UTC)

types = pa.table({
    'i8': pa.array([0, -128, 127, None, 5, -1], pa.int8()),
    'u16': pa.array([0, 65535, None, 1, 2, 3], pa.uint16()),
    'i32': pa.array([-2147483648, 2147483647, 0, None, 7, -7], pa.int32()),
    'i64': pa.array([0, -2**63, 2**63 - 1, None, 42, -42], pa.int64()),
    'u64': pa.array([0, 2**64 - 1, None, 1, 2, 3], pa.uint64()),
    'f32': pa.array([0.1, 1.5, math.nan, math.inf, -math.inf, None], pa.float32()),
    'f64': pa.array([1e-05, 1e+16, math.nan, -math.inf, 0.1, None], pa.float64()),
    'f64b': pa.array([1.0, -0.0, 123.456, 1e-4, 9999999999999998.0, 2.5e-300], pa.float64()),
    'flag': pa.array([True, False, None, True, False, True]),
    's': pa.array(['plain', '', 'ünïcødé ✓', None, 'comma, "quote"', 'line\nbreak']),
    'd': pa.array([dt.date(2024, 2, 29), dt.date(1970, 1, 1), dt.date(1, 1, 1),
                   dt.date(9999, 12, 31), None, dt.date(1969, 12, 31)]),
    'ts_s': pa.array([dt.datetime(2024, 1, 2, 3, 4, 5), dt.datetime(1969, 12, 31, 23, 59, 59),
                      dt.datetime(1, 1, 1), None, dt.datetime(9999, 12, 31, 23, 59, 59),
                      dt.datetime(2000, 2, 29)], pa.timestamp('s')),
    'ts_us': pa.array([dt.datetime(2024, 1, 2, 3, 4, 5, 123456), dt.datetime(2024, 1, 2, 3, 4, 5, 1),
                       dt.datetime(1969, 12, 31, 23, 59, 59, 999999), None,
                       dt.datetime(2024, 1, 2, 3, 4, 5, 100000), dt.datetime(1900, 1, 1)],
                      pa.timestamp('us')),
    'ts_berlin': pa.array([aware(2024, 1, 15, 12), aware(2024, 7, 15, 12, 0, 0, 500000),
                           aware(2024, 3, 31, 0, 59, 59), aware(2024, 3, 31, 1), None,
                           aware(1900, 1, 1)], pa.timestamp('ms', tz='Europe/Berlin')),
    'ts_utc': pa.array([aware(2024, 1, 2, 3, 4, 5, 6), None, aware(1970, 1, 1), aware(2038, 1, 19),
                        aware(1969, 12, 31, 23, 59, 59, 999999), aware(2000, 1, 1)],
                       pa.timestamp('us', tz='UTC')),
    'ts_ny': pa.array([aware(1800, 1, 1), aware(2024, 11, 3, 5, 59, 59), aware(2024, 11, 3, 6),
                       None, aware(2024, 6, 1), aware(1970, 1, 1)],
                      pa.timestamp('s', tz='America/New_York')),
    'ts_fixed': pa.array([aware(2024, 1, 1), None, aware(2024, 1, 1, 20, 30), aware(1970, 1, 1),
                          aware(2024, 1, 1), aware(2024, 1, 1)], pa.timestamp('us', tz='+05:30')),
    'ts_west': pa.array([aware(2024, 1, 1), None, aware(2024, 1, 1, 3), aware(1970, 1, 1),
                         aware(2024, 1, 1), aware(2024, 1, 1)], pa.timestamp('s', tz='-08:00')),
    'dec': pa.array([decimal.Decimal('123.45'), decimal.Decimal('-0.01'), decimal.Decimal('0.00'),
                     None, decimal.Decimal('99999999.99'), decimal.Decimal('1.50')],
                    pa.decimal128(10, 2)),
    'dec_small': pa.array([decimal.Decimal('1E-10'), decimal.Decimal('-12345.6789012345'),
                           None, decimal.Decimal(0), decimal.Decimal('0.0000010000'),
                           decimal.Decimal('1')], pa.decimal128(20, 10)),
    'nothing': pa.nulls(6),
})
schema = types.schema
schema = schema.set(0, schema.field(0).with_metadata({'unit': 'count'}))
schema = schema.set(9, schema.field(9).with_metadata({'note': 'n' * 200}))
schema = schema.with_metadata({'owner': 'tamsel tests', 'long': 'x' * 300})
pq.write_table(types.cast(schema), f'{out}/types.parquet')

pq.write_table(pa.table({'id': pa.array(range(5000), pa.int64()),
                         'name': [f'row {i}' for i in range(5000)]}),
               f'{out}/rows5000.parquet', row_group_size=700)
pq.write_table(pa.table({'id': pa.array([], pa.int64()), 'name': pa.array([], pa.string())}),
               f'{out}/empty.parquet')

nested = pa.table({
    'l': pa.array([[1, 2, None], [], None], pa.list_(pa.int64())),
    'ls': pa.array([['a', "it's"], ['x\ny'], None], pa.list_(pa.string())),
    'st': pa.array([{'a': 1, 'b': 'x'}, {'a': None, 'b': None}, None],
                   pa.struct([('a', pa.int32()), ('b', pa.string())])),
    'm': pa.array([[('k', 1), ('j', 2)], [], None], pa.map_(pa.string(), pa.int32())),
    'bin': pa.array([b"\x00ab'", b'', None], pa.binary()),
    'fsb': pa.array([b'\x01\x02', b'zz', None], pa.binary(2)),
    't32': pa.array([dt.time(1, 2, 3, 4000), dt.time(0), None], pa.time32('ms')),
    't64': pa.array([3723000000001, 0, None], pa.time64('ns')),
    'dur': pa.array([dt.timedelta(days=1, seconds=3661, microseconds=5),
                     dt.timedelta(seconds=-1), None], pa.duration('us')),
    'ts_ns': pa.array([1704164645123456789, 1704164645123456000, None], pa.timestamp('ns')),
    'dict': pa.array(['red', 'green', None]).dictionary_encode(),
    'bad_utf8': pa.array([b'ok\xff', b'\xe2\x82', None], pa.binary()).view(pa.string()),
    'ls_deep': pa.array([[[1], [2, 3]], None, [[]]], pa.list_(pa.list_(pa.int8()))),
})
pq.write_table(nested, f'{out}/nested.parquet')

def deep(depth):
    t, v = pa.int32(), 1
    for _ in range(depth):
        t, v = pa.struct([('c', t)]), {'c': v}
    return pa.table({'deep': pa.array([v], t)})
pq.write_table(deep(70), f'{out}/deep70.parquet')
pq.write_table(deep(400), f'{out}/deep400.parquet')

# Values that expand far beyond the file: one 1 MiB string, dictionary-encoded.
big = pa.array(['y' * 1048577])
expand = pa.DictionaryArray.from_arrays(pa.array([0] * 1000, pa.int32()), big)
pq.write_table(pa.table({'v': expand}), f'{out}/expand.parquet')

json.dump({name: expected(f'{out}/{name}.parquet') for name in ('types', 'rows5000', 'empty')},
          open(f'{out}/expected.json', 'w'))
)PY";

// Fixture whose static state is shared by every test in the suite, so the Python script runs only
// once.
class ParquetPreview : public testing::Test {
protected:
  // Writes all fixture files and expected.json; a nonzero exit reports Python's standard error,
  // and the JSON is parsed only after the script has finished.
  static void SetUpTestSuite() {
    dir = std::make_unique<test::TempDir>();
    auto result = test::run_python(FIXTURES, {dir->path().string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    expected = nlohmann::json::parse(test::read_file(*dir / "expected.json"));
  }
  // Releases the TempDir so its lifetime ends with the suite rather than at program exit.
  static void TearDownTestSuite() { dir.reset(); }

  // Returns the complete bytes of a fixture file, which is the input form the preview functions
  // take.
  static std::string fixture(const std::string& name) { return test::read_file(*dir / name); }

  // Owns the directory that holds every fixture; set only in SetUpTestSuite.
  static std::unique_ptr<test::TempDir> dir;
  // Maps a fixture name without suffix to its schema, rows (header first) and total.
  static nlohmann::json expected;
};

// Non-inline static members need these definitions at namespace scope.
std::unique_ptr<test::TempDir> ParquetPreview::dir;
nlohmann::json ParquetPreview::expected;

// Counts the entries of /proc/self/task, one per thread of this process on Linux, to detect
// threads started by a call.
int thread_count() {
  return static_cast<int>(
      std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// Six rows under a cap of 1000 give the header plus all six rows, each cell matching the Python
// text form.
TEST_F(ParquetPreview, ValuesSchemaAndNoticeMatchPyarrow) {
  const int threads_before = thread_count();
  auto content = build_parquet_preview(fixture("types.parquet"), MAX_BYTES, 1000);
  const auto& want = expected["types"];
  EXPECT_EQ(content.kind, "table");
  EXPECT_EQ(content.text, "");
  EXPECT_EQ(content.schema, want["schema"].get<std::string>());
  // Schema metadata written by the script must appear in the schema text.
  EXPECT_NE(content.schema.find("owner: 'tamsel tests'"), std::string::npos) << content.schema;
  // Row 0 is the header of column names, so seven rows are expected here.
  ASSERT_EQ(content.rows.size(), want["rows"].size());
  for (std::size_t r = 0; r < content.rows.size(); ++r) {
    // Wrapping the row in json lets it compare directly with the Python list of strings.
    EXPECT_EQ(nlohmann::json(content.rows[r]), want["rows"][r]) << "row " << r;
  }
  // Both counts come out of group_digits, so small numbers carry no separators.
  EXPECT_EQ(content.notice, "Showing 6 of 6 rows.");
  // Decoding happens on the calling thread: no reader threads were started.
  EXPECT_EQ(thread_count(), threads_before);
}

// Nested, binary, time, duration, nanosecond, dictionary and invalid UTF-8 columns; the third row
// is null in every column except ls_deep, which holds one empty inner list.
TEST_F(ParquetPreview, OtherTypesHaveReadableForms) {
  auto content = build_parquet_preview(fixture("nested.parquet"), MAX_BYTES, 1000);
  // Worked cases: 3723000000001 ns is 1 h 2 min 3 s plus 1 ns, hence 01:02:03.000000001; 1 day
  // plus 3661 s and 5 us gives "1 day, 1:01:01.000005"; a nanosecond timestamp ending in 000 shows
  // only six fractional digits; a cut two-byte sequence becomes one replacement character.
  const Rows want = {
      {"l", "ls", "st", "m", "bin", "fsb", "t32", "t64", "dur", "ts_ns", "dict", "bad_utf8",
       "ls_deep"},
      {"[1, 2, None]", R"(['a', 'it\'s'])", "{'a': 1, 'b': 'x'}", "{'k': 1, 'j': 2}",
       R"(b'\x00ab\'')", R"(b'\x01\x02')", "01:02:03.004000", "01:02:03.000000001",
       "1 day, 1:01:01.000005", "2024-01-02 03:04:05.123456789", "red", "ok\xEF\xBF\xBD",
       "[[1], [2, 3]]"},
      {"[]", R"(['x\ny'])", "{'a': None, 'b': None}", "{}", "b''", "b'zz'", "00:00:00", "00:00:00",
       "-0:00:01", "2024-01-02 03:04:05.123456", "green", "\xEF\xBF\xBD", "None"},
      {"None", "None", "None", "None", "None", "None", "None", "None", "None", "None", "None",
       "None", "[[]]"},
  };
  EXPECT_EQ(content.rows, want);
  EXPECT_EQ(content.notice, "Showing 3 of 3 rows.");
}

// 5000 rows stored in groups of 700 rows, so 8 row groups, and the 1000-row cap stops inside the
// second group.
TEST_F(ParquetPreview, RowCapAndBatchesAcrossRowGroups) {
  const std::string data = fixture("rows5000.parquet");
  // The suffix is matched regardless of case and directory. With no explicit cap, 1000 data rows
  // plus the header are returned.
  auto capped = build_preview("dir/rows.PARQUET", data);
  ASSERT_EQ(capped.rows.size(), 1001u);
  // The notice shows the shown count and the total from the file metadata, with thousands
  // separators.
  EXPECT_EQ(capped.notice, "Showing 1,000 of 5,000 rows.");
  for (std::size_t r = 0; r < capped.rows.size(); ++r) {
    EXPECT_EQ(nlohmann::json(capped.rows[r]), expected["rows5000"]["rows"][r]) << "row " << r;
  }

  // A cap of 130 ends inside the first row group, and the last data row is id 129.
  auto few = build_preview("rows.parquet", data, MAX_BYTES, 130);
  EXPECT_EQ(few.rows.size(), 131u);
  EXPECT_EQ(few.rows.back(), (std::vector<std::string>{"129", "row 129"}));
  EXPECT_EQ(few.notice, "Showing 130 of 5,000 rows.");

  // A zero cap still yields the header, the full row total and the schema.
  auto none = build_parquet_preview(data, MAX_BYTES, 0);
  EXPECT_EQ(none.rows, (Rows{{"id", "name"}}));
  EXPECT_EQ(none.notice, "Showing 0 of 5,000 rows.");
  EXPECT_FALSE(none.schema.empty());
}

// A file with no rows still shows its column names as the only row.
TEST_F(ParquetPreview, EmptyFileShowsNames) {
  auto content = build_parquet_preview(fixture("empty.parquet"), MAX_BYTES, 1000);
  EXPECT_EQ(content.rows, (Rows{{"id", "name"}}));
  EXPECT_EQ(content.notice, "Showing 0 of 0 rows.");
  EXPECT_EQ(content.schema, expected["empty"]["schema"].get<std::string>());
}

// The size check comes before any parsing: MAX_BYTES plus one zero byte yields a text-kind result
// with a notice instead of a parse error.
TEST_F(ParquetPreview, OverTheLimitIsNotRead) {
  // Not a Parquet file at all: only the length decides.
  auto content = build_preview("big.parquet", std::string(MAX_BYTES + 1, '\0'));
  EXPECT_EQ(content.kind, "text");
  EXPECT_EQ(content.text, "");
  EXPECT_TRUE(content.rows.empty());
  EXPECT_EQ(content.notice, "Parquet preview requires the complete file (limit 50 MB). "
                            "Download the file to inspect it.");
  // The limit argument decides the notice: 100 bytes divided by 1048576 is 9.53674e-05 in
  // format_mb's six-significant-digit form.
  auto small = build_parquet_preview(fixture("empty.parquet"), 100, 1000);
  EXPECT_EQ(small.notice, "Parquet preview requires the complete file (limit 9.53674e-05 MB). "
                          "Download the file to inspect it.");
}

// Seventy nested structs still read, and the text is shortened with a three-byte mark, while four
// hundred nesting levels make the reader reject the file.
TEST_F(ParquetPreview, NestingBeyondTheReaderLimitFails) {
  auto shallow = build_parquet_preview(fixture("deep70.parquet"), MAX_BYTES, 1000);
  ASSERT_EQ(shallow.rows.size(), 2u);
  EXPECT_EQ(shallow.rows[1][0].rfind("{'c': {'c': ", 0), 0u);
  EXPECT_NE(shallow.rows[1][0].find("\xE2\x80\xA6"), std::string::npos);
  // FAIL ends the test when no exception is thrown; any other exception type escapes and also
  // fails the test.
  try {
    build_parquet_preview(fixture("deep400.parquet"), MAX_BYTES, 1000);
    FAIL() << "no error";
  } catch (const TamselError& error) {
    EXPECT_EQ(error.code, "InvalidParquet");
    EXPECT_NE(error.message.find("too deeply nested"), std::string::npos) << error.message;
  }
}

// One dictionary entry of 1048577 bytes is referenced by 1000 rows, so the file stays small while
// the full text would be about 1 GB.
TEST_F(ParquetPreview, ExpandingValuesStopAtThePreviewLimit) {
  const std::string data = fixture("expand.parquet");
  // Confirms the file is far smaller than its decoded text, so the limit acts on produced text and
  // not on input size.
  ASSERT_LT(data.size(), 4u * 1048576);
  auto content = build_parquet_preview(data, MAX_BYTES, 1000);
  // Sums the value bytes of the data rows, skipping header row 0.
  std::size_t text = 0;
  for (std::size_t r = 1; r < content.rows.size(); ++r)
    text += content.rows[r][0].size();
  // The three extra bytes allow for the mark added to the cut value.
  EXPECT_LE(text, static_cast<std::size_t>(MAX_BYTES) + 3);
  // Each row adds 1048577 bytes, so about fifty rows fit under a 50 MB limit; 60 is a loose upper
  // bound.
  EXPECT_LT(content.rows.size(), 60u);
  const std::string shown = std::to_string(content.rows.size() - 1);
  // The notice counts only the rows actually shown, against the file's 1000.
  EXPECT_EQ(content.notice, "Showing " + shown + " of 1,000 rows.");
  // The last shown value was cut and ends with the three-byte mark.
  EXPECT_EQ(content.rows.back()[0].substr(content.rows.back()[0].size() - 3), "\xE2\x80\xA6");
}

// Checks that decoding raises InvalidParquet with the fixed prefix, a non-empty reason after it,
// and empty bucket, key and request_id fields. ADD_FAILURE does not stop the test, so later cases
// still run.
void expect_invalid(const std::string& data, const std::string& what) {
  try {
    auto content = build_parquet_preview(data, MAX_BYTES, 1000);
    ADD_FAILURE() << what << ": no error, notice " << content.notice;
  } catch (const TamselError& error) {
    EXPECT_EQ(error.code, "InvalidParquet") << what;
    EXPECT_EQ(error.message.rfind("Could not preview Parquet: ", 0), 0u) << error.message;
    EXPECT_GT(error.message.size(), std::string("Could not preview Parquet: ").size());
    EXPECT_EQ(error.bucket, "");
    EXPECT_EQ(error.key, "");
    EXPECT_EQ(error.request_id, "");
  }
}

// Truncated, headless, magic-only and random inputs must each fail with the reader's reason.
TEST_F(ParquetPreview, BrokenFilesFailWithTheReadersReason) {
  const std::string good = fixture("types.parquet");
  expect_invalid("", "empty");
  expect_invalid("PAR1", "magic only");
  expect_invalid("PAR1PAR1", "two magics");
  expect_invalid(good.substr(0, good.size() - 1), "last byte cut");
  expect_invalid(good.substr(0, good.size() / 2), "half");
  // Dropping the first four bytes removes the leading PAR1 magic.
  expect_invalid(good.substr(4), "head cut");
  // A fixed seed keeps the noise the same on every run.
  std::mt19937 rng(3);
  std::string noise(4096, '\0');
  for (auto& c : noise)
    c = static_cast<char>(rng());
  expect_invalid(noise, "random bytes");
  expect_invalid(noise + "PAR1", "random bytes with magic");

  // A footer that claims to be larger than the file, or absurdly large.
  for (std::uint32_t claim : {0x7FFFFFFFu, 0xFFFFFFFFu, static_cast<std::uint32_t>(good.size())}) {
    std::string bad = good;
    for (int i = 0; i < 4; ++i)
      bad[bad.size() - 8 + i] = static_cast<char>(claim >> (8 * i));
    expect_invalid(bad, "footer length " + std::to_string(claim));
  }
  // The same failure reaches callers of the dispatcher.
  try {
    // Empty data with a .parquet suffix is parsed, not caught by the size check, so the error
    // passes through build_preview.
    build_preview("a.parquet", "");
    ADD_FAILURE() << "no error";
  } catch (const TamselError& error) {
    EXPECT_EQ(error.code, "InvalidParquet");
  }
}

// Damaged bytes anywhere in a real file give a preview or a clean error.
TEST_F(ParquetPreview, CorruptedBytesNeverCrash) {
  // 400 copies of a real file each get 1 to 4 random bytes overwritten; seed 11 makes the cases
  // repeatable.
  const std::string good = fixture("nested.parquet");
  std::mt19937 rng(11);
  int failures = 0;
  for (int i = 0; i < 400; ++i) {
    std::string bad = good;
    for (int n = 1 + static_cast<int>(rng() % 4); n > 0; --n) {
      bad[rng() % bad.size()] = static_cast<char>(rng());
    }
    // A preview or an InvalidParquet error both pass; any other exception or a crash fails the
    // test.
    try {
      build_parquet_preview(bad, MAX_BYTES, 1000);
    } catch (const TamselError& error) {
      EXPECT_EQ(error.code, "InvalidParquet");
      ++failures;
    }
  }
  // Requires at least one case to reach the error path, so the loop really exercised broken input.
  EXPECT_GT(failures, 0);
}

} // namespace
} // namespace tamsel
