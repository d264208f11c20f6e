#include "Wire/RenderOptionsConverters.h"

namespace orvella {

using zelcore::serialization::AppendToArray;
using zelcore::serialization::MakeArray;
using zelcore::serialization::MakeObject;

Value WireFormat<VideoRenderOptions>::Write(const VideoRenderOptions& value) {
  std::int32_t width = 0, height = 0, downsampleX = 1, downsampleY = 1;
  value.GetBounds(width, height);
  value.GetDownsampleFactor(downsampleX, downsampleY);
  Value object = MakeObject();
  AddToObject(object, "renderquality", value.GetRenderQuality());
  AddToObject(object, "fieldtype", value.GetFieldType());
  AddToObject(object, "regionofinterest", value.GetRegionOfInterest());
  AddToObject(object, "pixelformatlist", value.GetPixelFormats());
  AddToObject(object, "timestep", value.GetTimeStep());
  AddToObject(object, "width", width);
  AddToObject(object, "height", height);
  AddToObject(object, "downsamplex", downsampleX);
  AddToObject(object, "downsampley", downsampleY);
  AddToObject(object, "renderguidelayers", value.GetRenderGuideLayers());
  AddToObject(object, "renderbackgroundcolor", value.GetRenderBackgroundColor());
  AddToObject(object, "usepreviewfiles", value.GetUsePreviewFiles());
  AddToObject(object, "appspecificrenderoptionsstring", value.GetAppSpecificRenderOptionsJSONString());
  return object;
}

Value WireFormat<AudioRenderOptions>::Write(const AudioRenderOptions& value) {
  Value object = MakeObject();
  AddToObject(object, "audiosamplerate", value.GetSampleRate());
  AddToObject(object, "audiochannellayout", value.GetAudioChannelLayout());
  AddToObject(object, "audiorenderquality", value.GetRenderQuality());
  return object;
}

Value WireFormat<CapsuleParamValue>::Write(const CapsuleParamValue& value) {
  Value object = MakeObject();
  AddToObject(object, "capValueType", static_cast<std::uint32_t>(value.which()));
  if (const UTF16String* text = boost::get<UTF16String>(&value)) {
    AddToObject(object, "capValueValue", *text);
  } else {
    AddToObject(object, "capValueValue", boost::get<float>(value));
  }
  return object;
}

Value WireFormat<std::pair<const ImmutableString, CapsuleParamValue>>::Write(
    const std::pair<const ImmutableString, CapsuleParamValue>& entry) {
  Value array = MakeArray();
  AppendToArray(array, ImmutableStringToAny(entry.first));
  AppendToArray(array, CapsuleParamValueToAny(entry.second));
  return array;
}

Value WireFormat<CapsuleParamValues>::Write(const CapsuleParamValues& value) {
  Value entries = MakeArray();
  for (const auto& entry : value) {
    AppendToArray(entries, WireFormat<std::pair<const ImmutableString, CapsuleParamValue>>::Write(entry));
  }
  Value object = MakeObject();
  AddToObject(object, "capParamValues", entries);
  return object;
}

Value WireFormat<OXRenderOptions>::Write(const OXRenderOptions& value) {
  Value object = MakeObject();
  AddToObject(object, "applicationID", value.GetApplicationID());
  AddToObject(object, "version", value.GetVersion());
  AddToObject(object, "renderguidelayers", value.GetRenderGuideLayers());
  AddToObject(object, "flatMerrowOptions", value.GetFlatMerrowOptions());
  AddToObject(object, "merrowQuality", value.GetMerrowQuality());
  const auto values = value.GetCapsuleParamValues();
  AddToObject(object, "capsuleparamvalues", values ? *values : CapsuleParamValues{});
  return object;
}

}  // namespace orvella
