// Downloads: the object's HEAD decides how it is read (one GET, ranges, or
// its parts by number) and what is checked; the pieces are written in place
// into a temporary file beside the target, which is renamed over the target
// once the whole object is there and matches its checksum.

#include "s3/wire/transfer_jobs.h"

#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace tamsel::wire {

namespace fs = std::filesystem;

namespace {

// Writes one piece of a download in place: a byte range known beforehand,
// or a part whose place the reply's Content-Range tells. Refuses anything
// beyond the piece, so a server that ignores the Range header cannot write
// over the neighbouring pieces. Keeps a checksum of what it wrote when asked
// to: the one the reply carries (`check_reply`), or a given CRC that a
// caller joins with the other pieces'.
class PieceSink : public BodySink {
public:
  // A piece at a known place.
  PieceSink(const fs::path& path, std::int64_t offset, std::int64_t length)
      : _path(path), _offset(offset), _length(length) {
    _file.emplace(path, offset);
  }
  // A part, placed by its reply inside an object of `object_size` bytes.
  PieceSink(const fs::path& path, std::int64_t object_size)
      : _path(path), _object_size(object_size) {}

  // `whole`: the object's own value, which a server that gives it for a
  // part (instead of the part's) does not check the part against.
  void check_reply(std::string whole = {}) {
    _check_reply = true;
    _whole = std::move(whole);
  }
  void compute(ChecksumAlgorithm algorithm) { _checksum.emplace(algorithm); }
  // Keeps a CRC32C of the bytes written as well, for the record of the piece.
  void record() { _record.emplace(ChecksumAlgorithm::Crc32c); }

  void begin(const Headers& headers) override {
    if (_object_size >= 0) {
      const ObjectHead h = object_head(headers);
      std::int64_t first = 0, last = -1, total = -1;
      if (!parse_content_range(h.content_range, first, last, total) || total != _object_size ||
          last >= total || first > last)
        throw ClientError(ClientError::Kind::MalformedReply,
                          "The reply for a part holds no range of the object (\"" +
                              h.content_range + "\")");
      _offset = first;
      _length = last - first + 1;
      _file.emplace(_path, _offset);
    }
    if (_check_reply) {
      // Only a value of the whole body can be checked against it; a
      // COMPOSITE value ("...-3") is one of the parts' values.
      const ObjectHead h = object_head(headers);
      _expected.clear();
      if (h.checksum_algorithm && h.checksum.find('-') == std::string::npos &&
          (_whole.empty() || h.checksum != _whole)) {
        _expected = h.checksum;
        if (!_checksum || _checksum->algorithm() != *h.checksum_algorithm)
          _checksum.emplace(*h.checksum_algorithm);
      }
    }
  }
  std::size_t write(const char* data, std::size_t n) override {
    if (!_file)
      throw std::logic_error("a part's body before its headers");
    auto take = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(n), _length - _written));
    if (take < n)
      overflow = true;
    if (take) {
      if (_checksum)
        _checksum->update(data, take);
      if (_record)
        _record->update(data, take);
      // Replies arrive in pieces of a TLS record or less; writing each at
      // once would have the threads of a download queue for the file's lock
      // tens of thousands of times.
      _buffer.append(data, take);
      if (_buffer.size() >= WRITE_SIZE)
        flush();
    }
    _written += static_cast<std::int64_t>(take);
    return take;
  }
  // Writes what the buffer still holds; after the reply's last byte.
  void flush() {
    if (!_buffer.empty()) {
      _file->write(_buffer.data(), _buffer.size());
      _buffer.clear();
    }
  }
  bool reset() override {
    _buffer.clear();
    if (_file)
      _file->reset();
    if (_checksum)
      _checksum->reset();
    if (_record)
      _record->reset();
    _written = 0;
    overflow = false;
    return true;
  }
  std::int64_t offset() const { return _offset; }
  std::int64_t length() const { return _length; }
  std::int64_t written() const { return _written; }
  bool complete() const { return !overflow && _file && _written == _length; }
  // The reply's checksum did not match the bytes.
  bool mismatch() const { return !_expected.empty() && _checksum->base64() != _expected; }
  bool checked() const { return !_expected.empty(); }
  std::string describe_mismatch() const {
    return std::string(checksum_name(_checksum->algorithm())) + " \"" + _expected +
           "\", the bytes received gave \"" + _checksum->base64() + "\"";
  }
  std::uint64_t crc() const { return _checksum ? _checksum->crc() : 0; }
  std::uint32_t recorded_crc() const {
    return _record ? static_cast<std::uint32_t>(_record->crc()) : 0;
  }
  bool overflow = false;

