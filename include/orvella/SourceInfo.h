#pragma once

#include <boost/rational.hpp>
#include <cstdint>
#include <limits>
#include <vector>

#include "orvella/AssetInfo.h"
#include "orvella/CapsuleParam.h"
#include "orvella/Export.h"
#include "zelcore/File.h"
#include "zelcore/Guid.h"
#include "zelcore/RectT.h"
#include "zelcore/Types.h"
#include "zelmediatypes/AlphaChannel.h"
#include "zelmediatypes/AudioChannelDescription.h"
#include "zelmediatypes/FieldType.h"
#include "zelmediatypes/FrameRate.h"
#include "zelmediatypes/PixelAspectRatio.h"
#include "zelmediatypes/PixelFormat.h"
#include "zelmediatypes/Time.h"

namespace orvella {

/// The complete description of one source, a project item or a media file that a server
/// application offers for rendering: what it is, its timing, picture, sound and state, and its
/// capsule parameters. Times are in seconds, in lowest terms. A plain value; not synchronised.
struct ORVELLA_API SourceInfo {
  using Time = boost::rational<std::int64_t>;

  /// The rate a description has when its server named none.
  static constexpr zelmediatypes::FrameRate kUnknownRate{std::numeric_limits<std::int64_t>::max()};

  zelcore::filesupport::File parentProjectFile;
  CorvanaAssetRequestInfo corvanaAssetRequestInfo;
  UTF16String name;
  UTF16String mediaProducerDescription;
  zelcore::utility::Guid id;
  Time duration;
  zelmediatypes::PixelAspectRatio pixelAspectRatio;
  zelmediatypes::AlphaChannel alphaChannelType = zelmediatypes::kAlphaChannel_Straight;
  zelcore::geom::RectT<std::int32_t> frameSize;
  zelmediatypes::FrameRate frameRate = kUnknownRate;
  std::vector<zelmediatypes::PixelFormat> pixelFormatList;
  zelmediatypes::FieldType fieldType = zelmediatypes::kFieldType_Unknown;
  zelmediatypes::FieldType nativeFieldType = zelmediatypes::kFieldType_Unspecified;
  zelmediatypes::AudioChannelLayout audioChannelLayout;
  /// The duration of one sample, in ticks.
  zelmediatypes::FrameRate audioSampleRate = kUnknownRate;
  zelcore::utility::Guid initialContentState;
  bool hasAudio = false;
  bool hasVideo = false;
  Time currentTime;
  Time workInPoint;
  Time workOutPoint;
  float alphaMatteColorR = 0.0F;
  float alphaMatteColorG = 0.0F;
  float alphaMatteColorB = 0.0F;
  Time startTime;
  bool isDropFrame = true;
  bool isXMPWritable = false;
  Time inPoint = zelmediatypes::TimeToRatioTime(zelmediatypes::kTime_Invalid);
  Time outPoint = zelmediatypes::TimeToRatioTime(zelmediatypes::kTime_Invalid);
  bool isMedia = false;
  bool supportsVideoRenderingSessions = false;
  UTF8String appSpecificSourceInfo;
  CapsuleParams capsuleParams;

  /// Field by field, capsule parameters last. Floats compare as floats, so a NaN matte colour makes
  /// a description unequal even to its copy; so does a capsule parameter that equals nothing (see
  /// CapsuleParam). Throws as CapsuleParam's equality does.
  bool operator==(const SourceInfo&) const = default;
};

}  // namespace orvella
