/*
 * Detects event-loop stalls on the thread that starts the probe. A precise QTimer ticks there, and
 * each tick records two things since the previous tick: the wall-clock gap and the thread's CPU
 * time. The largest of each is kept. Call start before measuring; reset clears the maxima and the
 * tick count.
 */
#include "ui/stall_probe.h"

#include <QTimer>

#include <time.h>

#include <algorithm>

namespace tamsel {

namespace {

// CLOCK_THREAD_CPUTIME_ID counts only the processor time of the calling thread; the result is
// converted to nanoseconds in 64 bits.
std::int64_t thread_cpu_ns() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

} // namespace

StallProbe::StallProbe(QObject* parent) : QObject(parent) {}

// The timer is created once and reused. Each start also resets both baselines, so the first gap is
// measured from here.
void StallProbe::start(std::chrono::milliseconds interval) {
  if (!_timer) {
    _timer = new QTimer(this);
    _timer->setTimerType(Qt::PreciseTimer);
    connect(_timer, &QTimer::timeout, this, &StallProbe::_tick);
  }
  _timer->start(interval);
  _since_last.start();
  _cpu_at_last = thread_cpu_ns();
}

void StallProbe::stop() {
  if (_timer)
    _timer->stop();
}

void StallProbe::reset() {
  _longest_ns = 0;
  _longest_cpu_ns = 0;
  _ticks = 0;
  // The wall baseline is restarted only once start has made it valid.
  if (_since_last.isValid())
    _since_last.restart();
  _cpu_at_last = thread_cpu_ns();
}

std::chrono::milliseconds StallProbe::longest_gap() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::nanoseconds(_longest_ns));
}

std::chrono::milliseconds StallProbe::longest_busy() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::nanoseconds(_longest_cpu_ns));
}

void StallProbe::_tick() {
  // The wall gap includes time the thread spent waiting or descheduled, while the CPU delta below
  // counts only its own work.
  _longest_ns = std::max<std::int64_t>(_longest_ns, _since_last.nsecsElapsed());
  _since_last.restart();
  const std::int64_t cpu = thread_cpu_ns();
  _longest_cpu_ns = std::max(_longest_cpu_ns, cpu - _cpu_at_last);
  _cpu_at_last = cpu;
  ++_ticks;
}

} // namespace tamsel
