#include "ui/preview/preview.h"

#include "ui/preview/text_forms.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tamsel {

namespace {

std::size_t clamp_limit(std::int64_t limit) {
  return limit < 0 ? 0 : static_cast<std::size_t>(limit);
}

// The lower-case suffix (".csv") of the key's last non-empty segment, or
// nothing when that segment has no dot other than at its first or last place.
std::optional<std::string> suffix_of(std::string_view key) {
  std::string_view segment;
  std::size_t end = key.size();
  while (end > 0) {
    const std::size_t slash = key.rfind('/', end - 1);
    const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    if (begin < end) {
      segment = key.substr(begin, end - begin);
      break;
    }
    if (slash == std::string_view::npos)
      break;
    end = slash;
  }
  const std::size_t dot = segment.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == segment.size())
    return std::nullopt;
  std::string suffix(segment.substr(dot));
  std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return suffix;
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The decoded text of the first `limit` bytes without a copy when they are
// already well-formed (the common case), else a repaired copy in `storage`.
std::string_view decoded_view(std::string_view data, std::size_t limit, std::string& storage) {
  const std::string_view head = data.substr(0, std::min(limit, data.size()));
  if (preview::valid_utf8_prefix(head) == head.size())
    return head;
  storage.reserve(head.size() + head.size() / 8);
  preview::append_utf8_replacing(storage, head);
  return storage;
}

// Record reader for delimited text; see parse_table in the header.
class TableReader {
public:
  TableReader(std::string_view text, char delimiter) : _text(text), _delimiter(delimiter) {
    _stops.fill(false);
    _stops[static_cast<unsigned char>(delimiter)] = true;
    _stops['\r'] = true;
    _stops['\n'] = true;
  }

  bool at_end() const { return _pos >= _text.size(); }

  // Reads one record; only called when !at_end(), and every non-empty rest
  // of the text yields a record.
  PreviewRow next() {
    _cells.clear();
    const std::size_t n = _text.size();
    if (is_line_end(_text[_pos])) {
      skip_line_end();
      return {};
    }
    while (true) {
      if (_pos < n && _text[_pos] == '"') {
        read_quoted();
      } else {
        const std::size_t stop = find_stop(_pos);
        _cells.emplace_back(_text.substr(_pos, stop - _pos));
        _pos = stop;
      }
      if (_pos >= n)
        break;
      if (_text[_pos] == _delimiter) {
        ++_pos;
        continue;
      }
      skip_line_end();
      break;
    }
    // Exactly sized rows: the spare capacity of growing vectors would cost
    // more than the cells themselves on wide tables.
    return PreviewRow(std::make_move_iterator(_cells.begin()),
                      std::make_move_iterator(_cells.end()));
  }

private:
  static bool is_line_end(char c) { return c == '\r' || c == '\n'; }

  // Position of the next delimiter, CR or LF at or after `from` (or the end).
  std::size_t find_stop(std::size_t from) const {
    const std::size_t n = _text.size();
    const char* data = _text.data();
#if defined(__SSE2__)
    // Sixteen bytes at a time: fields of free text make up most of a file.
    const __m128i delimiter = _mm_set1_epi8(_delimiter);
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    while (from + 16 <= n) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
      const __m128i hits =
          _mm_or_si128(_mm_cmpeq_epi8(chunk, delimiter),
                       _mm_or_si128(_mm_cmpeq_epi8(chunk, cr), _mm_cmpeq_epi8(chunk, lf)));
      const int mask = _mm_movemask_epi8(hits);
      if (mask != 0)
        return from + static_cast<std::size_t>(__builtin_ctz(mask));
      from += 16;
    }
#endif
    while (from < n && !_stops[static_cast<unsigned char>(data[from])])
      ++from;
    return from;
  }

  // A CR or LF ended the record: skip CR and LF up to the end of that line.
  // Data after a bare CR starts the next record.
  void skip_line_end() {
    const std::size_t n = _text.size();
    if (_text[_pos] == '\n') {
      ++_pos;
      return;
    }
    ++_pos;
    while (_pos < n && is_line_end(_text[_pos])) {
      if (_text[_pos++] == '\n')
        return;
    }
  }

  // A field that opens with a quote: delimiters, CR and LF inside are data,
  // "" is one quote, whatever follows the closing quote up to the next
  // delimiter or line end belongs to the field, and the end of the text
  // closes an open quote.
  void read_quoted() {
    const std::size_t n = _text.size();
    std::size_t start = ++_pos;
    std::size_t close = _text.find('"', start);
    if (close == std::string_view::npos) {
      _cells.emplace_back(_text.substr(start));
      _pos = n;
      return;
    }
    if (close + 1 >= n || _text[close + 1] != '"') {
      // No doubled quote: build the cell in one allocation.
      const std::size_t stop = find_stop(close + 1);
      std::string cell;
      cell.reserve(close - start + stop - close - 1);
      cell.append(_text, start, close - start);
      cell.append(_text, close + 1, stop - close - 1);
      _cells.push_back(std::move(cell));
      _pos = stop;
      return;
    }
    _field.clear();
    while (true) {
      if (close == std::string_view::npos) {
        _field.append(_text, start);
        _pos = n;
        break;
      }
      _field.append(_text, start, close - start);
      if (close + 1 < n && _text[close + 1] == '"') {
        _field += '"';
        start = close + 2;
        close = _text.find('"', start);
        continue;
      }
      const std::size_t stop = find_stop(close + 1);
      _field.append(_text, close + 1, stop - close - 1);
      _pos = stop;
      break;
    }
    _cells.emplace_back(_field.data(), _field.size());
  }

