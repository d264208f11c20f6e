#include <gtest/gtest.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Wire/RenderOptionsConverters.h"
#include "src/Wire/WireValues.h"
#include "zelcore/StringConversions.h"

namespace {

using orvella::AudioRenderOptions;
using orvella::CapsuleParamValues;
using orvella::OXRenderOptions;
using orvella::VideoRenderOptions;
using wiretest::Dump;

TEST(VideoRenderOptionsTest, WritesEveryFieldUnderItsKey) {
  EXPECT_EQ(Dump(orvella::VideoRenderOptionsToAny(VideoRenderOptions())),
            "{\"appspecificrenderoptionsstring\":\"\",\"downsamplex\":1,\"downsampley\":1,\"fieldtype\":-1,"
            "\"height\":0,\"pixelformatlist\":[],\"regionofinterest\":{\"size\":{\"x\":0,\"y\":0},"
            "\"topleft\":{\"x\":0,\"y\":0}},\"renderbackgroundcolor\":false,\"renderguidelayers\":false,"
            "\"renderquality\":4,\"timestep\":{\"scale\":1,\"value\":0},\"usepreviewfiles\":false,"
            "\"width\":0}");

  VideoRenderOptions options;
  options.SetRenderQuality(zelmediatypes::kRenderQuality_Draft);
  options.SetFieldType(zelmediatypes::kFieldType_UpperFirst);
  options.SetRegionOfInterest({10, 20, 1920, 1080});
  options.SetPixelFormats({zelmediatypes::PixelFormat(0x41524742u, 7), zelmediatypes::PixelFormat(5, 6)});
  options.SetTimeStep({1001, 30000});
  options.SetBounds(1920, -1080);
  options.SetDownsampleFactor(2, 4);
  options.SetRenderGuideLayers(true);
  options.SetRenderBackgroundColor(true);
  options.SetUsePreviewFiles(true);
  options.SetAppSpecificRenderOptionsJSONString(u"{\"a\":\"\u00e9\"}");
  EXPECT_EQ(
      Dump(orvella::VideoRenderOptionsToAny(options)),
      "{\"appspecificrenderoptionsstring\":\"{\"a\":\"\xc3\xa9\"}\",\"downsamplex\":2,\"downsampley\":4,"
      "\"fieldtype\":1,\"height\":-1080,\"pixelformatlist\":[{\"fourcc\":1095911234u,\"properties\":7u},"
      "{\"fourcc\":5u,\"properties\":6u}],\"regionofinterest\":{\"size\":{\"x\":1920,\"y\":1080},"
      "\"topleft\":{\"x\":10,\"y\":20}},\"renderbackgroundcolor\":true,\"renderguidelayers\":true,"
      "\"renderquality\":0,\"timestep\":{\"scale\":30000,\"value\":1001},\"usepreviewfiles\":true,"
      "\"width\":1920}");
}

TEST(VideoRenderOptionsTest, EqualOnlyWhenEveryFieldIsEqual) {
  EXPECT_TRUE(VideoRenderOptions() == VideoRenderOptions());
  const std::vector<std::pair<const char*, std::function<void(VideoRenderOptions&)>>> changes = {
      {"quality", [](auto& o) { o.SetRenderQuality(zelmediatypes::kRenderQuality_High); }},
      {"field type", [](auto& o) { o.SetFieldType(zelmediatypes::kFieldType_Progressive); }},
      {"region",
       [](auto& o) {
         o.SetRegionOfInterest({0, 0, 0, 1});
       }},
      {"pixel format count", [](auto& o) { o.SetPixelFormats({zelmediatypes::PixelFormat()}); }},
      {"time step",
       [](auto& o) {
         o.SetTimeStep({1, 25});
       }},
      {"height", [](auto& o) { o.SetBounds(0, 1); }},
      {"downsample y", [](auto& o) { o.SetDownsampleFactor(1, 2); }},
      {"guide layers", [](auto& o) { o.SetRenderGuideLayers(true); }},
      {"background", [](auto& o) { o.SetRenderBackgroundColor(true); }},
      {"preview files", [](auto& o) { o.SetUsePreviewFiles(true); }},
      {"text", [](auto& o) { o.SetAppSpecificRenderOptionsJSONString(u"{}"); }},
  };
  for (const auto& [what, change] : changes) {
    VideoRenderOptions changed;
    change(changed);
    EXPECT_FALSE(changed == VideoRenderOptions()) << what;
    VideoRenderOptions copy = changed;
    EXPECT_TRUE(copy == changed) << what;
  }
  VideoRenderOptions a, b;
  a.SetPixelFormats({zelmediatypes::PixelFormat(1, 2)});
  b.SetPixelFormats({zelmediatypes::PixelFormat(1, 3)});
  EXPECT_FALSE(a == b) << "properties of a pixel format";
}

TEST(AudioRenderOptionsTest, WritesWhatTheVirtualGettersGive) {
  EXPECT_EQ(Dump(orvella::AudioRenderOptionsToAny(AudioRenderOptions())),
            "{\"audiochannellayout\":[],\"audiorenderquality\":4,"
            "\"audiosamplerate\":{\"ticksperframe\":9223372036854775807}}");

  struct Stereo48k : AudioRenderOptions {
    zelmediatypes::FrameRate GetSampleRate() const override { return zelmediatypes::FrameRate(14700); }
    zelmediatypes::AudioChannelLayout GetAudioChannelLayout() const override {
      return {zelmediatypes::AudioChannelDescription(1), zelmediatypes::AudioChannelDescription(2)};
    }
  } derived;
  derived.SetRenderQuality(zelmediatypes::kRenderQuality_Low);
  const AudioRenderOptions& asBase = derived;
  EXPECT_EQ(Dump(orvella::AudioRenderOptionsToAny(asBase)),
            "{\"audiochannellayout\":[{\"channellabel\":1},{\"channellabel\":2}],\"audiorenderquality\":1,"
            "\"audiosamplerate\":{\"ticksperframe\":14700}}");
}

TEST(OXRenderOptionsTest, WritesItsFieldsAndTheChosenCapsuleValues) {
  EXPECT_EQ(Dump(orvella::OXRenderOptionsToAny(OXRenderOptions())),
            "{\"applicationID\":\"Ombrex\",\"capsuleparamvalues\":{\"capParamValues\":[]},"
            "\"flatMerrowOptions\":[],\"merrowQuality\":0u,\"renderguidelayers\":false,\"version\":4}");

  OXRenderOptions options;
  options.SetRenderGuideLayers(true);
  options.SetFlatMerrowOptions({0, 127, 255});
  options.SetMerrowQuality(4000000000u);
  (*options.GetCapsuleParamValues())[zelcore::utility::ImmutableString::CreateDynamic("title")] =
      UTF16String(u"Hello");
  (*options.GetCapsuleParamValues())[zelcore::utility::ImmutableString::CreateDynamic("gain")] = 0.5f;
  EXPECT_EQ(Dump(orvella::OXRenderOptionsToAny(options)),
            "{\"applicationID\":\"Ombrex\",\"capsuleparamvalues\":{\"capParamValues\":["
            "[\"gain\",{\"capValueType\":1u,\"capValueValue\":0.5}],"
            "[\"title\",{\"capValueType\":0u,\"capValueValue\":\"Hello\"}]]},"
            "\"flatMerrowOptions\":[0u,127u,255u],\"merrowQuality\":4000000000u,\"renderguidelayers\":true,"
            "\"version\":4}");

  options.SetCapsuleParamValues({});
  EXPECT_NE(zelcore::utility::UTF16to8(options.AsString()).find("\"capParamValues\":[]"), std::string::npos);
}

TEST(OXRenderOptionsTest, AsStringIsTheJSONTextOfTheOptions) {
  OXRenderOptions options;
  options.SetFlatMerrowOptions({0, 127, 255});
  (*options.GetCapsuleParamValues())[zelcore::utility::ImmutableString::CreateDynamic("n")] = 2.0f;
  std::string text = zelcore::utility::UTF16to8(options.AsString());
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  for (const char* part : {"\"applicationID\":\"Ombrex\"", "\"version\":4", "\"renderguidelayers\":false",
                           "\"flatMerrowOptions\":[0,127,255]", "\"merrowQuality\":0",
                           "\"capsuleparamvalues\":{\"capParamValues\":[[\"n\",{\"capValueType\":1,"
                           "\"capValueValue\":2"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  }
}

TEST(OXRenderOptionsTest, CopiesShareTheirValuesAndEqualityComparesThatMapByIdentity) {
  OXRenderOptions original;
  original.SetFlatMerrowOptions({1});
  OXRenderOptions copy = original;
  EXPECT_TRUE(copy == original);
  EXPECT_EQ(copy.GetFlatMerrowOptions(), std::vector<unsigned char>{1});
  EXPECT_EQ(copy.GetCapsuleParamValues(), original.GetCapsuleParamValues());

  (*copy.GetCapsuleParamValues())[zelcore::utility::ImmutableString::CreateDynamic("x")] = 1.0f;
  EXPECT_EQ(original.GetCapsuleParamValues()->size(), 1u);
  copy.SetFlatMerrowOptions({2, 3});
  EXPECT_TRUE(copy == original) << "renderer option bytes are not compared";
  copy.SetMerrowQuality(1);
  EXPECT_FALSE(copy == original);

  EXPECT_FALSE(OXRenderOptions() == OXRenderOptions()) << "each made its own map";
  OXRenderOptions other;
  other.SetCapsuleParamValues(boost::make_shared<CapsuleParamValues>(*original.GetCapsuleParamValues()));
  EXPECT_FALSE(other == original) << "equal contents in another map";
}

}  // namespace
