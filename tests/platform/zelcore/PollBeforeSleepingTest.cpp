#include "zelcore/PollBeforeSleeping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace zelcore::threads {
namespace {

// With twice as many busy threads as CPUs, a look's yield waits for a busy thread's time slice;
// after that one, a look gives up at once instead of yielding again.
TEST(PollBeforeSleepingTest, AfterAYieldToABusyThreadALookGivesUpAtOnce) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (unsigned i = 0; i < 2 * std::max(1u, std::thread::hardware_concurrency()); ++i) {
    busy.emplace_back([&stop] {
      while (!stop.load(std::memory_order_relaxed)) {
      }
    });
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
  while (MayLook() && Clock::now() < deadline) PollFor(std::chrono::milliseconds(1), [] { return false; });
  const bool mayLook = MayLook();
  int looks = 0;
  const bool found = PollFor(std::chrono::seconds(10), [&looks] { return ++looks > 1000; });
  stop = true;
  for (std::thread& thread : busy) thread.join();
  EXPECT_FALSE(mayLook);
  EXPECT_FALSE(found);
  EXPECT_EQ(looks, 1);
}

}  // namespace
}  // namespace zelcore::threads
