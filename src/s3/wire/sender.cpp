#include "s3/wire/sender.h"

#include "common/log.h"
#include "s3/wire/crypto.h"
#include "s3/wire/retry.h"
#include "s3/wire/xml_replies.h"

#include <cctype>
#include <cstdlib>
#include <random>

namespace tamsel::wire::detail {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string upper(std::string s) {
  for (auto& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

double uniform01() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

// Counts what the transport reads so that a rewind can be reported as a
// negative increment of progress.
class ProgressBody : public RequestBody {
public:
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

  void on_headers(int status_, const Headers&) override {
    status = status_;
    _to_sink = _sink && status >= 200 && status < 300;
  }

  std::size_t on_body(const char* data, std::size_t n) override {
    if (_to_sink) {
      std::size_t took = _sink->write(data, n);
      sink_bytes += static_cast<std::int64_t>(took);
      if (_progress && took)
        _progress(static_cast<std::int64_t>(took));
      return took;
    }
    std::size_t limit = status >= 200 && status < 300 ? MAX_REPLY_BYTES : MAX_ERROR_BYTES;
    if (buffer.size() + n > limit) {
      overflow = true;
      buffer.append(data, limit - buffer.size());
      return 0;
    }
    buffer.append(data, n);
    return n;
  }

  int status = 0;
  std::string buffer;
  bool overflow = false;
  std::int64_t sink_bytes = 0;

private:
  BodySink* _sink;
  const std::function<void(std::int64_t)>& _progress;
  bool _to_sink = false;
};

std::shared_ptr<spdlog::logger> logger() {
  static auto l = tamsel::log::get("tamsel.s3");
  return l;
}

} // namespace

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
  _region = _config.region;
  if (_region.empty())
    _region = env("AWS_REGION");
  if (_region.empty())
    _region = env("AWS_DEFAULT_REGION");
  if (_region.empty())
    _region = "us-east-1";

  std::string url = _config.endpoint_url.value_or("");
  if (url.empty() && _config.use_environment_endpoint &&
      env("AWS_IGNORE_CONFIGURED_ENDPOINT_URLS") != "true") {
    url = env(("AWS_ENDPOINT_URL_" + upper(_service)).c_str());
    if (url.empty())
      url = env("AWS_ENDPOINT_URL");
  }
  if (!url.empty())
    _endpoint = parse_endpoint(url);

