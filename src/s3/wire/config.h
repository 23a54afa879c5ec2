#pragma once

#include "s3/wire/clock.h"
#include "s3/wire/credentials.h"
#include "s3/wire/http.h"
#include "s3/wire/retry.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tamsel::wire {

// When flexible checksums are used, with the meaning the AWS SDKs give the
// shared configuration's request_checksum_calculation and
// response_checksum_validation:
// - WhenSupported: uploads carry a CRC checksum, downloads ask for the
//   stored checksum and check the bytes against it where it covers them.
// - WhenRequired: only where an operation requires one; uploads then carry
//   Content-MD5 as before the flexible checksums, downloads check nothing.
enum class ChecksumWhen { WhenSupported, WhenRequired };

// What a service client (wire::S3, wire::Kms) is built from.
struct ClientConfig {
  // Null: the environment variables (AWS_ACCESS_KEY_ID, ...).
  std::shared_ptr<CredentialsProvider> credentials;
  // Sends requests unsigned and asks no provider: STS
  // AssumeRoleWithWebIdentity authenticates with the token in its body.
  bool anonymous = false;
  // Empty: AWS_REGION, AWS_DEFAULT_REGION, else "us-east-1".
  std::string region;
  // A custom endpoint for S3 and KMS alike (path-style for S3). Absent or
  // empty: AWS_ENDPOINT_URL_S3 / AWS_ENDPOINT_URL_KMS / AWS_ENDPOINT_URL when
  // use_environment_endpoint, else the service's own endpoint for the region.
  std::optional<std::string> endpoint_url;
  bool use_environment_endpoint = true;
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds read_timeout{60000};
  int max_attempts = RetryConstants::MAX_ATTEMPTS;
  ChecksumWhen request_checksum_calculation = ChecksumWhen::WhenSupported;
  ChecksumWhen response_checksum_validation = ChecksumWhen::WhenSupported;
  // Seams for tests: null means libcurl, the system clock and a uniform
  // random number in [0, 1).
  std::shared_ptr<Transport> transport;
  std::shared_ptr<Clock> clock;
  std::function<double()> random;
};

// Per call: a cancellation hook and a progress callback.
struct RequestOptions {
  // Checked before every attempt, while waiting between attempts and while
  // bytes move; true ends the call with CancelledError.
  std::function<bool()> cancelled;
  // Body bytes moved (sent for uploads, received for downloads), as
  // increments; a retry that starts the body again reports what it takes
  // back as a negative increment.
  std::function<void(std::int64_t)> progress;
};

} // namespace tamsel::wire
