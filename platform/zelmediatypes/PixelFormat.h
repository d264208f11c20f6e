#pragma once

#include <cstdint>

namespace zelmediatypes {

/// Four characters packed as a 32-bit code, the first one in the lowest byte.
constexpr std::uint32_t MakeFourCC(char a, char b, char c, char d) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24;
}

/// The property flags that a pixel format has when a peer names none.
inline constexpr std::uint32_t kPixelFormatProperties_Default = 0x3C000;

/// A pixel layout as a four-character code and property flags, both passed through unread.
class PixelFormat {
 public:
  constexpr PixelFormat() = default;
  constexpr explicit PixelFormat(std::uint32_t fourcc,
                                 std::uint32_t properties = kPixelFormatProperties_Default)
      : mFourCC(fourcc), mProperties(properties) {}

  constexpr std::uint32_t GetFourCC() const { return mFourCC; }
  constexpr std::uint32_t GetProperties() const { return mProperties; }
  constexpr bool operator==(const PixelFormat&) const = default;

 private:
  std::uint32_t mFourCC = 0;
  std::uint32_t mProperties = kPixelFormatProperties_Default;
};

}  // namespace zelmediatypes