  _credentials = _config.credentials;
  if (!_credentials)
    _credentials = std::make_shared<EnvironmentCredentialsProvider>();
  _transport = _config.transport ? _config.transport : curl_transport();
  _clock = _config.clock ? _config.clock : std::make_shared<SystemClock>();
  _random = _config.random ? _config.random : uniform01;
  if (_config.max_attempts < 1)
    _config.max_attempts = 1;
}

std::string Sender::bucket_region(const std::string& bucket) const {
  std::scoped_lock lock(_regions_mutex);
  auto it = _bucket_regions.find(bucket);
  return it == _bucket_regions.end() ? _region : it->second;
}

Target Sender::target_for(const Call& call, const std::string& region) const {
  if (_service == "s3")
    return s3_target(_endpoint, region, call.bucket, call.key);
  Target t;
  t.endpoint = _endpoint ? *_endpoint : aws_endpoint(_service, region);
  t.path = t.endpoint.base_path.empty() ? "/" : t.endpoint.base_path;
  return t;
}

bool Sender::redirect(const Call& call, const ServiceError& e, const std::string& signed_region) {
  if (call.bucket.empty() || !e.region || e.region->empty() || *e.region == signed_region)
    return false;
  bool head = call.method == "HEAD";
  bool moved = e.http_status == 301 || e.http_status == 307 ||
               (e.http_status == 400 && (e.code == "AuthorizationHeaderMalformed" || head));
  if (!moved)
    return false;
  std::scoped_lock lock(_regions_mutex);
  _bucket_regions[call.bucket] = *e.region;
  return true;
}

Reply Sender::send(Call& call, const RequestOptions& options) {
  const bool s3 = _service == "s3";
  const Target first = target_for(call, call.bucket.empty() ? _region : bucket_region(call.bucket));
  // S3 over HTTPS relies on TLS for the body's integrity (and Content-MD5 where
  // given); over plain HTTP the body's hash is signed.
  const bool unsigned_payload = s3 && first.endpoint.https();
  std::string payload_hash = unsigned_payload ? UNSIGNED_PAYLOAD : EMPTY_SHA256;
  std::string content_md5;
  if (call.body) {
    Digest sha(Digest::Algorithm::Sha256), md(Digest::Algorithm::Md5);
    if (!unsigned_payload || call.content_md5) {
      call.body->rewind();
      char buf[64 * 1024];
      while (std::size_t n = call.body->read(buf, sizeof buf)) {
        if (!unsigned_payload)
          sha.update(buf, n);
        if (call.content_md5)
          md.update(buf, n);
      }
      call.body->rewind();
      if (!unsigned_payload)
        payload_hash = hex(sha.finish());
      if (call.content_md5)
        content_md5 = base64(md.finish());
    }
  } else if (call.content_md5) {
    content_md5 = base64(md5(""));
  }

  std::optional<ProgressBody> progress_body;
  RequestBody* body = call.body;
  if (body && options.progress)
    body = &progress_body.emplace(*call.body, options.progress);

  int attempt = 1;
  int acquired = 0;
  bool skew_fixed = false;
  bool redirected = false;
  bool rewind = false;
  std::int64_t sink_bytes = 0;

  // Decides on a retry after a failed attempt: waits and returns true, or
  // returns false when the failure is to be raised.
  auto retry = [&](bool timeout, const std::exception& error) {
    if (attempt >= _config.max_attempts)
      return false;
    if (sink_bytes > 0) {
      if (!call.sink->reset())
        return false;
      if (options.progress)
        options.progress(-sink_bytes);
      sink_bytes = 0;
    }
    int cost = _quota.acquire(timeout);
    if (cost == 0)
      return false;
    acquired = cost;
    auto delay = backoff_delay(attempt, _random());
    logger()->debug("{} failed on attempt {} of {}, retrying in {} ms: {}", call.operation, attempt,
                    _config.max_attempts, delay.count(), error.what());
    if (!_clock->sleep_for(delay, options.cancelled))
      throw CancelledError();
    ++attempt;
    rewind = true;
    return true;
  };

  while (true) {
    if (options.cancelled && options.cancelled())
      throw CancelledError();
    Credentials creds;
    if (!_config.anonymous)
      creds = _credentials->credentials();
    std::string region = call.bucket.empty() ? _region : bucket_region(call.bucket);
    Target target = target_for(call, region);

    SignableRequest sr;
    sr.method = call.method;
    sr.path = target.path;
    sr.query = call.query;
    sr.headers.reserve(call.headers.size() + 6);
    sr.headers.emplace_back("Host", target.endpoint.authority());
    for (const auto& h : call.headers)
      sr.headers.push_back(h);
    if (!content_md5.empty())
      sr.headers.emplace_back("Content-MD5", content_md5);
    sr.payload_hash = payload_hash;
    SigningParams params;
    params.service = _service;
    params.region = region;
    params.time = _clock->now() + clock_offset();
    params.content_sha256_header = s3;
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
    if (rewind && body)
      body->rewind();
    rewind = true;

    AttemptHandler handler(call.sink, options.progress);
    std::optional<ServiceError> failure;
    bool like_500 = false;
    try {
      HttpResult r = _transport->perform(request, handler);
      sink_bytes += handler.sink_bytes;
      if (r.status >= 200 && r.status < 300) {
        if (handler.overflow)
          throw ClientError(ClientError::Kind::MalformedReply,
                            "The " + call.operation + " reply is larger than " +
                                std::to_string(MAX_REPLY_BYTES >> 20) + " MiB");
        std::optional<ErrorReply> in_body;
        if (call.error_in_200 && !call.sink)
          in_body = parse_error(handler.buffer);
        if (!in_body) {
          _quota.release(acquired);
          return Reply{r.status, std::move(r.headers), std::move(handler.buffer), r.stopped_early};
        }
        // A copy or completion that failed after the 200 was sent: S3 says so
        // in the body, and it is as retryable as an internal error.
        const std::string* rid = find_header(r.headers, "x-amz-request-id");
        failure.emplace(in_body->code, in_body->message, rid ? *rid : in_body->request_id, r.status,
                        call.operation);
        like_500 = true;
      } else {
        failure.emplace(_parse_error(call.operation, r.status, r.headers, handler.buffer));
      }
    } catch (const ClientError& e) {
      sink_bytes += handler.sink_bytes;
      if (!e.retryable() || !retry(e.is_timeout(), e))
        throw;
      continue;
    }

    ServiceError& e = *failure;
    if (!redirected && redirect(call, e, region)) {
      redirected = true;
      logger()->debug("{}: bucket \"{}\" is in region {}, signing again", call.operation,
                      call.bucket, *e.region);
      continue;
    }
    if (!skew_fixed && is_clock_skew(e)) {
      if (auto server = parse_http_date(e.date)) {
        skew_fixed = true;
        auto offset =
            std::chrono::duration_cast<std::chrono::milliseconds>(*server - _clock->now());
        _clock_offset_ms.store(offset.count());
        logger()->debug("{}: correcting the clock by {} ms", call.operation, offset.count());
        continue;
      }
    }
    bool retryable = like_500 || is_retryable(e);
    if (!retryable || !retry(false, e))
      throw e;
  }
}

} // namespace tamsel::wire::detail
