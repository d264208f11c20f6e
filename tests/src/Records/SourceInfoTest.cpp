#include <gtest/gtest.h>

#include <boost/variant/get.hpp>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>

#include "Records/RecordConverters.h"
#include "Wire/CallBuilders.h"
#include "src/Wire/WireValues.h"

using namespace orvella;
using namespace wiretest;

namespace {

constexpr std::int64_t kMaxTicks = std::numeric_limits<std::int64_t>::max();

ImmutableString Text(const char* text) { return ImmutableString::CreateDynamic(text); }

CapsuleParam NumberParam(const char* matchName, float defaultValue) {
  CapsuleParam param;
  param.AddNumberParam(Text(matchName), u"Opacity", true, defaultValue, 0.0F, 1.0F, 2);
  return param;
}

CapsuleParam StringParam(const char* matchName) {
  CapsuleParam param;
  param.AddStringParam(Text(matchName), u"Title", false, u"Untitled");
  return param;
}

/// Every field away from its default.
SourceInfo FullDescription() {
  SourceInfo info;
  info.parentProjectFile = File(u"/work/Edit.vdrproj");
  info.corvanaAssetRequestInfo.mAssetInfo.mAssetIdentifier = "asset-1";
  info.corvanaAssetRequestInfo.mServerConnectInfo.mAuthToken = "token";
  info.name = u"Sequence 01";
  info.mediaProducerDescription = u"Valdren";
  info.id = Guid::CreateUnique();
  info.duration = SourceInfo::Time(1001, 30);
  info.pixelAspectRatio = zelmediatypes::PixelAspectRatio(10, 11);
  info.alphaChannelType = zelmediatypes::kAlphaChannel_Premultiplied;
  info.frameSize = {0, 0, 1920, 1080};
  info.frameRate = zelmediatypes::kFrameRate_Video2997;
  info.pixelFormatList = {zelmediatypes::PixelFormat(1, 2)};
  info.fieldType = zelmediatypes::kFieldType_UpperFirst;
  info.nativeFieldType = zelmediatypes::kFieldType_LowerFirst;
  info.audioChannelLayout = zelmediatypes::CreateStereoChannelLayout();
  info.audioSampleRate = zelmediatypes::kFrameRate_Audio48000;
  info.initialContentState = Guid::CreateUnique();
  info.hasAudio = true;
  info.hasVideo = true;
  info.currentTime = SourceInfo::Time(1, 2);
  info.workInPoint = SourceInfo::Time(1, 3);
  info.workOutPoint = SourceInfo::Time(2, 3);
  info.alphaMatteColorR = 0.25F;
  info.alphaMatteColorG = 0.5F;
  info.alphaMatteColorB = 0.75F;
  info.startTime = SourceInfo::Time(3600);
  info.isDropFrame = false;
  info.isXMPWritable = true;
  info.inPoint = SourceInfo::Time(1);
  info.outPoint = SourceInfo::Time(9);
  info.isMedia = true;
  info.supportsVideoRenderingSessions = true;
  info.appSpecificSourceInfo = "{\"layers\":3}";
  info.capsuleParams.mParams = {NumberParam("opacity", 0.5F), StringParam("title")};
  return info;
}

/// The keys every peer sends.
Value AlwaysReadKeysOnly() {
  return O({{"parentprojectfile", S("/p.vdrproj")},
            {"name", S("n")},
            {"id", S("00000000-0000-0000-0000-000000000000")},
            {"duration", O({{"value", I(1)}, {"scale", I(1)}})},
            {"pixelaspectratio", O({})},
            {"framesize", O({})},
            {"framerate", O({{"ticksperframe", I(1)}})},
            {"pixelformatlist", A({})},
            {"audiochannellayout", A({})},
            {"audiosamplerate", O({})},
            {"initialcontentstate", S("00000000-0000-0000-0000-000000000000")},
            {"hasaudio", B(false)},
            {"hasvideo", B(true)}});
}

Value With(const Value& object, const char* key, const Value& value) {
  Object members = Members(object);
  members[key] = value;
  return MakeValue(std::move(members));
}

}  // namespace

