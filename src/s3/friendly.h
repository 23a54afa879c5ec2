#pragma once

#include <array>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tamsel {

// A plain sentence with the next step, by service error code, shown in front
// of the technical detail of a storage error.
inline constexpr std::string_view ACCESS_DENIED_SENTENCE =
    "Access denied. This profile is not allowed to do that. Check the permissions of the access "
    "key.";

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 11> FRIENDLY = {{
    {"AccessDenied", ACCESS_DENIED_SENTENCE},
    {"AllAccessDisabled", ACCESS_DENIED_SENTENCE},
    {"NoSuchBucket", "This bucket does not exist (any more). Refresh the bucket list."},
    {"NoSuchKey", "This object does not exist (any more). Refresh the list."},
    {"InvalidAccessKeyId", "The access key ID is not known to this endpoint. Check the profile."},
    {"SignatureDoesNotMatch",
     "The secret access key does not match the access key ID. Check the profile."},
    {"ExpiredToken", "The session token has expired. Update the profile with a new one."},
    {"InvalidToken", "The session token is not valid. Update the profile."},
    {"BucketAlreadyOwnedByYou", "You already own a bucket with this name."},
    {"BucketAlreadyExists",
     "This bucket name is taken. Bucket names are global; choose another one."},
    {"BucketNotEmpty", "The bucket is not empty. Delete its objects first."},
}};

inline constexpr std::string_view UNREACHABLE =
    "The endpoint cannot be reached. Check the endpoint URL in the profile and your network "
    "connection.";

// The sentence for a storage error whose case is known, or nothing. Only a
// TamselError can have one: by its service error code, or UNREACHABLE when it
// was translated from a failure to reach the endpoint at all (refused or
// unreachable, no connection within the connect time-out, a host name that
// does not resolve).
std::optional<std::string> friendly_message(const std::exception& error);
std::optional<std::string> friendly_message(const std::exception_ptr& error);

} // namespace tamsel
