// The Parquet preview: the one translation unit that sees Arrow's headers.

#include "ui/preview/preview.h"

#include "common/log.h"
#include "s3/errors.h"
#include "ui/preview/text_forms.h"

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/io/memory.h>
#include <arrow/memory_pool.h>
#include <arrow/pretty_print.h>
#include <arrow/record_batch.h>
#include <arrow/scalar.h>
#include <arrow/type.h>
#include <arrow/util/float16.h>
#include <arrow/vendored/datetime.h>
#include <parquet/arrow/reader.h>
#include <parquet/exception.h>
#include <parquet/file_reader.h>
#include <parquet/metadata.h>
#include <parquet/properties.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <map>
#include <optional>
#include <variant>

namespace tamsel {

namespace {

constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";

// Nested values deeper than this are shown as an ellipsis.
constexpr int MAX_VALUE_DEPTH = 64;

// What decoding may allocate beyond the file itself: compressed or dictionary
// pages can expand a small file into gigabytes; past this the preview fails
// with the reader's out-of-memory error instead of exhausting the machine.
constexpr std::int64_t DECODE_MEMORY_HEADROOM = 256 * MB;

// Carries Arrow's error messages out of read_parquet; build_parquet_preview catches it as a
// std::exception and turns it into a TamselError.
class PreviewFailure : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Turns a failed Status into PreviewFailure, so the reading code runs step by step and all failure
// handling sits in build_parquet_preview.
void check(const arrow::Status& status) {
  if (!status.ok())
    throw PreviewFailure(status.message());
}

// Unwraps a Result: it throws on error and otherwise moves the value out, so ValueUnsafe is
// reached only after the status was checked.
template <typename T> T check(arrow::Result<T> result) {
  check(result.status());
  return std::move(result).ValueUnsafe();
}

// Arrow's system allocator with a ceiling on what is held at once.
class CappedPool final : public arrow::MemoryPool {
public:
  // Delegates every allocation to Arrow's system pool and keeps its own counts. The counters are
  // atomic, so calls from several threads add up correctly.
  explicit CappedPool(std::int64_t limit) : _base(arrow::system_memory_pool()), _limit(limit) {}

  arrow::Status Allocate(std::int64_t size, std::int64_t alignment, std::uint8_t** out) override {
    // The bytes are reserved first: a refused reservation allocates nothing, and a failed system
    // allocation hands its reservation back.
    ARROW_RETURN_NOT_OK(reserve(size));
    const arrow::Status status = _base->Allocate(size, alignment, out);
    if (!status.ok())
      _allocated -= size;
    return status;
  }

  arrow::Status Reallocate(std::int64_t old_size, std::int64_t new_size, std::int64_t alignment,
                           std::uint8_t** ptr) override {
    // Growth reserves the difference and may be refused; a shrink gives a negative difference,
    // which reserve never refuses and which lowers the count.
    ARROW_RETURN_NOT_OK(reserve(new_size - old_size));
    const arrow::Status status = _base->Reallocate(old_size, new_size, alignment, ptr);
    if (!status.ok())
      _allocated -= new_size - old_size;
    return status;
  }

  void Free(std::uint8_t* buffer, std::int64_t size, std::int64_t alignment) override {
    _base->Free(buffer, size, alignment);
    _allocated -= size;
  }

  std::int64_t bytes_allocated() const override { return _allocated; }
  std::int64_t max_memory() const override { return _peak; }
  std::int64_t total_bytes_allocated() const override { return _total; }
  std::int64_t num_allocations() const override { return _count; }
  std::string backend_name() const override { return _base->backend_name(); }

private:
  // Adds first and checks after, so two concurrent reservations cannot both slip under the limit;
  // a refused one subtracts its size again. Example: with a limit of 100 and 90 held, a
  // reservation of 20 reaches 110, is undone, and gives OutOfMemory. Only growth counts toward the
  // total and the number of allocations.
  arrow::Status reserve(std::int64_t size) {
    const std::int64_t now = _allocated.fetch_add(size) + size;
    if (size > 0 && now > _limit) {
      _allocated -= size;
      return arrow::Status::OutOfMemory("decoding needs more than ", _limit / MB, " MB of memory");
    }
    if (size > 0) {
      _total += size;
      ++_count;
      std::int64_t peak = _peak;
      // Raises _peak to now unless another call already raised it higher; a failed
      // compare_exchange_weak reloads peak, so the loop ends once peak >= now.
      while (now > peak && !_peak.compare_exchange_weak(peak, now)) {
      }
    }
    return arrow::Status::OK();
  }

