#include "zelcore/PollBeforeSleeping.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace zelcore::threads {
namespace {

// With twice as many busy threads as CPUs the machine has none to spare within a few readings, and
// a look then gives up at once instead of yielding to a busy thread for the rest of its time slice.
TEST(PollBeforeSleepingTest, ABusyMachineHasNoCpuToSpareAndALookThenGivesUpAtOnce) {
  if (::access("/proc/pressure/cpu", R_OK) != 0) GTEST_SKIP() << "the kernel reports no CPU pressure";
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
  while (CpuToSpare() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool spare = CpuToSpare();
  int looks = 0;
  const bool found = PollFor(std::chrono::seconds(10), [&looks] { return ++looks > 1000; });
  stop = true;
  for (std::thread& thread : busy) thread.join();
  EXPECT_FALSE(spare);
  EXPECT_FALSE(found);
  EXPECT_EQ(looks, 1);
}

}  // namespace
}  // namespace zelcore::threads