private:
  static bool parse_content_range(const std::string& text, std::int64_t& first, std::int64_t& last,
                                  std::int64_t& total) {
    // "bytes {first}-{last}/{total}"
    const char* p = text.c_str();
    char* end = nullptr;
    if (!text.starts_with("bytes "))
      return false;
    first = std::strtoll(p + 6, &end, 10);
    if (*end != '-')
      return false;
    last = std::strtoll(end + 1, &end, 10);
    if (*end != '/')
      return false;
    total = std::strtoll(end + 1, &end, 10);
    return *end == '\0' && first >= 0;
  }

  fs::path _path;
  std::int64_t _object_size = -1; // >= 0: the place comes with the reply
  std::int64_t _offset = 0;
  std::int64_t _length = 0;
  std::optional<FileSink> _file;
  static constexpr std::size_t WRITE_SIZE = 256 * 1024;
  std::string _buffer;
  bool _check_reply = false;
  std::string _whole;
  std::optional<Checksum> _checksum;
  std::optional<Checksum> _record;
  std::string _expected;
  std::int64_t _written = 0;
};

// "bytes {first}-{last}/..." as S3 answers a ranged GET.
bool range_matches(const std::string& content_range, std::int64_t first, std::int64_t last) {
  std::string want = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/";
  return content_range.starts_with(want);
}

// The N of a multipart ETag or COMPOSITE checksum ("...-N"), else 0.
std::int64_t dash_count(const std::string& text) {
  std::string t = text;
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"')
    t = t.substr(1, t.size() - 2);
  const auto dash = t.rfind('-');
  if (dash == std::string::npos || dash + 1 == t.size())
    return 0;
  std::int64_t n = 0;
  for (std::size_t i = dash + 1; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9' || n > MAX_PARTS)
      return 0;
    n = n * 10 + (t[i] - '0');
  }
  return n;
}

// A new, empty file in `dir` with the permissions a plain create would give
// (0666 less the umask), so the renamed download looks like any other file.
fs::path create_temporary(const fs::path& dir) {
  fs::path p;
  const int fd = create_unique_file(dir, ".tamsel-", 0666, p);
  if (fd < 0)
    fail_errno(errno, "Cannot create a temporary file in", dir);
  ::close(fd);
  return p;
}

void sync_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    fail_errno(errno, "Cannot write", path);
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0)
    fail_errno(err, "Cannot write", path);
}

