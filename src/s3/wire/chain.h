#pragma once

#include "s3/wire/credentials.h"

#include <memory>
#include <optional>
#include <string>

namespace tamsel::wire {

// The credentials of a session that was given no keys: with a profile name,
// that profile of the shared AWS configuration; without one, the SDKs'
// default chain (environment, then the profile AWS_PROFILE or "default").
// Failures that the SDKs raise when the session is made (a named profile that
// does not exist, an unreadable file) are thrown here; failures to obtain the
// credentials themselves come from the provider when it is first asked.
std::shared_ptr<CredentialsProvider>
make_default_chain(const std::optional<std::string>& profile_name);

// The region of a session that was given none: AWS_REGION, AWS_DEFAULT_REGION,
// then the region of the profile (the named one, else AWS_PROFILE or
// "default") in the shared configuration. Empty when nothing names one.
std::string default_region(const std::optional<std::string>& profile_name);

} // namespace tamsel::wire
