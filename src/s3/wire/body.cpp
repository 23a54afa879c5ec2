/*
 * Provides request bodies read from memory or from a file region, response sinks that write to a
 * string or a file, and a case-insensitive header lookup. FileBody fixes its length from the file
 * size when it is constructed, then reads with pread at offset plus position. FileSink writes with
 * pwrite the same way, so neither class depends on the descriptor's file offset. A sink's reset
 * lets a retried download start over: a whole-file sink truncates, while a sink with an offset
 * only rewinds its position.
 */
#include "s3/wire/http.h"

#include "s3/wire/errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <system_error>

namespace tamsel::wire {

namespace {

// errno is captured first, because building the message strings could overwrite it.
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path) {
  int err = errno;
  throw std::system_error(err, std::generic_category(), what + " \"" + path.string() + "\"");
}

} // namespace

// Returns the first header whose name matches, ignoring ASCII case, or null when none matches. The
// pointer stays valid only while the headers are left unchanged.
const std::string* find_header(const Headers& headers, std::string_view name) {
  for (const auto& h : headers)
    if (h.first.size() == name.size() && strncasecmp(h.first.data(), name.data(), name.size()) == 0)
      return &h.second;
  return nullptr;
}

std::size_t MemoryBody::read(char* buffer, std::size_t n) {
  auto data = bytes();
  // At the end of the data, take is 0, so further reads return 0.
  std::size_t take = std::min(n, data.size() - _pos);
  std::memcpy(buffer, data.data() + _pos, take);
  _pos += take;
  return take;
}

FileBody::FileBody(const std::filesystem::path& path, std::int64_t offset, std::int64_t length)
    : _path(path), _offset(offset) {
  _fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (_fd < 0)
    fail("Cannot open", path);
  struct stat st {};
  if (::fstat(_fd, &st) != 0) {
    ::close(_fd);
    fail("Cannot read", path);
  }
  // An offset past the end leaves 0 bytes available. For example, with a 100-byte file and offset
  // 40, length -1 gives 60 and length 80 is cut to 60.
  std::int64_t available = std::max<std::int64_t>(0, st.st_size - offset);
  _length = length < 0 ? available : std::min(length, available);
}

FileBody::~FileBody() {
  if (_fd >= 0)
    ::close(_fd);
}

// EINTR is retried. A zero-byte read before _length is reached means the file shrank after
// construction, and that raises an error instead of sending a short body.
std::size_t FileBody::read(char* buffer, std::size_t n) {
  std::size_t want = static_cast<std::size_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(n), _length - _pos));
  if (want == 0)
    return 0;
  while (true) {
    ssize_t got = ::pread(_fd, buffer, want, _offset + _pos);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      fail("Cannot read", _path);
    if (got == 0)
      throw std::system_error(std::make_error_code(std::errc::io_error),
                              "File \"" + _path.string() + "\" became shorter while reading");
    _pos += got;
    return static_cast<std::size_t>(got);
  }
}

std::size_t StringSink::write(const char* data_, std::size_t n) {
  std::size_t take = n;
  // The limit caps the total size kept. With limit 10, 7 bytes held and n = 5, only 3 are kept and
  // 3 is returned.
  if (_limit)
    take = std::min(n, *_limit - std::min(*_limit, data.size()));
  data.append(data_, take);
  return take;
}

FileSink::FileSink(const std::filesystem::path& path, std::optional<std::int64_t> offset)
    : _path(path), _offset(offset) {
  // Without an offset the file is truncated. With an offset, existing content is kept and writing
  // starts at that offset.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (offset ? 0 : O_TRUNC);
  _fd = ::open(path.c_str(), flags, 0666);
  if (_fd < 0)
    fail("Cannot open", path);
}

FileSink::~FileSink() {
  if (_fd >= 0)
    ::close(_fd);
}

// Loops over partial writes and retries EINTR, so on success the whole of n is always written and
// returned.
std::size_t FileSink::write(const char* data, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = ::pwrite(_fd, data + done, n - done, _offset.value_or(0) + _pos);
    if (w < 0 && errno == EINTR)
      continue;
    if (w < 0)
      fail("Cannot write", _path);
    done += static_cast<std::size_t>(w);
    _pos += w;
  }
  return n;
}

// A whole-file sink truncates the file to empty. An offset sink only rewinds, so a retry
// overwrites its region in place.
bool FileSink::reset() {
  if (!_offset && ::ftruncate(_fd, 0) != 0)
    fail("Cannot write", _path);
  _pos = 0;
  return true;
}

} // namespace tamsel::wire
