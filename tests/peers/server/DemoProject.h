#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "orvella/ItemInfo.h"
#include "orvella/SourceInfo.h"
#include "zelcore/File.h"
#include "zelcore/Guid.h"

/// The one project that the stand-in video-editing application has, whatever file a host opens:
///
///   <project>                 the root bin; GetContainer with its id or the all-zero Guid
///     Clips                   a bin
///       Bars 720p25           video only, 1280 x 720
///       Bars 2160p25          video only, 3840 x 2160
///       Tone 1 kHz            audio only
///     Bars and Tone 1080p25   1920 x 1080 at 25 fps with stereo 48 kHz, 60 s
///
/// Items of type kBin hold items; items of type kClip are sources. Every source renders the test
/// pattern of TestPattern.h and supports video rendering sessions.
namespace standin {

inline constexpr std::int32_t kBin = 1;
inline constexpr std::int32_t kClip = 2;

struct Item {
  orvella::ItemInfo info;
  zelcore::utility::Guid parent;  ///< all-zero for the root
  std::int32_t width = 0;         ///< 0: no video
  std::int32_t height = 0;
  bool hasAudio = false;
};

/// The root bin's id.
zelcore::utility::Guid RootId();

/// The item with `id` (the all-zero Guid names the root), or none.
std::optional<Item> FindItem(const zelcore::utility::Guid& id);

/// The items directly inside the bin `id`, in their order.
std::vector<orvella::ItemInfo> ItemsIn(const zelcore::utility::Guid& id);

/// The full description of the clip `item`, as part of the project `project`.
orvella::SourceInfo Describe(const Item& item, const zelcore::filesupport::File& project);

}  // namespace standin