  arrow::MemoryPool* _base;
  std::int64_t _limit;
  std::atomic<std::int64_t> _allocated{0};
  std::atomic<std::int64_t> _peak{0};
  std::atomic<std::int64_t> _total{0};
  std::atomic<std::int64_t> _count{0};
};

// Ticks per second of a time unit, used to split raw time values into seconds and fractions; any
// other value of the enum gives 1.
std::int64_t units_per_second(arrow::TimeUnit::type unit) {
  switch (unit) {
  case arrow::TimeUnit::SECOND:
    return 1;
  case arrow::TimeUnit::MILLI:
    return 1'000;
  case arrow::TimeUnit::MICRO:
    return 1'000'000;
  case arrow::TimeUnit::NANO:
    return 1'000'000'000;
  }
  return 1;
}

// A time zone of a timestamp type: a fixed "+HH:MM" offset or a zone of the
// time-zone database (whose offset depends on the instant).
using Zone = std::variant<std::int64_t, const arrow_vendored::date::time_zone*>;

// Accepts only a sign, two digits, a colon and two digits. "+05:30" gives 19800 seconds and
// "-05:30" gives -19800; text such as "UTC" or "+0530" gives none, so zone_of falls back to the
// zone database.
std::optional<std::int64_t> parse_fixed_offset(std::string_view text) {
  if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':')
    return std::nullopt;
  int hours = 0;
  int minutes = 0;
  if (std::from_chars(text.data() + 1, text.data() + 3, hours).ptr != text.data() + 3 ||
      std::from_chars(text.data() + 4, text.data() + 6, minutes).ptr != text.data() + 6) {
    return std::nullopt;
  }
  const std::int64_t seconds = hours * 3600 + minutes * 60;
  return text[0] == '-' ? -seconds : seconds;
}

// Writes cell values as text, within a budget for all cells together so that
// a small file with repeated dictionary values or long lists cannot grow the
// preview far beyond the preview limit.
class ValueWriter {
public:
  // One budget, in bytes, covers every cell written through this writer.
  explicit ValueWriter(std::size_t budget) : _remaining(budget) {}

  bool exhausted() const { return _exhausted; }

  // Each cell may use whatever is left of the budget. Its length is then taken off, clamped at
  // zero because a cut cell can end past its limit once the ellipsis is added. When nothing is
  // left, exhausted() tells the caller to stop.
  std::string cell(const arrow::Array& array, std::int64_t index) {
    std::string out;
    _cell_limit = _remaining;
    append(out, array, index, 0, false);
    _remaining -= std::min(_remaining, out.size());
    if (_remaining == 0)
      _exhausted = true;
    return out;
  }

private:
  // Called before each element of a list, map or struct. Once the cell has reached its limit, it
  // adds an ellipsis unless one was already added, and tells the caller to stop.
  bool over(std::string& out) {
    if (out.size() < _cell_limit)
      return false;
    if (!_exhausted)
      out += ELLIPSIS;
    _exhausted = true;
    return true;
  }

  void append_text(std::string& out, std::string_view text, bool nested) {
    std::string clean;
    // Invalid UTF-8 is replaced first, so the cut below works on valid text.
    if (preview::valid_utf8_prefix(text) != text.size()) {
      preview::append_utf8_replacing(clean, text);
      text = clean;
    }
    const std::size_t room = _cell_limit > out.size() ? _cell_limit - out.size() : 0;
    bool cut = false;
    if (text.size() > room) {
      // Cuts at a character boundary. Bytes of the form 10xxxxxx continue a character, so keep
      // steps back to that character's lead byte and drops the whole character. Example: with room
      // 5 and a two-byte character at bytes 4 and 5, text[5] is a continuation byte, keep becomes
      // 4, and only bytes 0 to 3 are kept.
      std::size_t keep = room;
      while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80)
        --keep;
      text = text.substr(0, keep);
      cut = true;
    }
    // Strings inside lists, maps and structs are quoted; a top-level cell shows the bare text.
    if (nested) {
      preview::append_quoted(out, text);
    } else {
      out += text;
    }
    if (cut) {
      out += ELLIPSIS;
      _exhausted = true;
    }
  }

