#pragma once

#include <cstdint>

#include "zelcore/Export.h"

namespace zelcore::utility {

/// The process's monotonic clock, in nanoseconds from an arbitrary start; every member may be
/// called from any thread and none blocks for long.
///
/// Tests may hurry it: it runs `rate` times as fast as real time, so that a 60 s wait measured with
/// it takes 60 ms at a rate of 1000. The rate starts as the number in the environment variable
/// ZEL_CLOCK_RATE, read at the first use of the clock (so a test can hurry a child process), and 1
/// when the variable is unset or holds no positive number; SetRate changes it from code. The clock
/// stays monotonic across a change. Only this clock is hurried: timeouts of Gate and real sleeps
/// are not.
class ZEL_API HighPrecisionTime {
 public:
  using TimeStamp = std::int64_t;

  static TimeStamp GetTickCount();
  static double ConvertTimeStampToSeconds(TimeStamp ticks);

  /// Throws std::invalid_argument unless `rate` is a finite number above 0.
  static void SetRate(double rate);
  static double GetRate();
};

}  // namespace zelcore::utility