// The single GET, ranges or part reads for an object, from its HEAD:
// - Below the threshold, one GET, checked against the checksum it carries.
// - A multipart object with a COMPOSITE checksum: every part read by number
//   and checked against its own checksum, when there are at least as many
//   parts as ranges would keep requests in flight.
// - Otherwise ranges; with a full-object CRC, each range's CRC is computed
//   as it arrives and the joined value checked at the end.
void plan(const TransferContext& c, const ObjectHead& head, bool validate, DownloadState& d) {
  const std::int64_t size = head.content_length;
  const bool single = size < c.config.multipart_threshold;
  d.range_size =
      single ? std::max<std::int64_t>(size, 1) : adjusted_part_size(size, c.config.part_size);
  d.pieces = part_count(size, d.range_size);
  d.mode = single ? DownloadState::Mode::Single : DownloadState::Mode::Ranges;
  if (!validate || !head.checksum_algorithm)
    return;
  const std::int64_t etag_parts = dash_count(head.etag);
  const std::int64_t value_parts = dash_count(head.checksum);
  // Not every server says the type; a multipart object's checksum is then
  // taken for COMPOSITE, which at worst leaves it unchecked.
  const bool full = head.checksum_type == "FULL_OBJECT" ||
                    (head.checksum_type.empty() && value_parts == 0 && etag_parts == 0);
  if (!full) {
    const std::int64_t n = value_parts ? value_parts : etag_parts;
    if (n >= 1 && n <= MAX_PARTS &&
        n >= std::min<std::int64_t>(d.pieces, c.config.max_concurrency)) {
      d.mode = DownloadState::Mode::Parts;
      d.pieces = n;
      d.composite = head.checksum.substr(0, head.checksum.rfind('-'));
      d.placed.resize(static_cast<std::size_t>(n));
    }
    return;
  }
  if (!single && combinable(*head.checksum_algorithm)) {
    d.joined = head.checksum_algorithm;
    d.expected = head.checksum;
    d.crcs.resize(static_cast<std::size_t>(d.pieces));
  }
}

void download_finish(const TransferContext& c, const TransferPtr& t,
                     const std::shared_ptr<DownloadState>& d);

// Whether the bytes an earlier run wrote for a piece are still in the
// temporary file: their CRC32C is the one recorded. Computes the piece's
// value for the joined check on the way.
bool kept_piece_intact(DownloadState& d, std::int64_t i, const DownloadPiece& piece) {
  if (piece.offset < 0 || piece.length < 0 || piece.offset + piece.length > d.size)
    return false;
  if (d.mode == DownloadState::Mode::Ranges &&
      (piece.offset != i * d.range_size ||
       piece.length != std::min(d.range_size, d.size - piece.offset)))
    return false;
  try {
    FileBody body(d.temp, piece.offset, piece.length);
    if (body.size() != piece.length)
      return false;
    Checksum record(ChecksumAlgorithm::Crc32c);
    std::optional<Checksum> joined;
    if (d.joined)
      joined.emplace(*d.joined);
    std::string buffer(1 << 20, '\0');
    for (;;) {
      const std::size_t n = body.read(buffer.data(), buffer.size());
      if (n == 0)
        break;
      record.update(buffer.data(), n);
      if (joined)
        joined->update(buffer.data(), n);
    }
    if (static_cast<std::uint32_t>(record.crc()) != piece.crc32c)
      return false;
    if (joined)
      d.crcs[static_cast<std::size_t>(i)] = joined->crc();
  } catch (const std::exception&) {
    return false; // unreadable counts as gone: the piece is fetched again
  }
  if (d.mode == DownloadState::Mode::Parts)
    d.placed[static_cast<std::size_t>(i)] = {piece.offset, piece.length};
  return true;
}

