/*
 * Holds the rows of an object listing in compact blocks and shows them as a sortable, filterable
 * table model. append_row packs each listing entry, plain or versioned, into a RowBlock of up to
 * 2^BITS rows; VersionRowMaker carries a key's rank and newest entry across pages. ListingFeed
 * hands blocks posted from other threads to the GUI thread in turns of limited length. ObjectModel
 * keeps every row id in sorted _order and the rows that pass the filter in _shown. Large sorts,
 * filters and replacements run on a worker, and rows that arrive meanwhile are merged in when its
 * result is applied.
 */
#include "ui/explorer_items.h"

#include "s3/client.h"
#include "s3/properties.h"
#include "s3/versions.h"
#include "ui/dialogs.h"
#include "ui/transfer_list.h"
#include "ui/worker.h"

#include <QMimeData>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tamsel {

QString parent_prefix(const QString& prefix) {
  // Example: "a/b/c/" loses its trailing "/" to "a/b/c", and the last "/" gives "a/b/"; "a/" and
  // "a" have no "/" left, so they give an empty prefix.
  QString p = prefix;
  while (p.endsWith(QLatin1Char('/')))
    p.chop(1);
  const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? QString() : p.left(slash + 1);
}

// A surrogate pair (a character beyond U+FFFF) sorts after every other UTF-16
// unit, as it does by code point.
bool less_by_code_point(QStringView a, QStringView b) {
  // When `b` is used up at the first difference, `a` equals it or is longer, so it is not less;
  // when only `a` is used up, it is a prefix of `b` and is less.
  const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (ib == b.end())
    return false;
  if (ia == a.end())
    return true;
  // Units from 0xE000 move down by 0x800, to 0xD800 to 0xF7FF, and surrogates move up by 0x2000,
  // to 0xF800 to 0xFFFF, so any surrogate outweighs any other unit.
  auto weight = [](char16_t unit) -> char32_t {
    if (unit >= 0xE000)
      return unit - 0x800;
    if (unit >= 0xD800)
      return unit + 0x2000;
    return unit;
  };
  return weight(ia->unicode()) < weight(ib->unicode());
}

namespace {

// "2024-03-05 14:07": the minute in UTC, as the service reports it.
QString modified_text(double seconds) {
  using namespace std::chrono;
  // Floors to the whole minute before splitting, so 14:07:59.9 still shows as 14:07.
  const sys_time<minutes> minute =
      floor<minutes>(sys_time<duration<double>>(duration<double>(seconds)));
  const sys_days day = floor<days>(minute);
  const year_month_day date(day);
  const hh_mm_ss clock(minute - day);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()));
  return QString::fromLatin1(text);
}

using Ids = std::vector<std::uint32_t>;

// The row order over a set of blocks.
struct Less {
  // A row id holds the block index in its high bits and the row within the block in its low
  // RowBlock::BITS bits.
  const RowBlocks& blocks;
  RowOrder by;

  const RowBlock& block(std::uint32_t id) const { return *blocks[id >> RowBlock::BITS]; }
  static int at(std::uint32_t id) { return static_cast<int>(id & ((1u << RowBlock::BITS) - 1)); }

  // Folders come before files in both directions. Two version rows use `versions`; otherwise a
  // descending order swaps the arguments.
  bool operator()(std::uint32_t a, std::uint32_t b) const {
    const RowBlock& ba = block(a);
    const RowBlock& bb = block(b);
    const std::uint8_t fa = ba.flags[at(a)];
    const std::uint8_t fb = bb.flags[at(b)];
    const int ra = (fa & RowBlock::FOLDER) ? 1 : 2;
    const int rb = (fb & RowBlock::FOLDER) ? 1 : 2;
    if (ra != rb)
      return ra < rb;
    // Both rows must be version rows; a version row against a plain row falls through to
    // `compare`.
    if ((fa & fb & RowBlock::VERSION) != 0)
      return versions(ba, at(a), bb, at(b));
    if (by.order == Qt::DescendingOrder)
      return compare(bb, at(b), ba, at(a));
    return compare(ba, at(a), bb, at(b));
  }

  bool compare(const RowBlock& ba, int a, const RowBlock& bb, int b) const {
    // Column 1 orders by size, column 2 by time, and any other column by the lower-cased name in
    // code-point order. Equal values give false, so stable_sort keeps them in the order they
    // arrived.
    if (by.column == 1)
      return ba.sizes[a] < bb.sizes[b];
    if (by.column == 2)
      return ba.times[a] < bb.times[b];
    return less_by_code_point(ba.fold(a), bb.fold(b));
  }

  // Two version rows: by their keys' order (a key by its newest entry's
  // size or time), then by key, then newest first whatever the direction.
  bool versions(const RowBlock& ba, int a, const RowBlock& bb, int b) const {
    // The key-level comparisons swap their sides for a descending order, but the final rank
    // compare does not, so each key's entries stay newest first (rank 0) in both directions.
    // Example: sorted by size descending, a key whose newest entry is 9 bytes comes before one
    // whose newest is 3, whatever sizes its older entries have.
    const bool down = by.order == Qt::DescendingOrder;
    const RowBlock& lo = down ? bb : ba;
    const RowBlock& hi = down ? ba : bb;
    const int nlo = down ? b : a;
    const int nhi = down ? a : b;
    if (by.column == 1) {
      const std::int64_t slo = lo.head_size(nlo);
      const std::int64_t shi = hi.head_size(nhi);
      if (slo != shi)
        return slo < shi;
    }
    if (by.column == 2) {
      const double tlo = lo.head_time(nlo);
      const double thi = hi.head_time(nhi);
      if (tlo != thi)
        return tlo < thi;
    }
    const QStringView fa = ba.fold(a);
    const QStringView fb = bb.fold(b);
    if (fa != fb)
      return less_by_code_point(down ? fb : fa, down ? fa : fb);
    const QStringView ka = ba.key(a);
    const QStringView kb = bb.key(b);
    if (ka != kb)
      return less_by_code_point(down ? kb : ka, down ? ka : kb);
    return ba.version_rank(a) < bb.version_rank(b);
  }
};

