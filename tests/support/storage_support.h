#pragma once

// Pieces the storage tests share: keys that stress every encoding on the way,
// transfer settings that make small objects go in parts, and a recorder of
// progress snapshots.

#include "s3/transfers.h"
#include "s3/wire/transfer_manager.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tamsel::test {

// Object keys with blanks, reserved and percent signs, non-ASCII letters,
// dot segments, a line feed, a tab, a carriage return with a control
// character, and one of the greatest length S3 allows (1,024 bytes). Tests
// drop what their peer cannot take.
const std::vector<std::string>& hostile_keys();

// The smallest part S3 accepts.
inline constexpr std::int64_t PART = 5 * wire::MiB;

// Uploads, downloads and copies go in parts of PART from PART on, with
// `concurrency` parts at a time.
wire::TransferConfig small_parts(int concurrency);

// Collects the snapshots of transfers from any thread; `on`, when set, may act
// on each one (cancel, delete the source).
struct ProgressRecorder {
  std::mutex mutex;
  std::vector<TransferProgress> all;
  std::function<void(const TransferProgress&)> on;

  ProgressCallback callback();
  std::vector<TransferProgress> finished();
};

} // namespace tamsel::test
