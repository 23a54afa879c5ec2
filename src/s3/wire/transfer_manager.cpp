// The transfer manager's front: the handle of a transfer, submitting
// transfers to their start jobs, shutting down, and what the jobs share.
// The jobs themselves: transfer_upload.cpp (uploads and copies),
// transfer_download.cpp; the threads: transfer_pool.cpp.

#include "s3/wire/transfer_manager.h"

#include "common/log.h"
#include "s3/wire/transfer_jobs.h"
#include "s3/wire/transfer_pool.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <system_error>

namespace tamsel::wire {

namespace fs = std::filesystem;

// Ceiling division, except that an empty object still counts as one part: 33 MiB in 16 MiB parts
// gives (33 + 15) / 16 = 3, and 0 bytes gives 1.
std::int64_t part_count(std::int64_t size, std::int64_t part_size) {
  return size == 0 ? 1 : (size + part_size - 1) / part_size;
}

std::int64_t adjusted_part_size(std::int64_t size, std::int64_t wanted) {
  std::int64_t part = std::clamp<std::int64_t>(wanted, 1, MAX_PART_SIZE);
  // Doubling stops at MAX_PART_SIZE even if the object still needs more than MAX_PARTS parts.
  // Example: 200 GiB at 16 MiB is 12800 parts, so the part grows to 32 MiB, which gives 6400
  // parts.
  while (part < MAX_PART_SIZE && part_count(size, part) > MAX_PARTS)
    part = std::min(part * 2, MAX_PART_SIZE);
  return part;
}

void fail_errno(int err, const std::string& what, const fs::path& path) {
  // Always throws, with the generic errno category and the path quoted after the message.
  throw std::system_error(err, std::generic_category(), what + " \"" + path.string() + "\"");
}

std::shared_ptr<spdlog::logger> transfer_logger() {
  // The logger is looked up once, on first use; later calls return the same pointer.
  static auto l = tamsel::log::get("tamsel.s3");
  return l;
}

// ---- the handle ------------------------------------------------------------------

void TransferFuture::cancel() {
  // Goes through _fail, so a cancel after an earlier failure keeps that failure, and a cancel
  // after the transfer finished changes nothing.
  _fail(std::make_exception_ptr(CancelledError()));
}

std::optional<std::int64_t> TransferFuture::size() const {
  // _size stays at -1 until a job calls _set_size, and -1 reads back as unknown.
  std::int64_t s = _size.load();
  return s < 0 ? std::nullopt : std::optional<std::int64_t>(s);
}

void TransferFuture::result() {
  std::unique_lock lock(_mutex);
  // The predicate also covers a finish that happened before this wait began, as well as spurious
  // wakeups.
  _cv.wait(lock, [this] { return _done; });
  if (_error)
    std::rethrow_exception(_error);
}

bool TransferFuture::done() const {
  std::scoped_lock lock(_mutex);
  return _done;
}

void TransferFuture::_fail(std::exception_ptr error) {
  {
    std::scoped_lock lock(_mutex);
    // Only the first error is kept, and _stop is set only by the call that recorded it.
    if (_done || _error)
      return;
    _error = std::move(error);
  }
  _stop.store(true);
}

bool TransferFuture::_failed() const {
  std::scoped_lock lock(_mutex);
  return _error != nullptr;
}

void TransferFuture::_set_size(std::int64_t size) {
  _size.store(size);
}

void TransferFuture::_progress(std::int64_t increment) {
  // Zero increments are skipped. shared_from_this needs this future to be owned by a shared_ptr,
  // which _submit's make_shared provides.
  if (_subscriber && increment != 0)
    _subscriber->on_progress(shared_from_this(), increment);
}

void TransferFuture::_finish(bool succeeded) {
  {
    std::scoped_lock lock(_mutex);
    // A cancel that came after the last request succeeded is too late: the
    // object or file is complete, and saying otherwise would be wrong.
    if (succeeded)
      _error = nullptr;
    // A failed transfer keeps its recorded error, which result() then rethrows.
    _done = true;
  }
  _cv.notify_all();
}

RequestOptions Transfer::options(bool with_progress) {
  RequestOptions o;
  Transfer* p = this;
  // The callbacks hold a raw pointer, so the transfer must outlive any request using these
  // options.
  o.cancelled = [p] { return p->stopping(); };
  if (with_progress)
    o.progress = [p](std::int64_t n) { p->progress(n); };
  return o;
}

// ---- the parts of a transfer -------------------------------------------------------

void run_parts(const TransferContext& c, const TransferPtr& t, std::int64_t n,
               std::function<void(std::int64_t)> part, std::function<void()> finish) {
  // The counter, part and finish live on the heap, shared by every job, so they outlast this call.
  // Each job counts down even when stopping skips its part. The job that brings the count from 1
  // to 0 runs finish once. With n = 3, fetch_sub returns 3, 2 and 1, and only the job that sees 1
  // finishes. n must be at least 1: with 0, no job would ever call finish.
  auto left = std::make_shared<std::atomic<std::int64_t>>(n);
  auto shared_part = std::make_shared<std::function<void(std::int64_t)>>(std::move(part));
  auto shared_finish = std::make_shared<std::function<void()>>(std::move(finish));
  for (std::int64_t i = 0; i < n; ++i) {
    try {
      c.pool.post([t, i, left, shared_part, shared_finish] {
        if (!t->stopping()) {
          try {
            (*shared_part)(i);
          } catch (...) {
            t->fail(std::current_exception());
          }
        }
        if (left->fetch_sub(1) == 1)
          (*shared_finish)();
      });
    } catch (...) {
      // No thread or memory for the rest: they count as ended, and whoever
      // ends last, a running part or this, finishes the transfer.
      t->fail(std::current_exception());
      // Parts i to n-1 were never posted, so all of them are subtracted at once. Example: n = 5
      // and the post fails at i = 2, so 3 is subtracted. If both posted parts had already ended,
      // left was 3 and this call finishes.
      if (left->fetch_sub(n - i) == n - i)
        (*shared_finish)();
      return;
    }
  }
}

// ---- the manager -------------------------------------------------------------------

TransferManager::TransferManager(S3& s3, TransferConfig config, TransferHooks hooks)
    : _s3(s3), _config(config), _hooks(std::move(hooks)) {
  // Every size is at least 1, so part_count never divides by zero, and the pool gets at least one
  // thread.
  _config.max_concurrency = std::max(1, _config.max_concurrency);
  _config.multipart_threshold = std::max<std::int64_t>(1, _config.multipart_threshold);
  _config.part_size = std::max<std::int64_t>(1, _config.part_size);
  _config.copy_part_size = std::max<std::int64_t>(1, _config.copy_part_size);
  _pool = std::make_unique<TransferPool>(_config.max_concurrency);
}

TransferManager::~TransferManager() {
  shutdown(true);
}

TransferContext TransferManager::_context() {
  // The context refers to the manager's members, so jobs rely on shutdown having drained the pool
  // before the manager goes.
  return TransferContext{_s3, _config, _hooks, *_pool};
}

std::shared_ptr<TransferFuture>
TransferManager::upload(const fs::path& path, const std::string& bucket, const std::string& key,
                        const ExtraArgs& extra_args, TransferSubscriber* subscriber,
                        std::optional<MultipartResume> resume) {
  // Arguments are captured by value because start runs later, on a pool thread.
  return _submit(subscriber, [this, path, bucket, key, extra_args,
                              resume = std::move(resume)](const TransferPtr& t) {
    start_upload(_context(), t, path, bucket, key, extra_args, resume);
  });
}

std::shared_ptr<TransferFuture>
TransferManager::download(const std::string& bucket, const std::string& key, const fs::path& path,
                          TransferSubscriber* subscriber, std::optional<DownloadResume> resume,
                          const std::string& version_id) {
  return _submit(subscriber, [this, bucket, key, path, resume = std::move(resume),
                              version_id](const TransferPtr& t) {
    start_download(_context(), t, bucket, key, path, resume, version_id);
  });
}

std::shared_ptr<TransferFuture>
TransferManager::copy(const std::string& source_bucket, const std::string& source_key,
                      const std::string& bucket, const std::string& key,
                      const ExtraArgs& extra_args, TransferSubscriber* subscriber,
                      std::optional<std::int64_t> listed_size,
                      std::optional<MultipartResume> resume, const std::string& source_version_id) {
  return _submit(subscriber, [this, source_bucket, source_key, bucket, key, extra_args, listed_size,
                              resume = std::move(resume), source_version_id](const TransferPtr& t) {
    start_copy(_context(), t, source_bucket, source_key, bucket, key, extra_args, listed_size,
               resume, source_version_id);
  });
}

std::shared_ptr<TransferFuture>
TransferManager::_submit(TransferSubscriber* subscriber,
                         std::function<void(const std::shared_ptr<Transfer>&)> start) {
  auto t = std::make_shared<Transfer>(subscriber);
  {
    std::scoped_lock lock(_mutex);
    // Throws before anything is queued, so the subscriber is never told about this transfer.
    if (_closed)
      throw std::logic_error("The transfer manager has been shut down");
    // Expired entries are dropped on each submit so the list tracks only live handles. A weak_ptr
    // lets shutdown reach a transfer without keeping it alive.
    std::erase_if(_transfers, [](const auto& w) { return w.expired(); });
    _transfers.push_back(t);
  }
  // The subscriber hears on_queued before the job is posted, so before any progress.
  if (subscriber)
    subscriber->on_queued(t);
  _pool->post([t, start = std::move(start)] {
    // Every path through `start` ends in finish(), directly or through the
    // job that ends last; a failure before any part was posted ends here.
    if (t->stopping()) {
      t->finish(false);
      return;
    }
    try {
      start(t);
    } catch (...) {
      t->fail(std::current_exception());
      t->finish(false);
    }
  });
  return t;
}

void TransferManager::shutdown(bool cancel) {
  std::vector<std::shared_ptr<TransferFuture>> live;
  {
    std::scoped_lock lock(_mutex);
    // Closed first, so any submit that races with shutdown throws instead of queuing.
    _closed = true;
    if (cancel)
      for (const auto& w : _transfers)
        if (auto f = w.lock())
          live.push_back(std::move(f));
  }
  // Cancels outside the manager's lock, then drops these references before waiting. pool stop
  // waits until every queued and running job, including parts posted meanwhile, has ended.
  for (const auto& f : live)
    f->cancel();
  live.clear();
  _pool->stop();
}

} // namespace tamsel::wire
