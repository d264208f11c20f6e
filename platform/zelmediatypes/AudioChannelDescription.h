#pragma once

#include <cstdint>

#include "zelcore/Types.h"

namespace zelmediatypes {

/// Where a channel of sound belongs. 32 bits wide; a value outside the list is kept as it came.
enum AudioChannelLabel : std::int32_t {
  kAudioChannelLabel_Discrete = 0,  ///< a channel with no place of its own
  kAudioChannelLabel_Left = 1,
  kAudioChannelLabel_Right = 2,
  kAudioChannelLabel_Center = 3,
};

/// One channel of an audio layout.
class AudioChannelDescription {
 public:
  constexpr AudioChannelDescription() = default;
  constexpr explicit AudioChannelDescription(std::int32_t label) : mLabel(label) {}

  constexpr std::int32_t GetChannelLabel() const { return mLabel; }
  constexpr bool operator==(const AudioChannelDescription&) const = default;

 private:
  std::int32_t mLabel = kAudioChannelLabel_Discrete;
};

using AudioChannelLayout = zelcore::utility::SmallBlockAllocator::vector<AudioChannelDescription>;

/// Left, then right.
inline AudioChannelLayout CreateStereoChannelLayout() {
  return {AudioChannelDescription(kAudioChannelLabel_Left),
          AudioChannelDescription(kAudioChannelLabel_Right)};
}

}  // namespace zelmediatypes
