#pragma once

#include <boost/rational.hpp>
#include <cstdint>
#include <limits>

namespace zelmediatypes {

/// Media time counts ticks of 1/705,600,000 s, in which every common frame rate and sample rate
/// takes a whole number of ticks.
using Ticks = std::int64_t;
inline constexpr Ticks kTicksPerSecond = 705'600'000;

/// A time that stands for no time at all, beyond every real one.
inline constexpr Ticks kTime_Invalid = std::numeric_limits<Ticks>::max();

/// Seconds as a rational in lowest terms: `ticks` / 705,600,000.
inline boost::rational<std::int64_t> TimeToRatioTime(Ticks ticks) {
  return boost::rational<std::int64_t>(ticks, kTicksPerSecond);
}

}  // namespace zelmediatypes
