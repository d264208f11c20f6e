#pragma once

#include <cstdint>
#include <vector>

#include "Wire/BasicConverters.h"
#include "zelcore/PointT.h"
#include "zelcore/RectT.h"
#include "zelmediatypes/AudioChannelDescription.h"
#include "zelmediatypes/FrameRate.h"
#include "zelmediatypes/PixelAspectRatio.h"
#include "zelmediatypes/PixelFormat.h"

/// The forms of picture and sound values. Every integer reader takes either kind and keeps the low
/// bits of its width.
namespace orvella {

using Point = zelcore::geom::PointT<std::int32_t>;
using Rect = zelcore::geom::RectT<std::int32_t>;
using PixelFormatList = std::vector<zelmediatypes::PixelFormat>;

/// {"x", "y"}; absent members read as 0.
template <>
struct WireFormat<Point> {
  static Value Write(const Point& value);
  static Point Read(const Value& value);
};

/// {"topleft": point, "size": point}; a missing point reads as zeros.
template <>
struct WireFormat<Rect> {
  static Value Write(const Rect& value);
  static Rect Read(const Value& value);
};

/// {"fourcc", "properties"}, both unsigned; absent properties read as 0x3C000.
template <>
struct WireFormat<zelmediatypes::PixelFormat> {
  static Value Write(const zelmediatypes::PixelFormat& value);
  static zelmediatypes::PixelFormat Read(const Value& value);
};

/// {"ticksperframe"}. An absent rate as a whole reads as the largest tick count; an absent
/// "ticksperframe" inside one reads as 0.
template <>
struct WireFormat<zelmediatypes::FrameRate> {
  static Value Write(const zelmediatypes::FrameRate& value);
  static zelmediatypes::FrameRate Read(const Value& value);
  static zelmediatypes::FrameRate Default();
};

/// {"numerator", "denominator"}, both unsigned, kept as they came.
template <>
struct WireFormat<zelmediatypes::PixelAspectRatio> {
  static Value Write(const zelmediatypes::PixelAspectRatio& value);
  static zelmediatypes::PixelAspectRatio Read(const Value& value);
};

/// {"channellabel"}, signed.
template <>
struct WireFormat<zelmediatypes::AudioChannelDescription> {
  static Value Write(const zelmediatypes::AudioChannelDescription& value);
  static zelmediatypes::AudioChannelDescription Read(const Value& value);
};

inline constexpr WriterOf<Point> PointToAny;
inline constexpr WriterOf<Rect> RectToAny;
inline constexpr WriterOf<zelmediatypes::PixelFormat> PixelFormatToAny;
inline constexpr WriterOf<PixelFormatList> PixelFormatListToAny;
inline constexpr WriterOf<zelmediatypes::FrameRate> FrameRateToAny;
inline constexpr WriterOf<zelmediatypes::PixelAspectRatio> PixelAspectRatioToAny;
inline constexpr WriterOf<zelmediatypes::AudioChannelDescription> AudioChannelDescriptionToAny;
inline constexpr WriterOf<zelmediatypes::AudioChannelLayout> AudioChannelLayoutToAny;

inline constexpr ReaderOf<Point> AnyToPoint;
inline constexpr ReaderOf<Rect> AnyToRect;
inline constexpr ReaderOf<PixelFormatList> AnyToPixelFormatList;
inline constexpr ReaderOf<zelmediatypes::FrameRate> AnyToFrameRate;
inline constexpr ReaderOf<zelmediatypes::PixelAspectRatio> AnyToPixelAspectRatio;
inline constexpr ReaderOf<zelmediatypes::AudioChannelDescription> AnyToAudioChannelDescription;
inline constexpr ReaderOf<zelmediatypes::AudioChannelLayout> AnyToAudioChannelLayout;

inline constexpr PropertyInMapGetterOf<Point> GetPointPropertyInMap;
inline constexpr PropertyInMapGetterOf<Rect> GetRectPropertyInMap;
inline constexpr PropertyInMapGetterOf<std::uint32_t> GetPixelFormatPropertiesPropertyInMap{
    [] { return zelmediatypes::kPixelFormatProperties_Default; }};
inline constexpr PropertyInMapGetterOf<PixelFormatList> GetPixelFormatListPropertyInMap;
inline constexpr PropertyInMapGetterOf<zelmediatypes::FrameRate> GetFrameRatePropertyInMap;
inline constexpr PropertyInMapGetterOf<zelmediatypes::PixelAspectRatio> GetPixelAspectRatioPropertyInMap;
inline constexpr PropertyInMapGetterOf<zelmediatypes::AudioChannelLayout> GetAudioChannelLayoutPropertyInMap;

}  // namespace orvella
