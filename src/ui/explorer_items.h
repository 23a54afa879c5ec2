#pragma once

// The object tree's rows: a compact store of a folder's entries, kept in
// blocks that never change once made, and the model the tree shows them
// through. The store keeps a row's name, size, time and marks in arrays and
// its sort key (the lower-cased name) once; the model shows the rows that
// pass the filter in the sort order, with the parent row first.
#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QIcon>
#include <QString>
#include <QStringView>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel {

struct ListingEntry;
struct ObjectVersion;
struct VersionPage;
class Worker;

// Item data of the object tree. Column 0: the full key, whether the row is a
// folder, whether it is the row leading to the parent folder. Columns 1 and 2:
// the numeric sort value (bytes; seconds since the epoch).
inline constexpr int ROLE_KEY = Qt::UserRole;
inline constexpr int ROLE_IS_PREFIX = Qt::UserRole + 1;
inline constexpr int ROLE_IS_UP = Qt::UserRole + 2;
inline constexpr int ROLE_SORT = Qt::UserRole + 3;
// True for an object in an archive tier, which must be restored to be read.
inline constexpr int ROLE_ARCHIVED = Qt::UserRole + 4;
// Rows of a listing with versions: the version ID (absent on other rows),
// whether the row is its key's latest entry, whether it is a delete marker.
inline constexpr int ROLE_VERSION_ID = Qt::UserRole + 20;
inline constexpr int ROLE_IS_LATEST = Qt::UserRole + 21;
inline constexpr int ROLE_IS_DELETE_MARKER = Qt::UserRole + 22;

// Name of the row that leads to the parent folder.
inline const QString UP_LABEL = QStringLiteral("..");

// The parent folder of a prefix: "a/b/" gives "a/"; "a/" and "" give "".
QString parent_prefix(const QString& prefix);

// Orders UTF-16 text by code point, as the service orders keys.
bool less_by_code_point(QStringView a, QStringView b);

// The version IDs of a block's rows, kept compact: IDs of one length drawn
// from the service's 64 characters take six bits a character, and lower-case
// UUIDs (as other servers make them) sixteen bytes; any other IDs are kept as
// they are. Filled row by row, then packed once by finish().
class VersionIds {
public:
  // The ID of the next row; `present` false for a row without one.
  void add(std::string_view id, bool present = true);
  void finish();
  std::string at(int i) const;
  // Bytes held.
  std::size_t bytes() const { return _bytes.capacity() + _end.capacity() * sizeof(std::uint32_t); }

private:
  enum class Form : std::uint8_t { text, sextets, uuid };
  Form _form = Form::text;
  std::uint32_t _length = 0; // characters of every ID (packed forms)
  std::uint32_t _stride = 0; // bytes of every ID (packed forms)
  std::string _bytes;
  std::vector<std::uint32_t> _end; // text form: where each row's ID ends
  std::vector<bool> _present;      // while filling
};

// Up to 2^BITS rows of a listing, made on the thread that listed them and
// never changed afterwards, so a worker may read them while the interface
// thread adds further blocks.
struct RowBlock {
  static constexpr int BITS = 12;

  enum Flag : std::uint8_t {
    FOLDER = 1,
    ARCHIVED = 2,
    HAS_TIME = 4,
    FOLD_SAME = 8, // the lower-cased name is the name itself
    VERSION = 16,  // one version of its key
    LATEST = 32,   // the key's latest entry
    DELETE_MARKER = 64,
  };

  // The keys without the folder's prefix, back to back, each ending at its
  // `key_end`. In a plain listing a row is a key; with versions the rows of
  // one key follow one another and share its text (see `key_of`).
  std::u16string keys;
  std::vector<std::uint32_t> key_end;
  // The lower-cased Name texts of the keys where it differs from the name,
  // ending at `fold_end` (one per key; none when no key needs one).
  std::u16string folds;
  std::vector<std::uint32_t> fold_end;
  std::vector<std::int64_t> sizes;
  std::vector<double> times; // seconds since the epoch
  std::vector<std::uint8_t> flags;
  std::vector<std::uint8_t> storage_class; // index into `classes`
  std::vector<QString> classes;
  // Only in the blocks of a listing with versions. Per row: the index of its
  // key; per key: its first row here. A key's first row is its newest entry,
  // unless the key began in an earlier block (`carried_key`): then
  // `carried_rank` is the place of that row among the key's entries, and the
  // key's newest size and time (what a sort by size or time orders all its
  // rows by) are carried.
  std::vector<std::uint16_t> key_of;
  std::vector<std::uint16_t> first_row;
  int carried_key = -1; // the key that began in an earlier block, if any
  std::uint32_t carried_rank = 0;
  std::int64_t carried_size = 0;
  double carried_time = 0;
  VersionIds version_ids;

