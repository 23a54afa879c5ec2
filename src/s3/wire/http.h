#pragma once

#include "s3/wire/sigv4.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::wire {

class ClientError;

// The value of the first header of that name (any letter case), or null.
const std::string* find_header(const Headers& headers, std::string_view name);

// A request body that can be read again from the start, so that a retry
// sends the same bytes. Local failures are thrown (std::system_error).
class RequestBody {
public:
  virtual ~RequestBody() = default;
  virtual std::int64_t size() const = 0;
  // Up to n bytes; 0 at the end.
  virtual std::size_t read(char* buffer, std::size_t n) = 0;
  virtual void rewind() = 0;
};

// Bytes in memory; the view form does not copy, and the bytes must outlive it.
class MemoryBody : public RequestBody {
public:
  explicit MemoryBody(std::string data = {}) : _owned(std::move(data)) {}
  static MemoryBody view(std::string_view data) {
    MemoryBody b;
    b._view = data;
    b._is_view = true;
    return b;
  }
  std::int64_t size() const override { return static_cast<std::int64_t>(bytes().size()); }
  std::size_t read(char* buffer, std::size_t n) override;
  void rewind() override { _pos = 0; }
  std::string_view bytes() const { return _is_view ? _view : std::string_view(_owned); }

private:
  std::string _owned;
  std::string_view _view;
  bool _is_view = false;
  std::size_t _pos = 0;
};

// A file, or a range of it (a part of a multipart upload), read in place.
class FileBody : public RequestBody {
public:
  // length < 0: to the end of the file.
  explicit FileBody(const std::filesystem::path& path, std::int64_t offset = 0,
                    std::int64_t length = -1);
  ~FileBody() override;
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  std::int64_t size() const override { return _length; }
  std::size_t read(char* buffer, std::size_t n) override;
  void rewind() override { _pos = 0; }

private:
  int _fd = -1;
  std::filesystem::path _path;
  std::int64_t _offset = 0;
  std::int64_t _length = 0;
  std::int64_t _pos = 0;
};

// Where a reply body goes.
class BodySink {
public:
  virtual ~BodySink() = default;
  // The headers of the successful reply whose body follows; called before
  // every attempt's first byte.
  virtual void begin(const Headers&) {}
  // Takes the next bytes and returns how many it kept; fewer than n ends the
  // transfer early, which is no failure (a sink that wants no more).
  virtual std::size_t write(const char* data, std::size_t n) = 0;
  // Starts again from nothing before a retry; false when it cannot, and then
  // the request is not retried once bytes have reached it.
  virtual bool reset() { return false; }
};

// Collects the body in memory, at most `limit` bytes when given.
class StringSink : public BodySink {
public:
  explicit StringSink(std::optional<std::size_t> limit = std::nullopt) : _limit(limit) {}
  std::size_t write(const char* data, std::size_t n) override;
  bool reset() override {
    data.clear();
    return true;
  }
  std::string data;

private:
  std::optional<std::size_t> _limit;
};

// Writes the body into a file: the whole file (created or truncated), or,
// with an offset, in place from that offset on (parallel ranged downloads
// into one file).
class FileSink : public BodySink {
public:
  explicit FileSink(const std::filesystem::path& path,
                    std::optional<std::int64_t> offset = std::nullopt);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  std::size_t write(const char* data, std::size_t n) override;
  bool reset() override;
  std::int64_t written() const { return _pos; }

private:
  int _fd = -1;
  std::filesystem::path _path;
  std::optional<std::int64_t> _offset;
  std::int64_t _pos = 0;
};

// Hands every chunk to a function; cannot start again.
class CallbackSink : public BodySink {
public:
  explicit CallbackSink(std::function<void(const char*, std::size_t)> fn) : _fn(std::move(fn)) {}
  std::size_t write(const char* data, std::size_t n) override {
    _fn(data, n);
    return n;
  }

private:
  std::function<void(const char*, std::size_t)> _fn;
};

// ---- transport --------------------------------------------------------------

struct HttpRequest {
  std::string method;
  std::string url; // encoded; sent as is
  Headers headers; // sent as given, Host included
  RequestBody* body = nullptr;
  std::chrono::milliseconds connect_timeout{5000};
  // No byte moved in either direction for this long ends the attempt.
  std::chrono::milliseconds read_timeout{60000};
  std::function<bool()> cancelled;
};

class ResponseHandler {
public:
  virtual ~ResponseHandler() = default;
  // The final status line and headers, before any body byte.
  virtual void on_headers(int status, const Headers& headers) = 0;
  // Returns how many bytes were consumed; fewer ends the transfer early.
  virtual std::size_t on_body(const char* data, std::size_t n) = 0;
};

struct HttpResult {
  int status = 0;
  Headers headers;
  bool stopped_early = false; // the handler took no more
};

// Sends one HTTP request and delivers the reply. Throws ClientError for
// connection-level failures (the markers callers look for are in what()),
// CancelledError when `cancelled` said so, and rethrows what the body or the
// handler threw.
class Transport {
public:
  virtual ~Transport() = default;
  virtual HttpResult perform(const HttpRequest& request, ResponseHandler& handler) = 0;
};

// libcurl: one reusable handle per thread, so connections stay open between
// requests of that thread.
std::shared_ptr<Transport> curl_transport();

// "Tamsel/{version} libcurl/{version}"
const std::string& user_agent();

namespace detail {
// The ClientError for a failed libcurl transfer (a CURLcode), with the markers
// of its kind in the text. `connected` tells a connect from a read time-out.
ClientError transfer_error(int curl_code, const std::string& url, bool connected,
                           const std::string& detail);
} // namespace detail

} // namespace tamsel::wire