  template <typename Int> static void append_int(std::string& out, Int value) {
    // 24 characters hold any 64-bit integer with its sign, which is at most 20 characters.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
  }

  // Each zone string is resolved once per writer and cached in _zones; a type without a zone gives
  // none, and the value is written without an offset.
  std::optional<Zone> zone_of(const arrow::TimestampType& type) {
    if (type.timezone().empty())
      return std::nullopt;
    auto found = _zones.find(type.timezone());
    if (found != _zones.end())
      return found->second;
    Zone zone;
    // The fixed "+HH:MM" form is tried before the database, so such strings never reach
    // locate_zone.
    if (auto offset = parse_fixed_offset(type.timezone())) {
      zone = *offset;
    } else {
      try {
        zone = arrow_vendored::date::locate_zone(type.timezone());
      } catch (const std::exception& error) {
        // An unknown zone name fails the whole preview rather than only that cell.
        throw PreviewFailure("Cannot locate timezone '" + type.timezone() + "': " + error.what());
      }
    }
    _zones.emplace(type.timezone(), zone);
    return zone;
  }

  void append_timestamp(std::string& out, const arrow::TimestampArray& array, std::int64_t i) {
    const auto& type = static_cast<const arrow::TimestampType&>(*array.type());
    const std::int64_t ups = units_per_second(type.unit());
    const std::int64_t value = array.Value(i);
    const auto zone = zone_of(type);
    if (!zone) {
      preview::append_timestamp(out, value, ups);
      return;
    }
    std::int64_t offset = 0;
    if (const auto* fixed = std::get_if<std::int64_t>(&*zone)) {
      offset = *fixed;
    } else {
      // Floors to whole seconds for the zone lookup. Example: value -1500 at 1000 units a second
      // divides to -1 with remainder -500, so seconds becomes -2, the second that holds the
      // instant.
      std::int64_t seconds = value / ups;
      if (value % ups != 0 && value < 0)
        --seconds;
      const auto* tz = std::get<const arrow_vendored::date::time_zone*>(*zone);
      // A database zone's offset is looked up at each value's own instant, so it can differ
      // between rows.
      offset = tz->get_info(arrow_vendored::date::sys_seconds{std::chrono::seconds{seconds}})
                   .offset.count();
    }
    preview::append_timestamp(out, value, ups, true, offset);
  }

  // The reader builds consistent arrays; this guards the formatter against
  // one that is not, rather than reading outside its buffers.
  static void check_range(std::int64_t begin, std::int64_t length, std::int64_t size) {
    // Written as length > size - begin so that begin + length cannot overflow. Example: begin 3,
    // length 5 and size 6 give 5 > 3, which throws.
    if (begin < 0 || length < 0 || begin > size || length > size - begin) {
      throw PreviewFailure("value offsets outside the decoded data");
    }
  }

  // One template serves lists, large lists, list views and fixed-size lists, since each gives
  // value_offset and value_length per row.
  template <typename ListLike>
  void append_list(std::string& out, const ListLike& array, std::int64_t i, int depth) {
    const auto& values = *array.values();
    const std::int64_t begin = array.value_offset(i);
    const std::int64_t length = array.value_length(i);
    check_range(begin, length, values.length());
    out += '[';
    for (std::int64_t k = 0; k < length; ++k) {
      if (k > 0)
        out += ", ";
      // The check follows the separator; when it fires, the closing bracket is left off and the
      // ellipsis ends the text.
      if (over(out))
        return;
      append(out, values, begin + k, depth + 1, true);
    }
    out += ']';
  }

  void append_map(std::string& out, const arrow::MapArray& array, std::int64_t i, int depth) {
    const auto& keys = *array.keys();
    const auto& items = *array.items();
    const std::int64_t begin = array.value_offset(i);
    const std::int64_t length = array.value_length(i);
    // Keys and items are read at the same offsets, so the range must fit the shorter of the two.
    check_range(begin, length, std::min(keys.length(), items.length()));
    out += '{';
    for (std::int64_t k = 0; k < length; ++k) {
      if (k > 0)
        out += ", ";
      if (over(out))
        return;
      append(out, keys, begin + k, depth + 1, true);
      out += ": ";
      append(out, items, begin + k, depth + 1, true);
    }
    out += '}';
  }

