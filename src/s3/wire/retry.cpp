/*
 * Classifies a ServiceError as retryable or as clock skew by looking up its status and code in the
 * RetryConstants tables, computes jittered exponential backoff, and keeps RetryQuota's token
 * bucket, whose counter is read and changed only under the mutex.
 */
#include "s3/wire/retry.h"

#include "s3/wire/errors.h"

#include <algorithm>
#include <random>

namespace tamsel::wire {

namespace {

template <typename Table, typename Value> bool contains(const Table& table, const Value& code) {
  return std::find(table.begin(), table.end(), code) != table.end();
}

} // namespace

double uniform01() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

bool is_retryable(const ServiceError& e) {
  return contains(RetryConstants::RETRYABLE_STATUS, e.http_status) ||
         contains(RetryConstants::TRANSIENT_ERROR_CODES, e.code) ||
         contains(RetryConstants::THROTTLING_ERROR_CODES, e.code);
}

bool is_clock_skew(const ServiceError& e) {
  return contains(RetryConstants::CLOCK_SKEW_ERROR_CODES, e.code);
}

// The step doubles once for each earlier failure and stops doubling at the cap. Attempt 3 gives
// 4000 ms, and random01 0.5 then yields 2000 ms. Attempt 6 reaches 32000 ms, which is cut to 20000
// ms. An attempt of 1 or less keeps 1000 ms.
std::chrono::milliseconds backoff_delay(int failed_attempt, double random01) {
  using namespace std::chrono;
  auto cap = RetryConstants::MAX_BACKOFF;
  milliseconds step = RetryConstants::BASE_DELAY;
  for (int i = 1; i < failed_attempt && step < cap; ++i)
    step *= 2;
  step = std::min(step, cap);
  random01 = std::clamp(random01, 0.0, 1.0);
  return milliseconds(static_cast<std::int64_t>(random01 * static_cast<double>(step.count())));
}

int RetryQuota::acquire(bool timeout) {
  int cost = timeout ? RetryConstants::TIMEOUT_RETRY_COST : RetryConstants::RETRY_COST;
  std::scoped_lock lock(_mutex);
  // A bucket that cannot pay keeps its tokens: 7 tokens cannot pay a 10-token timeout retry.
  if (_tokens < cost)
    return 0;
  _tokens -= cost;
  return cost;
}

void RetryQuota::release(int acquired) {
  std::scoped_lock lock(_mutex);
  // Passing 0 (no retry was taken) adds NO_RETRY_INCREMENT.
  _tokens = std::min(RetryConstants::INITIAL_RETRY_TOKENS,
                     _tokens + (acquired > 0 ? acquired : RetryConstants::NO_RETRY_INCREMENT));
}

int RetryQuota::available() const {
  std::scoped_lock lock(_mutex);
  return _tokens;
}

} // namespace tamsel::wire
