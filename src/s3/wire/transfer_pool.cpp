#include "s3/wire/transfer_pool.h"

#include "common/log.h"

#include <exception>

namespace tamsel::wire {

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static auto l = tamsel::log::get("tamsel.s3");
  return l;
}

} // namespace

TransferPool::TransferPool(int max_threads) : _max_threads(max_threads) {}

TransferPool::~TransferPool() {
  stop();
}

void TransferPool::post(std::function<void()> job) {
  std::scoped_lock lock(_mutex);
  _queue.push_back(std::move(job));
  // Waiting threads take queued jobs; only jobs beyond them need a new one.
  if (static_cast<int>(_queue.size()) > _waiting &&
      static_cast<int>(_threads.size()) < _max_threads) {
    try {
      _threads.emplace_back([this] { _work(); });
      return;
    } catch (...) {
      // The system has no thread to spare: the threads there are take the
      // job in turn. Without any, the job is not posted at all.
      if (_threads.empty()) {
        _queue.pop_back();
        throw;
      }
      logger()->warn("No further transfer thread could be started; going on with {}",
                     _threads.size());
    }
  }
  _wake.notify_one();
}

void TransferPool::_work() {
  std::unique_lock lock(_mutex);
  while (true) {
    ++_waiting;
    _wake.wait(lock, [this] { return !_queue.empty() || _stopping; });
    --_waiting;
    if (_queue.empty())
      return; // stopping
    auto job = std::move(_queue.front());
    _queue.pop_front();
    ++_running;
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      logger()->error("A transfer job failed unexpectedly: {}", e.what());
    }
    job = nullptr; // what the job held goes before the pool can be idle
    lock.lock();
    --_running;
    if (_running == 0 && _queue.empty())
      _idle.notify_all();
  }
}

void TransferPool::stop() {
  std::vector<std::thread> threads;
  {
    std::unique_lock lock(_mutex);
    _idle.wait(lock, [this] { return _running == 0 && _queue.empty(); });
    _stopping = true;
    threads.swap(_threads);
  }
  _wake.notify_all();
  for (auto& t : threads)
    if (t.joinable())
      t.join();
}

} // namespace tamsel::wire