  std::string_view _text;
  char _delimiter;
  std::size_t _pos = 0;
  std::array<bool, 256> _stops{};
  std::vector<std::string> _cells;
  std::string _field;
};

} // namespace

std::string detect_kind(std::string_view key) {
  const auto suffix = suffix_of(key);
  if (!suffix)
    return "binary";
  if (*suffix == ".parquet")
    return "parquet";
  if (contains(TABLE_SUFFIXES, *suffix))
    return "table";
  if (contains(TEXT_SUFFIXES, *suffix))
    return "text";
  return "binary";
}

char delimiter_for(std::string_view key) {
  const auto suffix = suffix_of(key);
  return suffix && *suffix == ".ssv" ? ';' : ',';
}

TextResult read_text(std::string_view data, std::int64_t max_bytes) {
  const std::size_t limit = clamp_limit(max_bytes);
  TextResult result;
  result.truncated = data.size() > limit;
  const std::string_view head = data.substr(0, std::min(limit, data.size()));
  result.text.reserve(head.size());
  preview::append_utf8_replacing(result.text, head);
  return result;
}

WrapResult wrap_long_lines(std::string text, std::int64_t max_chars) {
  const std::size_t limit = max_chars < 1 ? 1 : static_cast<std::size_t>(max_chars);
  const std::string_view view = text;
  bool any_long = false;
  for (std::size_t begin = 0; begin <= view.size() && !any_long;) {
    std::size_t end = view.find('\n', begin);
    if (end == std::string_view::npos)
      end = view.size();
    // A line of fewer bytes than the limit cannot have more code points.
    any_long =
        end - begin > limit && preview::count_code_points(view.substr(begin, end - begin)) > limit;
    begin = end + 1;
  }
  if (!any_long)
    return {std::move(text), false};

  std::string out;
  out.reserve(view.size() + view.size() / limit + 1);
  for (std::size_t begin = 0; begin <= view.size();) {
    std::size_t end = view.find('\n', begin);
    if (end == std::string_view::npos)
      end = view.size();
    std::size_t chars = 0;
    for (std::size_t i = begin; i < end; ++i) {
      const bool lead = (static_cast<unsigned char>(view[i]) & 0xC0) != 0x80;
      if (lead && chars == limit) {
        out += '\n';
        chars = 0;
      }
      chars += lead;
      out += view[i];
    }
    if (end < view.size())
      out += '\n';
    begin = end + 1;
  }
  return {std::move(out), true};
}

TableResult parse_table(std::string_view data, char delimiter, std::int64_t max_rows,
                        std::int64_t max_bytes) {
  const std::size_t byte_limit = clamp_limit(max_bytes);
  const std::size_t row_limit = clamp_limit(max_rows);
  TableResult result;
  result.truncated_bytes = data.size() > byte_limit;
  std::string storage;
  TableReader reader(decoded_view(data, byte_limit, storage), delimiter);
  while (!reader.at_end()) {
    if (result.rows.size() == row_limit) {
      result.truncated_rows = true;
      break;
    }
    result.rows.push_back(reader.next());
  }
  return result;
}

PreviewContent build_preview(std::string_view key, std::string_view data, std::int64_t max_bytes,
                             std::int64_t max_rows) {
  const std::string kind = detect_kind(key);
  PreviewContent content;
  if (kind == "parquet") {
    return build_parquet_preview(data, max_bytes, std::min(max_rows, PARQUET_MAX_ROWS));
  }
  if (kind == "text") {
    auto [text, truncated] = read_text(data, max_bytes);
    auto [wrapped_text, wrapped] = wrap_long_lines(std::move(text), MAX_LINE_CHARS);
    content.kind = "text";
    content.text = std::move(wrapped_text);
    if (truncated) {
      content.notice =
          "Truncated: showing first " + preview::format_mb(max_bytes) + " MB of the file.";
    }
    if (wrapped) {
      if (!content.notice.empty())
        content.notice += ' ';
      content.notice += "Lines longer than " + preview::group_digits(MAX_LINE_CHARS) +
                        " characters are split for display.";
    }
    return content;
  }
  if (kind == "table") {
    auto table = parse_table(data, delimiter_for(key), max_rows, max_bytes);
    content.kind = "table";
    content.rows = std::move(table.rows);
    if (table.truncated_rows) {
      content.notice = "Truncated: showing first " + preview::group_digits(max_rows) +
                       " rows. Download the file to see everything.";
    } else if (table.truncated_bytes) {
      content.notice = "Truncated: showing first " + preview::format_mb(max_bytes) +
                       " MB. Download the file to see everything.";
    }
    return content;
  }
  content.kind = "binary";
  content.notice = "Supported: txt, md, log, json, xml, yaml, csv, ssv, parquet.";
  return content;
}

} // namespace tamsel
