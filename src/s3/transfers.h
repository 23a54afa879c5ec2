#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tamsel {

// One immutable per-file progress snapshot.
struct TransferProgress {
  std::string operation; // "upload", "download" or "copy"
  std::string bucket;
  std::string key;
  std::int64_t bytes_transferred = 0; // may fall, even below zero, after a retry rewinds
  std::optional<std::int64_t> total_bytes;
  int file_index = 1;
  int file_count = 1;
  std::optional<std::string> source_key;
  bool finished = false;
  std::string phase = "transfer"; // "transfer" or "delete"
  std::int64_t files_deleted = 0;

  bool operator==(const TransferProgress&) const = default;
};

// Receives snapshots on background threads; must be thread-safe and quick.
using ProgressCallback = std::function<void(const TransferProgress&)>;

// The transfer manager's handle of one submitted transfer.
class TransferHandle {
public:
  virtual ~TransferHandle() = default;
  // Asks the transfer to stop; returns at once.
  virtual void cancel() = 0;
  // The transfer's total size once known.
  virtual std::optional<std::int64_t> size() const = 0;
};

// One cancellation handle per operation, shared by every file of it. The flag
// and the bound handles are guarded by one lock, so a cancellation can never
// slip between a transfer's last check and the binding of its handle; handles
// are always asked to cancel outside the lock.
class TransferControl {
public:
  TransferControl() = default;
  TransferControl(const TransferControl&) = delete;
  TransferControl& operator=(const TransferControl&) = delete;

  bool cancelled() const;
  void cancel();
  void _bind(const std::shared_ptr<TransferHandle>& handle);
  void _unbind(const std::shared_ptr<TransferHandle>& handle);

private:
  mutable std::mutex _mutex;
  bool _cancelled = false;
  std::vector<std::shared_ptr<TransferHandle>> _handles;
};

// Listens to the transfer manager for one file and turns its notifications
// into snapshots. Emission happens under the subscriber's own lock, so one
// file's snapshots arrive one at a time, in the order its total changed. The
// file's handle is bound to the control from the moment it is queued until
// the subscriber goes, whatever way the transfer ends.
class TransferSubscriber {
public:
  TransferSubscriber(std::string operation, std::string bucket, std::string key,
                     ProgressCallback progress, TransferControl* control, int file_index = 1,
                     int file_count = 1, std::optional<std::string> source_key = std::nullopt);
  ~TransferSubscriber();
  TransferSubscriber(const TransferSubscriber&) = delete;
  TransferSubscriber& operator=(const TransferSubscriber&) = delete;

  // The manager queued the transfer and created its handle: binds it to the
  // control, then reports the first snapshot.
  void on_queued(const std::shared_ptr<TransferHandle>& handle);
  // Bytes moved; the increment may be negative.
  void on_progress(const std::shared_ptr<TransferHandle>& handle, std::int64_t increment);
  void emit(const std::shared_ptr<TransferHandle>& handle, bool complete = false);

private:
  void _emit_locked(const TransferHandle& handle, bool complete);

  std::string _operation;
  std::string _bucket;
  std::string _key;
  ProgressCallback _progress;
  TransferControl* _control;
  int _file_index;
  int _file_count;
  std::optional<std::string> _source_key;
  std::mutex _mutex;
  std::int64_t _transferred = 0;
  std::shared_ptr<TransferHandle> _bound; // set on the submitting thread only
};

} // namespace tamsel
