#include "s3/friendly.h"

#include "common/text.h"
#include "s3/errors.h"

#include <algorithm>

namespace tamsel {

std::optional<std::string> friendly_message(const std::exception& error) {
  const auto* e = dynamic_cast<const TamselError*>(&error);
  if (!e)
    return std::nullopt;
  for (const auto& [code, sentence] : FRIENDLY)
    if (e->code == code)
      return std::string(sentence);
  // A code means the service answered, so the endpoint was reached, whatever
  // the message says about time-outs.
  if (!e->code.empty())
    return std::nullopt;
  std::string message = ascii_lower(e->message);
  bool unreachable = std::any_of(
      UNREACHABLE_MARKERS.begin(), UNREACHABLE_MARKERS.end(),
      [&](std::string_view marker) { return message.find(marker) != std::string::npos; });
  if (unreachable)
    return std::string(UNREACHABLE);
  return std::nullopt;
}

std::optional<std::string> friendly_message(const std::exception_ptr& error) {
  if (!error)
    return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return friendly_message(e);
  } catch (...) {
    return std::nullopt;
  }
}

} // namespace tamsel