  int size() const { return static_cast<int>(flags.size()); }
  QStringView key(int i) const;
  // The Name text: the key's rest, a folder with one trailing "/".
  QString name(int i) const;
  // What sorting and the filter compare: the Name text lower-cased.
  QStringView fold(int i) const;
  // The version ID of a version row; empty for others.
  QString version_id(int i) const;
  // A version row's place among its key's entries (0: the newest).
  std::uint32_t version_rank(int i) const;
  // The size and time of the newest entry of a version row's key.
  std::int64_t head_size(int i) const;
  double head_time(int i) const;
  // Bytes held by the block.
  std::size_t bytes() const;

private:
  std::size_t _key_index(int i) const {
    return key_of.empty() ? static_cast<std::size_t>(i) : key_of[static_cast<std::size_t>(i)];
  }
  // The row holding the newest entry of row i's key; -1: an earlier block.
  int _head_row(int i) const;
};

using RowBlocks = std::vector<std::shared_ptr<const RowBlock>>;

// The blocks of a listing's entries, names relative to `prefix`.
RowBlocks make_row_blocks(const std::vector<ListingEntry>& entries, const QString& prefix);

// Turns the pages of a version listing, one after another, into rows: each
// version and delete marker a row of its own, folders as in a plain listing.
// Remembers the last key across pages, since its entries may go on in the
// next page.
class VersionRowMaker {
public:
  explicit VersionRowMaker(QString prefix) : _prefix(std::move(prefix)) {}
  RowBlocks add(const VersionPage& page);
  // Entries given as they are (such as each key's version at a moment): the
  // rank goes on per key as with a listing.
  RowBlocks add(const std::vector<std::string>& prefixes,
                const std::vector<ObjectVersion>& versions);

private:
  QString _prefix;
  std::string _key;        // the last entry's key
  std::uint32_t _rank = 0; // its place among the key's entries
  std::int64_t _head_size = 0;
  double _head_time = 0;
};

// How rows are ordered: the parent row, then folders, then files in both
// directions; within a group the column's value (a missing one counts as 0),
// the Name column by code point of the lower-cased text, reversed for a
// descending order. Equal rows keep the order they had.
struct RowOrder {
  int column = 0;
  Qt::SortOrder order = Qt::AscendingOrder;
};

// The pages of one folder listing on their way from its worker to the tree.
// Made and read on the interface thread; the worker reads `stop` before each
// page request and posts each page's blocks to this object. The blocks wait
// in a queue and are handed on in turns of a few milliseconds each, spaced by
// a pause that grows with the rows the tree holds, so that a worker faster
// than the tree never keeps the interface thread busy for long: between two
// turns the tree lays all its rows out again (about 40 ms for a million) and
// paints.
class ListingFeed : public QObject {
public:
  // The longest a turn hands on blocks (it ends after the block that passes it).
  static constexpr int TURN_MS = 8;

  std::atomic<bool> stop{false};
  // Called for each block while the listing is wanted; null afterwards.
  // `more`: further pages follow this block's.
  std::function<void(std::shared_ptr<const RowBlock>, bool more)> on_block;
  // Sets the pause between two turns from the rows the tree now holds.
  void pace(std::size_t rows_held);
  // Queues `block` for on_block; callable from any thread.
  void post(std::shared_ptr<const RowBlock> block, bool more);
  // Runs `done` once every block posted so far has been handed on (at once
  // when none waits), unless the listing is stopped first. Interface thread
  // only.
  void when_drained(std::function<void()> done);
  // A feed that is deleted on its own thread, whichever thread lets go last.
  static std::shared_ptr<ListingFeed> make();

private:
  ListingFeed();
  // Starts the timer of the next turn (interface thread).
  void _schedule();
  void _turn();

  std::mutex _lock;
  std::deque<std::pair<std::shared_ptr<const RowBlock>, bool>> _queue; // under _lock
  bool _turn_due = false;                                              // under _lock
  QTimer* _timer;
  int _pause_ms = 0;         // the least time from the end of one turn to the next
  QElapsedTimer _since_turn; // since the end of the last turn
  std::function<void()> _drained;
};

// The rows of one folder as the tree shows them.
// A sort and filter of the model's rows over a snapshot, run on a worker.
struct ObjectModelJob;