bool passes(const RowBlocks& blocks, std::uint32_t id, const QString& needle) {
  // The needle is searched for, as given, anywhere in the lower-cased name; an empty needle passes
  // every row.
  return needle.isEmpty() || blocks[id >> RowBlock::BITS]
                                 ->fold(static_cast<int>(id & ((1u << RowBlock::BITS) - 1)))
                                 .contains(needle);
}

Ids filtered(const RowBlocks& blocks, const Ids& ids, const QString& needle) {
  // An empty needle returns the ids unchanged.
  if (needle.isEmpty())
    return ids;
  Ids out;
  for (std::uint32_t id : ids)
    if (passes(blocks, id, needle))
      out.push_back(id);
  return out;
}

// The ids of the blocks from `first` on, in the order they arrived.
Ids ids_of(const RowBlocks& blocks, std::size_t first = 0) {
  // Counts the rows first, so the vector is allocated once.
  Ids ids;
  std::size_t rows = 0;
  for (std::size_t b = first; b < blocks.size(); ++b)
    rows += static_cast<std::size_t>(blocks[b]->size());
  ids.reserve(rows);
  for (std::size_t b = first; b < blocks.size(); ++b)
    for (int i = 0; i < blocks[b]->size(); ++i)
      ids.push_back(static_cast<std::uint32_t>(b << RowBlock::BITS) |
                    static_cast<std::uint32_t>(i));
  return ids;
}

// Merges `added` (sorted) into `into` (sorted): each added row goes after the
// rows it equals. Comparisons: a few per added row, not per row held.
void merge_sorted(Ids& into, const Ids& added, const Less& less) {
  // When the first added row is not less than the last held one, the added rows simply go at the
  // end. Otherwise each added row is placed by upper_bound, searching from where the one before it
  // went. Example: held [1,3,5] and added [3,4] give [1,3,3',4,5], with the added 3 after the held
  // 3.
  if (added.empty())
    return;
  if (into.empty() || !less(added.front(), into.back())) {
    into.insert(into.end(), added.begin(), added.end());
    return;
  }
  Ids out;
  out.reserve(into.size() + added.size());
  auto from = into.begin();
  for (std::uint32_t id : added) {
    const auto place = std::upper_bound(from, into.end(), id, less);
    out.insert(out.end(), from, place);
    out.push_back(id);
    from = place;
  }
  out.insert(out.end(), from, into.end());
  into = std::move(out);
}

} // namespace

// ---- version IDs -------------------------------------------------------------------

namespace {

// The characters of the service's version IDs, one per six bits.
constexpr std::string_view SEXTETS =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._";

int sextet_of(char c) {
  // Built once; characters outside SEXTETS map to -1.
  static const std::array<std::int8_t, 256> table = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    for (std::size_t i = 0; i < SEXTETS.size(); ++i)
      t[static_cast<unsigned char>(SEXTETS[i])] = static_cast<std::int8_t>(i);
    return t;
  }();
  return table[static_cast<unsigned char>(c)];
}

// Only lower-case digits count, so an upper-case UUID fails is_uuid and stays text.
int hex_of(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

constexpr bool dash_at(std::size_t i) {
  // The positions of the four dashes in the 36-character form.
  return i == 8 || i == 13 || i == 18 || i == 23;
}

// "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0": lower-case hexadecimal only, so
// that it reads back the same.
bool is_uuid(std::string_view id) {
  // Each character must be a dash exactly at the four dash positions and a lower-case hex digit
  // everywhere else.
  if (id.size() != 36)
    return false;
  for (std::size_t i = 0; i < id.size(); ++i)
    if (dash_at(i) ? id[i] != '-' : hex_of(id[i]) < 0)
      return false;
  return true;
}

bool is_sextets(std::string_view id) {
  // An empty ID passes here; `finish` rules out empty IDs separately.
  return std::all_of(id.begin(), id.end(), [](char c) { return sextet_of(c) >= 0; });
}

} // namespace

void VersionIds::add(std::string_view id, bool present) {
  // The IDs are concatenated; _end holds each one's end offset, so ID i runs from _end[i - 1] (0
  // for the first) to _end[i]. A row added with `present` false has no ID and is ignored when
  // `finish` chooses the form.
  _bytes.append(id);
  _end.push_back(static_cast<std::uint32_t>(_bytes.size()));
  _present.push_back(present);
}

void VersionIds::finish() {
  // One packed form is chosen for the whole block, and only when every present ID has the same
  // non-zero length and all are UUIDs or all use the sextet alphabet; otherwise the IDs stay as
  // text. Example: 32-character sextet IDs take (32 * 6 + 7) / 8 = 24 bytes each, and a UUID takes
  // 16 bytes.
  const std::size_t rows = _end.size();
  auto text = [this](std::size_t i) {
    const std::uint32_t begin = i == 0 ? 0 : _end[i - 1];
    return std::string_view(_bytes).substr(begin, _end[i] - begin);
  };
  std::optional<std::size_t> length;
  bool uuid = true;
  bool sextets = true;
  // The scan stops as soon as neither form is still possible.
  for (std::size_t i = 0; i < rows && (uuid || sextets); ++i) {
    if (!_present[i])
      continue;
    const std::string_view id = text(i);
    if (!length)
      length = id.size();
    if (id.size() != *length || id.empty()) {
      uuid = sextets = false;
      break;
    }
    uuid = uuid && is_uuid(id);
    sextets = sextets && is_sextets(id);
  }
  // The presence marks are needed only here, so their memory is released.
  std::vector<bool>().swap(_present);
  if (!length || !(uuid || sextets)) {
    _bytes.shrink_to_fit();
    _end.shrink_to_fit();
    return;
  }
  _form = uuid ? Form::uuid : Form::sextets;
  _length = static_cast<std::uint32_t>(*length);
  _stride = uuid ? 16 : (_length * 6 + 7) / 8;
  std::string packed(rows * _stride, '\0');
  for (std::size_t i = 0; i < rows; ++i) {
    const std::string_view id = text(i);
    // Such rows keep zero bytes; version_id never reads them, because they lack the VERSION flag.
    if (id.size() != _length)
      continue; // a row without an ID
    auto* out = reinterpret_cast<unsigned char*>(packed.data() + i * _stride);
    if (_form == Form::uuid) {
      int nibble = 0;
      for (std::size_t c = 0; c < id.size(); ++c)
        if (!dash_at(c)) {
          // Nibbles go in pairs, the first of a pair into the high half of its byte.
          out[nibble / 2] |= static_cast<unsigned char>(hex_of(id[c]) << (nibble % 2 ? 0 : 4));
          ++nibble;
        }
    } else {
      std::size_t bit = 0;
      for (const char c : id) {
        const auto value = static_cast<unsigned>(sextet_of(c));
        // Each sextet is written most significant bit first, packed from the top bit of each byte
        // down.
        for (int b = 5; b >= 0; --b, ++bit)
          if (value >> b & 1u)
            out[bit / 8] |= static_cast<unsigned char>(0x80u >> (bit % 8));
      }
    }
  }
  _bytes = std::move(packed);
  // With a fixed stride the offsets are no longer needed.
  std::vector<std::uint32_t>().swap(_end);
}

