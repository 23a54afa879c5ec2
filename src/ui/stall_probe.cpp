#include "ui/stall_probe.h"

#include <QTimer>

#include <algorithm>

namespace tamsel {

StallProbe::StallProbe(QObject* parent) : QObject(parent) {}

void StallProbe::start(std::chrono::milliseconds interval) {
  if (!_timer) {
    _timer = new QTimer(this);
    _timer->setTimerType(Qt::PreciseTimer);
    connect(_timer, &QTimer::timeout, this, &StallProbe::_tick);
  }
  _timer->start(interval);
  _since_last.start();
}

void StallProbe::stop() {
  if (_timer)
    _timer->stop();
}

void StallProbe::reset() {
  _longest_ns = 0;
  _ticks = 0;
  if (_since_last.isValid())
    _since_last.restart();
}

std::chrono::milliseconds StallProbe::longest_gap() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::nanoseconds(_longest_ns));
}

void StallProbe::_tick() {
  _longest_ns = std::max<std::int64_t>(_longest_ns, _since_last.nsecsElapsed());
  _since_last.restart();
  ++_ticks;
}

} // namespace tamsel
