#pragma once

#include <utility>

#include "Wire/BasicConverters.h"
#include "Wire/MediaConverters.h"
#include "orvella/AudioRenderOptions.h"
#include "orvella/OXRenderOptions.h"
#include "orvella/VideoRenderOptions.h"

/// The forms of the render options. Only written: the server application reads them.
namespace orvella {

/// {"renderquality", "fieldtype", "regionofinterest", "pixelformatlist", "timestep", "width",
/// "height", "downsamplex", "downsampley", "renderguidelayers", "renderbackgroundcolor",
/// "usepreviewfiles", "appspecificrenderoptionsstring"}.
template <>
struct WireFormat<VideoRenderOptions> {
  static Value Write(const VideoRenderOptions& value);
};

/// {"audiosamplerate", "audiochannellayout", "audiorenderquality"}, the first two through the
/// virtual getters. An argument builder takes its arguments by value and so would send only the
/// stored fields of a derived class: write these options with AudioRenderOptionsToAny.
template <>
struct WireFormat<AudioRenderOptions> {
  static Value Write(const AudioRenderOptions& value);
};

/// {"capValueType": the alternative's index, unsigned; "capValueValue": the text or the number}.
template <>
struct WireFormat<CapsuleParamValue> {
  static Value Write(const CapsuleParamValue& value);
};

/// [match name, value].
template <>
struct WireFormat<std::pair<const ImmutableString, CapsuleParamValue>> {
  static Value Write(const std::pair<const ImmutableString, CapsuleParamValue>& entry);
};

/// {"capParamValues": [entry, ...]} in key order.
template <>
struct WireFormat<CapsuleParamValues> {
  static Value Write(const CapsuleParamValues& value);
};

/// {"applicationID", "version", "renderguidelayers", "flatMerrowOptions" (one unsigned number per
/// byte), "merrowQuality", "capsuleparamvalues"}; an options object without a map writes an empty
/// "capParamValues" array.
template <>
struct WireFormat<OXRenderOptions> {
  static Value Write(const OXRenderOptions& value);
};

inline constexpr WriterOf<VideoRenderOptions> VideoRenderOptionsToAny;
inline constexpr WriterOf<AudioRenderOptions> AudioRenderOptionsToAny;
inline constexpr WriterOf<OXRenderOptions> OXRenderOptionsToAny;
inline constexpr WriterOf<CapsuleParamValues> CapsuleParamValuesToAny;
inline constexpr WriterOf<CapsuleParamValue> CapsuleParamValueToAny;

/// [matchName, CapsuleParamValueToAny(value)].
inline Value CapsuleParamValueEntryToAny(const ImmutableString& matchName, const CapsuleParamValue& value) {
  return WireFormat<std::pair<const ImmutableString, CapsuleParamValue>>::Write({matchName, value});
}

}  // namespace orvella