std::string VersionIds::at(int i) const {
  // Reverses `finish`: text is sliced by its offsets, and packed IDs are unpacked from their fixed
  // stride, putting the dashes back for a UUID.
  const auto n = static_cast<std::size_t>(i);
  if (_form == Form::text) {
    const std::uint32_t begin = n == 0 ? 0 : _end[n - 1];
    return _bytes.substr(begin, _end[n] - begin);
  }
  const auto* in = reinterpret_cast<const unsigned char*>(_bytes.data() + n * _stride);
  std::string id;
  id.reserve(_length);
  if (_form == Form::uuid) {
    static constexpr char HEX[] = "0123456789abcdef";
    int nibble = 0;
    for (std::size_t c = 0; c < _length; ++c) {
      if (dash_at(c)) {
        id += '-';
        continue;
      }
      id += HEX[(in[nibble / 2] >> (nibble % 2 ? 0 : 4)) & 0xF];
      ++nibble;
    }
    return id;
  }
  std::size_t bit = 0;
  for (std::size_t c = 0; c < _length; ++c) {
    unsigned value = 0;
    for (int b = 0; b < 6; ++b, ++bit)
      value = value << 1 | ((in[bit / 8] >> (7 - bit % 8)) & 1u);
    id += SEXTETS[value];
  }
  return id;
}

// ---- blocks ------------------------------------------------------------------------

QStringView RowBlock::key(int i) const {
  // _key_index gives the row's key slot; the version rows of one key share a slot and so its text.
  const std::size_t k = _key_index(i);
  const std::uint32_t begin = k == 0 ? 0 : key_end[k - 1];
  return QStringView(keys.data() + begin, key_end[k] - begin);
}

QString RowBlock::name(int i) const {
  // A folder shows its key with every trailing "/" replaced by one; for example "a//" shows as
  // "a/".
  QStringView k = key(i);
  if (!(flags[static_cast<std::size_t>(i)] & FOLDER))
    return k.toString();
  while (k.endsWith(QLatin1Char('/')))
    k.chop(1);
  QString name = k.toString();
  name += QLatin1Char('/');
  return name;
}

QStringView RowBlock::fold(int i) const {
  const auto n = static_cast<std::size_t>(i);
  // FOLD_SAME means the lower-cased name equals the name, so the key's own text serves. For a
  // folder the view reaches one character past the stripped key, which append_row has checked to
  // be a "/".
  if (flags[n] & FOLD_SAME) {
    // Only a folder's name differs from its key (one trailing "/").
    QStringView k = key(i);
    if (flags[n] & FOLDER) {
      while (k.endsWith(QLatin1Char('/')))
        k.chop(1);
      return QStringView(k.data(), k.size() + 1);
    }
    return k;
  }
  const std::size_t k = _key_index(i);
  const std::uint32_t begin = k == 0 ? 0 : fold_end[k - 1];
  return QStringView(folds.data() + begin, fold_end[k] - begin);
}

int RowBlock::_head_row(int i) const {
  // In a block without versions each row is its own head. A key carried in from an earlier block
  // has its head outside this block, marked by -1.
  if (key_of.empty())
    return i;
  const std::size_t k = _key_index(i);
  return static_cast<int>(k) == carried_key ? -1 : first_row[k];
}

std::uint32_t RowBlock::version_rank(int i) const {
  // Ranks continue across blocks. Example: a key with entries of ranks 0 to 2 in one block has
  // carried_rank 3 in the next, so its first row there ranks 0 + 3 = 3.
  if (key_of.empty())
    return 0;
  const std::size_t k = _key_index(i);
  const auto rank = static_cast<std::uint32_t>(i - first_row[k]);
  return static_cast<int>(k) == carried_key ? rank + carried_rank : rank;
}

std::int64_t RowBlock::head_size(int i) const {
  const int head = _head_row(i);
  // The head is the key's newest entry; a carried key's head is the copy of it stored with the
  // block.
  return head < 0 ? carried_size : sizes[static_cast<std::size_t>(head)];
}

double RowBlock::head_time(int i) const {
  const int head = _head_row(i);
  return head < 0 ? carried_time : times[static_cast<std::size_t>(head)];
}

std::size_t RowBlock::bytes() const {
  // Counts capacities rather than sizes, so the figure includes space reserved but unused.
  auto held = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
  std::size_t n = sizeof(RowBlock) + held(keys) + held(key_end) + held(folds) + held(fold_end) +
                  held(sizes) + held(times) + held(flags) + held(storage_class) + held(key_of) +
                  held(first_row) + version_ids.bytes();
  for (const QString& c : classes)
    n += sizeof(QString) + static_cast<std::size_t>(c.capacity()) * sizeof(QChar);
  return n;
}

