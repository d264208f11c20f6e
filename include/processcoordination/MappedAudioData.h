#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <vector>

#include "orvella/Export.h"
#include "processcoordination/BinaryReference.h"
#include "zelcore/Guid.h"

namespace processcoordination {

/// The header of a shared audio block: the block holds these 128 bytes and then planar 32-bit float
/// samples, channel after channel, each `samplesPerChannel` long. Native byte order.
struct MappedAudioHeader {
  std::uint32_t channels;
  std::uint32_t samplesPerChannel;
  std::uint8_t unused[120];
};
static_assert(sizeof(MappedAudioHeader) == 128);

/// Rendered audio in a shared block, for its writer or its reader.
///
/// A producer calls the writer Init, which allocates a block from the broker (blocks until the
/// broker answers) and writes the header, fills the channels through GetAudioDataBuffer and
/// publishes the block with PutCompletedBinaryData(identifier, GetWritablePtr(), ...). A consumer
/// calls the reader Init with the reference it received. Either way the object keeps its mapping
/// and its reference until it is destroyed. One thread at a time per object.
///
/// A contract violation (reader initialised twice or with an empty reference, writer initialised
/// after reader, a block that cannot be mapped) throws zelcore::config::Error.
class ORVELLA_API MappedAudioData {
 public:
  MappedAudioData();
  ~MappedAudioData();
  MappedAudioData(const MappedAudioData&) = delete;
  MappedAudioData& operator=(const MappedAudioData&) = delete;

  /// Writer: allocates a block of 128 + channels × samples × 4 bytes. -1 when that size does not
  /// fit 32 bits, the broker refused (or there is no client), or the block it gave is smaller.
  /// `identifier` is not used. Called again (once the block was published), it lets go of the
  /// previous block and points the channels at a new one; when that fails, the previous block is
  /// let go of all the same, and the object is left with no block, no channels and sizes of zero.
  std::int32_t Init(std::uint32_t channels, std::uint32_t samplesPerChannel,
                    const zelcore::utility::Guid& identifier);

  /// Reader: maps the block. -1 when it is smaller than its header, its header announces more
  /// samples than it holds, or it announces more than 1024 channels without samples; then there
  /// are no channel pointers. Called on a writer, it first lets go of the writer's block.
  std::int32_t Init(boost::shared_ptr<BinaryReference> reference);

  /// One pointer per channel, in channel order; null when there are none. The samples are
  /// writable for a reader too, so received audio may be processed in place; the writes land in
  /// the shared block, seen by every process that maps it.
  float** GetAudioDataBuffer();

  std::uint32_t GetChannelCount() const { return mChannels; }
  std::uint32_t GetSamplesPerChannel() const { return mSamplesPerChannel; }

  /// The writer's block, to publish; empty for a reader.
  boost::shared_ptr<WritableBinaryReference> GetWritablePtr() const { return mWritable; }

 private:
  void PointAtChannels(std::uint8_t* base);
  void ReleaseWriter();

  std::uint32_t mChannels = 0;
  boost::shared_ptr<BinaryReference> mPtr;
  std::uint32_t mSamplesPerChannel = 0;
  void const* mData = nullptr;
  boost::shared_ptr<WritableBinaryReference> mWritable;
  void* mWritableData = nullptr;
  std::vector<float*> mChannelPointers;
};

}  // namespace processcoordination
