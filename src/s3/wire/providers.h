#pragma once

// The credential providers behind the default chain and the profiles of the
// shared configuration. Each fetches on first use and again shortly before
// its credentials expire (RefreshingCredentialsProvider); none prints a secret
// into a log line or an error text.

#include "config/aws_config.h"
#include "s3/wire/credentials.h"
#include "s3/wire/errors.h"
#include "s3/wire/http.h"
#include "s3/wire/profile_chain.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tamsel::wire {

namespace detail {
class Sender;
}

// Where a provider's own service client (STS, the SSO portal, SSO OIDC)
// sends its requests.
struct ServiceSettings {
  std::string region;                      // "us-east-1" when nothing else is set
  std::optional<std::string> endpoint_url; // absent: the service's AWS endpoint for the region
  std::shared_ptr<Transport> transport;    // null: libcurl
};

// STS AssumeRole with the source's credentials. A role with mfa_serial fails
// with RefreshWithMFAUnsupportedError: there is nobody to ask for the code.
class AssumeRoleProvider final : public RefreshingCredentialsProvider {
public:
  AssumeRoleProvider(std::shared_ptr<CredentialsProvider> source, ProfileChain::Role role,
                     ServiceSettings sts);
  ~AssumeRoleProvider() override;
  std::string method() const override { return "assume-role"; }

protected:
  Credentials fetch() override;

private:
  std::shared_ptr<CredentialsProvider> _source;
  ProfileChain::Role _role;
  std::string _session_name;
  std::unique_ptr<detail::Sender> _sts;
};

// STS AssumeRoleWithWebIdentity with the token read from the file at every
// fetch (the file is replaced when the token rotates).
class WebIdentityProvider final : public RefreshingCredentialsProvider {
public:
  WebIdentityProvider(std::string role_arn, std::filesystem::path token_file,
                      std::optional<std::string> session_name, ServiceSettings sts);
  ~WebIdentityProvider() override;
  std::string method() const override { return "assume-role-with-web-identity"; }

  // From AWS_WEB_IDENTITY_TOKEN_FILE, AWS_ROLE_ARN and AWS_ROLE_SESSION_NAME;
  // null when the token file variable is not set.
  static std::shared_ptr<WebIdentityProvider> from_environment(ServiceSettings sts);

protected:
  Credentials fetch() override;

private:
  std::string _role_arn;
  std::filesystem::path _token_file;
  std::string _session_name;
  std::unique_ptr<detail::Sender> _sts;
};

// credential_process: the command runs through the shell (/bin/sh -c), as the
// AWS SDKs run it, and prints a JSON document (Version 1) on standard output.
// Without an Expiration the credentials are kept for good.
class ProcessProvider final : public RefreshingCredentialsProvider {
public:
  ProcessProvider(std::string profile, std::string command);
  std::string method() const override { return "custom-process"; }

protected:
  Credentials fetch() override;

private:
  std::string _profile;
  std::string _command;
};

// IAM Identity Center (SSO): the access token that `aws sso login` left in
// the token cache, exchanged for role credentials at the SSO portal. An
// sso-session token that is about to expire is renewed through SSO OIDC with
// its refresh token, and the cache file is updated as the AWS CLI does.
class SsoProvider final : public RefreshingCredentialsProvider {
public:
  static constexpr std::chrono::minutes TOKEN_REFRESH_WINDOW{15};

  SsoProvider(ProfileChain::Sso config, ServiceSettings portal, ServiceSettings oidc,
              std::filesystem::path cache_dir = default_cache_dir());
  std::string method() const override { return "sso"; }

  // ~/.aws/sso/cache
  static std::filesystem::path default_cache_dir();
  // The cache file of a session name (sso-session) or start URL (older
  // profiles): the hex SHA-1 of that text, plus ".json".
  static std::string cache_file_name(const std::string& session_name_or_start_url);

protected:
  Credentials fetch() override;

private:
  std::string access_token();

  ProfileChain::Sso _config;
  ServiceSettings _portal;
  ServiceSettings _oidc;
  std::filesystem::path _cache_dir;
};

// Container credentials (ECS tasks, EKS Pod Identity): AWS_CONTAINER_-
// CREDENTIALS_RELATIVE_URI against 169.254.170.2, or _FULL_URI, with the
// authorization token of AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE or
// AWS_CONTAINER_AUTHORIZATION_TOKEN.
class ContainerProvider final : public RefreshingCredentialsProvider {
public:
  // Throws what container_credentials_uri() throws.
  explicit ContainerProvider(std::shared_ptr<Transport> transport = nullptr);
  std::string method() const override { return "container-role"; }

  // True when either URI variable is set.
  static bool configured();
  // The URI the variables give. Plain HTTP only to loopback and to the
  // documented container hosts (169.254.170.2, 169.254.170.23, fd00:ec2::23);
  // HTTPS to any host. ClientError(NoCredentials) when neither variable is set,
  // ClientError(InvalidArgument) for a URI that is refused.
  static std::string container_credentials_uri();

protected:
  Credentials fetch() override;

private:
  std::string _uri;
  std::shared_ptr<Transport> _transport;
};

// EC2 instance metadata (IMDSv2: a session token first, then the role's
// credentials; IMDSv1 when the service does not hand out tokens).
class InstanceMetadataProvider final : public RefreshingCredentialsProvider {
public:
  // `profile` (may be null) gives ec2_metadata_service_endpoint(_mode),
  // metadata_service_timeout and metadata_service_num_attempts. Throws
  // ClientError(InvalidArgument) for an endpoint or mode that is not valid.
  explicit InstanceMetadataProvider(const aws::Section* profile = nullptr,
                                    std::shared_ptr<Transport> transport = nullptr);
  std::string method() const override { return "iam-role"; }

  // AWS_EC2_METADATA_DISABLED=true (any letter case).
  static bool disabled();
  // The service's base URL: an explicit endpoint, AWS_EC2_METADATA_SERVICE_-
  // ENDPOINT, the profile's endpoint, then the address of the mode (explicit,
  // AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE, the profile's; IPv4 by default).
  static std::string endpoint(const aws::Section* profile,
                              const std::optional<std::string>& endpoint_override = {},
                              const std::optional<std::string>& mode_override = {});

protected:
  Credentials fetch() override;

private:
  std::string _endpoint;
  std::chrono::milliseconds _timeout{1000};
  int _attempts = 1;
  std::shared_ptr<Transport> _transport;
};

namespace detail {

// A reply kept in memory (bounded), for the small JSON and text replies of
// the SSO, container and instance metadata services.
struct PlainReply {
  int status = 0;
  Headers headers;
  std::string body;
};

struct PlainRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds read_timeout{60000};
  int attempts = 3; // connection failures and 5xx replies are tried again
};

// Sends an unsigned request. A reply larger than 1 MiB is a
// ClientError(MalformedReply); connection failures are the transport's.
PlainReply send_plain(const PlainRequest& request, Transport* transport = nullptr);

// The error code and message of a JSON error reply (x-amzn-ErrorType,
// "__type", "message"), as a ServiceError.
ServiceError json_service_error(const std::string& operation, const PlainReply& reply);

// The temporary credentials of a container or instance metadata reply
// (AccessKeyId, SecretAccessKey, Token, Expiration); CredentialRetrievalError
// "{where}: the reply holds no complete credentials" when any is missing.
Credentials json_credentials(const std::string& body, const std::string& where);

} // namespace detail

} // namespace tamsel::wire
