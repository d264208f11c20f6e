#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "zelcore/RecursiveMutex.h"

namespace zelcore::threads {
namespace {

TEST(RecursiveMutexTest, TheHolderMayLockAgainAndOthersWaitForTheLastUnlock) {
  RecursiveMutex mutex;
  mutex.Lock("outer");
  {
    const RecursiveMutex::ScopedLock inner(mutex, "inner");
    std::thread([&] { EXPECT_FALSE(mutex.try_lock()); }).join();
  }
  std::thread([&] { EXPECT_FALSE(mutex.try_lock()); }).join();
  mutex.Unlock();
  std::thread([&] {
    ASSERT_TRUE(mutex.try_lock());
    mutex.unlock();
  }).join();
}

TEST(RecursiveMutexTest, KeepsThreadsOutOfEachOthersCriticalSections) {
  RecursiveMutex mutex;
  int counter = 0;  // guarded by mutex
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        if (i % 2 == 0) {
          const RecursiveMutex::ScopedLock outer(mutex, "outer");
          const RecursiveMutex::ScopedLock inner(mutex, "inner");
          ++counter;
        } else {
          const std::unique_lock lock(mutex);
          ++counter;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 8 * 2000);
}

}  // namespace
}  // namespace zelcore::threads
