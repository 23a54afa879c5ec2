// EC2 instance metadata: the role credentials of the instance profile.
#include "common/env.h"
#include "common/log.h"
#include "common/text.h"
#include "s3/wire/addressing.h"
#include "s3/wire/clock.h"
#include "s3/wire/providers.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdlib>

namespace tamsel::wire {

namespace {

using CK = CredentialError::Kind;
using Kind = ClientError::Kind;

// The default endpoint. It is used when no override, environment variable or profile key names an
// endpoint and the mode is unset or reads ipv4 in any letter case.
constexpr const char* IPV4_ENDPOINT = "http://169.254.169.254";
// Chosen only when the endpoint mode reads ipv6, ignoring letter case.
constexpr const char* IPV6_ENDPOINT = "http://[fd00:ec2::254]";
// Sent as the value of the token TTL header on the session token PUT.
constexpr const char* TOKEN_TTL_SECONDS = "21600";
// Keeps its trailing slash. A GET on the path alone lists role names, and appending an encoded
// role name gives that role's credentials.
constexpr const char* CREDENTIALS_PATH = "/latest/meta-data/iam/security-credentials/";

// The function-local static looks the logger up on the first call, and every later call returns
// that same logger.
std::shared_ptr<spdlog::logger> logger() {
  static auto l = tamsel::log::get("tamsel.s3");
  return l;
}

// A null profile, an absent key and an empty value all give nullopt, so callers fall through to
// their next source or default.
std::optional<std::string> setting(const aws::Section* profile, const char* key) {
  if (!profile)
    return std::nullopt;
  auto v = profile->get(key);
  if (!v || v->empty())
    return std::nullopt;
  return v;
}

std::string checked_endpoint(std::string url) {
  for (unsigned char c : url)
    if (c <= ' ' || c == 0x7f)
      throw ClientError(Kind::InvalidArgument, "Invalid instance metadata endpoint \"" + url +
                                                   "\": invalid uri character");
  parse_endpoint(url); // throws for anything that is not http(s)://host[:port]
  while (!url.empty() && url.back() == '/')
    url.pop_back();
  return url;
}

// Only text that parses whole as a positive T passes. For double, "2.5" gives 2.5. For int, "2.5",
// "0", "-1" and "3x" all give nullopt, which callers turn into their defaults.
template <typename T> std::optional<T> number(const std::optional<std::string>& text) {
  if (!text)
    return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size() || value <= 0)
    return std::nullopt;
  return value;
}

} // namespace

// True only for "true" in any letter case. Any other value, such as "1", leaves the service
// enabled.
bool InstanceMetadataProvider::disabled() {
  auto v = env("AWS_EC2_METADATA_DISABLED");
  return v && ascii_lower(*v) == "true";
}

// Precedence runs from a non-empty override, to the endpoint variable, to the profile's endpoint
// key, and each is validated. Only when none of them is given does the mode pick one of the two
// fixed endpoints.
std::string InstanceMetadataProvider::endpoint(const aws::Section* profile,
                                               const std::optional<std::string>& endpoint_override,
                                               const std::optional<std::string>& mode_override) {
  if (endpoint_override && !endpoint_override->empty())
    return checked_endpoint(*endpoint_override);
  if (auto url = env("AWS_EC2_METADATA_SERVICE_ENDPOINT"))
    return checked_endpoint(*url);
  if (auto url = setting(profile, "ec2_metadata_service_endpoint"))
    return checked_endpoint(*url);
  std::optional<std::string> mode = mode_override;
  if (!mode || mode->empty())
    mode = env("AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE");
  // The profile's mode is read only when the environment gives no value at all.
  if (!mode)
    mode = setting(profile, "ec2_metadata_service_endpoint_mode");
  if (!mode || ascii_lower(*mode) == "ipv4")
    return IPV4_ENDPOINT;
  if (ascii_lower(*mode) == "ipv6")
    return IPV6_ENDPOINT;
  // Any other mode, for example "dual", is an InvalidArgument error rather than a silent default.
  throw ClientError(Kind::InvalidArgument,
                    "`" + *mode + "` is not a valid endpoint mode " + "(use IPv4 or IPv6)");
}

