#include "s3/wire/transfer_manager.h"

#include "common/files.h"
#include "common/log.h"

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

std::shared_ptr<spdlog::logger> logger() {
  static auto l = tamsel::log::get("tamsel.s3");
  return l;
}

[[noreturn]] void fail_errno(int err, const std::string& what, const fs::path& path) {
  throw std::system_error(err, std::generic_category(), what + " \"" + path.string() + "\"");
}

std::int64_t part_count(std::int64_t size, std::int64_t part_size) {
  return size == 0 ? 1 : (size + part_size - 1) / part_size;
}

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

void set_arg(ExtraArgs& args, const std::string& name, const std::string& value) {
  if (value.empty())
    return;
  for (const auto& [n, v] : args)
    if (n == name)
      return;
  args.emplace_back(name, value);
}

} // namespace

std::int64_t adjusted_part_size(std::int64_t size, std::int64_t wanted) {
  std::int64_t part = std::clamp<std::int64_t>(wanted, 1, MAX_PART_SIZE);
  while (part < MAX_PART_SIZE && part_count(size, part) > MAX_PARTS)
    part = std::min(part * 2, MAX_PART_SIZE);
  return part;
}

// ---- the handle ------------------------------------------------------------------

void TransferFuture::cancel() {
  _fail(std::make_exception_ptr(CancelledError()));
}

std::optional<std::int64_t> TransferFuture::size() const {
  std::int64_t s = _size.load();
  return s < 0 ? std::nullopt : std::optional<std::int64_t>(s);
}

void TransferFuture::result() {
  std::unique_lock lock(_mutex);
  _cv.wait(lock, [this] { return _done; });
  if (_error)
    std::rethrow_exception(_error);
}

bool TransferFuture::done() const {
  std::scoped_lock lock(_mutex);
  return _done;
}

void TransferFuture::_fail(std::exception_ptr error) {
  {
    std::scoped_lock lock(_mutex);
    if (_done || _error)
      return;
    _error = std::move(error);
  }
  _stop.store(true);
}

bool TransferFuture::_failed() const {
  std::scoped_lock lock(_mutex);
  return _error != nullptr;
}

void TransferFuture::_set_size(std::int64_t size) {
  _size.store(size);
}

void TransferFuture::_progress(std::int64_t increment) {
  if (_subscriber && increment != 0)
    _subscriber->on_progress(shared_from_this(), increment);
}

void TransferFuture::_finish(bool succeeded) {
  {
    std::scoped_lock lock(_mutex);
    // A cancel that came after the last request succeeded is too late: the
    // object or file is complete, and saying otherwise would be wrong.
    if (succeeded)
      _error = nullptr;
    _done = true;
  }
  _cv.notify_all();
}

// ---- the transfers -----------------------------------------------------------------

// The steps of each kind of transfer, run as jobs on the manager's threads.
struct TransferRun {
  using Future = std::shared_ptr<TransferFuture>;

  static RequestOptions options(const Future& f, bool with_progress) {
    RequestOptions o;
    TransferFuture* p = f.get();
    o.cancelled = [p] { return p->_stopping(); };
    if (with_progress)
      o.progress = [p](std::int64_t n) { p->_progress(n); };
    return o;
  }

  // Runs `part(i)` for i in [0, n) as separate jobs; the job that ends last
  // calls `finish()`, which also runs when every part was skipped. A part
  // that fails stops the others. `finish` runs exactly once, also when the
  // jobs cannot all be started: it is what cleans up (a download's temporary
  // file, a multipart upload).
  static void run_parts(TransferManager& m, const Future& f, std::int64_t n,
                        std::function<void(std::int64_t)> part, std::function<void()> finish) {
    auto left = std::make_shared<std::atomic<std::int64_t>>(n);
    auto shared_part = std::make_shared<std::function<void(std::int64_t)>>(std::move(part));
    auto shared_finish = std::make_shared<std::function<void()>>(std::move(finish));
    for (std::int64_t i = 0; i < n; ++i) {
      try {
        m._post([f, i, left, shared_part, shared_finish] {
          if (!f->_stopping()) {
            try {
              (*shared_part)(i);
            } catch (...) {
              f->_fail(std::current_exception());
            }
          }
          if (left->fetch_sub(1) == 1)
            (*shared_finish)();
        });
      } catch (...) {
        // No thread or memory for the rest: they count as ended, and whoever
        // ends last, a running part or this, finishes the transfer.
        f->_fail(std::current_exception());
        if (left->fetch_sub(n - i) == n - i)
          (*shared_finish)();
        return;
      }
    }
  }

