#include "common/env.h"

#include <cstdlib>

namespace tamsel {

std::optional<std::string> env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value || !*value)
    return std::nullopt;
  return std::string(value);
}

} // namespace tamsel