namespace {

// Adds one row to the last of `blocks`, or to a new block once it is full.
// `versioned`: the blocks of a listing with versions, where `same_key` says
// the row is a further entry of the previous row's key, which then shares
// that key's text.
RowBlock& append_row(RowBlocks& blocks, const QString& key, bool is_prefix, std::int64_t size,
                     const std::optional<std::chrono::system_clock::time_point>& last_modified,
                     const std::string& storage_class, std::uint8_t extra_flags = 0,
                     bool versioned = false, bool same_key = false) {
  // A `same_key` row shares the previous row's key slot and stores no text. That happens only
  // within one block and after a file row, so the first row of a new block stores its key again.
  const std::size_t capacity = std::size_t{1} << RowBlock::BITS;
  if (blocks.empty() || blocks.back()->flags.size() == capacity)
    blocks.push_back(std::make_shared<RowBlock>());
  // RowBlocks hold pointers to const blocks; the block still being built is written through this
  // cast.
  auto& block = const_cast<RowBlock&>(*blocks.back());
  const auto row = static_cast<std::uint16_t>(block.flags.size());
  std::uint8_t flags = extra_flags;
  if (versioned && same_key && row > 0 && !(block.flags.back() & RowBlock::FOLDER)) {
    flags |= block.flags.back() & RowBlock::FOLD_SAME;
    block.key_of.push_back(block.key_of.back());
  } else {
    QString name = key;
    if (is_prefix) {
      flags |= RowBlock::FOLDER;
      while (name.endsWith(QLatin1Char('/')))
        name.chop(1);
      name += QLatin1Char('/');
    }
    // A folder's name is its key up to one "/" only while the key ends so.
    const QString folded = name.toLower();
    // A folder's name is its key with exactly one trailing "/". When the key ends otherwise, as
    // "a" does for the name "a/", the key cannot stand in for the name, and the fold is stored.
    const bool key_holds_name = !is_prefix || key.startsWith(name);
    if (folded == name && key_holds_name)
      flags |= RowBlock::FOLD_SAME;
    else
      block.folds.append(reinterpret_cast<const char16_t*>(folded.utf16()),
                         static_cast<std::size_t>(folded.size()));
    // An end offset is pushed even for FOLD_SAME rows, so fold_end stays indexed by key slot like
    // key_end.
    block.fold_end.push_back(static_cast<std::uint32_t>(block.folds.size()));
    block.keys.append(reinterpret_cast<const char16_t*>(key.utf16()),
                      static_cast<std::size_t>(key.size()));
    block.key_end.push_back(static_cast<std::uint32_t>(block.keys.size()));
    // key_of maps each row to its key slot and first_row maps each slot to the first row that uses
    // it.
    if (versioned) {
      block.key_of.push_back(static_cast<std::uint16_t>(block.first_row.size()));
      block.first_row.push_back(row);
    }
  }
  // Folders keep size 0 and time 0 and are never marked archived; only files get HAS_TIME and
  // ARCHIVED.
  block.sizes.push_back(is_prefix ? 0 : size);
  double seconds = 0;
  if (!is_prefix && last_modified) {
    flags |= RowBlock::HAS_TIME;
    seconds = std::chrono::duration<double>(last_modified->time_since_epoch()).count();
  }
  block.times.push_back(seconds);
  if (!is_prefix && is_archived(storage_class))
    flags |= RowBlock::ARCHIVED;
  // Each block keeps its own list of storage-class names, and each row stores an index into it,
  // capped at 255 to fit a byte.
  std::uint8_t cls = 0;
  if (!storage_class.empty()) {
    const QString name_of_class = QString::fromStdString(storage_class);
    auto found = std::find(block.classes.begin(), block.classes.end(), name_of_class);
    if (found == block.classes.end()) {
      block.classes.push_back(name_of_class);
      found = block.classes.end() - 1;
    }
    cls = static_cast<std::uint8_t>(std::min<std::ptrdiff_t>(found - block.classes.begin(), 255));
  }
  block.storage_class.push_back(cls);
  block.flags.push_back(flags);
  return block;
}

// Gives back what the blocks were given beyond their rows' needs.
void finish(RowBlocks& blocks) {
  // fold_end is cleared when no row stored a fold, since `fold` reads it only for rows without
  // FOLD_SAME. version_ids.finish packs the IDs here, after the last row of the block.
  for (auto& b : blocks) {
    auto& block = const_cast<RowBlock&>(*b);
    if (block.folds.empty())
      block.fold_end.clear();
    block.keys.shrink_to_fit();
    block.key_end.shrink_to_fit();
    block.folds.shrink_to_fit();
    block.fold_end.shrink_to_fit();
    block.sizes.shrink_to_fit();
    block.times.shrink_to_fit();
    block.flags.shrink_to_fit();
    block.storage_class.shrink_to_fit();
    block.key_of.shrink_to_fit();
    block.first_row.shrink_to_fit();
    block.version_ids.finish();
  }
}

} // namespace

QString RowBlock::version_id(int i) const {
  if (!(flags[static_cast<std::size_t>(i)] & VERSION))
    return {};
  return QString::fromStdString(version_ids.at(i));
}

// Keys are stored without the listing's prefix, which is cut by its length; ROLE_KEY puts the
// prefix back.
RowBlocks make_row_blocks(const std::vector<ListingEntry>& entries, const QString& prefix) {
  RowBlocks blocks;
  for (const ListingEntry& entry : entries)
    append_row(blocks, QString::fromStdString(entry.key).mid(prefix.size()), entry.is_prefix,
               entry.size, entry.last_modified, entry.storage_class);
  finish(blocks);
  return blocks;
}

RowBlocks VersionRowMaker::add(const VersionPage& page) {
  return add(page.prefixes, page.versions);
}

