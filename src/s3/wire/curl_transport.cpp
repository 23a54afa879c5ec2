/*
 * Runs each HTTP request through libcurl's easy interface. perform() leases a pooled handle and
 * sets it up from the HttpRequest. libcurl then calls back into a per-request Transfer, which
 * parses header lines, hands body bytes to the ResponseHandler, streams and rewinds the request
 * body, and checks cancellation and the read time-out. No exception crosses into libcurl: the
 * callbacks store it in the Transfer and make libcurl abort, and perform() rethrows it after
 * curl_easy_perform returns. Any other libcurl failure becomes a ClientError kind through
 * transfer_error. When the lease ends, the handle goes back to a shared pool so a later request
 * can reuse its open connections.
 */
#include "common/build_info.h"
#include "common/env.h"
#include "common/text.h"
#include "s3/wire/errors.h"
#include "s3/wire/http.h"

#include <curl/curl.h>
#include <strings.h>

#include <cctype>
#include <exception>
#include <mutex>
#include <vector>

namespace tamsel::wire {

namespace {

using std::chrono::steady_clock;

// curl_global_init has to run once before handles are made; call_once ensures this even when
// threads race to the first request.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Easy handles with their open connections and TLS sessions, shared by all
// threads: a transfer's threads end with it, and the next transfer's take the
// connections over instead of opening (and, over HTTPS, negotiating) new ones.
class HandlePool {
public:
  // More idle handles than this are closed when given back.
  static constexpr std::size_t MAX_IDLE = 32;

  // Cleans up only the idle handles; any handle still leased is not in _idle.
  ~HandlePool() {
    for (CURL* h : _idle)
      curl_easy_cleanup(h);
  }
  // The lock covers only the vector, so creating a new handle does not hold up other threads.
  CURL* take() {
    {
      std::scoped_lock lock(_mutex);
      if (!_idle.empty()) {
        CURL* h = _idle.back();
        _idle.pop_back();
        return h;
      }
    }
    global_init();
    CURL* h = curl_easy_init();
    if (!h)
      throw ClientError(ClientError::Kind::Other, "libcurl could not be initialised");
    return h;
  }
  // Once MAX_IDLE handles are idle, the handle given back is cleaned up outside the lock, which
  // closes its connections.
  void give(CURL* h) {
    {
      std::scoped_lock lock(_mutex);
      if (_idle.size() < MAX_IDLE) {
        _idle.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h);
  }

private:
  std::mutex _mutex;
  std::vector<CURL*> _idle;
};

// A function-local static built on first call, so every Lease shares one pool.
HandlePool& handle_pool() {
  static HandlePool pool;
  return pool;
}

// A handle of the pool for the length of one request.
struct Lease {
  // The handle is taken in the member initialiser, so an existing Lease always holds one; if
  // take() throws, no Lease is made.
  CURL* handle = handle_pool().take();
  Lease() = default;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  // Reset first: the options point into the request that has ended.
  ~Lease() {
    // curl_easy_reset clears the options but keeps the handle's live connections and caches, which
    // is what makes returning it to the pool useful.
    curl_easy_reset(handle);
    handle_pool().give(handle);
  }
};

struct Slist {
  curl_slist* list = nullptr;
  ~Slist() { curl_slist_free_all(list); }
  // On failure curl_slist_append returns null and leaves the old list intact, so list changes only
  // on success and the destructor still frees every line.
  void add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next)
      throw std::bad_alloc();
    list = next;
  }
};

// State shared with the callbacks of one transfer.
struct Transfer {
  const HttpRequest* request = nullptr;
  ResponseHandler* handler = nullptr;
  CURL* curl = nullptr;
  // The status of the latest status line, or 0 until one arrives.
  int status = 0;
  Headers headers;
  // Ensures on_headers fires at most once, whether it is triggered by the blank line, the first
  // body byte or the end of perform().
  bool headers_done = false;
  // Set when the handler kept fewer bytes than it was offered; perform() then treats the resulting
  // CURLE_WRITE_ERROR as success.
  bool stopped_early = false;
  bool cancelled = false;
  bool read_timed_out = false;
  std::exception_ptr error;
  // Byte counts from the last progress tick; starting at -1 makes the first tick after connecting
  // always count as activity.
  curl_off_t last_dl = -1, last_ul = -1;
  steady_clock::time_point last_activity;
  // Stays false until libcurl reports a pretransfer time, meaning the connection is set up; it
  // also lets transfer_error tell a connect time-out from a read time-out.
  bool transferring = false;

