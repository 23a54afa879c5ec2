#include "flows/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

namespace tamsel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TEMP_PREFIX = ".tamsel-";
constexpr std::string_view TEMP_ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789_";
constexpr int TEMP_ATTEMPTS = 100;

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

std::string random_suffix(std::random_device& random) {
  std::uniform_int_distribution<std::size_t> pick(0, TEMP_ALPHABET.size() - 1);
  std::string suffix(8, ' ');
  for (char& c : suffix)
    c = TEMP_ALPHABET[pick(random)];
  return suffix;
}

// Creates the temporary file; on success `temp` names it and the descriptor is
// returned.
int create_temp(const fs::path& directory, fs::path& temp) {
  std::random_device random;
  for (int attempt = 0; attempt < TEMP_ATTEMPTS; ++attempt) {
    fs::path candidate = directory / (std::string(TEMP_PREFIX) + random_suffix(random));
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      temp = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST)
      fail("cannot create temporary file", candidate, errno);
  }
  fail("cannot create temporary file", directory, EEXIST);
}

void write_all(int fd, std::string_view text, const fs::path& temp) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      fail("cannot write temporary file", temp, errno);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

} // namespace

void atomic_text(const fs::path& path, std::string_view text) {
  fs::path directory = path.parent_path();
  if (directory.empty())
    directory = ".";

  fs::path temp;
  int fd = create_temp(directory, temp);
  try {
    // The umask may have narrowed the mode at creation; the file is always
    // private to its owner, like the document it replaces may not have been.
    if (::fchmod(fd, 0600) != 0)
      fail("cannot set permissions", temp, errno);
    write_all(fd, text, temp);
    if (::fsync(fd) != 0)
      fail("cannot sync temporary file", temp, errno);
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
      fail("cannot close temporary file", temp, errno);
    // rename() replaces a symbolic link at `path` itself instead of its target.
    if (::rename(temp.c_str(), path.c_str()) != 0)
      fail("cannot replace file", path, errno);
  } catch (...) {
    if (fd >= 0)
      ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
}

} // namespace tamsel
