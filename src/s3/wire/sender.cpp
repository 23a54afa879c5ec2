/*
 * Sends one service call through as many attempts as it needs. The body's hashes are computed once
 * up front. Each attempt then signs a request for the bucket's current region, runs it through the
 * transport and gets back a reply or a ServiceError. After a failure it chooses one of these: a
 * region redirect, a clock correction, a resend without the flexible checksums, a backoff retry,
 * or raising the error. A Sender shares its bucket-region map (under a mutex), its atomic clock
 * offset and its retry quota across calls. The endpoints that refused checksums are kept for the
 * whole process.
 */
#include "s3/wire/sender.h"

#include "common/env.h"
#include "common/log.h"
#include "s3/wire/checksum.h"
#include "s3/wire/crypto.h"
#include "s3/wire/retry.h"
#include "s3/wire/xml_replies.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <set>

namespace tamsel::wire::detail {

namespace {

// Builds the service part of the AWS_ENDPOINT_URL_<SERVICE> variable name, so "s3" gives
// AWS_ENDPOINT_URL_S3. The cast through unsigned char keeps std::toupper defined for bytes above
// 127.
std::string upper(std::string s) {
  for (auto& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Counts what the transport reads so that a rewind can be reported as a
// negative increment of progress.
class ProgressBody : public RequestBody {
public:
  // Holds references only, so the wrapped body and the callback must outlive it; send() builds it
  // from the call and the options, which last through every attempt.
  ProgressBody(RequestBody& inner, const std::function<void(std::int64_t)>& progress)
      : _inner(inner), _progress(progress) {}
  std::int64_t size() const override { return _inner.size(); }
  std::size_t read(char* buffer, std::size_t n) override {
    std::size_t got = _inner.read(buffer, n);
    if (got) {
      _sent += static_cast<std::int64_t>(got);
      _progress(static_cast<std::int64_t>(got));
    }
    return got;
  }
  // Reporting the bytes already sent as a negative amount keeps the running total equal to what
  // the current attempt delivered: after 3 MiB is read and the body is rewound, the callback gets
  // -3 MiB.
  void rewind() override {
    _inner.rewind();
    if (_sent)
      _progress(-_sent);
    _sent = 0;
  }

private:
  RequestBody& _inner;
  const std::function<void(std::int64_t)>& _progress;
  std::int64_t _sent = 0;
};

// One attempt's reply: a success body goes to the caller's sink (or memory),
// an error body to memory, both bounded.
class AttemptHandler : public ResponseHandler {
public:
  AttemptHandler(BodySink* sink, const std::function<void(std::int64_t)>& progress)
      : _sink(sink), _progress(progress) {}

  // Only a 2xx reply with a sink streams to the sink; error and redirect bodies stay in the buffer
  // so the error parser can read them.
  void on_headers(int status_, const Headers& headers) override {
    status = status_;
    _to_sink = _sink && status >= 200 && status < 300;
    if (_to_sink)
      _sink->begin(headers);
  }

  std::size_t on_body(const char* data, std::size_t n) override {
    if (_to_sink) {
      std::size_t took = _sink->write(data, n);
      sink_bytes += static_cast<std::int64_t>(took);
      if (_progress && took)
        _progress(static_cast<std::int64_t>(took));
      return took;
    }
    // A success body without a sink may reach 16 MiB and an error body 1 MiB.
    std::size_t limit = status >= 200 && status < 300 ? MAX_REPLY_BYTES : MAX_ERROR_BYTES;
    // On overflow the buffer is filled up to exactly the limit and 0 is returned. For example, an
    // error buffer 10 bytes short of 1 MiB that is offered 100 bytes keeps 10 of them.
    if (buffer.size() + n > limit) {
      overflow = true;
      buffer.append(data, limit - buffer.size());
      return 0;
    }
    buffer.append(data, n);
    return n;
  }

  // Read by _perform once the transport returns: the status, the buffered body, whether it was cut
  // off, and how many bytes the sink accepted.
  int status = 0;
  std::string buffer;
  bool overflow = false;
  std::int64_t sink_bytes = 0;

private:
  BodySink* _sink;
  const std::function<void(std::int64_t)>& _progress;
  bool _to_sink = false;
};

// The function-local static is initialized once, even with concurrent first calls.
std::shared_ptr<spdlog::logger> logger() {
  static auto l = tamsel::log::get("tamsel.s3");
  return l;
}

// The endpoints that refused the flexible checksums, for the whole process:
// clients are built for each operation, and each would meet the refusal anew.
std::mutex& refusals_mutex() {
  static std::mutex m;
  return m;
}
std::set<std::string>& refusals() {
  static std::set<std::string> s;
  return s;
}

// How servers that predate the flexible checksums answer a header they do
// not know or a feature they lack. A checksum that does not match is
// BadDigest, which is no refusal: that failure is the point of the checksum.
bool refuses_checksums(const ServiceError& e) {
  // Any 501 counts as a refusal, but a 400 counts only with one of the listed codes: a 400
  // AccessDenied or any 403 goes on to the normal retry rules.
  if (e.http_status == 501)
    return true;
  if (e.http_status != 400)
    return false;
  for (const char* code : {"NotImplemented", "InvalidArgument", "InvalidRequest", "BadRequest",
                           "InvalidHeader", "UnsupportedHeader"})
    if (e.code == code)
      return true;
  return false;
}

} // namespace

// Used as the error code when the reply body supplies none; an unlisted status becomes its own
// number as text, so 418 gives "418".
std::string code_for_status(int status) {
  switch (status) {
  case 301:
    return "PermanentRedirect";
  case 304:
    return "NotModified";
  case 307:
    return "TemporaryRedirect";
  case 400:
    return "BadRequest";
  case 403:
    return "Forbidden";
  case 404:
    return "NotFound";
  case 405:
    return "MethodNotAllowed";
  case 409:
    return "Conflict";
  case 412:
    return "PreconditionFailed";
  case 416:
    return "InvalidRange";
  case 500:
    return "InternalError";
  case 501:
    return "NotImplemented";
  case 502:
    return "BadGateway";
  case 503:
    return "ServiceUnavailable";
  case 504:
    return "GatewayTimeout";
  default:
    return std::to_string(status);
  }
}

Sender::Sender(ClientConfig config, std::string service, ErrorParser parse_error)
    : _config(std::move(config)), _service(std::move(service)),
      _parse_error(std::move(parse_error)) {
  // The region comes from the config first, then AWS_REGION, then AWS_DEFAULT_REGION, and finally
  // us-east-1.
  _region = _config.region;
  if (_region.empty())
    _region = env("AWS_REGION").value_or(env("AWS_DEFAULT_REGION").value_or("us-east-1"));

  // An endpoint from the config wins. Otherwise, unless AWS_IGNORE_CONFIGURED_ENDPOINT_URLS is
  // exactly "true", the service-specific variable is tried before AWS_ENDPOINT_URL.
  std::string url = _config.endpoint_url.value_or("");
  if (url.empty() && _config.use_environment_endpoint &&
      env("AWS_IGNORE_CONFIGURED_ENDPOINT_URLS") != "true") {
    url = env("AWS_ENDPOINT_URL_" + upper(_service)).value_or(env("AWS_ENDPOINT_URL").value_or(""));
  }
  // With no endpoint set, target_for derives the AWS endpoint for whichever region each attempt
  // signs for.
  if (!url.empty())
    _endpoint = parse_endpoint(url);

  _credentials = _config.credentials;
  if (!_credentials)
    _credentials = std::make_shared<EnvironmentCredentialsProvider>();
  _transport = _config.transport ? _config.transport : curl_transport();
  _clock = _config.clock ? _config.clock : std::make_shared<SystemClock>();
  _random = _config.random ? _config.random : uniform01;
  // Clamping to 1 guarantees one attempt; with 1, _retry declines at once.
  if (_config.max_attempts < 1)
    _config.max_attempts = 1;
}

std::string Sender::bucket_region(const std::string& bucket) const {
  // Locked because redirect() may write the map while other calls on the same Sender read it.
  std::scoped_lock lock(_regions_mutex);
  auto it = _bucket_regions.find(bucket);
  return it == _bucket_regions.end() ? _region : it->second;
}

// S3 addressing depends on the bucket and key; any other service posts to the endpoint's base
// path, or "/" when there is none.
Target Sender::target_for(const Call& call, const std::string& region) const {
  if (_service == "s3")
    return s3_target(_endpoint, region, call.bucket, call.key);
  Target t;
  t.endpoint = _endpoint ? *_endpoint : aws_endpoint(_service, region);
  t.path = t.endpoint.base_path.empty() ? "/" : t.endpoint.base_path;
  return t;
}

bool Sender::redirect(const Call& call, const ServiceError& e, const std::string& signed_region) {
  // A redirect needs a bucket and an error naming a region other than the one just signed for, so
  // a repeat of the same region cannot loop.
  if (call.bucket.empty() || !e.region || e.region->empty() || *e.region == signed_region)
    return false;
  bool head = call.method == "HEAD";
  // A HEAD reply has no body to carry a code, so any 400 from a HEAD with a differing region
  // counts as moved.
  bool moved = e.http_status == 301 || e.http_status == 307 ||
               (e.http_status == 400 && (e.code == "AuthorizationHeaderMalformed" || head));
  if (!moved)
    return false;
  std::scoped_lock lock(_regions_mutex);
  // Remembered per Sender, so later calls for this bucket sign for its region from their first
  // attempt.
  _bucket_regions[call.bucket] = *e.region;
  return true;
}

// ---- one request through its attempts ------------------------------------------

struct Sender::Payload {
  std::string hash;        // x-amz-content-sha256
  std::string content_md5; // empty unless the call asks for it
  std::string checksum;    // the body's flexible checksum
  bool checksums = false;  // the flexible checksum headers go with the request
};

struct Sender::Attempts {
  // The attempt count starts at 1 and is compared against max_attempts. The redirect, the skew fix
  // and the checksum fallback each happen at most once per send.
  int number = 1;
  int acquired = 0; // retry tokens the last retry took
  bool started = false;
  bool skew_fixed = false;
  bool redirected = false;
  bool checksum_fallback = false; // sent again without the flexible checksums
  std::string refusal;            // the reply that made it so
  std::int64_t sink_bytes = 0;    // what reached the sink and a retry must take back
};

// An attempt's reply: the caller's, or the service's error (like_500: an
// error hidden in a 200, as retryable as an internal error).
struct Sender::Outcome {
  // _perform sets exactly one of reply and failure.
  std::optional<Reply> reply;
  std::optional<ServiceError> failure;
  bool like_500 = false;
};

Sender::Payload Sender::_payload(Call& call, bool checksums) const {
  const bool s3 = _service == "s3";
  // The first attempt's target decides whether the body's SHA-256 is needed; a later redirect
  // changes the region but not the scheme.
  const Target first = target_for(call, call.bucket.empty() ? _region : bucket_region(call.bucket));
  // S3 over HTTPS relies on TLS and the body's checksum (or Content-MD5) for
  // its integrity; over plain HTTP the body's hash is signed as well.
  const bool unsigned_payload = s3 && first.endpoint.https();
  // EMPTY_SHA256 stands when the request is signed but has no body to hash.
  Payload payload{unsigned_payload ? UNSIGNED_PAYLOAD : EMPTY_SHA256, {}, {}, false};
  payload.checksums = checksums && (call.body_checksum || !call.checksum_headers.empty());
  const bool flexible = checksums && call.body_checksum;
  // When the flexible checksums are off, a body checksum request falls back to Content-MD5.
  const bool want_md5 = call.content_md5 || (call.body_checksum && !checksums);
  std::optional<Checksum> crc;
  if (flexible)
    crc.emplace(*call.body_checksum);
  if (call.body) {
    // The body is read only when some digest is needed; S3 over HTTPS with no MD5 and no flexible
    // checksum skips the read entirely.
    if (!unsigned_payload || want_md5 || flexible) {
      Digest sha(Digest::Algorithm::Sha256), md(Digest::Algorithm::Md5);
      // Rewinding before and after means this pass reads the whole body, and the transport then
      // starts again from byte zero.
      call.body->rewind();
      char buf[64 * 1024];
      while (std::size_t n = call.body->read(buf, sizeof buf)) {
        if (!unsigned_payload)
          sha.update(buf, n);
        if (want_md5)
          md.update(buf, n);
        if (crc)
          crc->update(buf, n);
      }
      call.body->rewind();
      if (!unsigned_payload)
        payload.hash = hex(sha.finish());
      if (want_md5)
        payload.content_md5 = base64(md.finish());
    }
  } else if (want_md5) {
    // A call that wants Content-MD5 with no body gets the MD5 of the empty string.
    payload.content_md5 = base64(md5(""));
  }
  if (crc)
    payload.checksum = crc->base64();
  return payload;
}

HttpRequest Sender::_signed_request(const Call& call, const Payload& payload,
                                    const std::string& region, RequestBody* body,
                                    const RequestOptions& options) const {
  Credentials creds;
  // Credentials are fetched for every attempt, so a provider that refreshes them takes effect on a
  // retry.
  if (!_config.anonymous)
    creds = _credentials->credentials();
  const Target target = target_for(call, region);

  SignableRequest sr;
  sr.method = call.method;
  sr.path = target.path;
  sr.query = call.query;
  sr.headers.reserve(call.headers.size() + 6);
  sr.headers.emplace_back("Host", target.endpoint.authority());
  for (const auto& h : call.headers)
    sr.headers.push_back(h);
  if (!payload.content_md5.empty())
    sr.headers.emplace_back("Content-MD5", payload.content_md5);
  if (payload.checksums) {
    if (call.body_checksum) {
      sr.headers.emplace_back(checksum_header(*call.body_checksum), payload.checksum);
      sr.headers.emplace_back("x-amz-sdk-checksum-algorithm", checksum_name(*call.body_checksum));
    }
    for (const auto& h : call.checksum_headers)
      sr.headers.push_back(h);
  }
  sr.payload_hash = payload.hash;
  SigningParams params;
  params.service = _service;
  params.region = region;
  // Adding the offset learned from a clock-skew error lets later signatures match the server's
  // time.
  params.time = _clock->now() + clock_offset();
  params.content_sha256_header = _service == "s3";
  // Anonymous requests go out with no Authorization or X-Amz-Date headers.
  if (!_config.anonymous)
    sign_headers(sr, creds, params);

  HttpRequest request;
  request.method = call.method;
  request.url = target.url(call.query);
  request.headers = std::move(sr.headers);
  request.body = body;
  request.connect_timeout = _config.connect_timeout;
  request.read_timeout = _config.read_timeout;
  request.cancelled = options.cancelled;
  return request;
}

Sender::Outcome Sender::_perform(const Call& call, const HttpRequest& request,
                                 const RequestOptions& options, Attempts& attempts) {
  AttemptHandler handler(call.sink, options.progress);
  HttpResult r;
  try {
    r = _transport->perform(request, handler);
  } catch (const ClientError&) {
    attempts.sink_bytes += handler.sink_bytes;
    throw;
  }
  attempts.sink_bytes += handler.sink_bytes;

  Outcome out;
  if (r.status < 200 || r.status >= 300) {
    // The service-specific parser gets the error body, cut to at most 1 MiB.
    out.failure.emplace(_parse_error(call, r.status, r.headers, handler.buffer));
    return out;
  }
  // Overflow only matters on success; a truncated error body has already gone to the parser above.
  if (handler.overflow)
    throw ClientError(ClientError::Kind::MalformedReply,
                      "The " + call.operation + " reply is larger than " +
                          std::to_string(MAX_REPLY_BYTES >> 20) + " MiB");
  std::optional<ErrorReply> in_body;
  // The error inside a 200 can only be seen when the body stayed in memory; a body streamed to a
  // sink is not checked.
  if (call.error_in_200 && !call.sink)
    in_body = parse_error(handler.buffer);
  if (!in_body) {
    out.reply =
        Reply{r.status, std::move(r.headers), std::move(handler.buffer), r.stopped_early, {}};
    return out;
  }
  // A copy or completion that failed after the 200 was sent: S3 says so in
  // the body, and it is as retryable as an internal error.
  const std::string* rid = find_header(r.headers, "x-amz-request-id");
  // The request id header is preferred over the one in the body.
  out.failure.emplace(in_body->code, in_body->message, rid ? *rid : in_body->request_id, r.status,
                      call.operation);
  out.like_500 = true;
  return out;
}

bool Sender::_recover(const Call& call, const ServiceError& e, const std::string& region,
                      Attempts& attempts) {
  // A redirect and a skew fix each happen at most once per send. Neither consumes retry quota or
  // counts as an attempt.
  if (!attempts.redirected && redirect(call, e, region)) {
    attempts.redirected = true;
    logger()->debug("{}: bucket \"{}\" is in region {}, signing again", call.operation, call.bucket,
                    *e.region);
    return true;
  }
  if (!attempts.skew_fixed && is_clock_skew(e)) {
    if (auto server = parse_http_date(e.date)) {
      attempts.skew_fixed = true;
      // The offset is server time minus local time: a server at 12:00:05 against a local 12:00:00
      // gives +5000 ms. It is stored on the Sender, so every later call signs with it. A Date that
      // fails to parse leaves the error to the retry rules.
      auto offset = std::chrono::duration_cast<std::chrono::milliseconds>(*server - _clock->now());
      _clock_offset_ms.store(offset.count());
      logger()->debug("{}: correcting the clock by {} ms", call.operation, offset.count());
      return true;
    }
  }
  return false;
}

bool Sender::_retry(const Call& call, const RequestOptions& options, Attempts& attempts,
                    bool timeout, const std::exception& error) {
  // With max_attempts 3, the failure of attempt 3 is raised.
  if (attempts.number >= _config.max_attempts)
    return false;
  // Bytes already in the sink cannot be sent again on top of; a sink that cannot reset ends the
  // retries. Otherwise the progress callback is told to take those bytes back.
  if (attempts.sink_bytes > 0) {
    if (!call.sink->reset())
      return false;
    if (options.progress)
      options.progress(-attempts.sink_bytes);
    attempts.sink_bytes = 0;
  }
  // A cost of 0 means the quota is spent and the error is raised. The cost is kept so a later
  // success can return it.
  const int cost = _quota.acquire(timeout);
  if (cost == 0)
    return false;
  attempts.acquired = cost;
  const auto delay = backoff_delay(attempts.number, _random());
  logger()->debug("{} failed on attempt {} of {}, retrying in {} ms: {}", call.operation,
                  attempts.number, _config.max_attempts, delay.count(), error.what());
  // sleep_for returns false when the wait was cancelled.
  if (!_clock->sleep_for(delay, options.cancelled))
    throw CancelledError();
  ++attempts.number;
  return true;
}

std::string Sender::_endpoint_id() const {
  // A custom endpoint is keyed by origin plus base path. Every AWS endpoint of a service shares
  // one key whatever its region, so "s3 of AWS" covers all S3 regions.
  return _endpoint ? _endpoint->origin() + _endpoint->base_path : _service + " of AWS";
}

bool Sender::checksums_refused() const {
  std::scoped_lock lock(refusals_mutex());
  return refusals().count(_endpoint_id()) > 0;
}

void Sender::forget_checksum_refusals() {
  std::scoped_lock lock(refusals_mutex());
  refusals().clear();
}

Reply Sender::send(Call& call, const RequestOptions& options) {
  // An endpoint that already refused the checksums gets Content-MD5 from the first attempt.
  Payload payload = _payload(call, !checksums_refused());
  std::optional<ProgressBody> progress_body;
  RequestBody* body = call.body;
  if (body && options.progress)
    body = &progress_body.emplace(*call.body, options.progress);

  Attempts attempts;
  while (true) {
    if (options.cancelled && options.cancelled())
      throw CancelledError();
    // Recomputed on every attempt so a redirect recorded by _recover takes effect at once.
    const std::string region = call.bucket.empty() ? _region : bucket_region(call.bucket);
    // Signed afresh on each attempt, since the time, the region and the payload may have changed.
    const HttpRequest request = _signed_request(call, payload, region, body, options);
    // Every attempt after the first sends the body from its start again.
    if (attempts.started && body)
      body->rewind();
    attempts.started = true;

    Outcome outcome;
    try {
      outcome = _perform(call, request, options, attempts);
    } catch (const ClientError& e) {
      // A client error that is not retryable, or that has used up its retries, propagates
      // unchanged.
      if (!e.retryable() || !_retry(call, options, attempts, e.is_timeout(), e))
        throw;
      continue;
    }
    if (outcome.reply) {
      // Returns the tokens taken by the last retry; a first-attempt success has acquired 0.
      _quota.release(attempts.acquired);
      if (attempts.checksum_fallback) {
        // Only a success without them shows that the checksums were what
        // the server refused.
        bool first = false;
        {
          std::scoped_lock lock(refusals_mutex());
          // The set's insert reports true only once per endpoint in the process, so the warning is
          // logged once.
          first = refusals().insert(_endpoint_id()).second;
        }
        if (first)
          logger()->warn("{} refused the flexible checksum headers ({}); its requests carry "
                         "Content-MD5 instead from now on",
                         _endpoint_id(), attempts.refusal);
      }
      // The checksum is reported only when a flexible checksum header actually went out with this
      // request.
      if (payload.checksums && call.body_checksum)
        outcome.reply->checksum = payload.checksum;
      return std::move(*outcome.reply);
    }
    const ServiceError& e = *outcome.failure;
    if (_recover(call, e, region, attempts))
      continue;
    // A refusal triggers only one resend without checksums. A second refusal, or any refusal while
    // checksums are already off, goes to the retry rules.
    if (payload.checksums && !attempts.checksum_fallback && refuses_checksums(e)) {
      attempts.checksum_fallback = true;
      attempts.refusal = e.what();
      logger()->debug("{}: sending again without the flexible checksums after: {}", call.operation,
                      e.what());
      // Recomputing the payload rereads the body to compute its Content-MD5.
      payload = _payload(call, false);
      continue;
    }
    // An error inside a 200 is retried like a 5xx; anything else must pass is_retryable and the
    // quota.
    if (!(outcome.like_500 || is_retryable(e)) || !_retry(call, options, attempts, false, e))
      throw e;
  }
}

ServiceError json_error(const std::string& operation, int status, const Headers& headers,
                        const std::string& body) {
  // Parsing without exceptions turns a body that is not JSON into a discarded value. Since that is
  // not an object, every text() lookup returns "".
  const nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  auto text = [&j](const char* name) {
    auto it = j.is_object() ? j.find(name) : j.end();
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string code = text("__type");
  if (code.empty())
    if (const std::string* t = find_header(headers, "x-amzn-ErrorType"))
      code = *t;
  // "com.amazon.coral.service#Code" and "Code:http://internal..." both mean Code.
  if (auto hash = code.rfind('#'); hash != std::string::npos)
    code = code.substr(hash + 1);
  code = code.substr(0, code.find(':'));
  std::string message = text("message");
  if (message.empty())
    message = text("Message");
  // OAuth style, as SSO OIDC answers: {"error": "invalid_grant", ...}
  if (code.empty())
    code = text("error");
  if (message.empty())
    message = text("error_description");
  // The body and headers named no code, so the status supplies one.
  if (code.empty())
    code = code_for_status(status);
  const std::string* rid = find_header(headers, "x-amzn-RequestId");
  ServiceError e(code, message, rid ? *rid : std::string(), status, operation);
  if (const std::string* d = find_header(headers, "Date"))
    e.date = *d;
  return e;
}

} // namespace tamsel::wire::detail
