/*
 * Reads whole files and replaces files atomically through a uniquely named temporary file in the
 * target's directory. write_atomically takes a name from create_unique_file, writes the text fully
 * through write_all, syncs and closes the file, then renames it over the target. Every failure
 * along that path becomes a filesystem_error through fail, after the temporary file is removed.
 */
#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace tamsel {

namespace fs = std::filesystem;

std::optional<std::string> read_text_file(const fs::path& path, std::string& problem) {
  problem.clear();
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // Checked before the error code so that a missing file gives an absent result with `problem`
  // left empty, unlike every other failure.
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
      // Only badbit counts as a read failure; the flags set on reaching the end of the file do
      // not.
      if (!in.bad())
        return text;
    }
    problem = std::strerror(errno);
  }
  return std::nullopt;
}

namespace {

constexpr std::string_view NAME_ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr int NAME_ATTEMPTS = 100;

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

void write_all(int fd, std::string_view text, const fs::path& temp) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      fail("cannot write temporary file", temp, errno);
    }
    // A short write leaves the rest of the text for the next round; EINTR retries the same write.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

} // namespace

int create_unique_file(const fs::path& directory, std::string_view prefix, mode_t mode,
                       fs::path& created) {
  // One generator per thread, seeded once; each name has eight characters from 36, so collisions
  // are rare and at most 100 names are tried.
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, NAME_ALPHABET.size() - 1);
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    std::string name(prefix);
    for (int i = 0; i < 8; ++i)
      name += NAME_ALPHABET[pick(random)];
    fs::path candidate = directory / name;
    // O_EXCL never opens an existing file; any refusal other than EEXIST ends the search at once
    // with the caller's errno.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      created = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST)
      return -1;
  }
  // All 100 names were taken.
  errno = EEXIST;
  return -1;
}

void write_atomically(const fs::path& path, std::string_view text, std::string_view temp_prefix,
                      NewFileMode mode) {
  fs::path directory = path.parent_path();
  // A bare file name means the current directory, so the temporary file always sits beside the
  // target and the rename stays within one directory.
  if (directory.empty())
    directory = ".";

  fs::path temp;
  // Default asks for 0666 and lets the umask narrow it.
  int fd =
      create_unique_file(directory, temp_prefix, mode == NewFileMode::Private ? 0600 : 0666, temp);
  if (fd < 0)
    fail("cannot create temporary file", directory / temp_prefix, errno);
  try {
    // The umask may have narrowed the mode at creation, never widened it; a
    // private file is made exactly 0600, like the file it replaces may not be.
    if (mode == NewFileMode::Private && ::fchmod(fd, 0600) != 0)
      fail("cannot set permissions", temp, errno);
    write_all(fd, text, temp);
    if (::fsync(fd) != 0)
      fail("cannot sync temporary file", temp, errno);
    const int closed = ::close(fd);
    // Cleared before the result is checked, so the catch block never closes the descriptor a
    // second time.
    fd = -1;
    if (closed != 0)
      fail("cannot close temporary file", temp, errno);
    // rename() replaces a symbolic link at `path` itself instead of its target.
    if (::rename(temp.c_str(), path.c_str()) != 0)
      fail("cannot replace file", path, errno);
  } catch (...) {
    // Closes a descriptor still open, removes the temporary file and passes the same error on.
    if (fd >= 0)
      ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
}

} // namespace tamsel
