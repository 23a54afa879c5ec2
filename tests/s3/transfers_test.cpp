#include "s3/transfers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tamsel {
namespace {

class FakeHandle : public TransferHandle {
public:
  explicit FakeHandle(std::optional<std::int64_t> size = std::nullopt) : _size(size) {}
  void cancel() override { ++cancels; }
  std::optional<std::int64_t> size() const override { return _size; }
  std::atomic<int> cancels{0};

private:
  std::optional<std::int64_t> _size;
};

TEST(TransferControl, CancellationReachesHandlesBoundBeforeAndAfter) {
  TransferControl control;
  auto before = std::make_shared<FakeHandle>();
  control._bind(before);
  EXPECT_FALSE(control.cancelled());
  control.cancel();
  EXPECT_TRUE(control.cancelled());
  EXPECT_EQ(before->cancels, 1);

  // Bound after the cancellation: asked to cancel at once.
  auto late = std::make_shared<FakeHandle>();
  control._bind(late);
  EXPECT_EQ(late->cancels, 1);

  // A second cancel asks the still-bound handles again, but an unbound one not.
  control._unbind(before);
  control._unbind(late);
  control.cancel();
  EXPECT_EQ(before->cancels, 1);
  EXPECT_EQ(late->cancels, 1);
}

// A cancellation racing with "check, then bind" is never lost.
TEST(TransferControl, NoCancellationLostBetweenCheckAndBind) {
  for (int round = 0; round < 2000; ++round) {
    TransferControl control;
    auto handle = std::make_shared<FakeHandle>();
    std::atomic<bool> go{false};
    bool skipped = false;
    std::thread worker([&] {
      while (!go) {
      }
      if (control.cancelled()) {
        skipped = true; // the file's own check saw it
        return;
      }
      control._bind(handle);
    });
    std::thread canceller([&] {
      while (!go) {
      }
      control.cancel();
    });
    go = true;
    worker.join();
    canceller.join();
    EXPECT_TRUE(skipped || handle->cancels >= 1) << "round " << round;
  }
}

TEST(TransferSubscriber, SnapshotsCarryTheFileAndFinishWithTheSize) {
  TransferControl control;
  std::vector<TransferProgress> seen;
  TransferSubscriber sub(
      "copy", "dst", "b/key", [&](const TransferProgress& p) { seen.push_back(p); }, &control, 2, 3,
      "a/key");
  auto handle = std::make_shared<FakeHandle>(100);
  sub.on_queued(handle);
  sub.on_progress(handle, 60);
  sub.on_progress(handle, -20); // a retry rewound its body
  sub.emit(handle, true);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].bytes_transferred, 0);
  EXPECT_EQ(seen[1].bytes_transferred, 60);
  EXPECT_EQ(seen[2].bytes_transferred, 40);
  TransferProgress last{"copy", "dst", "b/key", 100, 100, 2, 3, "a/key", true, "transfer", 0};
  EXPECT_EQ(seen[3], last);
  control.cancel();
  EXPECT_EQ(handle->cancels, 1); // bound on queueing
}

TEST(TransferSubscriber, WithoutCallbackStillBinds) {
  TransferControl control;
  control.cancel();
  TransferSubscriber sub("upload", "b", "k", nullptr, &control);
  auto handle = std::make_shared<FakeHandle>();
  sub.on_queued(handle);
  sub.on_progress(handle, 5);
  EXPECT_EQ(handle->cancels, 1);
}

// The handle is bound while its subscriber lives, whatever the callback does:
// a cancellation after the file reaches no stale handle, and none is kept.
TEST(TransferSubscriber, TheHandleIsUnboundWhenTheSubscriberGoes) {
  for (bool throwing : {false, true}) {
    SCOPED_TRACE(throwing);
    TransferControl control;
    auto handle = std::make_shared<FakeHandle>();
    std::weak_ptr<FakeHandle> watch = handle;
    {
      TransferSubscriber sub(
          "upload", "b", "k",
          [throwing](const TransferProgress&) {
            if (throwing)
              throw std::runtime_error("no room for progress");
          },
          &control);
      if (throwing) {
        EXPECT_THROW(sub.on_queued(handle), std::runtime_error);
      } else {
        sub.on_queued(handle);
      }
    }
    control.cancel();
    EXPECT_EQ(handle->cancels, 0);
    handle.reset();
    EXPECT_TRUE(watch.expired());
  }
}

// Increments from several manager threads: snapshots come one at a time, and
// each one's total is the previous total plus one increment.
TEST(TransferSubscriber, SnapshotsAreSerialisedInTotalOrder) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::int64_t> totals;
  TransferSubscriber sub(
      "upload", "b", "k",
      [&](const TransferProgress& p) {
        if (inside.fetch_add(1) != 0)
          overlapped = true;
        totals.push_back(p.bytes_transferred);
        inside.fetch_sub(1);
      },
      nullptr);
  auto handle = std::make_shared<FakeHandle>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i)
        sub.on_progress(handle, 1);
    });
  for (auto& t : threads)
    t.join();
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(totals.size(), 20000u);
  for (std::size_t i = 0; i < totals.size(); ++i)
    EXPECT_EQ(totals[i], std::int64_t(i + 1));
}

} // namespace
} // namespace tamsel