// Reads piece i into the temporary file. Bytes that do not match their
// checksum are read once more; a second mismatch fails the download.
void download_piece(const TransferContext& c, const TransferPtr& t, DownloadState& d,
                    std::int64_t i) {
  using Mode = DownloadState::Mode;
  if (d.round == 1 && !d.kept.empty()) {
    if (const auto& piece = d.kept[static_cast<std::size_t>(i)]) {
      if (kept_piece_intact(d, i, *piece))
        return;
      transfer_logger()->warn("The bytes of \"{}\" written by an earlier run ({} at {}) are no "
                              "longer in \"{}\"; reading them again",
                              d.key, piece->length, piece->offset, d.temp.string());
      t->progress(-piece->length);
    }
  }
  GetObjectRequest r{d.bucket, d.key, {}, d.etag, d.pinned ? d.version_id : std::string()};
  std::optional<PieceSink> sink;
  std::int64_t first = 0, length = d.size;
  std::string where = "the whole object";
  if (d.mode == Mode::Parts) {
    r.part_number = static_cast<int>(i + 1);
    r.checksum_mode = true;
    sink.emplace(d.temp, d.size);
    sink->check_reply(d.composite);
    where = "part " + std::to_string(i + 1) + " of " + std::to_string(d.pieces);
  } else {
    if (d.mode == Mode::Ranges) {
      first = i * d.range_size;
      length = std::min(d.range_size, d.size - first);
      r.range = "bytes=" + std::to_string(first) + "-" + std::to_string(first + length - 1);
      where = "bytes " + std::to_string(first) + "-" + std::to_string(first + length - 1);
    }
    sink.emplace(d.temp, first, length);
    if (d.mode == Mode::Single && c.s3.validates_checksums()) {
      r.checksum_mode = true;
      sink->check_reply();
    }
    if (d.joined)
      sink->compute(*d.joined);
  }
  if (d.recorded)
    sink->record();
  for (int attempt = 1;; ++attempt) {
    ObjectHead got = c.s3.get_object(r, *sink, t->options(true));
    sink->flush();
    bool placed = true;
    if (d.mode == Mode::Single)
      placed = got.content_range.empty() || range_matches(got.content_range, 0, d.size - 1);
    else if (d.mode == Mode::Ranges)
      placed = range_matches(got.content_range, first, first + length - 1);
    if (!placed || !sink->complete())
      throw ClientError(ClientError::Kind::MalformedReply,
                        "The GetObject reply for \"" + d.key +
                            "\" does not hold the requested bytes");
    if (!sink->mismatch())
      break;
    if (attempt == 2)
      throw ClientError(ClientError::Kind::ChecksumMismatch,
                        "The data received for \"" + d.key + "\" (" + where +
                            ") did not match its checksum twice: the server holds " +
                            sink->describe_mismatch() + "; the download was not kept");
    transfer_logger()->warn(
        "The data received for \"{}\" ({}) does not match its checksum: the server "
        "holds {}; reading it again",
        d.key, where, sink->describe_mismatch());
    t->progress(-sink->written());
    sink->reset();
  }
  if (d.joined)
    d.crcs[static_cast<std::size_t>(i)] = sink->crc();
  if (d.mode == Mode::Parts)
    d.placed[static_cast<std::size_t>(i)] = {sink->offset(), sink->length()};
  if (d.recorded && c.hooks.piece_completed)
    c.hooks.piece_completed(DownloadPiece{i, sink->offset(), sink->length(), sink->recorded_crc()});
}

// Runs every piece, then checks what only the whole shows and renames the
// temporary file over the target.
void download_pieces(const TransferContext& c, const TransferPtr& t,
                     const std::shared_ptr<DownloadState>& d) {
  run_parts(
      c, t, d->pieces, [c, t, d](std::int64_t i) { download_piece(c, t, *d, i); },
      [c, t, d] { download_finish(c, t, d); });
}

