#pragma once

#include <cstdint>
#include <vector>

#include <boost/rational.hpp>

#include "orvella/Export.h"
#include "zelcore/RectT.h"
#include "zelcore/Types.h"
#include "zelmediatypes/FieldType.h"
#include "zelmediatypes/PixelFormat.h"
#include "zelmediatypes/RenderQuality.h"

namespace orvella {

/// The settings with which a host asks a server application to render frames: quality, field
/// order, region, the pixel formats the host accepts, time step, size, downsampling, three flags
/// and a JSON text that only the server application reads.
///
/// A plain value: copies are independent and compare equal field by field. A video renderer keeps
/// its own copy and sends it when it opens a rendering session and with every frame request made
/// without one. No lock: do not change a value on one thread while another reads it.
class ORVELLA_API VideoRenderOptions {
 public:
  using Rect = zelcore::geom::RectT<std::int32_t>;
  using PixelFormats = zelcore::utility::SmallBlockAllocator::vector<zelmediatypes::PixelFormat>;
  using Time = boost::rational<std::int64_t>;

  /// Maximum quality, the source's own field order, an all-zero region, no pixel formats, a time
  /// step of 0, a size of 0 x 0, no downsampling (factors 1 and 1), the flags false, no text.
  VideoRenderOptions() = default;

  zelmediatypes::RenderQuality GetRenderQuality() const { return mRenderQuality; }
  void SetRenderQuality(zelmediatypes::RenderQuality quality) { mRenderQuality = quality; }

  zelmediatypes::FieldType GetFieldType() const { return mFieldType; }
  void SetFieldType(zelmediatypes::FieldType fieldType) { mFieldType = fieldType; }

  Rect GetRegionOfInterest() const { return mRegionOfInterest; }
  void SetRegionOfInterest(const Rect& region) { mRegionOfInterest = region; }

  /// In the host's order of preference.
  PixelFormats GetPixelFormats() const { return mPixelFormats; }
  void SetPixelFormats(const PixelFormats& formats) { mPixelFormats = formats; }

  Time GetTimeStep() const { return mTimeStep; }
  void SetTimeStep(const Time& step) { mTimeStep = step; }

  void GetBounds(std::int32_t& width, std::int32_t& height) const {
    width = mWidth;
    height = mHeight;
  }
  void SetBounds(std::int32_t width, std::int32_t height) {
    mWidth = width;
    mHeight = height;
  }

  void GetDownsampleFactor(std::int32_t& x, std::int32_t& y) const {
    x = mDownsampleX;
    y = mDownsampleY;
  }
  void SetDownsampleFactor(std::int32_t x, std::int32_t y) {
    mDownsampleX = x;
    mDownsampleY = y;
  }

  bool GetRenderGuideLayers() const { return mRenderGuideLayers; }
  void SetRenderGuideLayers(bool value) { mRenderGuideLayers = value; }
  bool GetRenderBackgroundColor() const { return mRenderBackgroundColor; }
  void SetRenderBackgroundColor(bool value) { mRenderBackgroundColor = value; }
  bool GetUsePreviewFiles() const { return mUsePreviewFiles; }
  void SetUsePreviewFiles(bool value) { mUsePreviewFiles = value; }

  /// Passed on unread (for example the text of OXRenderOptions::AsString).
  UTF16String GetAppSpecificRenderOptionsJSONString() const { return mAppSpecificOptions; }
  void SetAppSpecificRenderOptionsJSONString(const UTF16String& text) { mAppSpecificOptions = text; }

  bool operator==(const VideoRenderOptions& other) const = default;

 private:
  zelmediatypes::RenderQuality mRenderQuality = zelmediatypes::kRenderQuality_Max;
  zelmediatypes::FieldType mFieldType = zelmediatypes::kFieldType_Default;
  Rect mRegionOfInterest{};
  PixelFormats mPixelFormats;
  Time mTimeStep{0, 1};
  std::int32_t mWidth = 0;
  std::int32_t mHeight = 0;
  std::int32_t mDownsampleX = 1;
  std::int32_t mDownsampleY = 1;
  bool mRenderGuideLayers = false;
  bool mRenderBackgroundColor = false;
  bool mUsePreviewFiles = false;
  UTF16String mAppSpecificOptions;
};

}  // namespace orvella
