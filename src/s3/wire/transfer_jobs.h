#pragma once

// What the pieces of the transfer manager share, and nothing outside them
// uses: the jobs' side of a transfer's handle, what the jobs use of their
// manager, running a transfer's parts as jobs, the state of a multipart
// upload and of a download as plain values, and the job that starts each
// kind of transfer (transfer_upload.cpp, transfer_download.cpp).

#include "s3/wire/transfer_manager.h"

#include <spdlog/logger.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tamsel::wire {

// The jobs' side of a transfer's handle: whether to go on, the first
// failure, the size, progress, and the end.
class Transfer final : public TransferFuture {
public:
  using TransferFuture::TransferFuture;

  bool stopping() const { return _stopping(); }
  // Keeps the first failure and stops the rest of the transfer.
  void fail(std::exception_ptr error) { _fail(std::move(error)); }
  bool failed() const { return _failed(); }
  void set_size(std::int64_t size) { _set_size(size); }
  void progress(std::int64_t increment) { _progress(increment); }
  // Ends the transfer: exactly once, by whichever job ends it.
  void finish(bool succeeded) { _finish(succeeded); }
  // Options for a request of the transfer: it ends when the transfer stops,
  // and with `with_progress` its bytes count as the transfer's progress.
  RequestOptions options(bool with_progress);
};

using TransferPtr = std::shared_ptr<Transfer>;

// What the jobs use of their manager, which outlives them.
struct TransferContext {
  S3& s3;
  const TransferConfig& config;
  const TransferHooks& hooks;
  TransferPool& pool;
};

// Runs `part(i)` for i in [0, n) as separate jobs; the job that ends last
// calls `finish()`, which also runs when every part was skipped. A part that
// fails stops the others. `finish` runs exactly once, also when the jobs
// cannot all be started: it is what cleans up (a download's temporary file,
// a multipart upload).
void run_parts(const TransferContext& c, const TransferPtr& t, std::int64_t n,
               std::function<void(std::int64_t)> part, std::function<void()> finish);

// How many parts of `part_size` make `size` bytes (one for an empty object).
std::int64_t part_count(std::int64_t size, std::int64_t part_size);

[[noreturn]] void fail_errno(int err, const std::string& what, const std::filesystem::path& path);

// The "tamsel.s3" logger.
std::shared_ptr<spdlog::logger> transfer_logger();

// ---- multipart uploads and copies (transfer_upload.cpp) ----

// A multipart upload as far as it got: where it goes, its ID, how the object
// is cut into parts, and one slot per part that its job fills once the part
// is stored (hooks.part_completed hears of it at that moment). Each part job
// writes its own slot only; the slots are read together once every job has
// ended.
struct MultipartState {
  std::string bucket;
  std::string key;
  std::string upload_id;
  std::int64_t size = 0;
  std::int64_t part_size = 0;
  std::optional<ChecksumAlgorithm> checksum; // declared for the parts
  std::string source_etag;                   // copies
  std::vector<CompletedPart> parts;          // slot i: part number i + 1; no ETag yet: not stored
  std::string if_match;                      // the completion's condition; empty for none

  std::int64_t offset(std::int64_t i) const { return i * part_size; }
  std::int64_t length(std::int64_t i) const { return std::min(part_size, size - offset(i)); }
  MultipartPlan plan() const {
    return {bucket, key, upload_id, size, part_size, checksum, source_etag};
  }
};

// An upload of a local file: one PutObject below the multipart threshold,
// else a multipart upload whose parts are read from the file in place; with
// `resume`, the parts that upload does not hold yet.
void start_upload(const TransferContext& c, const TransferPtr& t, const std::filesystem::path& path,
                  const std::string& bucket, const std::string& key, const ExtraArgs& args,
                  const std::optional<MultipartResume>& resume);

// A server-side copy: one CopyObject up to the copy threshold, else
// UploadPartCopy in parts of the source as it was at its HEAD.
void start_copy(const TransferContext& c, const TransferPtr& t, const std::string& source_bucket,
                const std::string& source_key, const std::string& bucket, const std::string& key,
                const ExtraArgs& args, std::optional<std::int64_t> listed_size,
                const std::optional<MultipartResume>& resume,
                const std::string& source_version_id = {});

// ---- downloads (transfer_download.cpp) ----

// What one download reads, what it checks, and what its pieces have done.
struct DownloadState {
  enum class Mode { Single, Ranges, Parts };
  std::string bucket, key, etag;
  std::int64_t size = 0;
  std::filesystem::path temp, target;

  // The plan, from the object's HEAD.
  Mode mode = Mode::Single;
  std::int64_t pieces = 1;
  std::int64_t range_size = 0; // Ranges
  // Ranges whose CRCs join into the stored value of the whole object.
  std::optional<ChecksumAlgorithm> joined;
  std::string expected;
  // Parts: the object's COMPOSITE value without its "-{parts}".
  std::string composite;

  // Filled by the piece jobs, each in its own slot.
  std::vector<std::uint64_t> crcs;                           // with `joined`
  std::vector<std::pair<std::int64_t, std::int64_t>> placed; // Parts: offset, length
  int round = 1;                                             // the second reads everything again

  // Pieces an earlier run wrote into `temp`: read back and kept when their
  // CRC32C still matches, fetched otherwise. Only in the first round.
  std::vector<std::optional<DownloadPiece>> kept;
  // Whether the hooks hear of the plan and the pieces (downloads in pieces).
  bool recorded = false;
  std::string version_id;
  // Every request names the version: the caller asked for that one.
  bool pinned = false;

  DownloadPlan plan() const {
    return {bucket, key, etag, version_id, size, temp, mode == Mode::Parts, range_size, pieces};
  }
};

// A download into a temporary file beside `target`, renamed over it once the
// whole object is there and checked; with `resume`, into the temporary file
// of that plan, keeping the pieces that are still there.
void start_download(const TransferContext& c, const TransferPtr& t, const std::string& bucket,
                    const std::string& key, const std::filesystem::path& target,
                    const std::optional<DownloadResume>& resume,
                    const std::string& version_id = {});

} // namespace tamsel::wire
