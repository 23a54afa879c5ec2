#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tamsel {

// The one error type through which every storage failure reaches the rest of
// the program. what() is the text form: "{message} ({code})", or the message
// alone when there is no code.
class TamselError : public std::runtime_error {
 public:
  explicit TamselError(std::string message, std::string code = {}, std::string bucket = {},
                       std::string key = {}, std::string request_id = {});

  std::string message;
  std::string code;
  std::string bucket;
  std::string key;
  std::string request_id;

  // The technical detail: message, then "Error code: ", "Bucket: ", "Key: ",
  // "Request-ID: " lines for the fields that are set.
  std::string detail() const;

  static std::string text_form(const std::string& message, const std::string& code);
};

// A cancellation the user asked for, reported after cleanup. For a move
// cancelled in its deletion phase the counts say how far it got.
class TransferCancelled : public TamselError {
 public:
  explicit TransferCancelled(std::string message = "Transfer cancelled.",
                             std::string code = "Cancelled", std::string bucket = {},
                             std::string key = {}, std::string request_id = {},
                             std::int64_t deleted = 0, std::int64_t remaining = 0);
  std::int64_t deleted = 0;
  std::int64_t remaining = 0;
};

// There is no active profile, so no client can be built.
class NoProfileError : public TamselError {
 public:
  using TamselError::TamselError;
};

}  // namespace tamsel