  // Ends a multipart upload: completes it when every part went up, aborts it
  // otherwise. Neither request can be cancelled, so a cancel never leaves an
  // upload half-finished on the manager's side.
  static void end_multipart(TransferManager& m, const Future& f, const std::string& bucket,
                            const std::string& key, const std::string& upload_id,
                            const std::vector<CompletedPart>& parts) {
    if (!f->_failed()) {
      try {
        CompleteMultipartUploadRequest r{bucket, key, upload_id, parts};
        m._s3.complete_multipart_upload(r);
        if (m._hooks.completed)
          m._hooks.completed(upload_id);
        f->_finish(true);
        return;
      } catch (...) {
        f->_fail(std::current_exception());
      }
    }
    {
      try {
        m._s3.abort_multipart_upload(bucket, key, upload_id);
        if (m._hooks.aborted)
          m._hooks.aborted(upload_id);
      } catch (const std::exception& e) {
        logger()->warn("Could not abort the multipart upload of \"{}\" in \"{}\": {}", key, bucket,
                       e.what());
      }
    }
    f->_finish(false);
  }

  // Not cancellable once sent: an upload created by the server whose reply
  // was cut off would stay open without anyone knowing its ID.
  static std::string start_multipart(TransferManager& m, const Future& f,
                                     const CreateMultipartUploadRequest& request) {
    if (f->_stopping())
      throw CancelledError();
    std::string id = m._s3.create_multipart_upload(request);
    if (m._hooks.created)
      m._hooks.created(id);
    return id;
  }

