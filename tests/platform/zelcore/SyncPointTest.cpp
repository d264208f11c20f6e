#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "zelcore/SyncPoint.h"

namespace zelcore::threads {
namespace {

TEST(SyncPointTest, NoPartyGoesOnBeforeTheLastHasArrived) {
  for (const int parties : {1, 2, 5}) {
    for (int round = 0; round < 50; ++round) {
      SyncPoint point(parties);
      std::atomic<int> arrived{0};
      std::atomic<int> early{0};
      std::vector<std::thread> threads;
      for (int i = 0; i < parties; ++i) {
        threads.emplace_back([&] {
          ++arrived;
          point.Wait();
          if (arrived != parties) ++early;
        });
      }
      for (auto& thread : threads) thread.join();
      ASSERT_EQ(early, 0) << parties;
      point.Wait();  // a later call returns at once
    }
  }
}

TEST(SyncPointTest, NeedsAtLeastOneParty) {
  EXPECT_THROW(SyncPoint(0), std::invalid_argument);
  EXPECT_THROW(SyncPoint(-1), std::invalid_argument);
}

}  // namespace
}  // namespace zelcore::threads
