/*
 * Measures Sleep against a monotonic clock, with 30 ms as the lower bound, and checks that
 * AllowSetForegroundWindow accepts ASFW_ANY.
 */
#include "windows/Windows.h"

#include <gtest/gtest.h>

#include <chrono>

TEST(WindowsTest, SleepWaitsAtLeastTheTimeAsked) {
  const auto start = std::chrono::steady_clock::now();
  Sleep(30);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(WindowsTest, AnyProcessMayTakeTheForeground) {
  EXPECT_EQ(ASFW_ANY, 0xFFFFFFFFu);
  EXPECT_TRUE(AllowSetForegroundWindow(ASFW_ANY));
}
