/*
 * Reads environment variables, treating an empty value as unset, and keeps numeric formatting in
 * the C locale.
 */
#include "common/env.h"

#include <clocale>
#include <cstdlib>

namespace tamsel {

std::optional<std::string> env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value || !*value)
    return std::nullopt;
  return std::string(value);
}

void keep_c_numbers() {
  std::setlocale(LC_NUMERIC, "C");
}

} // namespace tamsel
