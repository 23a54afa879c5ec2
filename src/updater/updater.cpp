/*
 * Downloads the update feed over HTTPS with libcurl and reads it into a LatestRelease. download
 * sets up one easy handle whose callbacks share one Transfer record: the write callback caps the
 * body size, the header and prerequest callbacks stamp the time of the last data, and the progress
 * callback aborts once nothing has arrived for the time-out after connecting. After
 * curl_easy_perform the record's flags are checked before curl's own result, so size and stall
 * failures get their own messages. parse_latest then turns the body into fields, and
 * update_available compares the announced version with the program's.
 */
#include "updater/updater.h"

#include "common/errors.h"
#include "common/log.h"
#include "common/version.h"
#include "updater/versions.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace tamsel {

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

// What a transfer has seen; the callbacks below run inside curl_easy_perform.
struct Transfer {
  std::string body;
  // Set by on_data when the next chunk would push the body past MAX_FEED_BYTES.
  bool too_long = false;
  std::chrono::milliseconds timeout{};
  // False until on_connected runs, so the stall check stays off while CURLOPT_CONNECTTIMEOUT
  // governs the connect phase.
  bool connected = false;
  Clock::time_point last_data{};
  // Set by on_progress just before it aborts the transfer.
  bool stalled = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Checked before appending: with 999,000 bytes held and a 2,000-byte chunk, 1,001,000 exceeds
  // 1,000,000 and the chunk is refused, while a body of exactly MAX_FEED_BYTES is accepted.
  const std::size_t n = size * count;
  t->last_data = Clock::now();
  if (t->body.size() + n > MAX_FEED_BYTES) {
    t->too_long = true;
    return 0; // curl ends the transfer with a write error
  }
  t->body.append(data, n);
  return n;
}

// Header lines are data too: they end the wait as much as the body does.
std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
  static_cast<Transfer*>(user)->last_data = Clock::now();
  return size * count;
}

// Runs once the connection (with its TLS handshake) stands: from here on the
// wait for each piece of data is limited, the connect time-out covered before.
int on_connected(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->connected = true;
  t->last_data = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// curl has no time-out per read; this ends a transfer that has received
// nothing for the whole time-out, however long the transfer has run.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // libcurl calls the progress callback periodically even while no bytes flow, so an idle
  // connection is still noticed; a non-zero return aborts the transfer.
  if (t->connected && Clock::now() - t->last_data > t->timeout) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

void global_init_once() {
  // A function-local static: the first caller runs curl_global_init and concurrent callers wait
  // for it, so it runs once per process.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)code;
}

[[noreturn]] void fetch_failed(const std::string& url, const std::string& error) {
  throw UpdateCheckError("could not fetch " + url + ": " + error);
}

[[noreturn]] void malformed(const std::string& error) {
  throw UpdateCheckError("latest.json malformed: " + error);
}

std::string download(const std::string& url, std::chrono::milliseconds timeout,
                     const std::string& ca_file) {
  global_init_once();
  // The handle is cleaned up on every exit from this function, including each fetch_failed throw.
  std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle)
    fetch_failed(url, "cannot start an HTTP transfer");
  CURL* h = handle.get();

  Transfer t;
  t.timeout = timeout;
  // Zeroed so an empty first byte means curl wrote no message and curl_easy_strerror is used
  // instead.
  char error_buffer[CURL_ERROR_SIZE] = {};
  const std::string agent = std::string("tamsel/") + version();
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_list(headers, curl_slist_free_all);

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // HTTPS only, for the address and for every redirect it leads to.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // Redirects are followed, at most five, each still limited to HTTPS.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // Value 2 makes curl check that the certificate names the host.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
    // With the bundle set, the directory store is cleared so only that bundle is trusted.
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  // Keeps curl from using signals, for example for resolver time-outs, which a multi-threaded
  // program cannot share.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_connected);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
  // Without this the transfer-info callback, and with it the stall check, would never be called.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  const CURLcode code = curl_easy_perform(h);
  // These flags come first because their aborts surface from curl only as a generic write error or
  // an aborted-by-callback code.
  if (t.too_long)
    fetch_failed(url, "the feed is longer than 1000000 bytes");
  if (t.stalled)
    fetch_failed(url, "no data received for " + std::to_string(timeout.count()) + " ms");
  if (code == CURLE_UNSUPPORTED_PROTOCOL) {
    // Also a redirect to plain HTTP ends here; name the address refused.
    char* last = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &last);
    fetch_failed(url, std::string("only HTTPS addresses are allowed, not ") +
                          (last ? last : url.c_str()));
  }
  // The error buffer's detailed text is preferred over curl's generic text for the code.
  if (code != CURLE_OK)
    fetch_failed(url, error_buffer[0] ? std::string(error_buffer) : curl_easy_strerror(code));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Any status outside 2xx fails, for example a 404 gives "HTTP status 404".
  if (status < 200 || status > 299)
    fetch_failed(url, "HTTP status " + std::to_string(status));
  return std::move(t.body);
}

// nlohmann prefixes its messages with "[json.exception.parse_error.101] ".
std::string json_error_text(const std::exception& e) {
  std::string text = e.what();
  if (!text.empty() && text.front() == '[') {
    if (auto end = text.find("] "); end != std::string::npos)
      text.erase(0, end + 2);
  }
  return text;
}

// Strings as they are; anything else in its JSON spelling.
std::string as_text(const Json& value) {
  // A number 1.2 gives "1.2" and a null gives "null", so a field of the wrong JSON type is kept as
  // text rather than refused.
  return value.is_string() ? value.get<std::string>() : value.dump();
}

LatestRelease parse_latest(const std::string& url, const std::string& body) {
  Json doc;
  try {
    doc = Json::parse(body);
  } catch (const Json::exception& e) {
    // Unparseable JSON counts as a fetch failure, not as a malformed document.
    fetch_failed(url, json_error_text(e));
  }
  if (!doc.is_object())
    malformed("the top level is " + std::string(doc.type_name()) + ", not an object");
  LatestRelease release;
  auto version = doc.find("version");
  if (version == doc.end())
    malformed("no \"version\"");
  release.version = as_text(*version);
  if (auto notes = doc.find("notes"); notes != doc.end())
    release.notes = as_text(*notes);
  if (auto published = doc.find("published_at"); published != doc.end())
    release.published_at = as_text(*published);
  if (auto downloads = doc.find("downloads"); downloads != doc.end()) {
    if (!downloads->is_object())
      malformed("\"downloads\" is " + std::string(downloads->type_name()) + ", not an object");
    // ordered_json keeps the keys in document order, which LatestRelease promises for downloads.
    for (const auto& [label, address] : downloads->items())
      release.downloads.emplace_back(label, as_text(address));
  }
  return release;
}

} // namespace

LatestRelease fetch_latest(const std::string& url, std::chrono::milliseconds timeout,
                           const std::string& ca_file) {
  log::get("tamsel.updater")->debug("fetching {}", url);
  return parse_latest(url, download(url, timeout, ca_file));
}

// Returns false for no release; is_newer throws ValueError when either text is unparseable, and
// the warning names only the remote version.
bool update_available(const std::optional<LatestRelease>& release) {
  if (!release)
    return false;
  try {
    return is_newer(release->version);
  } catch (const ValueError&) {
    log::get("tamsel.updater")->warn("unparseable remote version: {}", release->version);
    return false;
  }
}

} // namespace tamsel
