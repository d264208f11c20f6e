#include "Encoder/EncoderConverters.h"

#include "zelcore/StringConversions.h"

namespace orvella {

namespace {

// The nested records: an absent or nil key leaves the record's default.
constexpr PropertyInMapGetterOf<ServerInfoRecord> GetServerInfoRecordPropertyInMap;
constexpr PropertyInMapGetterOf<EncoderTypeInfo> GetEncoderTypeInfoPropertyInMap;
constexpr PropertyInMapGetterOf<EncoderFormatList> GetEncoderFormatListPropertyInMap;
constexpr PropertyInMapGetterOf<PresetInfoMap> GetPresetInfoMapPropertyInMap;

// Reads an array of [key, value] pairs into `map`; a repeated key keeps its first value.
template <typename Map>
void ReadPairs(const Value& value, Map& map) {
  for (const Value& element : wire::AsArray(value)) {
    const Array& pair = wire::AsArray(element);
    if (pair.size() < 2) throw WireCastError("a [key, value] pair");
    map.emplace(WireFormat<typename Map::key_type>::Read(pair[0]),
                WireFormat<typename Map::mapped_type>::Read(pair[1]));
  }
}

}  // namespace

EncoderTypeInfo WireFormat<EncoderTypeInfo>::Read(const Value& value) {
  const Object& members = wire::AsObject(value);
  EncoderTypeInfo info;
  info.mFileType = GetULongPropertyInMap(members, "mFileType");
  info.mClassID = GetULongPropertyInMap(members, "mClassID");
  return info;
}

EncoderInfo WireFormat<EncoderInfo>::Read(const Value& value) {
  const Object& members = wire::AsObject(value);
  EncoderInfo info;
  info.mEncoderType = GetEncoderTypeInfoPropertyInMap(members, "mEncoderType");
  info.mHideInUI = GetBoolPropertyInMap(members, "mHideInUI");
  ReadUTF16StringPropertyInMap(members, "mDefaultExtension", info.mDefaultExtension);
  return info;
}

EncoderFormatList WireFormat<EncoderFormatList>::Read(const Value& value) {
  EncoderFormatList formats;
  if (value && boost::any_cast<Object>(value.get()) != nullptr) {
    for (const auto& [name, format] : wire::AsObject(value)) {
      formats.emplace(zelcore::utility::UTF8to16(name), AnyToEncoderInfo(format));
    }
    return formats;
  }
  ReadPairs(value, formats);
  return formats;
}

EncoderServerDescription WireFormat<EncoderServerDescription>::Read(const Value& value) {
  const Object& members = wire::AsObject(value);
  EncoderServerDescription description;
  description.mServerInfo = GetServerInfoRecordPropertyInMap(members, "mServerInfo");
  description.mFormatList = GetEncoderFormatListPropertyInMap(members, "mFormatList");
  return description;
}

PresetInfo WireFormat<PresetInfo>::Read(const Value& value) {
  const Object& members = wire::AsObject(value);
  PresetInfo info;
  info.mID = GetGuidPropertyInMap(members, "mID");
  ReadUTF16StringPropertyInMap(members, "mName", info.mName);
  info.mType = static_cast<PresetType>(GetULongPropertyInMap(members, "mType"));
  info.mIsMatchSource = GetBoolPropertyInMap(members, "mIsMatchSource");
  info.mDoAudio = GetBoolPropertyInMap(members, "mDoAudio");
  info.mDoVideo = GetBoolPropertyInMap(members, "mDoVideo");
  return info;
}

PresetInfoMap WireFormat<PresetInfoMap>::Read(const Value& value) {
  PresetInfoMap presets;
  ReadPairs(value, presets);
  return presets;
}

EncoderOutputItemInfo WireFormat<EncoderOutputItemInfo>::Read(const Value& value) {
  const Object& members = wire::AsObject(value);
  EncoderOutputItemInfo info;
  info.mPresetList = GetPresetInfoMapPropertyInMap(members, "mPresetList");
  ReadUTF16StringPropertyInMap(members, "mFormatName", info.mFormatName);
  info.mEncoderType = GetEncoderTypeInfoPropertyInMap(members, "mEncoderType");
  info.mEncoderID = GetGuidPropertyInMap(members, "mEncoderID");
  return info;
}

Value WireFormat<EncoderProperties>::Write(const EncoderProperties& value) {
  Value object = zelcore::serialization::MakeObject();
  AddToObject(object, "mTimeIn", value.mTimeIn);
  AddToObject(object, "mTimeOut", value.mTimeOut);
  AddToObject(object, "mFlags", value.mFlags);
  return object;
}

}  // namespace orvella
