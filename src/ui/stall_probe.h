#pragma once

#include <QElapsedTimer>
#include <QObject>

#include <chrono>
#include <cstdint>

class QTimer;

namespace tamsel {

// Measures how long the interface thread was kept from its event loop: a
// timer ticks on the thread that starts the probe, and the longest gap
// between two ticks is kept. Costs nothing until started.
class StallProbe : public QObject {
  Q_OBJECT
public:
  explicit StallProbe(QObject* parent = nullptr);

  void start(std::chrono::milliseconds interval = std::chrono::milliseconds(5));
  void stop();
  // Forgets what was measured; a running probe measures on from now.
  void reset();

  // The longest time between two ticks (or from the start to the first
  // tick); at least the interval while the loop is idle.
  std::chrono::milliseconds longest_gap() const;
  // The most processor time the thread spent between two ticks: the stall
  // the thread's own work makes, which other processes on a busy machine
  // lengthen in wall time but not in this.
  std::chrono::milliseconds longest_busy() const;
  std::int64_t ticks() const { return _ticks; }

private:
  void _tick();

  QTimer* _timer = nullptr;
  QElapsedTimer _since_last;
  std::int64_t _cpu_at_last = 0;
  std::int64_t _longest_ns = 0;
  std::int64_t _longest_cpu_ns = 0;
  std::int64_t _ticks = 0;
};

} // namespace tamsel
