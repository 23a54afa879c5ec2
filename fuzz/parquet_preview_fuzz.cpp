// Arbitrary bytes as a Parquet file: a preview or TamselError, nothing else.

#include "s3/errors.h"
#include "ui/preview/preview.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view data(reinterpret_cast<const char*>(bytes), size);
  try {
    tamsel::build_parquet_preview(data, tamsel::MAX_BYTES, tamsel::PARQUET_MAX_ROWS);
  } catch (const tamsel::TamselError&) {
  }
  return 0;
}
