/*
 * Works out how long a presigned link is signed for, writes the CSV of several links, and builds
 * the Content-Disposition value that names a download after its key. link_lifetime first clamps
 * the lifetime asked for, then shortens it to the whole seconds the signing credentials have left.
 * links_csv and attachment_disposition only build strings from what they are given.
 */
#include "s3/links.h"

#include "s3/wire/sigv4.h"

#include <algorithm>
#include <ctime>

namespace tamsel {

LinkLifetime link_lifetime(std::chrono::seconds wanted, std::chrono::system_clock::time_point now,
                           std::optional<std::chrono::system_clock::time_point> expiry) {
  using std::chrono::seconds;
  LinkLifetime out;
  out.expires_in = std::clamp(wanted, MIN_LINK_LIFETIME, MAX_LINK_LIFETIME);
  if (expiry) {
    // floor rounds the time left down to whole seconds, so a link is never signed for longer than
    // its credentials last; credentials already ended give a negative value here.
    const seconds left = std::chrono::floor<seconds>(*expiry - now);
    if (left < out.expires_in) {
      // Example: 3600 s wanted, credentials ending in 90.7 s: left is 90, so the link gets 90 s
      // and is marked limited. Ended credentials still give 1 s, never zero or less.
      out.expires_in = std::max(left, seconds(1));
      out.limited_by_credentials = true;
    }
  }
  // The end is counted from the floored now, so it falls on the same whole second the signed
  // lifetime implies.
  out.ends = std::chrono::floor<seconds>(now) + out.expires_in;
  return out;
}

namespace {

std::string iso_utc(std::chrono::system_clock::time_point time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::string csv_field(const std::string& text) {
  // A field is quoted only when it holds a comma, quote, CR or LF; inside, each quote is doubled,
  // so a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string::npos)
    return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"')
      out += '"';
    out += c;
  }
  return out + "\"";
}

} // namespace

std::string links_csv(const std::vector<SharedLink>& links) {
  std::string out = "key,link,expiry\r\n";
  for (const SharedLink& l : links)
    out += csv_field(l.key) + "," + csv_field(l.url) + "," + iso_utc(l.ends) + "\r\n";
  return out;
}

std::string attachment_disposition(const std::string& key) {
  std::string name =
      key.substr(key.find_last_of('/') == std::string::npos ? 0 : key.find_last_of('/') + 1);
  // The plain form for old clients, with quotes and backslashes left out;
  // the exact name (UTF-8, percent-encoded) in filename*.
  std::string plain;
  // Control characters and every byte of 0x7f or above are dropped too, so "é" vanishes from the
  // plain name and survives only in filename*.
  for (char c : name)
    if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20 &&
        static_cast<unsigned char>(c) < 0x7f)
      plain += c;
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" +
         wire::uri_encode(name, false);
}

} // namespace tamsel
