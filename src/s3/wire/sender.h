#pragma once

// The request engine shared by wire::S3 and wire::Kms: signing, the standard
// retry mode, clock skew correction and S3's region redirects. Internal to the
// wire layer.

#include "s3/wire/addressing.h"
#include "s3/wire/checksum.h"
#include "s3/wire/config.h"
#include "s3/wire/errors.h"

#include <atomic>
#include <map>
#include <mutex>

namespace tamsel::wire::detail {

// A reply body that was kept in memory is at most this large; a larger one is
// refused as malformed instead of filling memory.
inline constexpr std::size_t MAX_REPLY_BYTES = 16u << 20;
inline constexpr std::size_t MAX_ERROR_BYTES = 1u << 20;

struct Call {
  std::string operation; // "ListObjectsV2"
  std::string method;
  std::string bucket; // for addressing and the region cache; empty for none
  std::string key;
  QueryParams query;
  Headers headers;
  RequestBody* body = nullptr;
  BodySink* sink = nullptr; // the success body; null keeps it in memory
  bool content_md5 = false; // add Content-MD5 of the body
  // The flexible checksum of the body, in its header beside
  // x-amz-sdk-checksum-algorithm. An endpoint that refuses the flexible
  // checksums gets Content-MD5 instead.
  std::optional<ChecksumAlgorithm> body_checksum;
  // Declarations of checksums (x-amz-checksum-algorithm), left out for an
  // endpoint that refuses the flexible checksums.
  Headers checksum_headers;
  bool error_in_200 = false; // CopyObject, UploadPartCopy, CompleteMultipartUpload
};

struct Reply {
  int status = 0;
  Headers headers;
  std::string body; // when the call had no sink
  bool stopped_early = false;
  std::string checksum; // the body's flexible checksum as sent; empty when none was
};

// Turns a non-2xx reply to a call into a ServiceError (the services differ in
// format).
using ErrorParser = std::function<ServiceError(const Call& call, int status, const Headers& headers,
                                               const std::string& body)>;

class Sender {
public:
  Sender(ClientConfig config, std::string service, ErrorParser parse_error);

  Reply send(Call& call, const RequestOptions& options);

  const std::string& region() const { return _region; }
  const ClientConfig& config() const { return _config; }
  const std::optional<Endpoint>& endpoint() const { return _endpoint; }
  // The region remembered for a bucket after a redirect, else the client's.
  std::string bucket_region(const std::string& bucket) const;
  std::chrono::milliseconds clock_offset() const {
    return std::chrono::milliseconds(_clock_offset_ms.load());
  }
  const RetryQuota& quota() const { return _quota; }
  // Whether this endpoint refused the flexible checksums once, so that the
  // requests of every client to it go without them from then on.
  bool checksums_refused() const;
  // Forgets every endpoint's refusal (for tests).
  static void forget_checksum_refusals();

private:
  struct Payload;
  struct Attempts;
  struct Outcome;

  Target target_for(const Call& call, const std::string& region) const;
  bool redirect(const Call& call, const ServiceError& error, const std::string& signed_region);

  // The steps of send(): the body's hashes once, then per attempt a signed
  // request, its outcome, and what to do after a failure.
  Payload _payload(Call& call, bool checksums) const;
  HttpRequest _signed_request(const Call& call, const Payload& payload, const std::string& region,
                              RequestBody* body, const RequestOptions& options) const;
  Outcome _perform(const Call& call, const HttpRequest& request, const RequestOptions& options,
                   Attempts& attempts);
  // A redirect to the bucket's region or a corrected clock: send again at once.
  bool _recover(const Call& call, const ServiceError& error, const std::string& region,
                Attempts& attempts);
  // Waits before the next attempt and returns true, or returns false when the
  // failure is to be raised.
  bool _retry(const Call& call, const RequestOptions& options, Attempts& attempts, bool timeout,
              const std::exception& error);
  // The endpoint as the refusals are kept: its URL, or the service's own.
  std::string _endpoint_id() const;

  ClientConfig _config;
  std::string _service;
  ErrorParser _parse_error;
  std::string _region;
  std::optional<Endpoint> _endpoint;
  std::shared_ptr<CredentialsProvider> _credentials;
  std::shared_ptr<Transport> _transport;
  std::shared_ptr<Clock> _clock;
  std::function<double()> _random;
  RetryQuota _quota;
  std::atomic<std::int64_t> _clock_offset_ms{0};
  mutable std::mutex _regions_mutex;
  std::map<std::string, std::string> _bucket_regions;
};

// The code S3 and KMS give a status when the reply has no body to say it.
std::string code_for_status(int status);

// The error of a reply in the JSON protocols (KMS, SSO and its OIDC, the
// container credentials endpoint): the code from the body's "__type" or the
// x-amzn-ErrorType header (without namespace or suffix), else an OAuth
// "error", else the status's; the body's "message", "Message" or
// "error_description"; the x-amzn-RequestId and Date headers.
ServiceError json_error(const std::string& operation, int status, const Headers& headers,
                        const std::string& body);

} // namespace tamsel::wire::detail