  void append_struct(std::string& out, const arrow::StructArray& array, std::int64_t i, int depth) {
    const auto& type = static_cast<const arrow::StructType&>(*array.type());
    out += '{';
    for (int k = 0; k < type.num_fields(); ++k) {
      if (k > 0)
        out += ", ";
      if (over(out))
        return;
      // Field names go through the same cleaning and quoting as string values.
      append_text(out, type.field(k)->name(), true);
      out += ": ";
      // The child arrays of a struct are indexed by the parent's row i.
      append(out, *array.field(k), i, depth + 1, true);
    }
    out += '}';
  }

  void append(std::string& out, const arrow::Array& array, std::int64_t i, int depth, bool nested) {
    // depth grows by one at each list, map, struct, dictionary or extension level, which bounds
    // the recursion.
    if (depth > MAX_VALUE_DEPTH) {
      out += ELLIPSIS;
      return;
    }
    // Nulls are handled before the type switch, so a null of any type shows as "None".
    if (array.IsNull(i)) {
      out += "None";
      return;
    }
    using arrow::Type;
    switch (array.type_id()) {
    case Type::NA:
      out += "None";
      return;
    case Type::BOOL:
      out += static_cast<const arrow::BooleanArray&>(array).Value(i) ? "True" : "False";
      return;
    case Type::INT8:
      append_int(out, static_cast<const arrow::Int8Array&>(array).Value(i));
      return;
    case Type::INT16:
      append_int(out, static_cast<const arrow::Int16Array&>(array).Value(i));
      return;
    case Type::INT32:
      append_int(out, static_cast<const arrow::Int32Array&>(array).Value(i));
      return;
    case Type::INT64:
      append_int(out, static_cast<const arrow::Int64Array&>(array).Value(i));
      return;
    case Type::UINT8:
      append_int(out, static_cast<const arrow::UInt8Array&>(array).Value(i));
      return;
    case Type::UINT16:
      append_int(out, static_cast<const arrow::UInt16Array&>(array).Value(i));
      return;
    case Type::UINT32:
      append_int(out, static_cast<const arrow::UInt32Array&>(array).Value(i));
      return;
    case Type::UINT64:
      append_int(out, static_cast<const arrow::UInt64Array&>(array).Value(i));
      return;
    case Type::HALF_FLOAT: {
      const auto bits = static_cast<const arrow::HalfFloatArray&>(array).Value(i);
      // Half floats are widened to float so they share the float text form.
      out += preview::float_text(arrow::util::Float16::FromBits(bits).ToFloat());
      return;
    }
    case Type::FLOAT:
      out += preview::float_text(static_cast<const arrow::FloatArray&>(array).Value(i));
      return;
    case Type::DOUBLE:
      out += preview::float_text(static_cast<const arrow::DoubleArray&>(array).Value(i));
      return;
    case Type::STRING:
      append_text(out, static_cast<const arrow::StringArray&>(array).GetView(i), nested);
      return;
    case Type::LARGE_STRING:
      append_text(out, static_cast<const arrow::LargeStringArray&>(array).GetView(i), nested);
      return;
    case Type::STRING_VIEW:
      append_text(out, static_cast<const arrow::StringViewArray&>(array).GetView(i), nested);
      return;
    case Type::BINARY:
      preview::append_quoted(out, static_cast<const arrow::BinaryArray&>(array).GetView(i),
                             preview::QuotedForm::Bytes);
      return;
    case Type::LARGE_BINARY:
      preview::append_quoted(out, static_cast<const arrow::LargeBinaryArray&>(array).GetView(i),
                             preview::QuotedForm::Bytes);
      return;
    case Type::BINARY_VIEW:
      preview::append_quoted(out, static_cast<const arrow::BinaryViewArray&>(array).GetView(i),
                             preview::QuotedForm::Bytes);
      return;
    case Type::FIXED_SIZE_BINARY:
      preview::append_quoted(out, static_cast<const arrow::FixedSizeBinaryArray&>(array).GetView(i),
                             preview::QuotedForm::Bytes);
      return;
    case Type::DECIMAL64:
      out += static_cast<const arrow::Decimal64Array&>(array).FormatValue(i);
      return;
    case Type::DECIMAL128:
      out += static_cast<const arrow::Decimal128Array&>(array).FormatValue(i);
      return;
    case Type::DECIMAL256:
      out += static_cast<const arrow::Decimal256Array&>(array).FormatValue(i);
      return;
    case Type::DATE32:
      preview::append_date(out, static_cast<const arrow::Date32Array&>(array).Value(i));
      return;
    case Type::DATE64: {
      const std::int64_t ms = static_cast<const arrow::Date64Array&>(array).Value(i);
      // Floors milliseconds to days. Example: ms -1 divides to 0 with remainder -1, giving day -1,
      // the day before the epoch, rather than day 0.
      preview::append_date(out, ms / 86'400'000 - (ms % 86'400'000 < 0 ? 1 : 0));
      return;
    }
    case Type::TIMESTAMP:
      append_timestamp(out, static_cast<const arrow::TimestampArray&>(array), i);
      return;
    case Type::TIME32: {
      const auto& type = static_cast<const arrow::Time32Type&>(*array.type());
      preview::append_time_of_day(out, static_cast<const arrow::Time32Array&>(array).Value(i),
                                  units_per_second(type.unit()));
      return;
    }
    case Type::TIME64: {
      const auto& type = static_cast<const arrow::Time64Type&>(*array.type());
      preview::append_time_of_day(out, static_cast<const arrow::Time64Array&>(array).Value(i),
                                  units_per_second(type.unit()));
      return;
    }
    case Type::DURATION: {
      const auto& type = static_cast<const arrow::DurationType&>(*array.type());
      preview::append_duration(out, static_cast<const arrow::DurationArray&>(array).Value(i),
                               units_per_second(type.unit()));
      return;
    }
    case Type::MAP:
      append_map(out, static_cast<const arrow::MapArray&>(array), i, depth);
      return;
    case Type::LIST:
      append_list(out, static_cast<const arrow::ListArray&>(array), i, depth);
      return;
    case Type::LARGE_LIST:
      append_list(out, static_cast<const arrow::LargeListArray&>(array), i, depth);
      return;
    case Type::LIST_VIEW:
      append_list(out, static_cast<const arrow::ListViewArray&>(array), i, depth);
      return;
    case Type::LARGE_LIST_VIEW:
      append_list(out, static_cast<const arrow::LargeListViewArray&>(array), i, depth);
      return;
    case Type::FIXED_SIZE_LIST:
      append_list(out, static_cast<const arrow::FixedSizeListArray&>(array), i, depth);
      return;
    case Type::STRUCT:
      append_struct(out, static_cast<const arrow::StructArray&>(array), i, depth);
      return;
    case Type::DICTIONARY: {
      const auto& dict = static_cast<const arrow::DictionaryArray&>(array);
      // The index is checked against the dictionary before use; the entry is written with the
      // column's own nested flag, as if it were stored in place.
      const std::int64_t index = dict.GetValueIndex(i);
      check_range(index, 1, dict.dictionary()->length());
      append(out, *dict.dictionary(), index, depth + 1, nested);
      return;
    }
    case Type::EXTENSION:
      // An extension value is shown as its storage value.
      append(out, *static_cast<const arrow::ExtensionArray&>(array).storage(), i, depth + 1,
             nested);
      return;
    default: {
      // Intervals, unions, run-end encoding and whatever comes later:
      // Arrow's own text form of the value.
      append_text(out, check(array.GetScalar(i))->ToString(), false);
      return;
    }
    }
  }

