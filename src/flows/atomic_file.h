#pragma once

#include <filesystem>
#include <string_view>

namespace tamsel {

// Writes `text` (UTF-8) to `path` so that readers see either the old file or
// the complete new one: a ".tamsel-XXXXXXXX" file is created exclusively with
// mode 0600 beside the target, written, flushed and synced, then renamed over
// `path`. A symbolic link at `path` is replaced, not followed, and the new file
// has mode 0600 whatever the old one had. On any failure the temporary file is
// removed and std::filesystem::filesystem_error reaches the caller; `path` is
// then untouched.
void atomic_text(const std::filesystem::path& path, std::string_view text);

} // namespace tamsel
