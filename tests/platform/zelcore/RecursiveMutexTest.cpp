#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "zelcore/RecursiveMutex.h"

namespace zelcore::threads {
namespace {

// The second increment of each round runs after the inner unlock: a thread let in there would race
// on the counter (which TSan reports) and lose increments.
TEST(RecursiveMutexTest, TheHolderMayLockAgainAndOthersWaitForTheLastUnlock) {
  RecursiveMutex mutex;
  int counter = 0;  // guarded by mutex
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        const RecursiveMutex::ScopedLock outer(mutex, "outer");
        {
          const RecursiveMutex::ScopedLock inner(mutex, "inner");
          ++counter;
        }
        ++counter;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 8 * 2000 * 2);
}

}  // namespace
}  // namespace zelcore::threads
