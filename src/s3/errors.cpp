#include "s3/errors.h"

namespace tamsel {

std::string TamselError::text_form(const std::string& message, const std::string& code) {
  return code.empty() ? message : message + " (" + code + ")";
}

TamselError::TamselError(std::string message_, std::string code_, std::string bucket_,
                         std::string key_, std::string request_id_)
    : std::runtime_error(text_form(message_, code_)),
      message(std::move(message_)),
      code(std::move(code_)),
      bucket(std::move(bucket_)),
      key(std::move(key_)),
      request_id(std::move(request_id_)) {}

std::string TamselError::detail() const {
  std::string out = message;
  if (!code.empty()) out += "\nError code: " + code;
  if (!bucket.empty()) out += "\nBucket: " + bucket;
  if (!key.empty()) out += "\nKey: " + key;
  if (!request_id.empty()) out += "\nRequest-ID: " + request_id;
  return out;
}

TransferCancelled::TransferCancelled(std::string message_, std::string code_, std::string bucket_,
                                     std::string key_, std::string request_id_,
                                     std::int64_t deleted_, std::int64_t remaining_)
    : TamselError(std::move(message_), std::move(code_), std::move(bucket_), std::move(key_),
                  std::move(request_id_)),
      deleted(deleted_),
      remaining(remaining_) {}

}  // namespace tamsel
