#pragma once

#include <optional>
#include <string>

namespace tamsel {

// A variable of the environment. Absent when it is unset or empty: the program
// and the AWS tools alike treat an empty value as not set.
std::optional<std::string> env(const std::string& name);

} // namespace tamsel
