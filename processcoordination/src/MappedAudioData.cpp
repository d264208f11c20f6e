#include "processcoordination/MappedAudioData.h"

#include <cstring>
#include <limits>

#include "LocalServer.h"
#include "processcoordination/ProcessCoordination.h"
#include "zelcore/Assertions.h"

namespace processcoordination {

namespace {

constexpr std::uint64_t kHeaderSize = sizeof(MappedAudioHeader);
// A header that claims more channels than this without samples describes no real audio; refusing
// it keeps a hostile block from making us build billions of channel pointers.
constexpr std::uint32_t kMostChannelsWithoutSamples = 1024;

// Saturates: two 32-bit counts whose bytes wrap 64 bits would otherwise claim a tiny block.
std::uint64_t BlockSize(std::uint32_t channels, std::uint32_t samples) {
  const std::uint64_t count = std::uint64_t{channels} * samples;  // below 2^64, so exact
  constexpr std::uint64_t kMostSamples =
      (std::numeric_limits<std::uint64_t>::max() - kHeaderSize) / sizeof(float);
  return count > kMostSamples ? std::numeric_limits<std::uint64_t>::max()
                              : kHeaderSize + count * sizeof(float);
}

}  // namespace

MappedAudioData::MappedAudioData() = default;

MappedAudioData::~MappedAudioData() {
  if (mPtr && mData) mPtr->UnmapFromCurrentProcess(mData);
  ReleaseWriter();
}

void MappedAudioData::ReleaseWriter() {
  // A block handed over to the broker has no mapping left in its reference; ours went with it.
  if (mWritable && mWritableData && !IsHandedOver(*mWritable))
    mWritable->UnmapFromCurrentProcess(mWritableData);
  mWritable.reset();
  mWritableData = nullptr;
  mChannels = 0;
  mSamplesPerChannel = 0;
  mChannelPointers.clear();
}

std::int32_t MappedAudioData::Init(std::uint32_t channels, std::uint32_t samplesPerChannel,
                                   const zelcore::utility::Guid&) {
  ZEL_CONTRACT(mPtr == NULL);
  const std::uint64_t size = BlockSize(channels, samplesPerChannel);
  boost::shared_ptr<WritableBinaryReference> block;
  const bool had = size <= std::numeric_limits<std::uint32_t>::max() &&
                   GetWritableBinaryData(size, block) == kCoordinationSuccess && block &&
                   block->GetSize() >= size;
  // A producer may fill one buffer after another with the same object. The last block goes whatever
  // comes of the new one: a writer that failed must hold no pointer into a block no longer its own.
  ReleaseWriter();
  if (!had) return -1;
  void* const data = block->MapIntoCurrentProcess();
  ZEL_CONTRACT(data);
  mWritable = std::move(block);
  mWritableData = data;
  auto* header = static_cast<MappedAudioHeader*>(mWritableData);
  header->channels = channels;
  header->samplesPerChannel = samplesPerChannel;
  mChannels = channels;
  mSamplesPerChannel = samplesPerChannel;
  PointAtChannels(static_cast<std::uint8_t*>(mWritableData));
  return 0;
}

std::int32_t MappedAudioData::Init(boost::shared_ptr<BinaryReference> inPtr) {
  ZEL_CONTRACT(inPtr != NULL);
  ZEL_CONTRACT(mPtr == NULL);
  // A writer turned reader is a reader alone: nothing of its block may pass for received audio.
  ReleaseWriter();
  mPtr = std::move(inPtr);
  mData = mPtr->MapIntoCurrentProcess();
  ZEL_CONTRACT(mData);
  const std::uint64_t size = mPtr->GetSize();
  if (size < kHeaderSize) return -1;
  // Read once: the writer's process could change the header under us.
  MappedAudioHeader header;
  std::memcpy(&header, mData, sizeof header);
  if (BlockSize(header.channels, header.samplesPerChannel) > size) return -1;
  if (header.samplesPerChannel == 0 && header.channels > kMostChannelsWithoutSamples) return -1;
  mChannels = header.channels;
  mSamplesPerChannel = header.samplesPerChannel;
  // The library maps every block writable, so the reader's channels may be written in place.
  PointAtChannels(static_cast<std::uint8_t*>(const_cast<void*>(mData)));
  return 0;
}

float** MappedAudioData::GetAudioDataBuffer() {
  return mChannelPointers.empty() ? nullptr : mChannelPointers.data();
}

void MappedAudioData::PointAtChannels(std::uint8_t* base) {
  mChannelPointers.clear();
  mChannelPointers.reserve(mChannels);
  for (std::uint32_t channel = 0; channel < mChannels; ++channel) {
    mChannelPointers.push_back(reinterpret_cast<float*>(
        base + kHeaderSize + std::uint64_t{channel} * mSamplesPerChannel * sizeof(float)));
  }
}

}  // namespace processcoordination
