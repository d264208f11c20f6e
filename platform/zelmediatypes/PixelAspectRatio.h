#pragma once

#include <cstdint>

namespace zelmediatypes {

/// The width of a pixel over its height. Kept as given, not reduced, so that a value read from a
/// peer is sent back unchanged; two ratios are equal when both terms are.
class PixelAspectRatio {
 public:
  /// Square pixels, 1/1.
  constexpr PixelAspectRatio() = default;
  constexpr PixelAspectRatio(std::uint32_t numerator, std::uint32_t denominator)
      : mNumerator(numerator), mDenominator(denominator) {}

  constexpr std::uint32_t GetNumerator() const { return mNumerator; }
  constexpr std::uint32_t GetDenominator() const { return mDenominator; }
  constexpr bool operator==(const PixelAspectRatio&) const = default;

 private:
  std::uint32_t mNumerator = 1;
  std::uint32_t mDenominator = 1;
};

inline constexpr PixelAspectRatio kPixelAspectRatio_Square{1, 1};

}  // namespace zelmediatypes