  void deliver_headers() {
    if (headers_done)
      return;
    headers_done = true;
    handler->on_headers(status, headers);
  }
};

// Strips spaces, tabs, CR and LF from both ends, since header lines arrive with their CRLF.
std::string trim(std::string s) {
  auto not_space = [](char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; };
  while (!s.empty() && !not_space(s.back()))
    s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && !not_space(s[i]))
    ++i;
  return s.substr(i);
}

// libcurl calls this for every header line, status lines included, so interim 1xx replies pass
// through here as well.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string line(data, size * n);
  try {
    // A new status line drops the headers of any earlier reply. "HTTP/1.1 200 OK" gives status
    // 200, and a line with no space gives 0.
    if (line.starts_with("HTTP/")) {
      t->headers.clear();
      auto sp = line.find(' ');
      t->status = sp == std::string::npos ? 0 : std::atoi(line.c_str() + sp + 1);
    } else if (line == "\r\n" || line == "\n") {
      // 1xx replies (100 Continue) are followed by the real one.
      if (t->status >= 200)
        t->deliver_headers();
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
      t->headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
  } catch (...) {
    t->error = std::current_exception();
    // Returning fewer bytes than were given makes libcurl abort, and perform() then rethrows the
    // stored exception.
    return 0;
  }
  return size * n;
}

size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  try {
    // Body bytes mean the final headers are known, so they are delivered here if the blank line
    // has not already done it.
    t->deliver_headers();
    std::size_t took = t->handler->on_body(data, size * n);
    // A short count ends the transfer on purpose: libcurl reports CURLE_WRITE_ERROR, which
    // perform() turns into success.
    if (took < size * n)
      t->stopped_early = true;
    return took;
  } catch (...) {
    t->error = std::current_exception();
    return 0;
  }
}

size_t on_read(char* buffer, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  try {
    // A return of 0 from RequestBody::read tells libcurl the upload is complete.
    return t->request->body->read(buffer, size * n);
  } catch (...) {
    t->error = std::current_exception();
    return CURL_READFUNC_ABORT;
  }
}

int on_seek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  // Only a seek back to offset 0 is supported, which is what sending the body again needs; any
  // other seek is refused with CANTSEEK.
  if (offset != 0 || origin != SEEK_SET)
    return CURL_SEEKFUNC_CANTSEEK;
  try {
    t->request->body->rewind();
    return CURL_SEEKFUNC_OK;
  } catch (...) {
    t->error = std::current_exception();
    return CURL_SEEKFUNC_FAIL;
  }
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  try {
    // Runs on every progress tick, so cancellation is noticed even while connecting or waiting for
    // bytes.
    if (t->request->cancelled && t->request->cancelled()) {
      t->cancelled = true;
      return 1;
    }
  } catch (...) {
    t->error = std::current_exception();
    return 1;
  }
  // The read time-out counts from the moment the connection is made, and
  // from every byte that moved since.
  auto now = steady_clock::now();
  if (!t->transferring) {
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(t->curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    // Until a pretransfer time is set only the connect time-out applies, so the read time-out does
    // not start yet.
    if (pretransfer <= 0)
      return 0;
    t->transferring = true;
    t->last_activity = now;
  }
  // Any change in either counter restarts the idle clock. With read_timeout at 60 s, a transfer
  // whose counts stay the same for 60 s is aborted.
  if (dlnow != t->last_dl || ulnow != t->last_ul) {
    t->last_dl = dlnow;
    t->last_ul = ulnow;
    t->last_activity = now;
  } else if (now - t->last_activity >= t->request->read_timeout) {
    t->read_timed_out = true;
    return 1;
  }
  return 0;
}

std::string without_query(const std::string& url) {
  return url.substr(0, url.find('?'));
}

