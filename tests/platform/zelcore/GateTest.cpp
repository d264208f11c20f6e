/*
 * Checks that a Gate lets threads through while it is open and holds them back while it is closed.
 * A timeout of 0 asks without waiting, and -1 is used where a thread waits until the gate opens.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "zelcore/Gate.h"

namespace zelcore::threads {
namespace {

using Clock = std::chrono::steady_clock;

TEST(GateTest, PassesAnOpenGateAndTimesOutAtAClosedOne) {
  struct Case {
    bool open;
    std::int32_t timeoutMs;
  };
  for (const Case c : {Case{true, 0}, Case{true, -1}, Case{false, 0}, Case{false, 30}}) {
    Gate gate(c.open);
    const auto before = Clock::now();
    EXPECT_EQ(gate.PassThrough(c.timeoutMs), c.open) << c.open << " " << c.timeoutMs;
    if (!c.open) {
      EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(c.timeoutMs));
    }
  }
}

TEST(GateTest, OpeningLetsEveryWaitingThreadThroughAndClosingStopsLaterOnes) {
  Gate gate(false);
  std::atomic<int> waiting{0};
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      ++waiting;
      if (gate.PassThrough(-1)) ++passed;
    });
  }
  while (waiting < 8) std::this_thread::yield();
  // A thread counts itself before it calls PassThrough, so some may not be blocked yet. The check
  // holds either way, because nobody can pass before Open.
  EXPECT_EQ(passed, 0);
  gate.Open();
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(passed, 8);
  EXPECT_TRUE(gate.PassThrough(0));  // passing does not close it
  gate.Close();
  EXPECT_FALSE(gate.PassThrough(10));
}

}  // namespace
}  // namespace zelcore::threads
