#include "common/files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tamsel {

namespace fs = std::filesystem;

std::optional<std::string> read_text_file(const fs::path& path, std::string& problem) {
  problem.clear();
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found)
    return std::nullopt;
  if (ec) {
    problem = ec.message();
  } else if (status.type() == fs::file_type::directory) {
    problem = std::strerror(EISDIR);
  } else {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.bad())
        return text;
    }
    problem = std::strerror(errno);
  }
  return std::nullopt;
}

} // namespace tamsel