RowBlocks VersionRowMaker::add(const std::vector<std::string>& prefixes,
                               const std::vector<ObjectVersion>& versions) {
  // A page's folders come first in its blocks, each with an empty, absent version ID so that it
  // does not affect the packed form.
  RowBlocks blocks;
  for (const std::string& folder : prefixes)
    append_row(blocks, QString::fromStdString(folder).mid(_prefix.size()), true, 0, std::nullopt,
               {}, 0, true)
        .version_ids.add({}, false);
  // Each key's entries together, newest first (of one instant the latest
  // first), whatever order the server gave them in: some list a page's
  // versions before its delete markers.
  std::vector<const ObjectVersion*> ordered;
  ordered.reserve(versions.size());
  for (const ObjectVersion& v : versions)
    ordered.push_back(&v);
  // Within a key, later times come first; an entry without a time compares below any time, so it
  // comes last. Of equal times the latest entry comes first. Only this page is sorted.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const ObjectVersion* a, const ObjectVersion* b) {
                     if (a->key != b->key)
                       return a->key < b->key;
                     if (a->last_modified != b->last_modified)
                       return a->last_modified > b->last_modified;
                     return a->is_latest && !b->is_latest;
                   });
  for (const ObjectVersion* entry : ordered) {
    const ObjectVersion& v = *entry;
    const double seconds =
        v.last_modified ? std::chrono::duration<double>(v.last_modified->time_since_epoch()).count()
                        : 0.0;
    // _key, _rank and the head values outlive the call, so a key whose entries run on into the
    // next page continues its ranks and keeps its head.
    const bool same_key = v.key == _key;
    if (!same_key) {
      _key = v.key;
      _rank = 0;
      _head_size = v.size;
      _head_time = seconds;
    } else {
      ++_rank;
    }
    std::uint8_t flags = RowBlock::VERSION;
    if (v.is_latest)
      flags |= RowBlock::LATEST;
    if (v.is_delete_marker)
      flags |= RowBlock::DELETE_MARKER;
    RowBlock& block = append_row(blocks, QString::fromStdString(v.key).mid(_prefix.size()), false,
                                 v.size, v.last_modified, v.storage_class, flags, true, same_key);
    // A key whose entries began in an earlier block carries its newest one.
    const int row = block.size() - 1;
    const std::uint16_t k = block.key_of.back();
    // Rank above 0 on the key's first row in this block means that its earlier entries lie in an
    // earlier block.
    if (_rank > 0 && block.first_row[k] == row) {
      block.carried_key = k;
      block.carried_rank = _rank;
      block.carried_size = _head_size;
      block.carried_time = _head_time;
    }
    block.version_ids.add(v.version_id);
  }
  finish(blocks);
  return blocks;
}

// ---- the feed ------------------------------------------------------------------------

ListingFeed::ListingFeed() : _timer(new QTimer(this)) {
  _timer->setSingleShot(true);
  // The single-shot timer fires a turn once a pause has passed.
  connect(_timer, &QTimer::timeout, this, &ListingFeed::_turn);
}

void ListingFeed::post(std::shared_ptr<const RowBlock> block, bool more) {
  {
    // Posts may come from any thread, so the queue is locked. Only the first post after the queue
    // has drained queues a call to _schedule on the feed's thread; later posts just wait in the
    // queue until a turn takes them.
    const std::lock_guard guard(_lock);
    _queue.emplace_back(std::move(block), more);
    if (_turn_due)
      return;
    _turn_due = true;
  }
  QMetaObject::invokeMethod(
      this, [this] { _schedule(); }, Qt::QueuedConnection);
}

void ListingFeed::when_drained(std::function<void()> done) {
  {
    const std::lock_guard guard(_lock);
    // A second call while blocks still wait replaces the callback kept by the first; with nothing
    // queued, `done` runs at once.
    if (!_queue.empty()) {
      _drained = std::move(done);
      return;
    }
  }
  done();
}

void ListingFeed::pace(std::size_t rows_held) {
  // Example: 200,000 rows held give a pause of 50 ms between turns; 400,000 rows or more give the
  // cap of 100 ms.
  _pause_ms = static_cast<int>(std::min<std::size_t>(100, rows_held / 4000));
}

void ListingFeed::_schedule() {
  // Before the first turn the timer is invalid, which counts as a full pause waited, so the first
  // turn comes at once.
  const qint64 waited = _since_turn.isValid() ? _since_turn.elapsed() : _pause_ms;
  const qint64 wait = _pause_ms - waited;
  // Without a pause the turn comes at once, so that the listing's end, posted
  // after its pages, finds them handed on.
  if (wait <= 0)
    _turn();
  else
    _timer->start(static_cast<int>(wait));
}

void ListingFeed::_turn() {
  QElapsedTimer spent;
  spent.start();
  bool rest = false;
  // The time is checked before each block, so every turn hands on at least one block.
  for (;;) {
    std::pair<std::shared_ptr<const RowBlock>, bool> next;
    {
      const std::lock_guard guard(_lock);
      if (_queue.empty()) {
        _turn_due = false;
        break;
      }
      if (spent.elapsed() >= TURN_MS) {
        rest = true;
        break;
      }
      next = std::move(_queue.front());
      _queue.pop_front();
    }
    // The callback runs outside the lock, so posts from other threads are not held up while it
    // works.
    if (on_block)
      on_block(std::move(next.first), next.second);
  }
  _since_turn.start();
  if (rest) {
    // The rest waits for the next turn; the loop lays out and paints first.
    QMetaObject::invokeMethod(
        this, [this] { _schedule(); }, Qt::QueuedConnection);
    return;
  }
  // _drained is set only when blocks were still queued at the call to when_drained.
  if (!_drained)
    return;
  // The end comes in a turn of the loop of its own, after the tree has laid
  // out and painted the last rows. A stopped listing's owner may be gone: its
  // callback is only let go.
  QTimer::singleShot(1, this, [this] {
    if (std::function<void()> done = std::exchange(_drained, nullptr); done && !stop)
      done();
  });
}

std::shared_ptr<ListingFeed> ListingFeed::make() {
  // The deleter calls deleteLater, so whichever thread drops the last reference, the feed is
  // deleted by its own thread's event loop.
  return std::shared_ptr<ListingFeed>(new ListingFeed,
                                      [](ListingFeed* feed) { feed->deleteLater(); });
}

// ---- the model -------------------------------------------------------------------------

