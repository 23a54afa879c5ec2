#pragma once

namespace tamsel {

// The program version ("0.9.0b1"; "0.0.0" when the build gives none).
const char* version();

} // namespace tamsel
