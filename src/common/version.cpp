/*
 * Gives the build's version text, falling back to a fixed default when that text is empty.
 */
#include "common/version.h"

#include "common/build_info.h"

namespace tamsel {

const char* version() {
  return BUILD_VERSION[0] ? BUILD_VERSION : "0.0.0";
}

} // namespace tamsel
