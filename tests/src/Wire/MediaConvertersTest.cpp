#include <gtest/gtest.h>

#include <limits>

#include "Wire/MediaConverters.h"
#include "src/Wire/WireValues.h"

using namespace orvella;
using namespace wiretest;
using zelmediatypes::AudioChannelDescription;
using zelmediatypes::FrameRate;
using zelmediatypes::PixelAspectRatio;
using zelmediatypes::PixelFormat;

TEST(MediaConvertersTest, RectanglesTravelAsTopLeftAndSize) {
  const Rect rect{10, 20, 1920, 1080};
  EXPECT_EQ(Dump(RectToAny(rect)), R"({"size":{"x":1920,"y":1080},"topleft":{"x":10,"y":20}})");
  EXPECT_EQ(AnyToRect(RectToAny(rect)), rect);
  EXPECT_EQ(AnyToRect(O({{"topleft", O({{"x", I(-5)}, {"y", U(7)}})}})), (Rect{-5, 7, 0, 0}));
  EXPECT_EQ(GetRectPropertyInMap(Members(O({})), "framesize"), Rect{});
  EXPECT_THROW(AnyToRect(O({{"size", A({I(1), I(2)})}})), WireCastError);
}

TEST(MediaConvertersTest, PixelFormatsDefaultTheirPropertiesWhenAbsent) {
  const PixelFormatList formats{PixelFormat(0x32595559U, 7), PixelFormat(1)};
  EXPECT_EQ(Dump(PixelFormatListToAny(formats)),
            R"([{"fourcc":844715353u,"properties":7u},{"fourcc":1u,"properties":245760u}])");
  EXPECT_EQ(AnyToPixelFormatList(A({O({{"fourcc", U(5)}}), O({{"properties", I(3)}})})),
            (PixelFormatList{PixelFormat(5, 245760), PixelFormat(0, 3)}));
  EXPECT_TRUE(GetPixelFormatListPropertyInMap(Members(O({})), "pixelformatlist").empty());
  EXPECT_THROW(AnyToPixelFormatList(O({})), WireCastError);
}

TEST(MediaConvertersTest, AnAbsentFrameRateIsTheLargestTickCountButAnEmptyOneIsZero) {
  const Value source = O({{"framerate", O({})}, {"audiosamplerate", O({{"ticksperframe", I(14700)}})}});
  EXPECT_EQ(GetFrameRatePropertyInMap(Members(source), "framerate"), FrameRate(0));
  EXPECT_EQ(GetFrameRatePropertyInMap(Members(source), "audiosamplerate"), FrameRate(14700));
  EXPECT_EQ(GetFrameRatePropertyInMap(Members(source), "absent"),
            FrameRate(std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(Dump(FrameRateToAny(FrameRate(29429400))), R"({"ticksperframe":29429400})");
}

TEST(MediaConvertersTest, AspectRatiosAndChannelsRoundTrip) {
  EXPECT_EQ(Dump(PixelAspectRatioToAny(PixelAspectRatio(10, 11))), R"({"denominator":11u,"numerator":10u})");
  EXPECT_EQ(AnyToPixelAspectRatio(O({{"numerator", I(40)}, {"denominator", U(33)}})),
            PixelAspectRatio(40, 33));
  EXPECT_EQ(AnyToPixelAspectRatio(O({})), PixelAspectRatio(0, 0));
  EXPECT_EQ(GetPixelAspectRatioPropertyInMap(Members(O({})), "pixelaspectratio"), PixelAspectRatio());

  const zelmediatypes::AudioChannelLayout layout =
      AnyToAudioChannelLayout(A({O({{"channellabel", I(1)}}), O({{"channellabel", U(2)}})}));
  EXPECT_EQ(layout, zelmediatypes::CreateStereoChannelLayout());
  EXPECT_EQ(Dump(AudioChannelLayoutToAny(layout)), R"([{"channellabel":1},{"channellabel":2}])");
  EXPECT_EQ(AnyToAudioChannelDescription(O({})), AudioChannelDescription(0));
}