// A sort and filter over a snapshot, run on a worker.
struct ObjectModelJob {
  // Shares the blocks through their pointers and works on copies of the order, so the model can
  // keep appending while the job runs.
  RowBlocks blocks;
  Ids order;
  RowOrder by;
  QString needle;
  bool sort = true;
  bool replace = false; // the rows of a new listing
  QString prefix;
  bool parent_row = true;
  std::uint64_t content = 0;
  // Output.
  Ids shown;

  // For a replace the order starts as the ids in arrival order; the sort is stable, so equal rows
  // keep that order.
  void run() {
    if (replace)
      order = ids_of(blocks);
    if (sort)
      std::stable_sort(order.begin(), order.end(), Less{blocks, by});
    shown = filtered(blocks, order, needle);
  }
};

ObjectModel::ObjectModel(QObject* parent) : QAbstractTableModel(parent) {}

ObjectModel::~ObjectModel() {
  // The running worker is detached rather than waited for.
  if (_job)
    detach(_job);
}

int ObjectModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid())
    return 0;
  // The ".." row, when shown, comes before the filtered rows.
  return _up_rows() + static_cast<int>(_shown.size());
}

int ObjectModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid())
    return 0;
  // The fourth column, shown by set_version_column, holds the version marks and ID.
  return _version_column ? 4 : 3;
}

QModelIndex ObjectModel::index(int row, int column, const QModelIndex& parent) const {
  // Flat table: any valid parent, or a row or column outside the counts, gives an invalid index.
  if (parent.isValid() || row < 0 || column < 0 || column >= ObjectModel::columnCount() ||
      row >= ObjectModel::rowCount())
    return {};
  return createIndex(row, column);
}

Qt::ItemFlags ObjectModel::flags(const QModelIndex& index) const {
  if (!index.isValid())
    return Qt::NoItemFlags;
  // The ".." row is never dragged, and no row is dragged until set_drag_data has been called.
  Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
  // The parent row is a place to drop onto, not a row to drag.
  if (_drag_data && index.row() >= _up_rows())
    f |= Qt::ItemIsDragEnabled;
  return f;
}

std::optional<std::uint8_t> ObjectModel::marks(int row) const {
  std::uint32_t id = 0;
  // Empty for rows out of range and for the ".." row.
  if (row < 0 || row >= ObjectModel::rowCount() || !_id_at(row, &id))
    return std::nullopt;
  return _block(id).flags[static_cast<std::size_t>(_at(id))];
}

bool ObjectModel::_id_at(int row, std::uint32_t* id) const {
  const int up = _up_rows();
  // Rows before the up count are the ".." row; every later row maps to an id in _shown.
  if (row < up)
    return false;
  *id = _shown[static_cast<std::size_t>(row - up)];
  return true;
}

QVariant ObjectModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
    return {};
  const int column = index.column();
  std::uint32_t id = 0;
  // The ".." row has only a label and an icon in the first column, plus ROLE_IS_UP.
  if (!_id_at(index.row(), &id)) {
    if (column != 0)
      return role == Qt::DisplayRole ? QVariant(QString()) : QVariant();
    switch (role) {
    case Qt::DisplayRole:
      return UP_LABEL;
    case Qt::DecorationRole:
      return _up_icon;
    case ROLE_IS_UP:
      return true;
    default:
      return {};
    }
  }
  const RowBlock& block = _block(id);
  const int i = _at(id);
  const auto n = static_cast<std::size_t>(i);
  const std::uint8_t flags = block.flags[n];
  const bool folder = flags & RowBlock::FOLDER;
  const bool archived = flags & RowBlock::ARCHIVED;
  if (column == 0) {
    switch (role) {
    case Qt::DisplayRole:
      return block.name(i);
    case Qt::DecorationRole:
      if (folder)
        return _folder_icon;
      if (flags & RowBlock::DELETE_MARKER)
        return _delete_marker_icon;
      if (archived)
        return _archive_icon;
      return {};
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
      // The note for an archived row is built from its storage class name, or from an empty name
      // when the index has no name in the block's list.
      if (archived && _archive_note) {
        const std::uint8_t cls = block.storage_class[n];
        const QString note =
            _archive_note(cls < block.classes.size() ? block.classes[cls] : QString());
        return role == Qt::ToolTipRole ? dialogs::plain_tool_tip(note) : note;
      }
      return {};
    case ROLE_KEY: {
      // The full key is the model's prefix plus the key stored without it.
      QString key = _prefix;
      key += block.key(i);
      return key;
    }
    case ROLE_IS_PREFIX:
      return folder;
    case ROLE_ARCHIVED:
      return archived ? QVariant(true) : QVariant();
    case ROLE_VERSION_ID:
      return (flags & RowBlock::VERSION) ? QVariant(block.version_id(i)) : QVariant();
    case ROLE_IS_LATEST:
      return (flags & RowBlock::VERSION) ? QVariant(bool(flags & RowBlock::LATEST)) : QVariant();
    case ROLE_IS_DELETE_MARKER:
      return bool(flags & RowBlock::DELETE_MARKER);
    default:
      return {};
    }
  }
  if (column == 3)
    return _version_data(block, i, role);
  if (column == 1) {
    // Folders and delete markers show a dash in place of a size. Folders give no ROLE_SORT here,
    // which _object_drag takes to mean an unknown size.
    if (role == Qt::DisplayRole)
      return folder || (flags & RowBlock::DELETE_MARKER) ? QStringLiteral("\u2014")
                                                         : format_size(block.sizes[n]);
    if (role == ROLE_SORT && !folder)
      return static_cast<qlonglong>(block.sizes[n]);
    return {};
  }
  // Rows without a time show an empty cell and give no ROLE_SORT.
  const bool has_time = flags & RowBlock::HAS_TIME;
  if (role == Qt::DisplayRole)
    return has_time ? modified_text(block.times[n]) : QString();
  if (role == ROLE_SORT && has_time)
    return block.times[n];
  return {};
}

QMimeData* ObjectModel::mimeData(const QModelIndexList& indexes) const {
  return _drag_data ? _drag_data(indexes) : nullptr;
}

