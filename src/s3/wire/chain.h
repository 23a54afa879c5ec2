#pragma once

// Credentials, region and service endpoints as the AWS SDKs resolve them from
// the environment and the shared configuration files: what a session without
// explicit keys ("aws" and "environment" profiles, local profiles without
// keys) runs on.

#include "config/aws_config.h"
#include "s3/wire/config.h"
#include "s3/wire/credentials.h"

#include <memory>
#include <optional>
#include <string>

namespace tamsel::wire {

// The region S3 falls back to when nothing names one.
inline constexpr const char* DEFAULT_REGION = "us-east-1";

// Without a profile name, the default chain in the SDKs' order: environment
// keys, web identity from the environment, the shared profile (AWS_PROFILE or
// "default"), container credentials, instance metadata (unless
// AWS_EC2_METADATA_DISABLED=true). With a name, that profile of the shared
// configuration: its keys, role, process, SSO or web identity settings, then
// (for a profile that holds no credentials) web identity from the
// environment, container and instance metadata; environment keys do not
// override a profile chosen by name.
//
// Reads the configuration files now: their parse error
// (aws::ProfileFileError) and a named profile that does not exist
// (ClientError(InvalidArgument)) are thrown here. Everything else happens at
// the first credentials() call, and the provider that answers then is kept:
// ClientError(NoCredentials) when no provider has credentials,
// ClientError(InvalidArgument) for settings that cannot work, CredentialError
// when a provider cannot obtain or renew them, ServiceError for an STS refusal.
std::shared_ptr<CredentialsProvider>
make_default_chain(const std::optional<std::string>& profile_name);

// The region: the explicit one, AWS_REGION, AWS_DEFAULT_REGION, the region of
// the profile (the named one, else AWS_PROFILE or "default"), else
// DEFAULT_REGION. Empty values count as absent.
std::string resolve_region(const std::optional<std::string>& explicit_region,
                           const std::optional<std::string>& profile_name);

// The endpoint URL configured for a service ("s3", "sts", "sso", "sso-oidc"):
// AWS_ENDPOINT_URL_<SERVICE>, AWS_ENDPOINT_URL, the profile's [services]
// section, the profile's endpoint_url; none of them when
// AWS_IGNORE_CONFIGURED_ENDPOINT_URLS or the profile's
// ignore_configured_endpoint_urls is true. Absent: the service's own endpoint.
std::optional<std::string> configured_endpoint_url(const std::string& service_id,
                                                   const std::optional<std::string>& profile_name);

struct ChecksumSettings {
  ChecksumWhen request_calculation = ChecksumWhen::WhenSupported;
  ChecksumWhen response_validation = ChecksumWhen::WhenSupported;
};

// Each setting from its environment variable (AWS_REQUEST_CHECKSUM_CALCULATION,
// AWS_RESPONSE_CHECKSUM_VALIDATION), else the profile's
// request_checksum_calculation / response_checksum_validation (the named
// profile, else AWS_PROFILE or "default"), else when_supported. The values
// are "when_supported" and "when_required" in any letter case; anything else
// is a ClientError(InvalidArgument) that names the setting.
ChecksumSettings resolve_checksum_settings(const std::optional<std::string>& profile_name);

namespace detail {

// The same on configuration already read.
ChecksumSettings resolve_checksum_settings(const aws::ProfileSet& profiles,
                                           const std::string& profile_name);
std::string resolve_region(const aws::ProfileSet& profiles, const std::string& profile_name,
                           const std::optional<std::string>& explicit_region = {});
std::optional<std::string> configured_endpoint_url(const aws::ProfileSet& profiles,
                                                   const std::string& profile_name,
                                                   const std::string& service_id);
std::shared_ptr<CredentialsProvider> make_default_chain(aws::ProfileSet profiles,
                                                        const std::optional<std::string>& name);

} // namespace detail

} // namespace tamsel::wire
