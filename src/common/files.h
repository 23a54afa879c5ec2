#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel {

// The whole content of a file. Absent when it cannot be read; `problem` then
// says why, and stays empty when the file simply does not exist.
std::optional<std::string> read_text_file(const std::filesystem::path& path, std::string& problem);

// Creates a new file in `directory` named `prefix` plus eight random letters
// and digits, exclusively, with `mode` less the umask, and returns its
// descriptor (set to `created`). -1 with errno set when no name could be
// taken (EEXIST after many tries) or the directory refuses.
int create_unique_file(const std::filesystem::path& directory, std::string_view prefix, mode_t mode,
                       std::filesystem::path& created);

// How write_atomically creates the new file.
enum class NewFileMode {
  Default, // 0666 less the umask, as any file the program creates
  Private, // 0600 whatever the umask
};

// Writes `text` to `path` so that readers see either the old file or the
// complete new one, also while other processes write the same file: a file of
// its own, named `temp_prefix` plus random letters, is created exclusively
// beside the target, written, flushed and synced, then renamed over `path`.
// The last rename wins. A symbolic link at `path` is replaced, not followed.
// On any failure the temporary file is removed and
// std::filesystem::filesystem_error reaches the caller; `path` is then
// untouched.
void write_atomically(const std::filesystem::path& path, std::string_view text,
                      std::string_view temp_prefix, NewFileMode mode = NewFileMode::Default);

} // namespace tamsel
