#pragma once

#include <cstdint>

#include "zelmediatypes/Time.h"

namespace zelmediatypes {

/// A frame or sample rate, held as the duration of one frame (or sample) in ticks. Any count of
/// ticks is kept as given, 0 and the largest value included.
class FrameRate {
 public:
  constexpr FrameRate() = default;
  constexpr explicit FrameRate(Ticks ticksPerFrame) : mTicksPerFrame(ticksPerFrame) {}

  /// The rate of `numerator`/`denominator` frames a second; it must give whole ticks.
  static consteval FrameRate FromFramesPerSecond(std::int64_t numerator, std::int64_t denominator = 1) {
    if (numerator <= 0 || denominator <= 0 || (kTicksPerSecond * denominator) % numerator != 0) {
      throw "not a whole number of ticks";  // fails the constant evaluation
    }
    return FrameRate(kTicksPerSecond * denominator / numerator);
  }

  constexpr Ticks GetTicksPerFrame() const { return mTicksPerFrame; }
  constexpr bool operator==(const FrameRate&) const = default;

 private:
  Ticks mTicksPerFrame = 0;
};

inline constexpr FrameRate kFrameRate_Zero{0};
inline constexpr FrameRate kFrameRate_Audio48000 = FrameRate::FromFramesPerSecond(48000);
inline constexpr FrameRate kFrameRate_Video2997 = FrameRate::FromFramesPerSecond(30000, 1001);

}  // namespace zelmediatypes