class ObjectModel : public QAbstractTableModel {
  Q_OBJECT
public:
  // Above this many rows, sorting and filtering run on a worker and their
  // outcome is applied at once; below it they are done in place.
  static constexpr std::size_t BACKGROUND_ROWS = 20000;

  explicit ObjectModel(QObject* parent = nullptr);
  ~ObjectModel() override;

  // ---- QAbstractItemModel ----------------------------------------------------
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  // Both are asked once for every row whenever the tree lays its rows out
  // again, so they answer without the base class's virtual round trips.
  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
  // Rows other than the parent row can be dragged (see flags()); what a
  // drag carries comes from the function set with set_drag_data. Drops are
  // the Explorer's to take (onto folders, not between rows), so the view
  // takes none itself.
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDragActions() const override;
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;

  // ---- content ---------------------------------------------------------------
  void set_header(const QStringList& labels);
  void set_icons(const QIcon& up, const QIcon& folder, const QIcon& archived);
  // The tool tip and accessible description of an archived row, from its
  // storage class.
  void set_archive_note(std::function<QString(const QString& storage_class)> note);
  void set_delete_marker_icon(const QIcon& icon);
  // Shows the Version column (the fourth) or leaves it out.
  void set_version_column(bool shown);
  bool version_column() const { return _version_column; }
  // What a drag of rows carries (null: nothing to drag).
  void set_drag_data(std::function<QMimeData*(const QModelIndexList&)> make);
  // Shows the rows of `blocks` under `prefix` (a parent row unless it is
  // empty or `parent_row` is false), sorted and filtered; with many rows the
  // old ones stay until the new order is ready.
  void replace(const QString& prefix, RowBlocks blocks, bool parent_row = true);
  // Adds one more block of the same listing, each row in its place.
  void append(std::shared_ptr<const RowBlock> block);
  // The listing is complete: gives back the room kept for further rows.
  void fit();
  // The filter's needle: trimmed and lower-cased by the caller.
  void set_filter(const QString& needle);
  // Rows held, shown or not (without the parent row).
  std::size_t stored_rows() const { return _order.size(); }
  // Bytes held by the rows: their blocks and orders.
  std::size_t bytes() const;
  // True while a sort or filter runs on a worker.
  bool settling() const { return _job != nullptr; }
  const QString& prefix() const { return _prefix; }
  // The model row of a key (-1: not shown).
  int row_of_key(const QString& key) const;
  // The marks (RowBlock::Flag) of the row shown at `row`, without going
  // through data(); nullopt for the parent row and rows not shown.
  std::optional<std::uint8_t> marks(int row) const;

Q_SIGNALS:
  // A sort or filter done on a worker has been applied.
  void settled();

private:
  using Job = ObjectModelJob;
  using Ids = std::vector<std::uint32_t>;

  const RowBlock& _block(std::uint32_t id) const { return *_blocks[id >> RowBlock::BITS]; }
  static int _at(std::uint32_t id) { return static_cast<int>(id & ((1u << RowBlock::BITS) - 1)); }
  int _up_rows() const { return _prefix.isEmpty() || !_parent_row ? 0 : 1; }
  // The row id shown at model row `row`; false for the parent row.
  bool _id_at(int row, std::uint32_t* id) const;
  // Replaces the shown rows by `shown`, keeping the persistent indexes of the
  // rows that stay.
  void _set_shown(Ids shown);
  // Starts the next worker job when the state wants one and none runs.
  void _schedule();
  void _apply(Job& job);
  QVariant _version_data(const RowBlock& block, int i, int role) const;

  QStringList _labels;
  QIcon _up_icon, _folder_icon, _archive_icon;
  std::function<QString(const QString&)> _archive_note;
  bool _version_column = false;
  QIcon _delete_marker_icon;
  std::function<QMimeData*(const QModelIndexList&)> _drag_data;

  QString _prefix;
  bool _parent_row = true; // shown when the prefix is not empty
  RowBlocks _blocks;
  Ids _order;            // every row, sorted
  Ids _shown;            // the rows that pass the filter, sorted
  RowOrder _row_order;   // wanted
  RowOrder _order_by;    // what _order is sorted by
  QString _needle;       // wanted
  QString _shown_needle; // what _shown is filtered by

  // The rows of a new listing being sorted on a worker.
  std::shared_ptr<Job> _pending_replace;
  Worker* _job = nullptr;
  std::uint64_t _content = 0; // counts replacements of the rows
};

} // namespace tamsel
