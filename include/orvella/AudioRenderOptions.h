#pragma once

#include <limits>

#include "orvella/Export.h"
#include "zelmediatypes/AudioChannelDescription.h"
#include "zelmediatypes/FrameRate.h"
#include "zelmediatypes/RenderQuality.h"

namespace orvella {

/// The settings of an audio rendering session: sample rate, channel layout and quality, sent when
/// a source opens the session (Source::GetAudioRenderer).
///
/// The sample rate and the layout are sent as the virtual getters give them, so a derived class
/// decides what goes out; pass it by reference, a copy into an AudioRenderOptions keeps only the
/// stored fields. Copies are member-wise; there is no equality. No lock.
class ORVELLA_API AudioRenderOptions {
 public:
  /// The sample rate starts as the largest tick count (no rate chosen), the layout empty and the
  /// quality at its maximum.
  AudioRenderOptions() = default;
  AudioRenderOptions(const AudioRenderOptions&) = default;
  AudioRenderOptions& operator=(const AudioRenderOptions&) = default;
  virtual ~AudioRenderOptions();

  virtual void SetSampleRate(const zelmediatypes::FrameRate& rate);
  virtual zelmediatypes::FrameRate GetSampleRate() const;
  virtual void SetAudioChannelLayout(const zelmediatypes::AudioChannelLayout& layout);
  virtual zelmediatypes::AudioChannelLayout GetAudioChannelLayout() const;

  zelmediatypes::RenderQuality GetRenderQuality() const { return mRenderQuality; }
  void SetRenderQuality(zelmediatypes::RenderQuality quality) { mRenderQuality = quality; }

 private:
  zelmediatypes::FrameRate mSampleRate{std::numeric_limits<zelmediatypes::Ticks>::max()};
  zelmediatypes::AudioChannelLayout mChannelLayout;
  zelmediatypes::RenderQuality mRenderQuality = zelmediatypes::kRenderQuality_Max;
};

}  // namespace orvella