TEST(SourceInfoTest, WritesAllKeysOfADefaultDescriptionAndReadsItBack) {
  const SourceInfo defaults;
  const Value written = SourceInfoToAny(defaults);
  std::set<std::string> keys;
  for (const auto& [key, value] : Members(written)) keys.insert(key);
  EXPECT_EQ(keys, (std::set<std::string>{"alphachanneltype",
                                         "alphamattecolorb",
                                         "alphamattecolorg",
                                         "alphamattecolorr",
                                         "appspecificsourceinfo",
                                         "audiochannellayout",
                                         "audiosamplerate",
                                         "capsuleparams",
                                         "corvanaassetrequestinfo",
                                         "currenttime",
                                         "duration",
                                         "fieldtype",
                                         "framerate",
                                         "framesize",
                                         "hasaudio",
                                         "hasvideo",
                                         "id",
                                         "initialcontentstate",
                                         "inpoint",
                                         "isdropframe",
                                         "ismedia",
                                         "isxmpwritable",
                                         "mediaproducerdescription",
                                         "name",
                                         "nativefieldtype",
                                         "outpoint",
                                         "parentprojectfile",
                                         "pixelaspectratio",
                                         "pixelformatlist",
                                         "starttime",
                                         "supportsvideorenderingsessions",
                                         "workinpoint",
                                         "workoutpoint"}));
  const Object& m = Members(written);
  EXPECT_EQ(Dump(m.at("alphachanneltype")), "1");
  EXPECT_EQ(Dump(m.at("fieldtype")), "3");
  EXPECT_EQ(Dump(m.at("nativefieldtype")), "4");
  EXPECT_EQ(Dump(m.at("framerate")), R"({"ticksperframe":9223372036854775807})");
  EXPECT_EQ(Dump(m.at("inpoint")), R"({"scale":14400000,"value":188232082384791343})");
  EXPECT_EQ(Dump(m.at("isdropframe")), "true");
  EXPECT_EQ(Dump(m.at("alphamattecolorr")), "0.0");
  EXPECT_EQ(Dump(m.at("capsuleparams")), R"({"capParams":[]})");
  EXPECT_EQ(AnyToSourceInfo(written), defaults);
}

TEST(SourceInfoTest, RoundTripsEveryField) {
  const SourceInfo full = FullDescription();
  const SourceInfo read = AnyToSourceInfo(SourceInfoToAny(full));
  EXPECT_EQ(read, full);
  EXPECT_EQ(read.corvanaAssetRequestInfo.mServerConnectInfo.mAuthToken, "token");
  EXPECT_EQ(read.capsuleParams.mParams.size(), 2U);
}

TEST(SourceInfoTest, KeysAddedLaterKeepTheDefaultsWhenAbsentButTheOthersDoNot) {
  const SourceInfo read = AnyToSourceInfo(AlwaysReadKeysOnly());
  EXPECT_TRUE(read.isDropFrame);
  EXPECT_EQ(read.alphaChannelType, 1);
  EXPECT_EQ(read.nativeFieldType, 4);
  EXPECT_EQ(read.fieldType, 0);
  EXPECT_EQ(read.audioSampleRate.GetTicksPerFrame(), 0);
  EXPECT_EQ(read.inPoint, zelmediatypes::TimeToRatioTime(zelmediatypes::kTime_Invalid));
  EXPECT_TRUE(read.capsuleParams.mParams.empty());

  const SourceInfo empty = AnyToSourceInfo(O({}));
  EXPECT_EQ(empty.frameRate.GetTicksPerFrame(), kMaxTicks);
  EXPECT_EQ(empty.audioSampleRate.GetTicksPerFrame(), kMaxTicks);
  EXPECT_EQ(empty.duration, SourceInfo::Time(0, 1));
  EXPECT_EQ(empty.fieldType, 0);

  const Value base = AlwaysReadKeysOnly();
  EXPECT_EQ(AnyToSourceInfo(With(base, "duration", O({{"value", I(4)}, {"scale", I(8)}}))).duration,
            SourceInfo::Time(1, 2));
  EXPECT_FLOAT_EQ(AnyToSourceInfo(With(base, "alphamattecolorr", I(1))).alphaMatteColorR, 1.0F);
  EXPECT_EQ(AnyToSourceInfo(With(base, "framerate", O({}))).frameRate.GetTicksPerFrame(), 0);
  EXPECT_EQ(AnyToSourceInfo(With(base, "fieldtype", U(4294967295ULL))).fieldType, -1);
}

