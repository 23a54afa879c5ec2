#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::wire {

// Time as the wire layer sees it: the wall clock for signing and a way to wait
// between attempts. Tests pass a fake that records the waits.
class Clock {
public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() = 0;
  // Waits for the given time or until `cancelled` says so; false when cancelled.
  virtual bool sleep_for(std::chrono::milliseconds duration,
                         const std::function<bool()>& cancelled);
};

class SystemClock : public Clock {
public:
  std::chrono::system_clock::time_point now() override;
  bool sleep_for(std::chrono::milliseconds duration,
                 const std::function<bool()>& cancelled) override;
};

// "20150830T123600Z"
std::string amz_date(std::chrono::system_clock::time_point t);
// ISO 8601 as S3 writes it: "2023-01-02T03:04:05.000Z" (fraction and zone optional).
std::optional<std::chrono::system_clock::time_point> parse_iso8601(std::string_view text);
// RFC 7231 dates as in Date and Last-Modified headers: "Sun, 06 Nov 1994 08:49:37 GMT".
std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view text);

} // namespace tamsel::wire
