#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tamsel {

// The whole content of a file. Absent when it cannot be read; `problem` then
// says why, and stays empty when the file simply does not exist.
std::optional<std::string> read_text_file(const std::filesystem::path& path, std::string& problem);

} // namespace tamsel
