#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace tamsel::wire {

// Base of every failure the wire layer raises, so that a caller can tell the
// layer's failures from its own with one catch.
class Error : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// An error reply of the service. what() reads like the SDKs' text:
// "An error occurred ({code}) when calling the {operation} operation: {message}".
class ServiceError : public Error {
public:
  ServiceError(std::string code, std::string message, std::string request_id, int http_status,
               std::string operation = {});

  std::string code;    // the reply's Error.Code, or a name for the HTTP status of a bodyless reply
  std::string message; // the reply's own message (may be empty)
  std::string request_id; // x-amz-request-id / x-amzn-RequestId, else the body's RequestId
  int http_status = 0;
  std::string operation; // "ListObjectsV2", "DescribeKey", ...
  std::string host_id;   // x-amz-id-2, when given
  // For redirects: the bucket's region from x-amz-bucket-region or the body's <Region>.
  std::optional<std::string> region;
  // The server's Date header, kept for clock skew correction.
  std::string date;
};

// A failure on the client side or of the connection: nothing (or nothing
// complete) came back from the service.
class ClientError : public Error {
public:
  enum class Kind {
    ConnectFailed,    // refused or unreachable
    ConnectTimeout,   // no connection within the connect time-out
    NameResolution,   // the host name does not resolve
    ReadTimeout,      // no byte for the read time-out
    ConnectionClosed, // reset or closed before the reply was complete
    Tls,              // handshake or certificate failure
    MalformedReply,   // a reply that cannot be understood
    ChecksumMismatch, // the bytes received do not match the checksum the server holds
    NoCredentials,    // nothing to sign with
    InvalidArgument,  // a setting or request argument the layer refuses
    LocalIo,          // a local body or sink failed
    Other,
  };

  ClientError(Kind kind, const std::string& text);
  Kind kind;

  // Connection failures and time-outs without a reply may be retried.
  bool retryable() const;
  bool is_timeout() const { return kind == Kind::ConnectTimeout || kind == Kind::ReadTimeout; }
};

// The caller's cancellation hook asked to stop.
class CancelledError : public Error {
public:
  CancelledError() : Error("Request cancelled") {}
};

// Credentials could not be obtained or renewed. The kind's name is what the
// storage client reports as the error code.
class CredentialError : public Error {
public:
  enum class Kind {
    SSOTokenLoadError,
    TokenRetrievalError,
    CredentialRetrievalError,
    UnauthorizedSSOTokenError,
    RefreshWithMFAUnsupportedError,
  };
  CredentialError(Kind kind, const std::string& text);
  Kind kind;
  const char* kind_name() const { return name_of(kind); }
  static const char* name_of(Kind kind);
};

} // namespace tamsel::wire