  static void upload(TransferManager& m, const Future& f, const fs::path& path,
                     const std::string& bucket, const std::string& key, const ExtraArgs& args) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec)
      fail_errno(ec.value(), "Cannot open", path);
    if (fs::is_directory(status))
      fail_errno(EISDIR, "Cannot open", path);
    FileBody whole(path); // fails here when the file cannot be read
    const std::int64_t size = whole.size();
    f->_set_size(size);

    const std::optional<ChecksumAlgorithm> checksum = m._s3.upload_checksum();
    if (size < m._config.multipart_threshold) {
      m._s3.put_object(PutObjectRequest{bucket, key, args, checksum}, whole, options(f, true));
      f->_finish(true);
      return;
    }

    const std::int64_t part_size = adjusted_part_size(size, m._config.part_size);
    const std::int64_t n = part_count(size, part_size);
    std::string id =
        start_multipart(m, f, CreateMultipartUploadRequest{bucket, key, args, {}, checksum});
    // An endpoint that refused the declaration has the upload without one,
    // and its parts go with Content-MD5.
    const std::optional<ChecksumAlgorithm> declared = checksum ? m._s3.upload_checksum() : checksum;
    auto parts = std::make_shared<std::vector<CompletedPart>>(static_cast<std::size_t>(n));
    run_parts(
        m, f, n,
        [&m, f, path, bucket, key, id, parts, part_size, size, declared](std::int64_t i) {
          const std::int64_t offset = i * part_size;
          const std::int64_t length = std::min(part_size, size - offset);
          FileBody body(path, offset, length);
          if (body.size() != length)
            throw std::system_error(std::make_error_code(std::errc::io_error),
                                    "File \"" + path.string() + "\" became shorter while reading");
          const int number = static_cast<int>(i + 1);
          UploadPartResult done = m._s3.upload_part(
              UploadPartRequest{bucket, key, id, number, declared}, body, options(f, true));
          (*parts)[static_cast<std::size_t>(i)] =
              CompletedPart{number, std::move(done.etag), declared, std::move(done.checksum)};
        },
        [&m, f, bucket, key, id, parts] { end_multipart(m, f, bucket, key, id, *parts); });
  }

  // What one download reads and what it checks.
  struct Download {
    enum class Mode { Single, Ranges, Parts };
    Mode mode = Mode::Single;
    std::int64_t pieces = 1;
    std::int64_t range_size = 0; // Ranges
    // Ranges whose CRCs join into the stored value of the whole object.
    std::optional<ChecksumAlgorithm> joined;
    std::string expected;
    // Parts: the object's COMPOSITE value without its "-{parts}".
    std::string composite;
    // Filled by the pieces.
    std::vector<std::uint64_t> crcs;
    std::vector<std::pair<std::int64_t, std::int64_t>> placed; // Parts: offset, length
    int round = 1;
    std::string bucket, key, etag;
    std::int64_t size = 0;
    fs::path temp, target;
  };

  // The single GET, ranges or part reads for an object, from its HEAD:
  // - Below the threshold, one GET, checked against the checksum it carries.
  // - A multipart object with a COMPOSITE checksum: every part read by number
  //   and checked against its own checksum, when there are at least as many
  //   parts as ranges would keep requests in flight.
  // - Otherwise ranges; with a full-object CRC, each range's CRC is computed
  //   as it arrives and the joined value checked at the end.
  static void plan(const TransferManager& m, const ObjectHead& head, bool validate, Download& d) {
    const std::int64_t size = head.content_length;
    const bool single = size < m._config.multipart_threshold;
    d.range_size =
        single ? std::max<std::int64_t>(size, 1) : adjusted_part_size(size, m._config.part_size);
    d.pieces = part_count(size, d.range_size);
    d.mode = single ? Download::Mode::Single : Download::Mode::Ranges;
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
          n >= std::min<std::int64_t>(d.pieces, m._config.max_concurrency)) {
        d.mode = Download::Mode::Parts;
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

  // Reads piece i into the temporary file. Bytes that do not match their
  // checksum are read once more; a second mismatch fails the download.
  static void download_piece(TransferManager& m, const Future& f, Download& d, std::int64_t i) {
    using Mode = Download::Mode;
    GetObjectRequest r{d.bucket, d.key, {}, d.etag, {}};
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
      if (d.mode == Mode::Single && m._s3.validates_checksums()) {
        r.checksum_mode = true;
        sink->check_reply();
      }
      if (d.joined)
        sink->compute(*d.joined);
    }
    for (int attempt = 1;; ++attempt) {
      ObjectHead got = m._s3.get_object(r, *sink, options(f, true));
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
      logger()->warn("The data received for \"{}\" ({}) does not match its checksum: the server "
                     "holds {}; reading it again",
                     d.key, where, sink->describe_mismatch());
      f->_progress(-sink->written());
      sink->reset();
    }
    if (d.joined)
      d.crcs[static_cast<std::size_t>(i)] = sink->crc();
    if (d.mode == Mode::Parts)
      d.placed[static_cast<std::size_t>(i)] = {sink->offset(), sink->length()};
  }

  // Runs every piece, then checks what only the whole shows and renames the
  // temporary file over the target.
  static void download_pieces(TransferManager& m, const Future& f,
                              const std::shared_ptr<Download>& d) {
    run_parts(
        m, f, d->pieces, [&m, f, d](std::int64_t i) { download_piece(m, f, *d, i); },
        [&m, f, d] { download_finish(m, f, d); });
  }

  static void download_finish(TransferManager& m, const Future& f,
                              const std::shared_ptr<Download>& d) {
    if (!f->_failed()) {
      try {
        if (f->_stopping())
          throw CancelledError();
        if (d->mode == Download::Mode::Parts) {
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
            crc =
                crc_combine(*d->joined, crc, d->crcs[i], std::min(d->range_size, d->size - first));
          }
          if (const std::string got = crc_base64(*d->joined, crc); got != d->expected) {
            const std::string what = std::string(checksum_name(*d->joined)) + " \"" + d->expected +
                                     "\", the bytes received gave \"" + got + "\"";
            if (d->round == 1) {
              // Which range went wrong cannot be told: all are read again.
              logger()->warn("The data received for \"{}\" does not match its checksum: the "
                             "server holds {}; reading it again",
                             d->key, what);
              ++d->round;
              f->_progress(-d->size);
              download_pieces(m, f, d);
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
        f->_finish(true);
        return;
      } catch (const fs::filesystem_error& e) {
        f->_fail(std::make_exception_ptr(
            std::system_error(e.code(), "Cannot write \"" + d->target.string() + "\"")));
      } catch (...) {
        f->_fail(std::current_exception());
      }
    }
    std::error_code ignored;
    fs::remove(d->temp, ignored);
    f->_finish(false);
  }

  static void download(TransferManager& m, const Future& f, const std::string& bucket,
                       const std::string& key, const fs::path& target) {
    std::error_code ec;
    if (fs::is_directory(target, ec))
      fail_errno(EISDIR, "Cannot write", target);
    fs::path dir = target.parent_path();
    if (dir.empty())
      dir = ".";

    const bool validate = m._s3.validates_checksums();
    ObjectHead head =
        m._s3.head_object(HeadObjectRequest{bucket, key, {}, {}, validate}, options(f, false));
    auto d = std::make_shared<Download>();
    d->bucket = bucket;
    d->key = key;
    d->etag = head.etag;
    d->size = head.content_length;
    d->target = target;
    f->_set_size(d->size);
    plan(m, head, validate, *d);
    d->temp = create_temporary(dir);
    download_pieces(m, f, d);
  }

  static void copy(TransferManager& m, const Future& f, const std::string& source_bucket,
                   const std::string& source_key, const std::string& bucket, const std::string& key,
                   const ExtraArgs& args, std::optional<std::int64_t> listed_size) {
    const std::int64_t threshold = std::min(m._config.copy_threshold, MAX_SINGLE_COPY);
    // A source listed a moment ago as small enough for CopyObject needs no
    // HEAD: the request copies whatever the key holds when it arrives.
    const bool listed_single = listed_size && *listed_size >= 0 && *listed_size <= threshold;
    ObjectHead head;
    if (listed_single)
      head.content_length = *listed_size;
    else
      head = m._s3.head_object(HeadObjectRequest{source_bucket, source_key, {}, {}},
                               options(f, false));
    const std::int64_t size = head.content_length;
    f->_set_size(size);

    if (size <= threshold) {
      CopyObjectRequest r;
      r.source_bucket = source_bucket;
      r.source_key = source_key;
      r.bucket = bucket;
      r.key = key;
      r.copy_source_if_match = head.etag;
      r.extra_args = args;
      // The server computes the copy's checksum anew, as one of the whole
      // object, whatever the source had.
      r.checksum_algorithm = m._s3.upload_checksum();
      m._s3.copy_object(r, options(f, false));
      f->_progress(size);
      f->_finish(true);
      return;
    }

    // CopyObject keeps the source's headers and metadata by itself; a
    // multipart copy starts from nothing, so they are carried over here.
    CreateMultipartUploadRequest create{bucket, key, args, head.metadata};
    set_arg(create.extra_args, "ContentType", head.content_type);
    set_arg(create.extra_args, "ContentEncoding", head.content_encoding);
    set_arg(create.extra_args, "ContentDisposition", head.content_disposition);
    set_arg(create.extra_args, "ContentLanguage", head.content_language);
    set_arg(create.extra_args, "CacheControl", head.cache_control);

    const std::int64_t part_size = adjusted_part_size(size, m._config.copy_part_size);
    const std::int64_t n = part_count(size, part_size);
    std::string id = start_multipart(m, f, create);
    auto parts = std::make_shared<std::vector<CompletedPart>>(static_cast<std::size_t>(n));
    const std::string etag = head.etag;
    run_parts(
        m, f, n,
        [&m, f, source_bucket, source_key, bucket, key, id, parts, part_size, size,
         etag](std::int64_t i) {
          const std::int64_t first = i * part_size;
          const std::int64_t length = std::min(part_size, size - first);
          UploadPartCopyRequest r;
          r.source_bucket = source_bucket;
          r.source_key = source_key;
          r.copy_source_range =
              "bytes=" + std::to_string(first) + "-" + std::to_string(first + length - 1);
          r.copy_source_if_match = etag;
          r.bucket = bucket;
          r.key = key;
          r.upload_id = id;
          r.part_number = static_cast<int>(i + 1);
          CopyObjectResult done = m._s3.upload_part_copy(r, options(f, false));
          (*parts)[static_cast<std::size_t>(i)] = CompletedPart{r.part_number, done.etag};
          f->_progress(length);
        },
        [&m, f, bucket, key, id, parts] { end_multipart(m, f, bucket, key, id, *parts); });
  }
};

// ---- the manager -------------------------------------------------------------------

TransferManager::TransferManager(S3& s3, TransferConfig config, MultipartHooks hooks)
    : _s3(s3), _config(config), _hooks(std::move(hooks)) {
  _config.max_concurrency = std::max(1, _config.max_concurrency);
  _config.multipart_threshold = std::max<std::int64_t>(1, _config.multipart_threshold);
  _config.part_size = std::max<std::int64_t>(1, _config.part_size);
  _config.copy_part_size = std::max<std::int64_t>(1, _config.copy_part_size);
}

TransferManager::~TransferManager() {
  shutdown(true);
}

std::shared_ptr<TransferFuture>
TransferManager::upload(const fs::path& path, const std::string& bucket, const std::string& key,
                        const ExtraArgs& extra_args, TransferSubscriber* subscriber) {
  return _submit(subscriber,
                 [this, path, bucket, key, extra_args](std::shared_ptr<TransferFuture> f) {
                   TransferRun::upload(*this, f, path, bucket, key, extra_args);
                 });
}

std::shared_ptr<TransferFuture> TransferManager::download(const std::string& bucket,
                                                          const std::string& key,
                                                          const fs::path& path,
                                                          TransferSubscriber* subscriber) {
  return _submit(subscriber, [this, bucket, key, path](std::shared_ptr<TransferFuture> f) {
    TransferRun::download(*this, f, bucket, key, path);
  });
}

std::shared_ptr<TransferFuture>
TransferManager::copy(const std::string& source_bucket, const std::string& source_key,
                      const std::string& bucket, const std::string& key,
                      const ExtraArgs& extra_args, TransferSubscriber* subscriber,
                      std::optional<std::int64_t> listed_size) {
  return _submit(subscriber, [this, source_bucket, source_key, bucket, key, extra_args,
                              listed_size](std::shared_ptr<TransferFuture> f) {
    TransferRun::copy(*this, f, source_bucket, source_key, bucket, key, extra_args, listed_size);
  });
}

std::shared_ptr<TransferFuture>
TransferManager::_submit(TransferSubscriber* subscriber,
                         std::function<void(std::shared_ptr<TransferFuture>)> start) {
  auto f = std::make_shared<TransferFuture>(subscriber);
  {
    std::scoped_lock lock(_mutex);
    if (_closed)
      throw std::logic_error("The transfer manager has been shut down");
    std::erase_if(_transfers, [](const auto& w) { return w.expired(); });
    _transfers.push_back(f);
  }
  if (subscriber)
    subscriber->on_queued(f);
  _post([f, start = std::move(start)] {
    // Every path through `start` ends in _finish(), directly or through the
    // job that ends last; a failure before any part was posted ends here.
    if (f->_stopping()) {
      f->_finish(false);
      return;
    }
    try {
      start(f);
    } catch (...) {
      f->_fail(std::current_exception());
      f->_finish(false);
    }
  });
  return f;
}

void TransferManager::_post(std::function<void()> job) {
  std::scoped_lock lock(_mutex);
  _queue.push_back(std::move(job));
  // Waiting threads take queued jobs; only jobs beyond them need a new one.
  if (static_cast<int>(_queue.size()) > _waiting &&
      static_cast<int>(_threads.size()) < _config.max_concurrency) {
    try {
      _threads.emplace_back([this] { _work(); });
      return;
    } catch (...) {
      // The system has no thread to spare: the threads there are take the
      // job in turn. Without any, the job is not posted at all.
      if (_threads.empty()) {
        _queue.pop_back();
        throw;
      }
      logger()->warn("No further transfer thread could be started; going on with {}",
                     _threads.size());
    }
  }
  _wake.notify_one();
}

void TransferManager::_work() {
  std::unique_lock lock(_mutex);
  while (true) {
    ++_waiting;
    _wake.wait(lock, [this] { return !_queue.empty() || _stopping; });
    --_waiting;
    if (_queue.empty())
      return; // stopping
    auto job = std::move(_queue.front());
    _queue.pop_front();
    ++_running;
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      logger()->error("A transfer job failed unexpectedly: {}", e.what());
    }
    job = nullptr; // what the job held goes before the manager can be idle
    lock.lock();
    --_running;
    if (_running == 0 && _queue.empty())
      _idle.notify_all();
  }
}

void TransferManager::shutdown(bool cancel) {
  std::vector<std::shared_ptr<TransferFuture>> live;
  {
    std::scoped_lock lock(_mutex);
    _closed = true;
    if (cancel)
      for (const auto& w : _transfers)
        if (auto f = w.lock())
          live.push_back(std::move(f));
  }
  for (const auto& f : live)
    f->cancel();
  live.clear();
  std::vector<std::thread> threads;
  {
    std::unique_lock lock(_mutex);
    _idle.wait(lock, [this] { return _running == 0 && _queue.empty(); });
    _stopping = true;
    threads.swap(_threads);
  }
  _wake.notify_all();
  for (auto& t : threads)
    if (t.joinable())
      t.join();
}

} // namespace tamsel::wire
