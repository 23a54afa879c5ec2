// The XML reply parsers on arbitrary bytes: only ClientError may leave a
// parser; anything else, a crash or a sanitizer report is a finding.
#include "s3/wire/errors.h"
#include "s3/wire/xml_replies.h"

#include <cstdint>
#include <string_view>

namespace {

using namespace tamsel::wire;

void run_all(std::string_view input) {
  auto guarded = [&](auto&& parse) {
    try {
      parse(input);
    } catch (const ClientError&) {
    }
  };
  (void)parse_error(input);
  guarded(parse_list_buckets);
  guarded(parse_list_objects_v2);
  guarded(parse_list_multipart_uploads);
  guarded(parse_delete_objects);
  guarded(parse_bucket_encryption);
  guarded(parse_create_multipart_upload);
  guarded(parse_copy_result);
  guarded(parse_complete_multipart_upload);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  run_all(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
