/*
 * Pins the numbers behind the media value types: ticks per frame, ticks as seconds, defaults,
 * equality and channel order. The static_asserts stop the build when they fail, while the tests
 * check the rest at run time. The tests share no state and can run in any order. The time figures
 * rest on kTicksPerSecond, so a change to it breaks the rate table and the expected fractions
 * together.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "zelcore/RectT.h"
#include "zelmediatypes/AlphaChannel.h"
#include "zelmediatypes/AudioChannelDescription.h"
#include "zelmediatypes/FieldType.h"
#include "zelmediatypes/FrameRate.h"
#include "zelmediatypes/PixelAspectRatio.h"
#include "zelmediatypes/PixelFormat.h"
#include "zelmediatypes/RenderQuality.h"
#include "zelmediatypes/Time.h"

using namespace zelmediatypes;
using Rational = boost::rational<std::int64_t>;

// The value types are usable in constant expressions and keep the wire's 32-bit widths.
static_assert(FrameRate(14700).GetTicksPerFrame() == 14700);
static_assert(PixelAspectRatio(10, 11).GetDenominator() == 11);
static_assert(sizeof(FieldType) == 4 && sizeof(AlphaChannel) == 4 && sizeof(RenderQuality) == 4);
static_assert(sizeof(AudioChannelDescription) == 4 && sizeof(PixelFormat) == 8);
// The last two numbers are a width and a height, not a far corner, which would give 1910 by 1060.
static_assert(zelcore::geom::RectT<std::int32_t>{10, 20, 1920, 1080}.Size() ==
              zelcore::geom::PointT<std::int32_t>{1920, 1080});

TEST(MediaTypesTest, EveryCommonRateIsAWholeNumberOfTicks) {
  // At 705600000 ticks a second, 44100 frames take 16000 ticks each, and 24000/1001 gives
  // 705600000 * 1001 / 24000 = 29429400, with no remainder.
  const std::pair<FrameRate, std::int64_t> rates[] = {
      {kFrameRate_Zero, 0},
      {FrameRate::FromFramesPerSecond(44100), 16000},
      {kFrameRate_Audio48000, 14700},
      {FrameRate::FromFramesPerSecond(96000), 7350},
      {FrameRate::FromFramesPerSecond(24000, 1001), 29429400},
      {FrameRate::FromFramesPerSecond(24), 29400000},
      {FrameRate::FromFramesPerSecond(25), 28224000},
      {kFrameRate_Video2997, 23543520},
      {FrameRate::FromFramesPerSecond(30), 23520000},
      {FrameRate::FromFramesPerSecond(50), 14112000},
      {FrameRate::FromFramesPerSecond(60000, 1001), 11771760},
      {FrameRate::FromFramesPerSecond(60), 11760000},
  };
  for (const auto& [rate, ticks] : rates) {
    EXPECT_EQ(rate.GetTicksPerFrame(), ticks);
  }
  EXPECT_EQ(FrameRate(), kFrameRate_Zero);
  EXPECT_NE(kFrameRate_Audio48000, FrameRate::FromFramesPerSecond(44100));
}

TEST(MediaTypesTest, TicksBecomeSecondsInLowestTerms) {
  EXPECT_EQ(kTicksPerSecond, 705600000);
  EXPECT_EQ(TimeToRatioTime(1058400000), Rational(3, 2));
  EXPECT_EQ(TimeToRatioTime(-14700), Rational(-1, 48000));
  EXPECT_EQ(TimeToRatioTime(0), Rational(0, 1));
  // The invalid time is the largest tick count; it still converts without overflow.
  EXPECT_EQ(kTime_Invalid, std::numeric_limits<std::int64_t>::max());
  // 2^63 - 1 and 705600000 share the factor 49, which leaves 705600000 / 49 = 14400000 as the
  // denominator.
  EXPECT_EQ(TimeToRatioTime(kTime_Invalid), Rational(188232082384791343, 14400000));
}

TEST(MediaTypesTest, ValuesKeepWhatTheyAreGivenAndHaveTheirDefaults) {
  EXPECT_EQ(PixelAspectRatio().GetNumerator(), 1u);
  EXPECT_EQ(PixelAspectRatio().GetDenominator(), 1u);
  EXPECT_EQ(PixelAspectRatio(), kPixelAspectRatio_Square);
  EXPECT_NE(PixelAspectRatio(2, 2), PixelAspectRatio(1, 1)) << "a peer's terms are sent back as they came";

  // The first character lands in the lowest byte: 'B' is the final 0x42 and 'A' the leading 0x41.
  EXPECT_EQ(MakeFourCC('B', 'G', 'R', 'A'), 0x41524742u);
  EXPECT_EQ(PixelFormat(7).GetProperties(), 0x3C000u);
  EXPECT_EQ(PixelFormat().GetFourCC(), 0u);
  EXPECT_NE(PixelFormat(7, 1), PixelFormat(7, 2));

  EXPECT_EQ(static_cast<FieldType>(-7), -7);
  EXPECT_EQ(kFieldType_Default, -1);
  EXPECT_EQ(kRenderQuality_Max, 4);
  EXPECT_EQ(kAlphaChannel_Straight, 1);
}

TEST(MediaTypesTest, StereoIsLeftThenRight) {
  const AudioChannelLayout stereo = CreateStereoChannelLayout();
  // ASSERT ends the test here on a wrong size, before stereo[0] and stereo[1] could be read past
  // the end.
  ASSERT_EQ(stereo.size(), 2u);
  EXPECT_EQ(stereo[0].GetChannelLabel(), 1);
  EXPECT_EQ(stereo[1].GetChannelLabel(), 2);
  EXPECT_NE(stereo[0], stereo[1]);
}
