/*
 * Holds a fixed table of bins and clips and answers lookups in it: by id, by parent bin, and as a
 * full source description. The tree exists only through the parent ids, so a bin's contents are
 * found by scanning the table. The table does not change once built, so lookups need no lock.
 */
#include "DemoProject.h"

#include <array>
#include <string_view>

#include "TestPattern.h"
#include "zelmediatypes/FrameRate.h"
#include "zelmediatypes/PixelAspectRatio.h"
#include "zelmediatypes/PixelFormat.h"

namespace standin {

namespace {

using zelcore::utility::Guid;

// The length is taken from the text itself, so the ids below have to be complete Guid texts.
Guid Id(std::string_view text) { return Guid::StringToGUID(text, text.size()); }

// Built on the first call, which C++ makes thread-safe for a local static. The order matters:
// RootId takes the first entry as the root, and ItemsIn lists a bin in table order. Each entry
// gives name, id and type, then parent, width, height and audio; width 0 means no video.
const std::array<Item, 6>& Items() {
  static const std::array<Item, 6> items{{
      {{u"Orvella Demo", Id("5ad0b1e0-0000-4000-8000-000000000001"), kBin}, Guid(), 0, 0, false},
      {{u"Clips", Id("5ad0b1e0-0000-4000-8000-000000000002"), kBin},
       Id("5ad0b1e0-0000-4000-8000-000000000001"),
       0,
       0,
       false},
      {{u"Bars 720p25", Id("5ad0b1e0-0000-4000-8000-000000000011"), kClip},
       Id("5ad0b1e0-0000-4000-8000-000000000002"),
       1280,
       720,
       false},
      {{u"Bars 2160p25", Id("5ad0b1e0-0000-4000-8000-000000000013"), kClip},
       Id("5ad0b1e0-0000-4000-8000-000000000002"),
       3840,
       2160,
       false},
      {{u"Tone 1 kHz", Id("5ad0b1e0-0000-4000-8000-000000000012"), kClip},
       Id("5ad0b1e0-0000-4000-8000-000000000002"),
       0,
       0,
       true},
      {{u"Bars and Tone 1080p25", Id("5ad0b1e0-0000-4000-8000-000000000010"), kClip},
       Id("5ad0b1e0-0000-4000-8000-000000000001"),
       1920,
       1080,
       true},
  }};
  return items;
}

}  // namespace

Guid RootId() { return Items()[0].info.GetID(); }

std::optional<Item> FindItem(const Guid& id) {
  // Clients may ask for the root without knowing its id, so a null Guid is replaced before the
  // search.
  const Guid wanted = id.IsNull() ? RootId() : id;
  for (const Item& item : Items()) {
    if (item.info.GetID() == wanted) return item;
  }
  return std::nullopt;
}

std::vector<orvella::ItemInfo> ItemsIn(const Guid& id) {
  std::vector<orvella::ItemInfo> inside;
  for (const Item& item : Items()) {
    // The root's parent is the null Guid, so without the second test a null id would return the
    // root as its own content. The id ending in 0001 gives "Clips" and "Bars and Tone 1080p25".
    if (item.parent == id && !id.IsNull()) inside.push_back(item.info);
  }
  return inside;
}

// Video and audio fields are filled only when the item has that kind of media; for "Tone 1 kHz",
// with width 0, the frame size, rate and pixel formats keep their defaults. The item's type is not
// checked, so callers pass clips.
orvella::SourceInfo Describe(const Item& item, const zelcore::filesupport::File& project) {
  orvella::SourceInfo info;
  const orvella::SourceInfo::Time duration(60);
  info.parentProjectFile = project;
  info.name = item.info.GetName();
  info.mediaProducerDescription = u"Orvella stand-in test pattern";
  info.id = item.info.GetID();
  info.duration = duration;
  info.pixelAspectRatio = zelmediatypes::kPixelAspectRatio_Square;
  info.alphaChannelType = zelmediatypes::kAlphaChannel_Straight;
  info.fieldType = zelmediatypes::kFieldType_Progressive;
  info.nativeFieldType = zelmediatypes::kFieldType_Progressive;
  info.hasVideo = item.width != 0;
  if (info.hasVideo) {
    info.frameSize = {0, 0, item.width, item.height};
    info.frameRate = zelmediatypes::FrameRate::FromFramesPerSecond(kFramesPerSecond);
    info.pixelFormatList = {zelmediatypes::PixelFormat(zelmediatypes::MakeFourCC('B', 'G', 'R', 'A'))};
  }
  info.hasAudio = item.hasAudio;
  if (info.hasAudio) {
    info.audioChannelLayout = zelmediatypes::CreateStereoChannelLayout();
    info.audioSampleRate = zelmediatypes::kFrameRate_Audio48000;
  }
  // The work area and the in and out points all span the whole 60 seconds.
  info.workInPoint = 0;
  info.workOutPoint = duration;
  info.inPoint = 0;
  info.outPoint = duration;
  info.startTime = 0;
  info.isDropFrame = false;
  info.isMedia = false;
  info.supportsVideoRenderingSessions = true;
  return info;
}

}  // namespace standin
