#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tamsel::wire {

// What requests are signed with. Holds a secret: never log or print it.
struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token; // empty when the keys are long-term
  std::optional<std::chrono::system_clock::time_point> expiry;
};

// Where credentials come from. credentials() is called before every attempt
// of every request, from any thread at once, so implementations are
// thread-safe and cheap when nothing needs renewing. Failures are
// CredentialError (renewal failed) or ClientError with kind NoCredentials.
class CredentialsProvider {
public:
  virtual ~CredentialsProvider() = default;
  virtual Credentials credentials() = 0;
  // A short name of the source for log lines ("static", "environment").
  virtual std::string method() const = 0;
};

// Fixed keys given by the caller.
class StaticCredentialsProvider : public CredentialsProvider {
public:
  explicit StaticCredentialsProvider(Credentials credentials);
  Credentials credentials() override { return _credentials; }
  std::string method() const override { return "static"; }

private:
  Credentials _credentials;
};

// AWS_ACCESS_KEY_ID / AWS_SECRET_ACCESS_KEY / AWS_SESSION_TOKEN (AWS_SECURITY_TOKEN
// as the older name of the token), read when the provider is made.
class EnvironmentCredentialsProvider : public CredentialsProvider {
public:
  EnvironmentCredentialsProvider();
  // True when the variables hold a key pair.
  bool available() const { return _credentials.has_value(); }
  Credentials credentials() override;
  std::string method() const override { return "environment"; }

private:
  std::optional<Credentials> _credentials;
};

// Base of providers whose credentials expire (assume-role, SSO, containers):
// caches what fetch() returned and calls it again once the expiry is within
// REFRESH_MARGIN, one thread at a time. While renewal fails and the cached
// credentials are still valid they are used; after expiry the failure is raised.
class RefreshingCredentialsProvider : public CredentialsProvider {
public:
  static constexpr std::chrono::minutes REFRESH_MARGIN{10};

  Credentials credentials() final;

protected:
  explicit RefreshingCredentialsProvider(
      std::function<std::chrono::system_clock::time_point()> now = {});
  virtual Credentials fetch() = 0;

private:
  std::function<std::chrono::system_clock::time_point()> _now;
  std::mutex _mutex;
  std::optional<Credentials> _cached;
};

} // namespace tamsel::wire
