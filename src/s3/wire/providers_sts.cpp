// AssumeRole and AssumeRoleWithWebIdentity: STS's query protocol (a form in
// the POST body, XML replies).
#include "common/env.h"
#include "common/log.h"
#include "common/text.h"
#include "s3/wire/clock.h"
#include "s3/wire/providers.h"
#include "s3/wire/sender.h"

#include <pugixml.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tamsel::wire {

namespace {

using CK = CredentialError::Kind;

std::shared_ptr<spdlog::logger> logger() {
  static auto l = tamsel::log::get("tamsel.s3");
  return l;
}

// As the SDKs name sessions they make up: the tool and the time.
std::string default_session_name() {
  // Whole seconds since the epoch, so two sessions made within one second share a name.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return "tamsel-session-" + std::to_string(seconds);
}

pugi::xml_node child_anywhere(const pugi::xml_node& node, const char* name) {
  // Searches every descendant depth-first and returns an empty node when none matches, so callers
  // need no knowledge of the reply's wrapper elements.
  return node.find_node(
      [name](const pugi::xml_node& n) { return std::string_view(n.name()) == name; });
}

// <ErrorResponse><Error><Code/><Message/></Error><RequestId/></ErrorResponse>
ServiceError sts_error(const detail::Call& call, int status, const Headers& headers,
                       const std::string& body) {
  // Fields missing from the body fall back: the code comes from the HTTP status and the request id
  // comes from the response header.
  std::string code, message, request_id;
  pugi::xml_document doc;
  if (doc.load_buffer(body.data(), body.size())) {
    if (auto error = child_anywhere(doc, "Error")) {
      code = error.child_value("Code");
      message = error.child_value("Message");
    }
    // child_value on an empty node gives "", so a missing RequestId leaves request_id empty.
    request_id = child_anywhere(doc, "RequestId").child_value();
  }
  if (code.empty())
    code = detail::code_for_status(status);
  // The header is used only when the body gave no RequestId.
  if (const std::string* rid = find_header(headers, "x-amzn-RequestId"); request_id.empty() && rid)
    request_id = *rid;
  ServiceError e(code, message, request_id, status, call.operation);
  if (const std::string* d = find_header(headers, "Date"))
    e.date = *d;
  return e;
}

std::unique_ptr<detail::Sender> sts_client(std::shared_ptr<CredentialsProvider> credentials,
                                           const ServiceSettings& sts) {
  ClientConfig c;
  c.credentials = std::move(credentials);
  // A null provider makes the client unsigned. WebIdentityProvider always passes nullptr.
  c.anonymous = !c.credentials;
  c.region = sts.region;
  c.endpoint_url = sts.endpoint_url;
  c.use_environment_endpoint = false; // already looked at by whoever made `sts`
  c.transport = sts.transport;
  return std::make_unique<detail::Sender>(std::move(c), "sts", sts_error);
}

std::string form(const QueryParams& params) {
  std::string out;
  // Each key and value is URI-encoded and the pairs are joined with & in the given order, so
  // {{"A","1"},{"B","2"}} gives A=1&B=2.
  for (const auto& [k, v] : params) {
    if (!out.empty())
      out += '&';
    out += uri_encode(k, false) + "=" + uri_encode(v, false);
  }
  return out;
}

// Sends one STS action and reads the Credentials of its result.
Credentials call(detail::Sender& sts, const std::string& action, QueryParams params) {
  // Action and Version are put at the front of the form, ahead of the caller's parameters.
  params.insert(params.begin(), {{"Action", action}, {"Version", "2011-06-15"}});
  MemoryBody body(form(params));
  detail::Call c;
  c.operation = action;
  c.method = "POST";
  c.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
  // body lives on this stack frame. The call only points at it, so it must stay alive until send
  // returns, as it does here.
  c.body = &body;
  detail::Reply reply = sts.send(c, {});

  pugi::xml_document doc;
  pugi::xml_node node;
  // If the XML does not parse, node stays empty and every child_value is "", so the completeness
  // check below throws.
  if (doc.load_buffer(reply.body.data(), reply.body.size()))
    node = child_anywhere(doc, "Credentials");
  Credentials out;
  out.access_key_id = node.child_value("AccessKeyId");
  out.secret_access_key = node.child_value("SecretAccessKey");
  out.session_token = node.child_value("SessionToken");
  out.expiry = parse_iso8601(node.child_value("Expiration"));
  // All four fields must be present; a credential set without a session token or expiry is
  // refused.
  if (out.access_key_id.empty() || out.secret_access_key.empty() || out.session_token.empty() ||
      !out.expiry)
    throw ClientError(ClientError::Kind::MalformedReply,
                      "The " + action + " reply holds no complete Credentials");
  return out;
}

} // namespace

