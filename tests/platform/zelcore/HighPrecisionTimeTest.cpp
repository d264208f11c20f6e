/*
 * Checks a process-wide clock whose speed can be changed by SetRate or by the ZEL_CLOCK_RATE
 * variable. The tests compare its readings with steady_clock, at real speed and hurried, and
 * require that it never runs backwards when the rate changes. Tests that change the rate hold a
 * ScopedClockRate, so that later tests find the rate they expect.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "support/ProcessSettings.h"
#include "zelcore/HighPrecisionTime.h"

namespace zelcore::utility {
namespace {

using Clock = std::chrono::steady_clock;
using orvella::testsupport::ScopedClockRate;

double SecondsNow() {
  return HighPrecisionTime::ConvertTimeStampToSeconds(HighPrecisionTime::GetTickCount());
}

TEST(HighPrecisionTimeTest, ConvertsNanosecondTicksToSeconds) {
  EXPECT_DOUBLE_EQ(HighPrecisionTime::ConvertTimeStampToSeconds(1500000000), 1.5);
  EXPECT_DOUBLE_EQ(HighPrecisionTime::ConvertTimeStampToSeconds(0), 0.0);
  EXPECT_DOUBLE_EQ(HighPrecisionTime::ConvertTimeStampToSeconds(-250000000), -0.25);
}

TEST(HighPrecisionTimeTest, RunsAtRealSpeedUnlessHurried) {
  ASSERT_EQ(HighPrecisionTime::GetRate(), 1.0);
  // Real readings taken just outside and just inside the clock's own bound what it may report.
  const auto outerStart = Clock::now();
  const double start = SecondsNow();
  const auto innerStart = Clock::now();
  while (Clock::now() - innerStart < std::chrono::milliseconds(20)) {
  }
  const auto innerEnd = Clock::now();
  const double elapsed = SecondsNow() - start;
  const auto outerEnd = Clock::now();
  const double slack = 1e-6;  // the seconds are doubles
  // The inner interval lies wholly between the two readings of the tested clock and the outer one
  // wholly encloses them. A busy machine therefore widens the bounds instead of breaking the test.
  EXPECT_GE(elapsed, std::chrono::duration<double>(innerEnd - innerStart).count() - slack);
  EXPECT_LE(elapsed, std::chrono::duration<double>(outerEnd - outerStart).count() + slack);
}

TEST(HighPrecisionTimeTest, AHurriedMinutePassesInWellUnderASecond) {
  const ScopedClockRate hurried(1000.0);
  const auto realStart = Clock::now();
  const double start = SecondsNow();
  // At rate 1000, 60 clock seconds take about 60 ms of real time. The 5 second limit ends the loop
  // if the clock fails to advance.
  while (SecondsNow() - start < 60.0 && Clock::now() - realStart < std::chrono::seconds(5)) {
  }
  EXPECT_GE(SecondsNow() - start, 60.0);
  EXPECT_LT(Clock::now() - realStart, std::chrono::milliseconds(500));
}

TEST(HighPrecisionTimeTest, StaysMonotonicWhenTheRateChanges) {
  const ScopedClockRate changed(1000.0);  // and put back whatever becomes of the loop
  HighPrecisionTime::TimeStamp last = HighPrecisionTime::GetTickCount();
  // The drop from 1000 to 0.001 is the hard step. A clock that multiplied all time since its start
  // by the current rate would jump far back there.
  for (const double rate : {1000.0, 0.001, 1.0, 50.0, 1.0}) {
    HighPrecisionTime::SetRate(rate);
    EXPECT_EQ(HighPrecisionTime::GetRate(), rate);
    for (int i = 0; i < 1000; ++i) {
      const auto now = HighPrecisionTime::GetTickCount();
      ASSERT_GE(now, last) << rate;
      last = now;
    }
  }
}

TEST(HighPrecisionTimeTest, RefusesARateThatIsNotAPositiveNumber) {
  for (const double rate :
       {0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_THROW(HighPrecisionTime::SetRate(rate), std::invalid_argument) << rate;
  }
}

// Each case runs in a fresh process, whose clock is first used inside it.
TEST(HighPrecisionTimeDeathTest, AChildProcessTakesItsRateFromTheEnvironment) {
  // The threadsafe style starts the test program anew for each death test, where a plain fork
  // would inherit a clock already in use.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  orvella::testsupport::ScopedEnvironment variable("ZEL_CLOCK_RATE", std::nullopt);
  for (const auto& [text, rate] :
       {std::pair{"1000", 1000.0}, {"2.5", 2.5}, {"0", 1.0}, {"-4", 1.0}, {"fast", 1.0}}) {
    // Set before the child starts, so that it inherits the value. Text that is no positive number,
    // such as "0", "-4" or "fast", leaves the rate at 1.
    variable.Set(text);
    EXPECT_EXIT(std::exit(HighPrecisionTime::GetRate() == rate ? 0 : 1), testing::ExitedWithCode(0), "")
        << text;
  }
}

}  // namespace
}  // namespace zelcore::utility
