#include "Wire/SourceInfoConverters.h"

#include <boost/variant/get.hpp>

namespace orvella {

using zelcore::serialization::MakeObject;
using zelcore::serialization::MakeValue;

namespace {

template <typename T>
const T& Property(const CapsuleParam& param, CapsulePropertyId id) {
  return boost::get<T>(param.GetProperties().at(id));
}

}  // namespace

Value WireFormat<CapsuleParam>::Write(const CapsuleParam& value) {
  Value object = MakeObject();
  AddToObject(object, "capPropMatchName", Property<ImmutableString>(value, kCapPropMatchName));
  AddToObject(object, "capPropUIName", Property<UTF16String>(value, kCapPropUIName));
  AddToObject(object, "capPropAnimatable", Property<bool>(value, kCapPropAnimatable));
  const int type = Property<int>(value, kCapPropType);
  AddToObject(object, "capPropType", MakeValue(static_cast<std::uint64_t>(static_cast<std::int64_t>(type))));
  if (type == kCapsuleParamTypeNumber) {
    AddToObject(object, "capPropDefault", Property<float>(value, kCapPropDefault));
    AddToObject(object, "capPropMin", Property<float>(value, kCapPropMin));
    AddToObject(object, "capPropMax", Property<float>(value, kCapPropMax));
    const std::uint32_t decimals = Property<std::uint32_t>(value, kCapPropDecimals);
    AddToObject(object, "capPropDecimals", static_cast<std::int32_t>(decimals));
  } else if (type == kCapsuleParamTypeString) {
    AddToObject(object, "capPropDefault", Property<UTF16String>(value, kCapPropDefault));
  }
  return object;
}

CapsuleParam WireFormat<CapsuleParam>::Read(const Value& value) {
  const Object& members = wire::AsObject(value);
  const ImmutableString matchName = GetImmutableStringPropertyInMap(members, "capPropMatchName");
  const UTF16String uiName = GetUTF16StringPropertyInMap(members, "capPropUIName");
  const bool animatable = GetBoolPropertyInMap(members, "capPropAnimatable");
  const std::int32_t type = GetLongPropertyInMap(members, "capPropType");
  CapsuleParam param;
  if (type == kCapsuleParamTypeString) {
    param.AddStringParam(matchName, uiName, animatable,
                         GetUTF16StringPropertyInMap(members, "capPropDefault"));
  } else if (type == kCapsuleParamTypeNumber) {
    param.AddNumberParam(matchName, uiName, animatable, GetFloatPropertyInMap(members, "capPropDefault"),
                         GetFloatPropertyInMap(members, "capPropMin"),
                         GetFloatPropertyInMap(members, "capPropMax"),
                         GetULongPropertyInMap(members, "capPropDecimals"));
  }
  return param;
}

Value WireFormat<CapsuleParams>::Write(const CapsuleParams& value) {
  Value object = MakeObject();
  AddToObject(object, "capParams", value.mParams);
  return object;
}

CapsuleParams WireFormat<CapsuleParams>::Read(const Value& value) {
  CapsuleParams params;
  ReadCapsuleParamListPropertyInMap(wire::AsObject(value), "capParams", params.mParams);
  return params;
}

Value WireFormat<SourceInfo>::Write(const SourceInfo& value) {
  Value object = MakeObject();
  AddToObject(object, "parentprojectfile", value.parentProjectFile);
  AddToObject(object, "name", value.name);
  AddToObject(object, "mediaproducerdescription", value.mediaProducerDescription);
  AddToObject(object, "id", value.id);
  AddToObject(object, "duration", value.duration);
  AddToObject(object, "pixelaspectratio", value.pixelAspectRatio);
  AddToObject(object, "alphachanneltype", value.alphaChannelType);
  AddToObject(object, "framesize", value.frameSize);
  AddToObject(object, "framerate", value.frameRate);
  AddToObject(object, "pixelformatlist", value.pixelFormatList);
  AddToObject(object, "fieldtype", value.fieldType);
  AddToObject(object, "nativefieldtype", value.nativeFieldType);
  AddToObject(object, "audiochannellayout", value.audioChannelLayout);
  AddToObject(object, "audiosamplerate", value.audioSampleRate);
  AddToObject(object, "initialcontentstate", value.initialContentState);
  AddToObject(object, "hasaudio", value.hasAudio);
  AddToObject(object, "hasvideo", value.hasVideo);
  AddToObject(object, "currenttime", value.currentTime);
  AddToObject(object, "workinpoint", value.workInPoint);
  AddToObject(object, "workoutpoint", value.workOutPoint);
  AddToObject(object, "alphamattecolorr", value.alphaMatteColorR);
  AddToObject(object, "alphamattecolorg", value.alphaMatteColorG);
  AddToObject(object, "alphamattecolorb", value.alphaMatteColorB);
  AddToObject(object, "starttime", value.startTime);
  AddToObject(object, "isdropframe", value.isDropFrame);
  AddToObject(object, "isxmpwritable", value.isXMPWritable);
  AddToObject(object, "inpoint", value.inPoint);
  AddToObject(object, "outpoint", value.outPoint);
  AddToObject(object, "ismedia", value.isMedia);
  AddToObject(object, "supportsvideorenderingsessions", value.supportsVideoRenderingSessions);
  AddToObject(object, "appspecificsourceinfo", value.appSpecificSourceInfo);
  AddToObject(object, "capsuleparams", value.capsuleParams);
  AddToObject(object, "corvanaassetrequestinfo", value.corvanaAssetRequestInfo);
  return object;
}

namespace {

/// Reads one key into one field, always (the getter's default when absent) or only when present.
struct SourceInfoReader {
  const Object& members;
  SourceInfo& info;

