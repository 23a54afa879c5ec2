#pragma once

// Managed transfers on top of wire::S3: uploads in parallel parts, ranged
// downloads into a temporary file, server-side copies in parts. Parts run on
// the manager's own threads, each keeping its connection alive between
// requests.

#include "s3/transfers.h"
#include "s3/wire/s3.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::wire {

inline constexpr std::int64_t MiB = std::int64_t(1) << 20;
inline constexpr std::int64_t GiB = std::int64_t(1) << 30;

// What S3 allows: parts per upload, the size of one part, one CopyObject.
inline constexpr int MAX_PARTS = 10000;
inline constexpr std::int64_t MAX_PART_SIZE = 5 * GiB;
inline constexpr std::int64_t MAX_SINGLE_COPY = 5 * GiB;

// The defaults come from bench/transfers.cpp against a local S3 server
// (versitygw) on a busy 2-core machine, 1 GiB objects, two rounds each:
// - Parts of 8 MiB made uploads slower (19-25 s) than 16 MiB (16-19 s); 32 and
//   64 MiB were no better than 16 within the noise. Smaller parts keep a retry
//   short (a reset resends one part) and progress even; memory does not grow
//   with the part size, since parts are read from the file in place.
// - 8 parts in flight beat 4 (16-19 s against 18-24 s); 16 gained nothing and
//   made downloads slower. Against a remote server, where one connection is
//   bounded by its round trip, the parallel parts matter more than here.
// - A single CopyObject of 1 GiB (7-11 s) beat every multipart copy (10-17 s):
//   the server copies once instead of copying parts and joining them. Above
//   1 GiB copies go in parts of 512 MiB, so a 6 GiB copy takes 12 part
//   requests, and no single request runs long enough to meet the read
//   time-out on a slow server.
struct TransferConfig {
  // Uploads and downloads of at least this many bytes go in parts.
  std::int64_t multipart_threshold = 16 * MiB;
  // The wanted part size; it doubles as often as needed to stay within
  // MAX_PARTS.
  std::int64_t part_size = 16 * MiB;
  // Copies larger than this use UploadPartCopy (always above MAX_SINGLE_COPY).
  std::int64_t copy_threshold = 1 * GiB;
  std::int64_t copy_part_size = 512 * MiB;
  // Threads of the manager, and so requests in flight.
  int max_concurrency = 8;
};

// The part size for an object of `size` bytes: `wanted`, doubled until the
// object fits into MAX_PARTS parts, at most MAX_PART_SIZE.
std::int64_t adjusted_part_size(std::int64_t size, std::int64_t wanted);

// How a multipart upload or copy is cut into parts: enough to go on with it
// later, from another manager or another process.
struct MultipartPlan {
  std::string bucket;
  std::string key;
  std::string upload_id;
  std::int64_t size = 0;
  std::int64_t part_size = 0;
  // The checksum the upload declared for its parts; none for Content-MD5
  // and for copies other than an object's rewrite onto itself.
  std::optional<ChecksumAlgorithm> checksum;
  // Copies: the source's ETag at its HEAD, which every part's copy requires.
  std::string source_etag;
};

// A multipart upload or copy to go on with: its plan and the parts the
// server holds already (in any order). Only the other parts are sent; the
// completion lists them all.
struct MultipartResume {
  MultipartPlan plan;
  std::vector<CompletedPart> parts;
};

// A download in pieces into a temporary file beside its target.
struct DownloadPlan {
  std::string bucket;
  std::string key;
  std::string etag;
  std::string version_id;
  std::int64_t size = 0;
  std::filesystem::path temp;
  // The pieces are the object's parts, placed by their replies; otherwise
  // ranges of piece_size bytes.
  bool by_part = false;
  std::int64_t piece_size = 0;
  std::int64_t pieces = 0;
};

// One piece of a download written into the temporary file, and the CRC32C
// of its bytes (whatever the object's own checksum is), by which a later
// run tells that the bytes on the disk are still those.
struct DownloadPiece {
  std::int64_t index = 0;
  std::int64_t offset = 0;
  std::int64_t length = 0;
  std::uint32_t crc32c = 0;
};

// A download to go on with: the pieces listed are read back from the
// temporary file and kept when their CRC32C still matches; every other piece
// is fetched with If-Match on the plan's ETag.
struct DownloadResume {
  DownloadPlan plan;
  std::vector<DownloadPiece> pieces;
};

// Told about the multipart uploads the manager creates and ends, so that an
// owner can clean up what a failure left open, and about each part or piece
// stored, so that it can record how far a transfer got. Called on the
// manager's threads (parts in any order, possibly at once); each may be
// empty. A part's job ends only after its hook has returned.
struct TransferHooks {
  std::function<void(const MultipartPlan& plan)> created;
  std::function<void(const std::string& upload_id)> completed;
  std::function<void(const std::string& upload_id)> aborted;
  std::function<void(const std::string& upload_id, const CompletedPart& part)> part_completed{};
  // A download in more than one piece has its plan and temporary file,
  // before its first piece is asked for.
  std::function<void(const DownloadPlan& plan)> download_started{};
  std::function<void(const DownloadPiece& piece)> piece_completed{};
};

