#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

/// What the stand-in video-editing application renders, so that a host can check what it got.
///
/// A frame is 8-bit BGRA, rows top down, `width * 4` bytes a row, nothing before or after. It shows
/// colour bars, its frame number in large digits, and a code strip along its top edge: 64 cells of
/// 16 x 16 pixels, white for a 1 bit and black for a 0 bit, most significant bit first. Cells 0 to
/// 31 hold the frame number, cells 32 to 63 the tag of the rendering session that made it (0 when
/// the frame was rendered without one). A frame number is the time in seconds times 25, rounded.
///
/// Audio is a 1 kHz sine at 48000 Hz: channel 0 at amplitude 0.5, channel 1 at 0.25; sample n of
/// the source (counted from its start) is at n / 48000 s.
namespace standin {

inline constexpr std::int64_t kFramesPerSecond = 25;
inline constexpr std::int64_t kSampleRate = 48000;
inline constexpr double kToneFrequency = 1000.0;
inline constexpr int kCellSize = 16;
inline constexpr int kCodeBits = 32;

struct FrameStamp {
  std::uint32_t frame = 0;
  std::uint32_t session = 0;
  bool operator==(const FrameStamp&) const = default;
};

/// The frame shown at `seconds` (a fraction numerator / denominator), rounded to the nearest frame.
inline std::int64_t FrameAt(std::int64_t numerator, std::int64_t denominator) {
  return (2 * numerator * kFramesPerSecond + denominator) / (2 * denominator);
}

inline float ToneSample(std::uint32_t channel, std::int64_t sample) {
  const double amplitude = channel == 0 ? 0.5 : 0.25;
  const double phase = 2.0 * std::numbers::pi * kToneFrequency * static_cast<double>(sample % kSampleRate) /
                       static_cast<double>(kSampleRate);
  return static_cast<float>(amplitude * std::sin(phase));
}

namespace detail {

struct Colour {
  std::uint8_t b, g, r;
};

// 75% bars: white, yellow, cyan, green, magenta, red, blue.
inline constexpr std::array<Colour, 7> kBars{
    {{191, 191, 191}, {0, 191, 191}, {191, 191, 0}, {0, 191, 0}, {191, 0, 191}, {0, 0, 191}, {191, 0, 0}}};

// 5 x 7 digits, one row a byte, the leftmost pixel in bit 4.
inline constexpr std::array<std::array<std::uint8_t, 7>, 10> kDigits{{
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
}};

inline void Fill(std::uint8_t* bgra, int width, int left, int top, int w, int h, Colour colour) {
  for (int y = top; y < top + h; ++y) {
    std::uint8_t* pixel = bgra + (static_cast<std::size_t>(y) * width + left) * 4;
    for (int x = 0; x < w; ++x, pixel += 4) {
      pixel[0] = colour.b;
      pixel[1] = colour.g;
      pixel[2] = colour.r;
      pixel[3] = 255;
    }
  }
}

}  // namespace detail

/// The colour of the bars at column `x` of a frame `width` wide, as blue, green, red.
inline std::array<std::uint8_t, 3> BarColourAt(int x, int width) {
  const detail::Colour colour = detail::kBars[static_cast<std::size_t>(x * 7 / width)];
  return {colour.b, colour.g, colour.r};
}

/// Draws the frame into `bgra`, which holds width * height * 4 bytes. `width` is at least
/// 64 cells wide and `height` at least 240 rows.
inline void DrawFrame(std::uint8_t* bgra, int width, int height, FrameStamp stamp) {
  using detail::Fill;
  for (int bar = 0; bar < 7; ++bar) {
    const int left = bar * width / 7;
    Fill(bgra, width, left, 0, (bar + 1) * width / 7 - left, height,
         detail::kBars[static_cast<std::size_t>(bar)]);
  }
  const detail::Colour black{16, 16, 16};
  const detail::Colour white{235, 235, 235};
  Fill(bgra, width, 0, 0, width, kCellSize, black);
  for (int bit = 0; bit < 2 * kCodeBits; ++bit) {
    const std::uint32_t word = bit < kCodeBits ? stamp.frame : stamp.session;
    if ((word >> (kCodeBits - 1 - bit % kCodeBits)) & 1U)
      Fill(bgra, width, bit * kCellSize, 0, kCellSize, kCellSize, white);
  }

  // The number, in digits of 5 x 7 cells, on a black plate in the lower third.
  char digits[16];
  int count = 0;
  std::uint32_t rest = stamp.frame;
  do {
    digits[count++] = static_cast<char>(rest % 10);
    rest /= 10;
  } while (rest != 0);
  const int scale = height / 60;
  const int plateWidth = (count * 6 + 1) * scale;
  const int plateLeft = (width - plateWidth) / 2;
  const int plateTop = height * 2 / 3;
  Fill(bgra, width, plateLeft, plateTop, plateWidth, 9 * scale, black);
  for (int i = 0; i < count; ++i) {
    const auto& glyph = detail::kDigits[static_cast<std::size_t>(digits[count - 1 - i])];
    for (int row = 0; row < 7; ++row) {
      for (int column = 0; column < 5; ++column) {
        if ((glyph[static_cast<std::size_t>(row)] >> (4 - column)) & 1U) {
          Fill(bgra, width, plateLeft + (1 + i * 6 + column) * scale, plateTop + (1 + row) * scale, scale,
               scale, white);
        }
      }
    }
  }
}

/// Reads the code strip of a frame drawn by DrawFrame.
inline FrameStamp ReadStamp(const std::uint8_t* bgra, int width) {
  FrameStamp stamp;
  for (int bit = 0; bit < 2 * kCodeBits; ++bit) {
    const std::uint8_t green =
        bgra[(static_cast<std::size_t>(kCellSize / 2) * width + bit * kCellSize + kCellSize / 2) * 4 + 1];
    std::uint32_t& word = bit < kCodeBits ? stamp.frame : stamp.session;
    word = (word << 1) | (green > 128 ? 1U : 0U);
  }
  return stamp;
}

}  // namespace standin