TEST(SourceInfoTest, RejectsValuesOfTheWrongKind) {
  const Value base = AlwaysReadKeysOnly();
  const Value wrong[] = {
      With(base, "fieldtype", S("3")),
      With(base, "hasaudio", I(1)),
      With(base, "duration", I(5)),
      With(base, "pixelformatlist", O({})),
      With(base, "id", S("not a guid")),
      With(base, "isdropframe", I(0)),
      With(base, "capsuleparams", A({})),
      With(base, "corvanaassetrequestinfo", S("asset")),
      A({}),
  };
  for (const Value& value : wrong) EXPECT_THROW(AnyToSourceInfo(value), WireCastError) << Dump(value);
  EXPECT_THROW(AnyToSourceInfo(With(base, "starttime", O({{"value", I(1)}, {"scale", I(0)}}))),
               boost::bad_rational);
}

TEST(SourceInfoTest, ReadsCapsuleParametersByTheirType) {
  const Value number = O({{"capPropMatchName", S("opacity")},
                          {"capPropUIName", S("Opacity")},
                          {"capPropAnimatable", B(true)},
                          {"capPropType", U(1)},
                          {"capPropDefault", D(0.5)},
                          {"capPropMin", I(0)},
                          {"capPropMax", U(1)},
                          {"capPropDecimals", I(2)}});
  const CapsuleParam param = AnyToCapsuleParam(number);
  ImmutableString matchName;
  UTF16String uiName;
  bool animatable = false;
  float defaultValue = 0, minimum = -1, maximum = -1;
  std::uint32_t decimals = 0;
  param.GetNumberParam(matchName, uiName, animatable, defaultValue, minimum, maximum, decimals);
  EXPECT_EQ(matchName.str(), "opacity");
  EXPECT_EQ(uiName, u"Opacity");
  EXPECT_TRUE(animatable);
  EXPECT_FLOAT_EQ(defaultValue, 0.5F);
  EXPECT_FLOAT_EQ(minimum, 0.0F);
  EXPECT_FLOAT_EQ(maximum, 1.0F);
  EXPECT_EQ(decimals, 2U);
  EXPECT_EQ(
      Dump(CapsuleParamToAny(param)),
      R"({"capPropAnimatable":true,"capPropDecimals":2,"capPropDefault":0.5,"capPropMatchName":"opacity",)"
      R"("capPropMax":1.0,"capPropMin":0.0,"capPropType":1u,"capPropUIName":"Opacity"})");

  const CapsuleParam untyped = AnyToCapsuleParam(O({{"capPropMatchName", S("title")}}));
  UTF16String text = u"unset";
  untyped.GetStringParam(matchName, uiName, animatable, text);
  EXPECT_EQ(untyped.GetType(), kCapsuleParamTypeString);
  EXPECT_EQ(text, u"");

  const CapsuleParam unknown = AnyToCapsuleParam(With(number, "capPropType", I(7)));
  EXPECT_TRUE(unknown.GetProperties() == CapsuleParam().GetProperties());
  EXPECT_EQ(unknown.GetType(), kCapsuleParamTypeNone);
  EXPECT_THROW(CapsuleParamToAny(unknown), std::out_of_range);

  const CapsuleParams params = AnyToCapsuleParams(O({{"capParams", A({number, O({})})}}));
  ASSERT_EQ(params.mParams.size(), 2U);
  EXPECT_EQ(params.mParams[0].GetType(), kCapsuleParamTypeNumber);
  EXPECT_TRUE(AnyToCapsuleParams(O({})).mParams.empty());
  EXPECT_THROW(AnyToCapsuleParam(With(number, "capPropType", D(1.0))), WireCastError);
}

