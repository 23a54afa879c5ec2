#include "s3/friendly.h"

#include "s3/errors.h"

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
  if (!e->code.empty() || !e->client_kind)
    return std::nullopt;
  using Kind = wire::ClientError::Kind;
  switch (*e->client_kind) {
  case Kind::ConnectFailed:
  case Kind::ConnectTimeout:
  case Kind::NameResolution:
    return std::string(UNREACHABLE);
  default:
    break;
  }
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
