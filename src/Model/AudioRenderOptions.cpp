/*
 * Stores the sample rate and audio channel layout for a render and returns copies of them as they
 * were set, with no check or conversion on the way.
 */
#include "orvella/AudioRenderOptions.h"

namespace orvella {

AudioRenderOptions::~AudioRenderOptions() = default;

void AudioRenderOptions::SetSampleRate(const zelmediatypes::FrameRate& rate) { mSampleRate = rate; }
zelmediatypes::FrameRate AudioRenderOptions::GetSampleRate() const { return mSampleRate; }

void AudioRenderOptions::SetAudioChannelLayout(const zelmediatypes::AudioChannelLayout& layout) {
  mChannelLayout = layout;
}
zelmediatypes::AudioChannelLayout AudioRenderOptions::GetAudioChannelLayout() const { return mChannelLayout; }

}  // namespace orvella
