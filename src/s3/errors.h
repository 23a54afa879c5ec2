#pragma once

#include "s3/wire/errors.h"

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tamsel {

// Service codes that mean the temporary credentials of the session ran out.
inline constexpr std::array<std::string_view, 3> EXPIRED_CREDENTIAL_CODES = {
    "ExpiredToken", "RequestExpired", "ExpiredTokenException"};

inline constexpr std::string_view EXPIRED_CREDENTIAL_MESSAGE =
    "Temporary AWS credentials have expired. Renew the session at its source (for SSO, run aws "
    "sso login), then reconnect via Profiles.";

// The kinds of failure the client layer raises when it cannot obtain or renew
// the session's credentials; the kind's name becomes the error code.
inline constexpr std::array<std::string_view, 5> CREDENTIAL_RENEWAL_CODES = {
    "SSOTokenLoadError", "TokenRetrievalError", "CredentialRetrievalError",
    "UnauthorizedSSOTokenError", "RefreshWithMFAUnsupportedError"};

inline constexpr std::string_view CREDENTIAL_RENEWAL_MESSAGE =
    "AWS session could not be renewed. Renew credentials at their source (for SSO, run aws sso "
    "login), then reconnect via Profiles.";

bool is_expired_credential_code(std::string_view code);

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
  // What kind of client-layer failure this was translated from: absent when
  // the service answered or the failure was not the client layer's. Not one
  // of the error's fields: it is not shown, only decided on.
  std::optional<wire::ClientError::Kind> client_kind;

  // The technical detail: message, then "Error code: ", "Bucket: ", "Key: ",
  // "Request-ID: " lines for the fields that are set.
  std::string detail() const;

  static std::string text_form(const std::string& message, const std::string& code);

  // Turns any failure of a storage operation into a TamselError (or one of its
  // subtypes, which is why the result is an exception_ptr: the caller rethrows
  // it). `message` is the operation's own sentence; bucket and key are what it
  // addressed. Never throws.
  static std::exception_ptr _wrap(const std::exception_ptr& error, const std::string& message,
                                  const std::string& bucket = {}, const std::string& key = {});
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

// A transfer failure that the transfer manager can only describe in words
// (no structured service reply behind it). The translation takes the error
// code from the first "(Word)" of the text.
class TransferFailedError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The representation of an error for the detailed text of the error dialog:
// the type's name, then the fields in declaration order as name=value pairs,
// e.g. TransferCancelled(message='Transfer cancelled.', code='Cancelled',
// bucket='', key='', request_id='', deleted=0, remaining=0). Any other error
// reads as its type's name and its text: ValueError('bad value').
std::string error_repr(const std::exception& error);
std::string error_repr(const std::exception_ptr& error);

} // namespace tamsel
