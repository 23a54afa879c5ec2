// Presigned links: signed here with the session's credentials, never sent.
#include "s3/client.h"

#include "common/errors.h"
#include "common/log.h"
#include "s3/links.h"
#include "s3/wire/addressing.h"
#include "s3/wire/providers.h"
#include "s3/wire/s3.h"

namespace tamsel {

std::optional<std::chrono::system_clock::time_point> S3Client::credentials_expiry() {
  try {
    return _credentials->credentials().expiry;
  } catch (...) {
    std::exception_ptr error =
        TamselError::_wrap(std::current_exception(), "Could not read the credentials.", {}, {});
    std::rethrow_exception(error);
  }
}

std::string S3Client::presign(const std::string& method, const std::string& bucket,
                              const std::string& key, std::chrono::seconds expires_in,
                              const std::string& content_disposition) {
  try {
    const wire::Credentials credentials = _credentials->credentials();
    auto s3 = _s3();
    std::optional<wire::Endpoint> endpoint;
    if (auto url = s3->endpoint_url())
      endpoint = wire::parse_endpoint(*url);
    const wire::Target target = wire::s3_target(endpoint, s3->region(), bucket, key);
    wire::SignableRequest request;
    request.method = method;
    request.path = target.path;
    if (!content_disposition.empty())
      request.query.emplace_back("response-content-disposition", content_disposition);
    request.headers.emplace_back("Host", target.endpoint.authority());
    request.payload_hash = wire::UNSIGNED_PAYLOAD;
    wire::SigningParams params;
    params.service = "s3";
    params.region = s3->region();
    params.time = std::chrono::system_clock::now();
    wire::presign_query(request, credentials, params, expires_in);
    return target.url(request.query);
  } catch (...) {
    // The message names the object only: the link itself is a secret.
    std::exception_ptr error = TamselError::_wrap(
        std::current_exception(), "Could not make a link to \"" + key + "\".", bucket, key);
    log::get("tamsel.s3")->debug("could not presign a link: {}", error_text(error));
    std::rethrow_exception(error);
  }
}

int S3Client::check_link(const std::string& url) {
  wire::detail::PlainRequest request;
  request.url = url;
  // One byte tells whether the link works; a PUT link is not tried.
  request.headers.emplace_back("Range", "bytes=0-0");
  request.connect_timeout = _retry_config.connect_timeout;
  request.read_timeout = _retry_config.read_timeout;
  try {
    return wire::detail::send_plain(request).status;
  } catch (...) {
    // Whatever the transport said may quote the link; it is said again
    // without it.
    throw TamselError("Could not reach the link. Check the connection and try again.");
  }
}

} // namespace tamsel
