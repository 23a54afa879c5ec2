/*
 * Connects per-file transfer notifications to progress snapshots and to one cancellation switch
 * shared by all of an operation's files. When a transfer is queued, its TransferSubscriber binds
 * the handle into the TransferControl. The subscriber's destructor unbinds it, so a cancel() on
 * the control reaches every transfer still bound. A cancel that comes before a handle is bound is
 * caught in _bind, which cancels the new handle at once. Progress increments build up a running
 * total under the subscriber's lock, and each one sends a snapshot through the callback.
 */
#include "s3/transfers.h"

#include <algorithm>

namespace tamsel {

bool TransferControl::cancelled() const {
  std::scoped_lock lock(_mutex);
  return _cancelled;
}

// The handles are copied under the lock and cancelled after it is released. A handle whose cancel
// re-enters this control, for example through _unbind, therefore cannot deadlock on _mutex.
void TransferControl::cancel() {
  std::vector<std::shared_ptr<TransferHandle>> handles;
  {
    std::scoped_lock lock(_mutex);
    _cancelled = true;
    handles = _handles;
  }
  for (const auto& h : handles)
    h->cancel();
}

// The push and the flag read happen in one locked step. A concurrent cancel() then either finds
// this handle in the list or leaves the flag set for this call to see.
void TransferControl::_bind(const std::shared_ptr<TransferHandle>& handle) {
  bool cancel_now = false;
  {
    std::scoped_lock lock(_mutex);
    _handles.push_back(handle);
    cancel_now = _cancelled;
  }
  if (cancel_now)
    handle->cancel();
}

// Removes only the first matching pointer. A handle that was never bound is ignored.
void TransferControl::_unbind(const std::shared_ptr<TransferHandle>& handle) {
  std::scoped_lock lock(_mutex);
  auto it = std::find(_handles.begin(), _handles.end(), handle);
  if (it != _handles.end())
    _handles.erase(it);
}

TransferSubscriber::TransferSubscriber(std::string operation, std::string bucket, std::string key,
                                       ProgressCallback progress, TransferControl* control,
                                       int file_index, int file_count,
                                       std::optional<std::string> source_key)
    : _operation(std::move(operation)), _bucket(std::move(bucket)), _key(std::move(key)),
      _progress(std::move(progress)), _control(control), _file_index(file_index),
      _file_count(file_count), _source_key(std::move(source_key)) {}

// _bound is set only when on_queued ran with a control, so a subscriber that was never queued
// unbinds nothing.
TransferSubscriber::~TransferSubscriber() {
  if (_control && _bound)
    _control->_unbind(_bound);
}

void TransferSubscriber::on_queued(const std::shared_ptr<TransferHandle>& handle) {
  if (_control) {
    _control->_bind(handle);
    _bound = handle;
  }
  emit(handle);
}

// The increment is added without clamping, so a negative one from a rewind can push the running
// total below zero.
void TransferSubscriber::on_progress(const std::shared_ptr<TransferHandle>& handle,
                                     std::int64_t increment) {
  std::scoped_lock lock(_mutex);
  _transferred += increment;
  _emit_locked(*handle, false);
}

void TransferSubscriber::emit(const std::shared_ptr<TransferHandle>& handle, bool complete) {
  std::scoped_lock lock(_mutex);
  _emit_locked(*handle, complete);
}

void TransferSubscriber::_emit_locked(const TransferHandle& handle, bool complete) {
  if (!_progress)
    return;
  const std::optional<std::int64_t> size = handle.size();
  TransferProgress p;
  p.operation = _operation;
  p.bucket = _bucket;
  p.key = _key;
  // A completed snapshot reports the full size when it is known, otherwise the running total. For
  // example, with 900 transferred and a size of 1000 it reports 1000; with no known size it
  // reports 900.
  p.bytes_transferred = complete && size ? *size : _transferred;
  p.total_bytes = size;
  p.file_index = _file_index;
  p.file_count = _file_count;
  p.source_key = _source_key;
  p.finished = complete;
  _progress(p);
}

} // namespace tamsel