// ---- AssumeRole ------------------------------------------------------------------

AssumeRoleProvider::AssumeRoleProvider(std::shared_ptr<CredentialsProvider> source,
                                       ProfileChain::Role role, ServiceSettings sts)
    : _source(std::move(source)), _role(std::move(role)),
      _session_name(_role.session_name.value_or(default_session_name())),
      _sts(sts_client(_source, sts)) {}

AssumeRoleProvider::~AssumeRoleProvider() = default;

Credentials AssumeRoleProvider::fetch() {
  // A role that needs MFA fails before any request is sent.
  if (_role.mfa_serial)
    throw CredentialError(
        CK::RefreshWithMFAUnsupportedError,
        "The role " + _role.role_arn + " of profile \"" + _role.profile +
            "\" requires an MFA code (mfa_serial), and this desktop program has no MFA prompt. "
            "Get temporary credentials with the AWS CLI and use them in a profile, or use a role "
            "without MFA");
  // ExternalId and DurationSeconds are added only when the profile sets them.
  QueryParams params = {{"RoleArn", _role.role_arn}, {"RoleSessionName", _session_name}};
  if (_role.external_id)
    params.emplace_back("ExternalId", *_role.external_id);
  if (_role.duration_seconds)
    params.emplace_back("DurationSeconds", std::to_string(*_role.duration_seconds));
  logger()->debug("Assuming role {} for profile \"{}\"", _role.role_arn, _role.profile);
  return call(*_sts, "AssumeRole", std::move(params));
}

// ---- AssumeRoleWithWebIdentity -----------------------------------------------------------

WebIdentityProvider::WebIdentityProvider(std::string role_arn, std::filesystem::path token_file,
                                         std::optional<std::string> session_name,
                                         ServiceSettings sts)
    : _role_arn(std::move(role_arn)), _token_file(std::move(token_file)),
      _session_name(session_name.value_or(default_session_name())), _sts(sts_client(nullptr, sts)) {
}

WebIdentityProvider::~WebIdentityProvider() = default;

// Returns nullptr when the token file variable is unset, so callers can skip this provider. Once
// it is set, AWS_ROLE_ARN becomes mandatory.
std::shared_ptr<WebIdentityProvider> WebIdentityProvider::from_environment(ServiceSettings sts) {
  auto token_file = env("AWS_WEB_IDENTITY_TOKEN_FILE");
  if (!token_file)
    return nullptr;
  auto role_arn = env("AWS_ROLE_ARN");
  if (!role_arn)
    throw ClientError(ClientError::Kind::InvalidArgument,
                      "AWS_WEB_IDENTITY_TOKEN_FILE is set but AWS_ROLE_ARN is not");
  return std::make_shared<WebIdentityProvider>(*role_arn, *token_file, env("AWS_ROLE_SESSION_NAME"),
                                               std::move(sts));
}

Credentials WebIdentityProvider::fetch() {
  // The file is read again on every fetch, so a token replaced on disk is picked up.
  std::ifstream in(_token_file, std::ios::binary);
  std::string token((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened leaves the stream failed without reaching end of file, so the
  // token is cleared and the empty-token error below is raised.
  if (!in.good() && !in.eof())
    token.clear();
  // Trailing CR and LF are stripped so a file that ends with a newline still sends the bare token.
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r'))
    token.pop_back();
  if (token.empty())
    throw CredentialError(CK::CredentialRetrievalError,
                          "Unable to read the web identity token from \"" + _token_file.string() +
                              "\"");
  logger()->debug("Assuming role {} with a web identity token", _role_arn);
  return call(
      *_sts, "AssumeRoleWithWebIdentity",
      {{"RoleArn", _role_arn}, {"RoleSessionName", _session_name}, {"WebIdentityToken", token}});
}

} // namespace tamsel::wire
