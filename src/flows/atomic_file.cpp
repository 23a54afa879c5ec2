/*
 * Binds write_atomically to the ".tamsel-" temporary prefix and private new-file mode.
 */
#include "flows/atomic_file.h"

#include "common/files.h"

namespace tamsel {

void atomic_text(const std::filesystem::path& path, std::string_view text) {
  write_atomically(path, text, ".tamsel-", NewFileMode::Private);
}

} // namespace tamsel
