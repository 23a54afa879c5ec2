#include "ui/stall_probe.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QThread>

#include <time.h>

namespace tamsel {
namespace {

using namespace std::chrono_literals;

TEST(StallProbe, KeepsTheLongestGapWhileStarted) {
  StallProbe probe;
  QTest::qWait(20);
  EXPECT_EQ(probe.ticks(), 0); // idle until started

  probe.start(5ms);
  ASSERT_TRUE(QTest::qWaitFor([&] { return probe.ticks() >= 3; }, 2000));
  QThread::msleep(150); // the loop is kept busy
  ASSERT_TRUE(QTest::qWaitFor([&] { return probe.ticks() >= 6; }, 2000));
  EXPECT_GE(probe.longest_gap(), 150ms);
  // Sleeping is a stall in wall time only; work is one in processor time.
  EXPECT_LT(probe.longest_busy(), 100ms);
  const auto cpu_ms = [] {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1000 + now.tv_nsec / 1000000;
  };
  for (const auto until = cpu_ms() + 120; cpu_ms() < until;) {
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return probe.ticks() >= 9; }, 2000));
  EXPECT_GE(probe.longest_busy(), 110ms);

  probe.reset();
  EXPECT_EQ(probe.longest_gap(), 0ms);
  EXPECT_EQ(probe.longest_busy(), 0ms);
  EXPECT_EQ(probe.ticks(), 0);
  probe.stop();
  QTest::qWait(30);
  EXPECT_EQ(probe.ticks(), 0);
}

} // namespace
} // namespace tamsel
