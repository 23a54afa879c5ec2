// Container credentials: the endpoint that ECS and EKS Pod Identity give a
// task, named by AWS_CONTAINER_CREDENTIALS_RELATIVE_URI or _FULL_URI.
#include "common/env.h"
#include "common/log.h"
#include "common/text.h"
#include "s3/wire/addressing.h"
#include "s3/wire/clock.h"
#include "s3/wire/providers.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tamsel::wire {

namespace {

using CK = CredentialError::Kind;
using Kind = ClientError::Kind;

constexpr const char* ECS_HOST = "http://169.254.170.2";
// Link-local hosts of the container agents (ECS, EKS Pod Identity over IPv4 and IPv6).
constexpr std::array<const char*, 3> CONTAINER_HOSTS = {"169.254.170.2", "169.254.170.23",
                                                        "fd00:ec2::23"};

std::shared_ptr<spdlog::logger> logger() {
  static auto l = tamsel::log::get("tamsel.s3");
  return l;
}

// Loopback by its literal address (127.0.0.0/8, ::1, IPv4-mapped loopback)
// or by the name "localhost"; no name is looked up.
bool is_loopback(const std::string& host) {
  if (ascii_lower(host) == "localhost")
    return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
    return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6))
      return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6))
      return v6.s6_addr[12] == 127;
  }
  return false;
}

bool is_container_host(const std::string& host) {
  std::string h = ascii_lower(host);
  for (const char* allowed : CONTAINER_HOSTS)
    if (h == allowed)
      return true;
  // The IPv6 address may be written in another equivalent form.
  in6_addr a{}, b{};
  return inet_pton(AF_INET6, h.c_str(), &a) == 1 &&
         inet_pton(AF_INET6, CONTAINER_HOSTS[2], &b) == 1 &&
         std::equal(a.s6_addr, a.s6_addr + 16, b.s6_addr);
}

// The token of the Authorization header: a token file wins over the
// variable, and the file is read at every fetch because the agent rotates it.
std::optional<std::string> authorization_token() {
  std::optional<std::string> token;
  if (auto file = env("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE")) {
    std::ifstream in(*file, std::ios::binary);
    if (!in)
      throw CredentialError(CK::CredentialRetrievalError,
                            "Cannot read the container authorization token file \"" + *file + "\"");
    token.emplace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!token->empty() && (token->back() == '\n' || token->back() == '\r'))
      token->pop_back();
  } else {
    token = env("AWS_CONTAINER_AUTHORIZATION_TOKEN");
  }
  // A line break would end the header and start another one.
  if (token && token->find_first_of("\r\n") != std::string::npos)
    throw CredentialError(CK::CredentialRetrievalError,
                          "The container authorization token is not a valid header value");
  return token;
}

} // namespace

bool ContainerProvider::configured() {
  return env("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI") || env("AWS_CONTAINER_CREDENTIALS_FULL_URI");
}

std::string ContainerProvider::container_credentials_uri() {
  if (auto relative = env("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI"))
    return std::string(ECS_HOST) + (relative->front() == '/' ? "" : "/") + *relative;
  auto full = env("AWS_CONTAINER_CREDENTIALS_FULL_URI");
  if (!full)
    throw ClientError(Kind::NoCredentials,
                      "No environment variables were set to configure ECS provider");

  const std::optional<UrlParts> parts = split_url(*full);
  if (!parts)
    throw ClientError(Kind::InvalidArgument, "AWS_CONTAINER_CREDENTIALS_FULL_URI \"" + *full +
                                                 "\" is not valid: URI did not specify a host");
  const std::string scheme = ascii_lower(parts->scheme);
  std::string host = parts->host;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host.empty())
    throw ClientError(Kind::InvalidArgument, "AWS_CONTAINER_CREDENTIALS_FULL_URI \"" + *full +
                                                 "\" is not valid: URI did not specify a host");
  if (scheme == "https")
    return *full;
  if (scheme == "http" && (is_loopback(host) || is_container_host(host)))
    return *full;
  throw ClientError(Kind::InvalidArgument,
                    "AWS_CONTAINER_CREDENTIALS_FULL_URI \"" + *full +
                        "\" is refused: it must use HTTPS, or plain HTTP to a loopback address or "
                        "to a container host (169.254.170.2, 169.254.170.23, fd00:ec2::23)");
}

ContainerProvider::ContainerProvider(std::shared_ptr<Transport> transport)
    : _uri(container_credentials_uri()), _transport(std::move(transport)) {}

Credentials ContainerProvider::fetch() {
  detail::PlainRequest request;
  request.url = _uri;
  request.headers = {{"Accept", "application/json"}};
  if (auto token = authorization_token())
    request.headers.emplace_back("Authorization", *token);
  // The agent answers at once or not at all; the SDKs wait 2 s, three times.
  request.connect_timeout = std::chrono::seconds(2);
  request.read_timeout = std::chrono::seconds(2);
  request.attempts = 3;

  const std::string where = "Error retrieving credentials from the container endpoint \"" +
                            _uri.substr(0, _uri.find('?')) + "\"";
  logger()->debug("Getting container credentials from {}", _uri.substr(0, _uri.find('?')));
  detail::PlainReply reply;
  try {
    reply = detail::send_plain(request, _transport.get());
  } catch (const ClientError& e) {
    throw CredentialError(CK::CredentialRetrievalError, where + ": " + e.what());
  }
  if (reply.status != 200) {
    ServiceError e = detail::json_service_error("GetCredentials", reply);
    throw CredentialError(CK::CredentialRetrievalError,
                          where + ": status " + std::to_string(reply.status) +
                              (e.message.empty() ? "" : " (" + e.message + ")"));
  }
  return detail::json_credentials(reply.body, where);
}

} // namespace tamsel::wire
