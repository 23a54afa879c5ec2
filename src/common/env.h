#pragma once

#include <optional>
#include <string>

namespace tamsel {

// A variable of the environment. Absent when it is unset or empty: the program
// and the AWS tools alike treat an empty value as not set.
std::optional<std::string> env(const std::string& name);

// Sets the numeric part of the C locale back to "C". Qt's application object
// takes the whole C locale from the environment, after which printf and strtod
// write and read "1,5" under a German desktop; texts keep the user's locale,
// numbers the one format the program shows, logs and parses. Called right
// after the application object is made.
void keep_c_numbers();

} // namespace tamsel
