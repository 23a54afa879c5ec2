#pragma once

#include <array>
#include <chrono>
#include <mutex>
#include <string_view>

namespace tamsel::wire {

class ServiceError;
class ClientError;

// The standard retry mode of the AWS SDKs, all its numbers in one place.
struct RetryConstants {
  static constexpr int MAX_ATTEMPTS = 5; // the first attempt included
  static constexpr std::chrono::milliseconds BASE_DELAY{1000};
  static constexpr std::chrono::milliseconds MAX_BACKOFF{20000};
  static constexpr int INITIAL_RETRY_TOKENS = 500;
  static constexpr int RETRY_COST = 5;
  static constexpr int TIMEOUT_RETRY_COST = 10;
  static constexpr int NO_RETRY_INCREMENT = 1;
  static constexpr std::array<int, 4> RETRYABLE_STATUS = {500, 502, 503, 504};
  static constexpr std::array<std::string_view, 3> TRANSIENT_ERROR_CODES = {
      "RequestTimeout", "RequestTimeoutException", "PriorRequestNotComplete"};
  static constexpr std::array<std::string_view, 13> THROTTLING_ERROR_CODES = {
      "Throttling",
      "ThrottlingException",
      "ThrottledException",
      "RequestThrottledException",
      "TooManyRequestsException",
      "ProvisionedThroughputExceededException",
      "TransactionInProgressException",
      "RequestLimitExceeded",
      "BandwidthLimitExceeded",
      "LimitExceededException",
      "RequestThrottled",
      "SlowDown",
      "EC2ThrottledException"};
  // Replies that say the request was signed with a clock too far off.
  static constexpr std::array<std::string_view, 2> CLOCK_SKEW_ERROR_CODES = {"RequestTimeTooSkewed",
                                                                             "RequestInTheFuture"};
};

bool is_retryable(const ServiceError& error);
bool is_clock_skew(const ServiceError& error);

// random(0,1) x min(BASE_DELAY x 2^(attempt-1), MAX_BACKOFF), where attempt is
// the number of the attempt that just failed (1 for the first).
std::chrono::milliseconds backoff_delay(int failed_attempt, double random01);

// A uniform random number in [0, 1) for the jitter of backoff_delay.
double uniform01();

// The token bucket that stops retry storms: every retry takes tokens, a
// success puts back what its retries took (or one token), never beyond the
// initial amount. One per client, shared by its threads.
class RetryQuota {
public:
  // Takes the cost of one retry; 0 when the bucket cannot pay it (no retry).
  int acquire(bool timeout);
  // After a success: `acquired` is what the last retry of the request took.
  void release(int acquired);
  int available() const;

private:
  mutable std::mutex _mutex;
  int _tokens = RetryConstants::INITIAL_RETRY_TOKENS;
};

} // namespace tamsel::wire