std::string host_of(const std::string& url) {
  auto start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  auto end = url.find_first_of("/?", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Names under "invalid" never resolve (RFC 6761), so they are refused at once
// instead of sending a query to a name server.
bool reserved_invalid_host(const std::string& url) {
  std::string host = host_of(url);
  // Empty hosts and bracketed IPv6 literals never count as reserved.
  if (host.empty() || host.front() == '[')
    return false;
  // Drops the port and lowers the letter case, so "Foo.INVALID:443" is tested as "foo.invalid".
  host = ascii_lower(host.substr(0, host.find(':')));
  // Strips a trailing dot, so the fully qualified "x.invalid." matches too.
  if (host.ends_with('.'))
    host.pop_back();
  return host == "invalid" || host.ends_with(".invalid");
}

} // namespace

ClientError detail::transfer_error(int code, const std::string& url, bool connected,
                                   const std::string& detail) {
  using K = ClientError::Kind;
  // Every message quotes the URL without its query string.
  std::string where = "\"" + without_query(url) + "\"";
  switch (static_cast<CURLcode>(code)) {
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_RESOLVE_PROXY:
    return ClientError(K::NameResolution, "Could not resolve the host \"" + host_of(url) +
                                              "\" of endpoint URL " + where +
                                              ": Name or service not known");
  case CURLE_COULDNT_CONNECT:
    return ClientError(K::ConnectFailed,
                       "Could not connect to the endpoint URL: " + where + " (" + detail + ")");
  // One curl code covers both time-outs; `connected` decides which kind is reported.
  case CURLE_OPERATION_TIMEDOUT:
    if (!connected)
      return ClientError(K::ConnectTimeout, "Connect timeout on endpoint URL: " + where);
    return ClientError(K::ReadTimeout, "Read timeout on endpoint URL: " + where);
  case CURLE_SEND_ERROR:
  case CURLE_RECV_ERROR:
  case CURLE_PARTIAL_FILE:
  case CURLE_GOT_NOTHING:
  case CURLE_HTTP2:
  case CURLE_HTTP2_STREAM:
  case CURLE_BAD_CONTENT_ENCODING:
    return ClientError(K::ConnectionClosed,
                       "Connection was closed before we received a valid response from "
                       "endpoint URL: " +
                           where + " (" + detail + ")");
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_PEER_FAILED_VERIFICATION:
  case CURLE_SSL_CERTPROBLEM:
  case CURLE_SSL_CIPHER:
  case CURLE_SSL_CACERT_BADFILE:
  case CURLE_SSL_ISSUER_ERROR:
    return ClientError(K::Tls, "SSL validation failed for " + where + " (" + detail + ")");
  case CURLE_READ_ERROR:
    return ClientError(K::LocalIo, "The request body could not be read (" + detail + ")");
  case CURLE_URL_MALFORMAT:
  case CURLE_UNSUPPORTED_PROTOCOL:
    return ClientError(K::InvalidArgument, "Invalid endpoint URL: " + where);
  // Codes not listed above become Other, which retryable() does not retry.
  default:
    return ClientError(K::Other, "Request to " + where + " failed (" + detail + ")");
  }
}

namespace {

class CurlTransport : public Transport {
public:
  HttpResult perform(const HttpRequest& request, ResponseHandler& handler) override {
    // Rejected before any handle is leased, reported as a name resolution failure with no
    // connection.
    if (reserved_invalid_host(request.url))
      throw detail::transfer_error(CURLE_COULDNT_RESOLVE_HOST, request.url, false, {});
    Lease lease;
    CURL* h = lease.handle;
    // Starts from libcurl's defaults; every option the request needs is set below.
    curl_easy_reset(h);
    Transfer t;
    t.request = &request;
    t.handler = &handler;
    t.curl = h;
    // libcurl writes a detailed message here on failure and keeps the pointer, so the buffer must
    // live until curl_easy_perform returns.
    char errbuf[CURL_ERROR_SIZE] = {0};

    Slist headers;
    bool has_content_type = false;
    for (const auto& [k, v] : request.headers) {
      headers.add(k + ": " + v);
      if (strcasecmp(k.c_str(), "Content-Type") == 0)
        has_content_type = true;
    }
    // libcurl's own defaults would go unsigned and, for Expect, cost a wait.
    headers.add("Expect:");
    headers.add("Accept:");
    if (!has_content_type)
      headers.add("Content-Type:");

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    // Sends the path exactly as given, dot segments included, rather than letting libcurl
    // normalise it.
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    // Redirects come back as replies for the caller to handle; libcurl does not follow them.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its time-outs, since transfers run on several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Only http and https are allowed; any other scheme fails with CURLE_UNSUPPORTED_PROTOCOL,
    // which becomes InvalidArgument.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent().c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    // Larger buffers than libcurl's 16/64 KiB: a GiB then moves in a few
    // thousand system calls and callbacks instead of tens of thousands.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024);
    // The certificates to trust instead of the system's, as the AWS tools
    // take them (a private certificate authority, a local server's own).
    static const std::optional<std::string> ca_bundle = env("AWS_CA_BUNDLE");
    if (ca_bundle)
      curl_easy_setopt(h, CURLOPT_CAINFO, ca_bundle->c_str());

    // The size is 0 when there is no body, so a PUT or POST without one still declares a length of
    // 0.
    curl_off_t size = request.body ? request.body->size() : 0;
    if (request.body) {
      curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
      curl_easy_setopt(h, CURLOPT_READDATA, &t);
      curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, on_seek);
      curl_easy_setopt(h, CURLOPT_SEEKDATA, &t);
    }
    if (request.method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method == "PUT") {
      curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, size);
      // A PUT without a body gets a reader that ends at once, rather than libcurl's default
      // reader, which takes stdin.
      if (!request.body)
        curl_easy_setopt(
            h, CURLOPT_READFUNCTION, +[](char*, size_t, size_t, void*) -> size_t { return 0; });
    } else if (request.method == "POST") {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, size);
      if (!request.body)
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    } else if (request.method != "GET") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      // Other methods, such as DELETE, upload a body only when one is given.
      if (request.body) {
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, size);
      }
    }

    CURLcode rc = curl_easy_perform(h);
    // The order matters: a stored callback exception explains any abort and wins over the curl
    // code, then cancellation, then the read time-out, and the last two both end as
    // CURLE_ABORTED_BY_CALLBACK.
    if (t.error)
      std::rethrow_exception(t.error);
    if (t.cancelled)
      throw CancelledError();
    if (rc == CURLE_ABORTED_BY_CALLBACK && t.read_timed_out)
      throw ClientError(ClientError::Kind::ReadTimeout,
                        "Read timeout on endpoint URL: \"" + without_query(request.url) + "\"");
    if (rc == CURLE_WRITE_ERROR && t.stopped_early)
      rc = CURLE_OK;
    if (rc != CURLE_OK)
      throw detail::transfer_error(rc, request.url, t.transferring || t.status != 0,
                                   *errbuf ? std::string(errbuf) : curl_easy_strerror(rc));
    // A success code without a final status (no status line, or only 1xx) is treated as a closed
    // connection.
    if (t.status < 200)
      throw ClientError(ClientError::Kind::ConnectionClosed,
                        "Connection was closed before we received a valid response from "
                        "endpoint URL: \"" +
                            without_query(request.url) + "\"");
    // Ensures on_headers has run once even when neither a body byte nor a blank line triggered it.
    t.deliver_headers();
    return HttpResult{t.status, std::move(t.headers), t.stopped_early};
  }
};

} // namespace

std::shared_ptr<Transport> curl_transport() {
  // One transport is shared by every caller; per-request state lives in perform()'s locals and in
  // the leased handle.
  static auto transport = std::make_shared<CurlTransport>();
  return transport;
}

const std::string& user_agent() {
  // Built once, with global_init first because the version may be asked for before any handle
  // exists.
  static const std::string agent = [] {
    global_init();
    return std::string("Tamsel/") + BUILD_VERSION + " libcurl/" +
           curl_version_info(CURLVERSION_NOW)->version;
  }();
  return agent;
}

} // namespace tamsel::wire