TEST(SourceInfoTest, CapsuleParametersKeepPropertiesAlreadyPresent) {
  CapsuleParam param;
  EXPECT_EQ(param.GetType(), kCapsuleParamTypeNone);
  EXPECT_FALSE(boost::get<bool>(param.GetProperties().at(kCapPropAnimatable)));
  ImmutableString matchName;
  UTF16String uiName;
  bool animatable = false;
  EXPECT_THROW(param.GetCommonProperties(matchName, uiName, animatable), std::out_of_range);

  param.AddStringParam(Text("first"), u"First", false, u"one");
  param.AddNumberParam(Text("second"), u"Second", true, 0.5F, 0.0F, 1.0F, 3);
  EXPECT_EQ(param.GetType(), kCapsuleParamTypeNumber);
  param.GetCommonProperties(matchName, uiName, animatable);
  EXPECT_EQ(matchName.str(), "first");
  EXPECT_EQ(uiName, u"First");
  EXPECT_TRUE(animatable);
  float defaultValue = 0, minimum = 0, maximum = 0;
  std::uint32_t decimals = 0;
  // The string default stays where the number default would go.
  EXPECT_THROW(param.GetNumberParam(matchName, uiName, animatable, defaultValue, minimum, maximum, decimals),
               boost::bad_get);
}

TEST(SourceInfoTest, EqualityComparesEveryFieldAndCapsuleParametersByTypeAndPosition) {
  const SourceInfo full = FullDescription();
  EXPECT_EQ(full, SourceInfo(full));

  SourceInfo changed = full;
  changed.workOutPoint = SourceInfo::Time(5, 7);
  EXPECT_NE(changed, full);
  changed = full;
  changed.isXMPWritable = false;
  EXPECT_NE(changed, full);
  changed = full;
  changed.corvanaAssetRequestInfo.mServerConnectInfo.mReserved = 1;
  EXPECT_NE(changed, full);

  changed = full;
  changed.alphaMatteColorG = std::nanf("");
  EXPECT_NE(changed, SourceInfo(changed));
  changed = full;
  changed.capsuleParams.mParams[0] = NumberParam("opacity", std::nanf(""));
  EXPECT_NE(changed, SourceInfo(changed));
  changed = full;
  changed.capsuleParams.mParams.push_back(CapsuleParam());
  EXPECT_NE(changed, SourceInfo(changed));

  changed = full;
  std::swap(changed.capsuleParams.mParams[0], changed.capsuleParams.mParams[1]);
  EXPECT_NE(changed, full);
  changed.capsuleParams.mParams.pop_back();
  EXPECT_NE(changed, full);

  CapsuleParam number;
  number.AddNumberParam(Text("same"), u"Same", false, 0, 0, 0, 0);
  CapsuleParam text;
  text.AddStringParam(Text("same"), u"Same", false, u"");
  EXPECT_FALSE(number == text);
  EXPECT_TRUE(number == CapsuleParam(number));
  // A parameter of no known type equals nothing, even one holding the same properties.
  CapsuleParam bare;
  bare.AddCommonProperties(Text("same"), u"Same", false);
  EXPECT_FALSE(bare == CapsuleParam(bare));
  EXPECT_FALSE(CapsuleParam() == CapsuleParam());
}

TEST(SourceInfoTest, SourcesTravelAsCallArguments) {
  SourceInfo info;
  info.name = u"Clip";
  const Value call = BuildCallWithFileUTF8StringAndSourceInfo("com.quenlor.orvella.CreateSourceFromXML",
                                                              File(u"/work/Edit.vdrproj"), "<xml/>", info);
  const Array& parts = boost::any_cast<const Array&>(*call);
  EXPECT_EQ(Dump(parts[0]), "\"com.quenlor.orvella.CreateSourceFromXML\"");
  const Array& arguments = boost::any_cast<const Array&>(*parts[1]);
  ASSERT_EQ(arguments.size(), 3U);
  EXPECT_EQ(Dump(arguments[0]), "\"/work/Edit.vdrproj\"");
  EXPECT_EQ(Dump(arguments[1]), "\"<xml/>\"");
  EXPECT_EQ(AnyToSourceInfo(arguments[2]), info);
  EXPECT_EQ(GetSourceInfoProperty(O({}), "value"), SourceInfo());
}