Qt::DropActions ObjectModel::supportedDragActions() const {
  return Qt::CopyAction | Qt::MoveAction;
}

bool ObjectModel::canDropMimeData(const QMimeData*, Qt::DropAction, int, int,
                                  const QModelIndex&) const {
  // The model takes no drops itself.
  return false;
}

void ObjectModel::set_drag_data(std::function<QMimeData*(const QModelIndexList&)> make) {
  _drag_data = std::move(make);
}

QVariant ObjectModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
      section < _labels.size())
    return _labels[section];
  return QAbstractTableModel::headerData(section, orientation, role);
}

void ObjectModel::set_header(const QStringList& labels) {
  _labels = labels;
  // Signals only the columns that exist and have a label.
  const int last = std::min(static_cast<int>(_labels.size()), columnCount()) - 1;
  if (last >= 0)
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, last);
}

void ObjectModel::set_icons(const QIcon& up, const QIcon& folder, const QIcon& archived) {
  _up_icon = up;
  _folder_icon = folder;
  _archive_icon = archived;
}

void ObjectModel::set_delete_marker_icon(const QIcon& icon) {
  _delete_marker_icon = icon;
}

void ObjectModel::set_version_column(bool shown) {
  if (shown == _version_column)
    return;
  // A reset, because the column count changes.
  beginResetModel();
  _version_column = shown;
  endResetModel();
}

QVariant ObjectModel::_version_data(const RowBlock& block, int i, int role) const {
  const std::uint8_t flags = block.flags[static_cast<std::size_t>(i)];
  // Rows that are not versions show an empty cell in this column.
  if (!(flags & RowBlock::VERSION))
    return role == Qt::DisplayRole ? QVariant(QString()) : QVariant();
  const bool latest = flags & RowBlock::LATEST;
  const bool marker = flags & RowBlock::DELETE_MARKER;
  switch (role) {
  case Qt::DisplayRole: {
    // The marks first: a version ID is long and the column may cut it.
    const QString id = block.version_id(i);
    if (latest && marker)
      return tr("Latest, delete marker \u00b7 %1").arg(id);
    if (latest)
      return tr("Latest \u00b7 %1").arg(id);
    if (marker)
      return tr("Delete marker \u00b7 %1").arg(id);
    return id;
  }
  case Qt::ToolTipRole:
  case Qt::AccessibleDescriptionRole: {
    QString note;
    if (latest && marker)
      note = tr("Delete marker, the latest entry: the object is deleted.");
    else if (latest)
      note = tr("The latest version.");
    else if (marker)
      note = tr("An older delete marker.");
    else
      note = tr("An older version.");
    return role == Qt::ToolTipRole ? dialogs::plain_tool_tip(note) : note;
  }
  case ROLE_SORT:
    // Sorting this column goes by the rank within the key, with 0 for the newest entry.
    return static_cast<qlonglong>(block.version_rank(i));
  default:
    return {};
  }
}

void ObjectModel::set_archive_note(std::function<QString(const QString&)> note) {
  _archive_note = std::move(note);
}

std::size_t ObjectModel::bytes() const {
  // An estimate from capacities, including the memory of every block held.
  std::size_t n = (_order.capacity() + _shown.capacity()) * sizeof(std::uint32_t) +
                  _blocks.capacity() * sizeof(_blocks[0]);
  for (const auto& block : _blocks)
    n += block->bytes();
  return n;
}

int ObjectModel::row_of_key(const QString& key) const {
  // A linear scan of the shown rows; -1 for a key outside the prefix or one that the filter hides.
  if (!key.startsWith(_prefix))
    return -1;
  const QStringView rest = QStringView(key).mid(_prefix.size());
  for (std::size_t r = 0; r < _shown.size(); ++r)
    if (_block(_shown[r]).key(_at(_shown[r])) == rest)
      return _up_rows() + static_cast<int>(r);
  return -1;
}

// ---- changes ------------------------------------------------------------------------------