void download_finish(const TransferContext& c, const TransferPtr& t,
                     const std::shared_ptr<DownloadState>& d) {
  if (!t->failed()) {
    try {
      if (t->stopping())
        throw CancelledError();
      if (d->mode == DownloadState::Mode::Parts) {
        // The parts placed themselves; together they must be the object.
        auto placed = d->placed;
        std::sort(placed.begin(), placed.end());
        std::int64_t next = 0;
        for (const auto& [offset, length] : placed) {
          if (offset != next)
            throw ClientError(ClientError::Kind::MalformedReply,
                              "The parts of \"" + d->key + "\" do not make up the object");
          next += length;
        }
        if (next != d->size)
          throw ClientError(ClientError::Kind::MalformedReply,
                            "The parts of \"" + d->key + "\" do not make up the object");
      }
      if (d->joined) {
        std::uint64_t crc = d->crcs[0];
        for (std::size_t i = 1; i < d->crcs.size(); ++i) {
          const std::int64_t first = static_cast<std::int64_t>(i) * d->range_size;
          crc = crc_combine(*d->joined, crc, d->crcs[i], std::min(d->range_size, d->size - first));
        }
        if (const std::string got = crc_base64(*d->joined, crc); got != d->expected) {
          const std::string what = std::string(checksum_name(*d->joined)) + " \"" + d->expected +
                                   "\", the bytes received gave \"" + got + "\"";
          if (d->round == 1) {
            // Which range went wrong cannot be told: all are read again.
            transfer_logger()->warn("The data received for \"{}\" does not match its checksum: the "
                                    "server holds {}; reading it again",
                                    d->key, what);
            ++d->round;
            t->progress(-d->size);
            download_pieces(c, t, d);
            return;
          }
          throw ClientError(ClientError::Kind::ChecksumMismatch,
                            "The data received for \"" + d->key +
                                "\" did not match its checksum twice: the server holds " + what +
                                "; the download was not kept");
        }
      }
      // A file that replaces another reaches the disk before the rename,
      // so that a crash cannot trade the old content for a torn new one.
      // A new file has nothing to lose; waiting for the disk would only
      // make every download as slow as the disk.
      std::error_code ignored;
      if (fs::exists(d->target, ignored))
        sync_file(d->temp);
      fs::rename(d->temp, d->target);
      t->finish(true);
      return;
    } catch (const fs::filesystem_error& e) {
      t->fail(std::make_exception_ptr(
          std::system_error(e.code(), "Cannot write \"" + d->target.string() + "\"")));
    } catch (...) {
      t->fail(std::current_exception());
    }
  }
  std::error_code ignored;
  fs::remove(d->temp, ignored);
  t->finish(false);
}

} // namespace

void start_download(const TransferContext& c, const TransferPtr& t, const std::string& bucket,
                    const std::string& key, const fs::path& target,
                    const std::optional<DownloadResume>& resume, const std::string& version_id) {
  std::error_code ec;
  if (fs::is_directory(target, ec))
    fail_errno(EISDIR, "Cannot write", target);
  fs::path dir = target.parent_path();
  if (dir.empty())
    dir = ".";

  const bool validate = c.s3.validates_checksums();
  // A download that goes on reads the object it began with, or nothing: a
  // replaced object fails here with PreconditionFailed.
  ObjectHead head =
      c.s3.head_object(HeadObjectRequest{bucket, key, version_id,
                                         resume ? resume->plan.etag : std::string(), validate},
                       t->options(false));
  auto d = std::make_shared<DownloadState>();
  d->bucket = bucket;
  d->key = key;
  d->etag = head.etag;
  d->version_id = version_id.empty() ? head.version_id : version_id;
  d->pinned = !version_id.empty();
  d->size = head.content_length;
  d->target = target;
  t->set_size(d->size);
  plan(c, head, validate, *d);
  d->recorded = d->mode != DownloadState::Mode::Single && d->pieces > 1;

  const DownloadPlan planned = d->plan();
  if (resume && d->recorded && planned.size == resume->plan.size &&
      planned.by_part == resume->plan.by_part && planned.pieces == resume->plan.pieces &&
      planned.piece_size == resume->plan.piece_size && fs::is_regular_file(resume->plan.temp, ec)) {
    d->temp = resume->plan.temp;
    // Pieces beyond the object's end can only be left from another plan.
    fs::resize_file(d->temp, static_cast<std::uintmax_t>(d->size));
    d->kept.resize(static_cast<std::size_t>(d->pieces));
    std::int64_t done = 0;
    for (const DownloadPiece& piece : resume->pieces)
      if (piece.index >= 0 && piece.index < d->pieces &&
          !d->kept[static_cast<std::size_t>(piece.index)]) {
        d->kept[static_cast<std::size_t>(piece.index)] = piece;
        done += piece.length;
      }
    t->progress(done);
  } else {
    if (resume)
      fs::remove(resume->plan.temp, ec);
    d->temp = create_temporary(dir);
  }
  if (d->recorded && c.hooks.download_started)
    c.hooks.download_started(d->plan());
  download_pieces(c, t, d);
}

} // namespace tamsel::wire
