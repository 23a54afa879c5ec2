// Unsigned requests with small replies, for the services that hand out
// credentials (SSO portal and OIDC, container endpoint, instance metadata).
#include "s3/wire/clock.h"
#include "s3/wire/providers.h"
#include "s3/wire/retry.h"
#include "s3/wire/sender.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <thread>

namespace tamsel::wire::detail {

namespace {

// 1 << 20 is 1,048,576 bytes; a reply body may not exceed this.
constexpr std::size_t MAX_PLAIN_REPLY = 1u << 20;

class Collect : public ResponseHandler {
public:
  void on_headers(int status_, const Headers&) override { status = status_; }
  // On overflow it keeps nothing from this chunk, returns 0 and sets the flag that send_plain
  // checks after perform returns.
  std::size_t on_body(const char* data, std::size_t n) override {
    if (body.size() + n > MAX_PLAIN_REPLY) {
      overflow = true;
      return 0;
    }
    body.append(data, n);
    return n;
  }
  int status = 0;
  std::string body;
  bool overflow = false;
};

} // namespace

PlainReply send_plain(const PlainRequest& request, Transport* transport) {
  // Keeps the libcurl transport alive for this call when the caller passes none.
  std::shared_ptr<Transport> own;
  if (!transport) {
    own = curl_transport();
    transport = own.get();
  }
  // At least one try. With attempts = 3, a 5xx on tries 1 and 2 sleeps and retries, and a 5xx on
  // try 3 is returned as a reply, not thrown.
  const int attempts = std::max(1, request.attempts);
  for (int attempt = 1;; ++attempt) {
    // Rebuilt on each try so every attempt sends the body from its start.
    MemoryBody body = MemoryBody::view(request.body);
    HttpRequest http;
    http.method = request.method;
    http.url = request.url;
    http.headers = request.headers;
    // A POST always carries a body, even an empty one; other methods send none when the body is
    // empty.
    http.body = request.body.empty() && request.method != "POST" ? nullptr : &body;
    http.connect_timeout = request.connect_timeout;
    http.read_timeout = request.read_timeout;
    Collect handler;
    try {
      HttpResult r = transport->perform(http, handler);
      if (handler.overflow)
        throw ClientError(ClientError::Kind::MalformedReply,
                          "The reply of " + request.url.substr(0, request.url.find('?')) +
                              " is larger than 1 MiB");
      if (r.status >= 500 && attempt < attempts) {
        std::this_thread::sleep_for(backoff_delay(attempt, uniform01()));
        continue;
      }
      return PlainReply{r.status, std::move(r.headers), std::move(handler.body)};
    } catch (const ClientError& e) {
      // Only retryable errors are tried again, and only while tries remain; the oversize
      // MalformedReply is thrown on the same terms.
      if (!e.retryable() || attempt >= attempts)
        throw;
      std::this_thread::sleep_for(backoff_delay(attempt, uniform01()));
    }
  }
}

ServiceError json_service_error(const std::string& operation, const PlainReply& reply) {
  return json_error(operation, reply.status, reply.headers, reply.body);
}

Credentials json_credentials(const std::string& body, const std::string& where) {
  auto doc = nlohmann::json::parse(body, nullptr, false);
  // A non-object document, including failed JSON, makes every field empty, so the completeness
  // check below rejects it.
  auto text = [&](const char* key) {
    auto it = doc.is_object() ? doc.find(key) : doc.end();
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  Credentials c;
  c.access_key_id = text("AccessKeyId");
  c.secret_access_key = text("SecretAccessKey");
  c.session_token = text("Token");
  // An Expiration that yields no time fails the check below; Token may be empty.
  c.expiry = parse_iso8601(text("Expiration"));
  if (c.access_key_id.empty() || c.secret_access_key.empty() || !c.expiry)
    throw CredentialError(CredentialError::Kind::CredentialRetrievalError,
                          where + ": the reply holds no complete credentials");
  return c;
}

} // namespace tamsel::wire::detail
