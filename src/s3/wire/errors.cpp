/*
 * Builds the error texts. A service error's what() is put together from its code, operation and
 * message. A client error keeps the text it is given and decides from its kind whether it may be
 * retried. Each credential error kind is mapped to its name.
 */
#include "s3/wire/errors.h"

namespace tamsel::wire {

namespace {

std::string service_text(const std::string& code, const std::string& message,
                         const std::string& operation) {
  // An empty code or message reads "Unknown". Code "NoSuchKey" with operation "GetObject" and an
  // empty message gives "An error occurred (NoSuchKey) when calling the GetObject operation:
  // Unknown".
  std::string text = "An error occurred (" + (code.empty() ? std::string("Unknown") : code) + ")";
  if (!operation.empty())
    text += " when calling the " + operation + " operation";
  text += ": " + (message.empty() ? std::string("Unknown") : message);
  return text;
}

} // namespace

ServiceError::ServiceError(std::string code_, std::string message_, std::string request_id_,
                           int http_status_, std::string operation_)
    : Error(service_text(code_, message_, operation_)), code(std::move(code_)),
      message(std::move(message_)), request_id(std::move(request_id_)), http_status(http_status_),
      operation(std::move(operation_)) {}

ClientError::ClientError(Kind kind_, const std::string& text) : Error(text), kind(kind_) {}

bool ClientError::retryable() const {
  switch (kind) {
  case Kind::ConnectFailed:
  case Kind::ConnectTimeout:
  case Kind::ReadTimeout:
  case Kind::ConnectionClosed:
    return true;
  default:
    return false;
  }
}

CredentialError::CredentialError(Kind kind_, const std::string& text) : Error(text), kind(kind_) {}

const char* CredentialError::name_of(Kind kind) {
  switch (kind) {
  case Kind::SSOTokenLoadError:
    return "SSOTokenLoadError";
  case Kind::TokenRetrievalError:
    return "TokenRetrievalError";
  case Kind::CredentialRetrievalError:
    return "CredentialRetrievalError";
  case Kind::UnauthorizedSSOTokenError:
    return "UnauthorizedSSOTokenError";
  case Kind::RefreshWithMFAUnsupportedError:
    return "RefreshWithMFAUnsupportedError";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an integer.
  return "CredentialRetrievalError";
}

} // namespace tamsel::wire