  std::size_t _remaining;
  std::size_t _cell_limit = 0;
  bool _exhausted = false;
  std::map<std::string, Zone, std::less<>> _zones;
};

// Used for the schema text and the column names, which, like cell text, may hold invalid UTF-8.
std::string sanitized(std::string_view text) {
  std::string out;
  preview::append_utf8_replacing(out, text);
  return out;
}

PreviewContent read_parquet(std::string_view data, std::int64_t max_rows) {
  // The limit is DECODE_MEMORY_HEADROOM plus twice the file's size. The pool is declared first, so
  // the reader, the batches and the arrays that allocate from it are destroyed before it.
  CappedPool pool(DECODE_MEMORY_HEADROOM + 2 * static_cast<std::int64_t>(data.size()));
  // The bytes stay where they are: the buffer only borrows them.
  auto buffer = std::make_shared<arrow::Buffer>(reinterpret_cast<const std::uint8_t*>(data.data()),
                                                static_cast<std::int64_t>(data.size()));
  // Cells are copied out as std::string, so nothing read here outlives `data`.
  auto input = std::make_shared<arrow::io::BufferReader>(buffer);

  parquet::ReaderProperties reader_properties(&pool);
  parquet::ArrowReaderProperties arrow_properties;
  // All decoding runs on the calling thread, with no reads ahead.
  arrow_properties.set_use_threads(false);
  arrow_properties.set_pre_buffer(false);
  // A max_rows of 0 gives a batch size of 1, and larger values are capped at PARQUET_BATCH_ROWS.
  arrow_properties.set_batch_size(std::clamp<std::int64_t>(max_rows, 1, PARQUET_BATCH_ROWS));

  parquet::arrow::FileReaderBuilder builder;
  check(builder.Open(input, reader_properties));
  // The same pool backs both page reading and the Arrow arrays, so together they stay under one
  // limit.
  builder.memory_pool(&pool)->properties(arrow_properties);
  std::unique_ptr<parquet::arrow::FileReader> reader = check(builder.Build());

  std::shared_ptr<arrow::Schema> schema;
  check(reader->GetSchema(&schema));
  // Comes from the file's metadata: every row in the file, not only the ones decoded.
  const std::int64_t total = reader->parquet_reader()->metadata()->num_rows();

  PreviewContent content;
  content.kind = "table";
  arrow::PrettyPrintOptions print_options;
  print_options.truncate_metadata = true;
  print_options.show_field_metadata = true;
  print_options.show_schema_metadata = true;
  std::string schema_text;
  check(arrow::PrettyPrint(*schema, print_options, &schema_text));
  content.schema = sanitized(schema_text);

  PreviewRow names;
  names.reserve(static_cast<std::size_t>(schema->num_fields()));
  for (const auto& field : schema->fields())
    names.push_back(sanitized(field->name()));
  // The first row holds the column names and the data rows follow it.
  content.rows.push_back(std::move(names));

  std::int64_t shown = 0;
  // With max_rows 0 no batch is read, and only the schema and names are returned.
  if (max_rows > 0) {
    std::unique_ptr<arrow::RecordBatchReader> batches = check(reader->GetRecordBatchReader());
    ValueWriter writer(static_cast<std::size_t>(MAX_BYTES));
    // Stops at max_rows, when the text budget runs out, or at the null batch that marks the end.
    while (shown < max_rows && !writer.exhausted()) {
      std::shared_ptr<arrow::RecordBatch> batch;
      check(batches->ReadNext(&batch));
      if (!batch)
        break;
      const int columns = batch->num_columns();
      for (std::int64_t r = 0; r < batch->num_rows() && shown < max_rows; ++r) {
        PreviewRow row;
        row.reserve(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c)
          row.push_back(writer.cell(*batch->column(c), r));
        content.rows.push_back(std::move(row));
        ++shown;
        // Leaves the batch early; the outer loop then ends on the same exhausted() test.
        if (writer.exhausted())
          break;
      }
    }
    // A failed Close fails the preview too.
    check(batches->Close());
  }
  // shown counts data rows only, without the row of names.
  content.notice =
      "Showing " + preview::group_digits(shown) + " of " + preview::group_digits(total) + " rows.";
  return content;
}

} // namespace

PreviewContent build_parquet_preview(std::string_view data, std::int64_t max_bytes,
                                     std::int64_t max_rows) {
  // A file over max_bytes is not parsed at all; the result is a text preview that holds only the
  // notice.
  if (static_cast<std::int64_t>(data.size()) > max_bytes) {
    PreviewContent content;
    content.kind = "text";
    content.notice = "Parquet preview requires the complete file (limit " +
                     preview::format_mb(max_bytes) + " MB). Download the file to inspect it.";
    return content;
  }
  std::string reason;
  try {
    return read_parquet(data, max_rows);
  } catch (const std::bad_alloc&) {
    // bad_alloc is caught on its own so the reason reads the same everywhere.
    reason = "out of memory";
  } catch (const std::exception& error) {
    // Arrow reports most failures as a Status (PreviewFailure above); the
    // Parquet layer also throws ParquetException from a few places.
    reason = error.what();
  }
  log::get("tamsel.ui.preview")->info("Parquet preview failed: {}", reason);
  // The reason is both logged and carried in the error's message, under the code "InvalidParquet".
  throw TamselError("Could not preview Parquet: " + reason, "InvalidParquet");
}

} // namespace tamsel
