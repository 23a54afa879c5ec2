// The bucket's server-side default encryption and the KMS key check.
#include "s3/client.h"

#include "common/log.h"
#include "s3/wire/kms.h"
#include "s3/wire/s3.h"

namespace tamsel {

namespace {

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// Uses std::current_exception, so it must only be called inside a catch block; the caught error is
// wrapped with the message and optional bucket, logged at debug level, then rethrown, so callers
// never return from it.
[[noreturn]] void raise_wrapped(const std::string& message, const std::string& bucket = {}) {
  std::exception_ptr error = TamselError::_wrap(std::current_exception(), message, bucket);
  log::get("tamsel.s3")->debug("{}", error_repr(error));
  std::rethrow_exception(error);
}

} // namespace

// Success gives true, but failure never gives false: any error from the describe call is wrapped
// and thrown instead.
bool S3Client::validate_kms_key(const std::string& key_arn) {
  try {
    // Sent as given: a key ID, key ARN, alias name or alias ARN all work.
    _kms()->describe_key(key_arn);
    return true;
  } catch (...) {
    raise_wrapped("KMS key " + quoted(key_arn) + " is not accessible with this profile.");
  }
}

std::optional<ServerSideEncryption> S3Client::get_bucket_encryption(const std::string& bucket) {
  try {
    wire::BucketEncryption configuration;
    try {
      configuration = _s3()->get_bucket_encryption(bucket);
    } catch (const wire::ServiceError& e) {
      // This error code means the bucket has no default encryption, which is reported as an empty
      // optional rather than an error; any other service error goes on to the outer catch and is
      // wrapped there.
      if (e.code == "ServerSideEncryptionConfigurationNotFoundError")
        return std::nullopt;
      throw;
    }
    // Only the first rule counts; a configuration without a usable one is no
    // answer to the question.
    if (configuration.rules.empty() || configuration.rules.front().sse_algorithm.empty())
      throw wire::ClientError(wire::ClientError::Kind::MalformedReply,
                              "The GetBucketEncryption reply holds no default encryption rule");
    const wire::EncryptionRule& rule = configuration.rules.front();
    ServerSideEncryption out;
    // The wire algorithm names map to user-facing ones, "AES256" to "SSE-S3" and "aws:kms" to
    // "SSE-KMS"; any other name passes through unchanged, matching the reverse mapping in
    // set_bucket_encryption.
    if (rule.sse_algorithm == "AES256")
      out.method = "SSE-S3";
    else if (rule.sse_algorithm == "aws:kms")
      out.method = "SSE-KMS";
    else
      out.method = rule.sse_algorithm;
    out.key_arn = rule.kms_master_key_id;
    return out;
  } catch (...) {
    raise_wrapped("Could not read encryption settings of " + quoted(bucket) + ".", bucket);
  }
}

void S3Client::set_bucket_encryption(const std::string& bucket, const std::string& method,
                                     const std::optional<std::string>& key_arn) {
  const bool kms = method == "SSE-KMS";
  // An empty string counts as no key, and the check runs before any request is made.
  if (kms && (!key_arn || key_arn->empty()))
    throw TamselError("SSE-KMS requires a key ARN.");
  wire::EncryptionRule rule;
  // A key is only written for SSE-KMS, so a key passed with any other method is dropped.
  rule.sse_algorithm = method == "SSE-S3" ? "AES256" : kms ? "aws:kms" : method;
  if (kms)
    rule.kms_master_key_id = key_arn;
  rule.bucket_key_enabled = true;
  try {
    _s3()->put_bucket_encryption(bucket, {rule});
  } catch (...) {
    raise_wrapped("Could not set encryption on " + quoted(bucket) + ".", bucket);
  }
}

} // namespace tamsel
