#include "ui/stall_probe.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QThread>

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

  probe.reset();
  EXPECT_EQ(probe.longest_gap(), 0ms);
  EXPECT_EQ(probe.ticks(), 0);
  probe.stop();
  QTest::qWait(30);
  EXPECT_EQ(probe.ticks(), 0);
}

} // namespace
} // namespace tamsel