class Transfer;
struct TransferContext;
class TransferPool;

// The handle of one submitted transfer. The manager's jobs move it along
// through their own side of it (`Transfer` in transfer_jobs.h); a caller
// cancels and waits.
class TransferFuture : public TransferHandle, public std::enable_shared_from_this<TransferFuture> {
public:
  // Stops the transfer: requests in flight end, queued parts are dropped, a
  // multipart upload is aborted, a download's temporary file removed.
  void cancel() override;
  std::optional<std::int64_t> size() const override;
  // Waits until every request of the transfer has ended. Returns on success;
  // otherwise throws the first failure, CancelledError after a cancel.
  void result();
  bool done() const;

  explicit TransferFuture(TransferSubscriber* subscriber) : _subscriber(subscriber) {}

protected:
  bool _stopping() const { return _stop.load(std::memory_order_relaxed); }
  // Keeps the first failure and stops the rest of the transfer.
  void _fail(std::exception_ptr error);
  bool _failed() const;
  void _set_size(std::int64_t size);
  void _progress(std::int64_t increment);
  // Ends the transfer; `succeeded` when its last request did, whatever
  // happened meanwhile.
  void _finish(bool succeeded);

private:
  TransferSubscriber* _subscriber;
  std::atomic<bool> _stop{false};
  std::atomic<std::int64_t> _size{-1};
  mutable std::mutex _mutex;
  std::condition_variable _cv;
  bool _done = false;
  std::exception_ptr _error;
};

class TransferManager {
public:
  // `s3` must outlive the manager.
  explicit TransferManager(S3& s3, TransferConfig config = {}, TransferHooks hooks = {});
  // Cancels what still runs and waits for the threads.
  ~TransferManager();
  TransferManager(const TransferManager&) = delete;
  TransferManager& operator=(const TransferManager&) = delete;

  // Each call returns at once; the subscriber (may be null) is told on this
  // thread that the transfer is queued and on the manager's threads about
  // progress, and must outlive the transfer. `extra_args` go on the request
  // that creates the object. With `resume`, an upload goes on with that
  // multipart upload instead of creating one (the file must still have its
  // size); progress starts at the bytes already stored.
  std::shared_ptr<TransferFuture> upload(const std::filesystem::path& path,
                                         const std::string& bucket, const std::string& key,
                                         const ExtraArgs& extra_args = {},
                                         TransferSubscriber* subscriber = nullptr,
                                         std::optional<MultipartResume> resume = std::nullopt);
  // The object is written to a temporary file beside `path` and renamed over
  // it after the last byte; a failure leaves `path` as it was. With
  // `resume`, into that plan's temporary file, the object as it was then.
  // With `version_id`, that version of the object instead of the latest.
  std::shared_ptr<TransferFuture> download(const std::string& bucket, const std::string& key,
                                           const std::filesystem::path& path,
                                           TransferSubscriber* subscriber = nullptr,
                                           std::optional<DownloadResume> resume = std::nullopt,
                                           const std::string& version_id = {});
  // A multipart copy carries over the source's content headers and metadata,
  // as CopyObject does; `extra_args` take precedence. `listed_size`: the
  // source's size as a listing gave it; a source that one CopyObject can copy
  // is then copied without asking for its metadata first. With `resume`,
  // goes on with that multipart copy of the source as it was then. With
  // `source_version_id`, copies that version of the source.
  std::shared_ptr<TransferFuture> copy(const std::string& source_bucket,
                                       const std::string& source_key, const std::string& bucket,
                                       const std::string& key, const ExtraArgs& extra_args = {},
                                       TransferSubscriber* subscriber = nullptr,
                                       std::optional<std::int64_t> listed_size = std::nullopt,
                                       std::optional<MultipartResume> resume = std::nullopt,
                                       const std::string& source_version_id = {});

  // Lets the submitted transfers end (cancelling them first when asked),
  // then returns after every thread of the manager has finished. Nothing can
  // be submitted afterwards. Calling it again does nothing.
  void shutdown(bool cancel = false);

  const TransferConfig& config() const { return _config; }

private:
  std::shared_ptr<TransferFuture>
  _submit(TransferSubscriber* subscriber,
          std::function<void(const std::shared_ptr<Transfer>&)> start);
  TransferContext _context();

  S3& _s3;
  TransferConfig _config;
  TransferHooks _hooks;
  std::unique_ptr<TransferPool> _pool;

  std::mutex _mutex;
  std::vector<std::weak_ptr<TransferFuture>> _transfers;
  bool _closed = false;
};

} // namespace tamsel::wire