void ObjectModel::_set_shown(Ids shown) {
  // The ids of the persistent rows are taken before _shown changes and their new rows are found in
  // one pass afterwards. An index on the ".." row stays where it is, and one whose row is now
  // filtered out becomes invalid.
  Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const QModelIndexList before = persistentIndexList();
  const int up = _up_rows();
  // The persistent rows' ids, then their new rows in one pass.
  std::vector<std::int64_t> ids;
  ids.reserve(static_cast<std::size_t>(before.size()));
  std::unordered_map<std::uint32_t, int> new_row;
  for (const QModelIndex& index : before) {
    std::uint32_t id = 0;
    if (index.row() < rowCount() && _id_at(index.row(), &id)) {
      ids.push_back(id);
      new_row.emplace(id, -1);
    } else {
      ids.push_back(-1);
    }
  }
  _shown = std::move(shown);
  if (!new_row.empty()) {
    for (std::size_t r = 0; r < _shown.size(); ++r) {
      const auto found = new_row.find(_shown[r]);
      if (found != new_row.end())
        found->second = up + static_cast<int>(r);
    }
  }
  QModelIndexList after;
  after.reserve(before.size());
  for (qsizetype i = 0; i < before.size(); ++i) {
    const QModelIndex& index = before[i];
    const std::int64_t id = ids[static_cast<std::size_t>(i)];
    if (id < 0) {
      after.append(index.row() < up ? index : QModelIndex());
      continue;
    }
    const int row = new_row[static_cast<std::uint32_t>(id)];
    after.append(row < 0 ? QModelIndex() : createIndex(row, index.column()));
  }
  changePersistentIndexList(before, after);
  Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void ObjectModel::replace(const QString& prefix, RowBlocks blocks, bool parent_row) {
  // The change in _content tells a background sort or filter started on the old rows that its
  // result no longer applies.
  ++_content;
  std::size_t rows = 0;
  for (const auto& b : blocks)
    rows += static_cast<std::size_t>(b->size());
  // Above BACKGROUND_ROWS the new rows are sorted on a worker, and the old rows stay shown until
  // `_apply`; smaller listings are sorted here at once.
  if (rows > BACKGROUND_ROWS) {
    auto job = std::make_shared<Job>();
    job->blocks = std::move(blocks);
    job->by = _row_order;
    job->needle = _needle;
    job->replace = true;
    job->prefix = prefix;
    job->parent_row = parent_row;
    _pending_replace = std::move(job);
    _schedule();
    return;
  }
  // A direct replace supersedes a pending background one, which `_apply` then ignores because it
  // is no longer the pending job.
  _pending_replace.reset();
  Job job;
  job.blocks = std::move(blocks);
  job.by = _row_order;
  job.needle = _needle;
  job.replace = true;
  job.run();
  beginResetModel();
  _prefix = prefix;
  _parent_row = parent_row;
  _blocks = std::move(job.blocks);
  _order = std::move(job.order);
  _shown = std::move(job.shown);
  _order_by = job.by;
  _shown_needle = job.needle;
  endResetModel();
  // Starts any sort or filter asked for meanwhile that is not yet applied.
  _schedule();
}

void ObjectModel::append(std::shared_ptr<const RowBlock> block) {
  if (!block || block->size() == 0)
    return;
  // The block index must fit in the 32 - BITS high bits of a row id, so blocks beyond that are not
  // added.
  if (_blocks.size() >= (std::size_t{1} << (32 - RowBlock::BITS)))
    return; // more rows than a row id can name
  const auto b = static_cast<std::uint32_t>(_blocks.size());
  _blocks.push_back(std::move(block));
  Ids added = ids_of(_blocks, b);
  const Less less{_blocks, _order_by};
  // A page in the service's key order is mostly in the Name order already.
  if (!std::is_sorted(added.begin(), added.end(), less))
    std::stable_sort(added.begin(), added.end(), less);
  merge_sorted(_order, added, less);
  Ids shown_added = filtered(_blocks, added, _shown_needle);
  if (shown_added.empty())
    return;
  const int up = _up_rows();
  // When the added rows all sort after the shown ones, they are inserted at the end; otherwise the
  // rows are merged and the layout is changed.
  if (_shown.empty() || !less(shown_added.front(), _shown.back())) {
    const int first = up + static_cast<int>(_shown.size());
    beginInsertRows({}, first, first + static_cast<int>(shown_added.size()) - 1);
    _shown.insert(_shown.end(), shown_added.begin(), shown_added.end());
    endInsertRows();
    return;
  }
  Ids shown = _shown;
  merge_sorted(shown, shown_added, less);
  _set_shown(std::move(shown));
}

void ObjectModel::fit() {
  // Releases the reserve left by appending.
  _blocks.shrink_to_fit();
  _order.shrink_to_fit();
  _shown.shrink_to_fit();
}

void ObjectModel::sort(int column, Qt::SortOrder order) {
  _row_order = RowOrder{column, order};
  // _row_order is the order asked for and _order_by the one applied; with many rows or a job
  // running, the sort goes to a worker.
  if (_order.size() > BACKGROUND_ROWS || _job) {
    _schedule();
    return;
  }
  Ids sorted = _order;
  const Less less{_blocks, _row_order};
  std::stable_sort(sorted.begin(), sorted.end(), less);
  _order = std::move(sorted);
  _order_by = _row_order;
  _set_shown(filtered(_blocks, _order, _shown_needle));
}

void ObjectModel::set_filter(const QString& needle) {
  _needle = needle;
  // Like sort: _needle is the filter asked for and _shown_needle the one applied.
  if (_order.size() > BACKGROUND_ROWS || _job) {
    _schedule();
    return;
  }
  _shown_needle = _needle;
  _set_shown(filtered(_blocks, _order, _shown_needle));
}

void ObjectModel::_schedule() {
  // One job runs at a time. A pending replace goes first; otherwise a job starts only when the
  // order or the needle asked for differs from what is applied.
  if (_job)
    return;
  std::shared_ptr<Job> job = _pending_replace;
  if (!job) {
    const bool sort = _order_by.column != _row_order.column || _order_by.order != _row_order.order;
    if (!sort && _shown_needle == _needle)
      return;
    job = std::make_shared<Job>();
    job->blocks = _blocks;
    job->order = _order;
    job->by = _row_order;
    job->needle = _needle;
    job->sort = sort;
    job->prefix = _prefix;
  }
  job->content = _content;
  _job = make_worker([job] { job->run(); }, this);
  Worker* worker = _job;
  // A finished worker that is no longer the current job is only deleted. _job is cleared before
  // _apply, so the _schedule that follows can start a job for changes made meanwhile.
  connect(worker, &QThread::finished, this, [this, worker, job] {
    worker->wait();
    worker->deleteLater();
    if (_job != worker)
      return;
    _job = nullptr;
    _apply(*job);
    _schedule();
  });
  worker->start();
}

void ObjectModel::_apply(Job& job) {
  if (job.replace) {
    // A replace is applied only while it is still the pending one.
    if (_pending_replace.get() != &job)
      return; // another listing replaced it meanwhile
    _pending_replace.reset();
    beginResetModel();
    _prefix = job.prefix;
    _parent_row = job.parent_row;
    _blocks = std::move(job.blocks);
    _order = std::move(job.order);
    _shown = std::move(job.shown);
    _order_by = job.by;
    _shown_needle = job.needle;
    endResetModel();
    Q_EMIT settled();
    return;
  }
  if (_pending_replace || job.content != _content)
    return; // the rows were replaced meanwhile
  // Rows added while the worker ran go into their places now.
  const Less less{_blocks, job.by};
  // job.blocks still has the count of blocks it was started with, so the ids from there on are the
  // blocks appended while the worker ran.
  Ids added = ids_of(_blocks, job.blocks.size());
  std::stable_sort(added.begin(), added.end(), less);
  merge_sorted(job.order, added, less);
  merge_sorted(job.shown, filtered(_blocks, added, job.needle), less);
  _order = std::move(job.order);
  _order_by = job.by;
  _shown_needle = job.needle;
  _set_shown(std::move(job.shown));
  Q_EMIT settled();
}

} // namespace tamsel