  template <typename T>
  void Always(const char* key, T& field) const {
    PropertyInMapReaderOf<T>{}(members, key, field);
  }
  template <typename T>
  void IfPresent(const char* key, T& field) const {
    PropertyInMapIfPresentReaderOf<T>{}(members, key, field);
  }
};

}  // namespace

SourceInfo WireFormat<SourceInfo>::Read(const Value& value) {
  SourceInfo info;
  const SourceInfoReader read{wire::AsObject(value), info};
  read.Always("parentprojectfile", info.parentProjectFile);
  read.Always("name", info.name);
  read.IfPresent("mediaproducerdescription", info.mediaProducerDescription);
  read.Always("id", info.id);
  read.Always("duration", info.duration);
  read.Always("pixelaspectratio", info.pixelAspectRatio);
  read.IfPresent("alphachanneltype", info.alphaChannelType);
  read.Always("framesize", info.frameSize);
  read.Always("framerate", info.frameRate);
  read.Always("pixelformatlist", info.pixelFormatList);
  read.Always("fieldtype", info.fieldType);
  read.IfPresent("nativefieldtype", info.nativeFieldType);
  read.Always("audiochannellayout", info.audioChannelLayout);
  read.Always("audiosamplerate", info.audioSampleRate);
  read.Always("initialcontentstate", info.initialContentState);
  read.Always("hasaudio", info.hasAudio);
  read.Always("hasvideo", info.hasVideo);
  read.IfPresent("currenttime", info.currentTime);
  read.IfPresent("workinpoint", info.workInPoint);
  read.IfPresent("workoutpoint", info.workOutPoint);
  read.IfPresent("alphamattecolorr", info.alphaMatteColorR);
  read.IfPresent("alphamattecolorg", info.alphaMatteColorG);
  read.IfPresent("alphamattecolorb", info.alphaMatteColorB);
  read.IfPresent("starttime", info.startTime);
  read.IfPresent("isdropframe", info.isDropFrame);
  read.IfPresent("isxmpwritable", info.isXMPWritable);
  read.IfPresent("inpoint", info.inPoint);
  read.IfPresent("outpoint", info.outPoint);
  read.IfPresent("ismedia", info.isMedia);
  read.IfPresent("supportsvideorenderingsessions", info.supportsVideoRenderingSessions);
  read.IfPresent("appspecificsourceinfo", info.appSpecificSourceInfo);
  read.IfPresent("capsuleparams", info.capsuleParams);
  read.IfPresent("corvanaassetrequestinfo", info.corvanaAssetRequestInfo);
  return info;
}

}  // namespace orvella