// The endpoint comes from the environment and profile alone, with no overrides, and its validation
// errors leave the constructor.
InstanceMetadataProvider::InstanceMetadataProvider(const aws::Section* profile,
                                                   std::shared_ptr<Transport> transport)
    : _endpoint(endpoint(profile)), _transport(std::move(transport)) {
  auto timeout = env("AWS_METADATA_SERVICE_TIMEOUT");
  if (!timeout)
    timeout = setting(profile, "metadata_service_timeout");
  // The environment wins over the profile. Anything that is not a positive number leaves _timeout
  // at its declared default.
  if (auto seconds = number<double>(timeout))
    _timeout = std::chrono::milliseconds(static_cast<std::int64_t>(*seconds * 1000));
  auto attempts = env("AWS_METADATA_SERVICE_NUM_ATTEMPTS");
  if (!attempts)
    attempts = setting(profile, "metadata_service_num_attempts");
  // A missing or invalid count means one attempt.
  _attempts = number<int>(attempts).value_or(1);
}

Credentials InstanceMetadataProvider::fetch() {
  const std::string where = "Error retrieving credentials from the instance metadata service";
  // Every request shares the endpoint, the same connect and read timeout, and the attempt count.
  auto request = [&](std::string method, const std::string& path, Headers headers) {
    detail::PlainRequest r;
    r.method = std::move(method);
    r.url = _endpoint + path;
    r.headers = std::move(headers);
    r.connect_timeout = _timeout;
    r.read_timeout = _timeout;
    r.attempts = _attempts;
    return detail::send_plain(r, _transport.get());
  };

  try {
    // IMDSv2: a session token first. A service that does not know tokens
    // (404, 405) or refuses them to this caller (403) is asked without one.
    Headers auth;
    detail::PlainReply token = request(
        "PUT", "/latest/api/token", {{"X-aws-ec2-metadata-token-ttl-seconds", TOKEN_TTL_SECONDS}});
    // A 200 with an empty body is not taken as a token. It falls to the branch below and throws,
    // because 200 is not one of the tolerated statuses.
    if (token.status == 200 && !token.body.empty()) {
      auth.emplace_back("X-aws-ec2-metadata-token", token.body);
    } else if (token.status != 403 && token.status != 404 && token.status != 405) {
      throw CredentialError(CK::CredentialRetrievalError,
                            where + ": the session token request was answered with status " +
                                std::to_string(token.status));
    }

    detail::PlainReply roles = request("GET", CREDENTIALS_PATH, auth);
    // Only the first line of the listing names the role. "r1\r\nr2" yields "r1" once the trailing
    // CR is dropped.
    std::string role = roles.body.substr(0, roles.body.find('\n'));
    while (!role.empty() && (role.back() == '\r' || role.back() == ' '))
      role.pop_back();
    if (roles.status != 200 || role.empty())
      throw CredentialError(CK::CredentialRetrievalError,
                            where + ": the instance has no IAM role (status " +
                                std::to_string(roles.status) + ")");

    logger()->debug("Getting the credentials of instance role {}", role);
    // The role name is URI-encoded before it is appended to the credentials path.
    detail::PlainReply reply = request("GET", CREDENTIALS_PATH + uri_encode(role, false), auth);
    if (reply.status != 200)
      throw CredentialError(CK::CredentialRetrievalError,
                            where + ": status " + std::to_string(reply.status) +
                                " for the credentials of role " + role);
    return detail::json_credentials(reply.body, where);
  } catch (const ClientError& e) {
    throw CredentialError(CK::CredentialRetrievalError, where + ": " + e.what());
  }
}

} // namespace tamsel::wire
