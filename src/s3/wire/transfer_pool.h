#pragma once

// The transfer manager's threads: a queue of jobs and up to a fixed number of
// threads that take them in turn. A thread starts only when a job finds every
// thread busy, so a manager that moves one small file never starts eight.
// Internal to the transfer manager.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tamsel::wire {

class TransferPool {
public:
  explicit TransferPool(int max_threads);
  // Waits for the jobs, as stop() does.
  ~TransferPool();
  TransferPool(const TransferPool&) = delete;
  TransferPool& operator=(const TransferPool&) = delete;

  // Queues a job. Throws when no thread runs and none can be started: the
  // job is then not queued. A job that throws has its error logged.
  void post(std::function<void()> job);
  // Returns once no job is queued or running and every thread has ended.
  // Jobs may post further jobs meanwhile; those run first. Calling it again
  // does nothing.
  void stop();

private:
  void _work();

  const int _max_threads;
  std::mutex _mutex;
  std::condition_variable _wake;
  std::condition_variable _idle;
  std::deque<std::function<void()>> _queue;
  std::vector<std::thread> _threads;
  int _waiting = 0; // threads waiting for a job
  int _running = 0; // jobs running
  bool _stopping = false;
};

} // namespace tamsel::wire
