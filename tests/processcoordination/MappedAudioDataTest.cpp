#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "ShmFixture.h"
#include "Wire/BasicConverters.h"
#include "processcoordination/MappedAudioData.h"
#include "zelcore/Error.h"
#include "zelcore/TraceCapture.h"

namespace processcoordination::testing {
namespace {

class MappedAudioDataTest : public ShmPeerTest {
 protected:
  // The broker gives a block of the size asked, less `shortBy` bytes.
  void AllocateBlocks(std::uint64_t shortBy = 0) {
    broker.peer.AnswerWith(kAllocate, [this, shortBy](const Value& arguments) {
      const std::uint64_t size = orvella::AnyToInt64(ArrayOf(arguments)[0]) - shortBy;
      return Reply(Description(0, MakeBlock(size), size));
    });
  }
  // A reader of a block with this header and `size` bytes in all; `made` gets the block's name.
  boost::shared_ptr<BinaryReference> BlockWithHeader(std::uint32_t channels, std::uint32_t samples,
                                                     std::uint64_t size, std::string* made = nullptr) {
    const std::string name = MakeBlock(size);
    if (made != nullptr) *made = name;
    if (size >= 8) {
      std::memcpy(BytesOf(name), &channels, 4);
      std::memcpy(BytesOf(name) + 4, &samples, 4);
    }
    broker.peer.Answer(kIfAvailable, Description(0, name, size));
    boost::shared_ptr<BinaryReference> reference;
    EXPECT_EQ(GetBinaryDataIfAvailable(Guid::CreateUnique(), reference), 0);
    return reference;
  }
};

TEST_F(MappedAudioDataTest, AWriterLaysOutPlanarChannelsThatAReaderSeesInAnotherMapping) {
  AllocateBlocks();
  const Guid frame = Guid::CreateUnique();
  {
    MappedAudioData writer;
    ASSERT_EQ(writer.Init(2, 1000, frame), 0);
    EXPECT_EQ(orvella::AnyToInt64(ArrayOf(broker.peer.Calls(kAllocate)[0].arguments)[0]), 8128);
    float** channels = writer.GetAudioDataBuffer();
    ASSERT_NE(channels, nullptr);
    const auto* base = reinterpret_cast<const std::uint8_t*>(channels[0]) - 128;
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(channels[1]) - base, 4128);
    for (int i = 0; i < 1000; ++i) {
      channels[0][i] = static_cast<float>(i);
      channels[1][i] = -static_cast<float>(i);
    }
    ASSERT_EQ(PutCompletedBinaryData(frame, writer.GetWritablePtr(), false), 0);

    boost::shared_ptr<BinaryReference> block;
    ASSERT_EQ(GetBinaryDataIfAvailable(frame, block), 0);
    MappedAudioData reader;
    ASSERT_EQ(reader.Init(block), 0);
    EXPECT_EQ(reader.GetChannelCount(), 2u);
    EXPECT_EQ(reader.GetSamplesPerChannel(), 1000u);
    EXPECT_NE(reader.GetAudioDataBuffer()[0], channels[0]);
    EXPECT_EQ(reader.GetAudioDataBuffer()[0][999], 999.0f);
    EXPECT_EQ(reader.GetAudioDataBuffer()[1][999], -999.0f);
    EXPECT_THROW(reader.Init(block), zelcore::config::Error);  // a second reader Init
  }
  ASSERT_TRUE(broker.peer.WaitForCalls(kDrop, 1));  // both gone: the block goes back once
  EXPECT_EQ(DropsAfterRoundTrip().size(), 1u);
}

// Runs `work` in a forked child, so that a fault there (SIGSEGV on a read-only page) fails the test
// instead of ending it: "exit 0" when the child got through. The child only stores to memory.
std::string OutcomeInAChild(const std::function<void()>& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    work();
    std::_Exit(0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return "no child";
  return WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                             : "exit " + std::to_string(WEXITSTATUS(status));
}

TEST_F(MappedAudioDataTest, AReaderProcessesReceivedAudioInPlace) {
  // Below and beyond the sizes that the mapping cache keeps.
  for (const std::uint32_t samples : {1000u, 4200000u}) {
    SCOPED_TRACE(samples);
    std::string name;
    MappedAudioData reader;
    ASSERT_EQ(reader.Init(BlockWithHeader(2, samples, 128 + 2ull * samples * 4, &name)), 0);
    float** channels = reader.GetAudioDataBuffer();
    EXPECT_EQ(OutcomeInAChild([&] {
                for (std::uint32_t c = 0; c < 2; ++c) {
                  for (std::uint32_t i = 0; i < samples; ++i)
                    channels[c][i] = static_cast<float>(c + 1) * 0.5f;
                }
              }),
              "exit 0");
    // The child's writes are in the shared block itself, as every process that maps it sees it.
    for (const std::uint64_t at : {0ull, samples - 1ull, 2ull * samples - 1}) {
      float sample = 0;
      std::memcpy(&sample, BytesOf(name) + 128 + at * 4, sizeof sample);
      EXPECT_EQ(sample, at < samples ? 0.5f : 1.0f) << at;
    }
  }
}

TEST_F(MappedAudioDataTest, AWriterFillsOneBufferAfterAnother) {
  AllocateBlocks();
  MappedAudioData writer;
  for (const auto& [channels, samples] : {std::pair{1u, 100u}, {2u, 50u}}) {
    SCOPED_TRACE(channels);
    const Guid frame = Guid::CreateUnique();
    ASSERT_EQ(writer.Init(channels, samples, frame), 0);
    float** buffer = writer.GetAudioDataBuffer();
    const auto sample = [](std::uint32_t c, std::uint32_t i) { return static_cast<float>(c * 1000 + i); };
    for (std::uint32_t c = 0; c < channels; ++c) {
      for (std::uint32_t i = 0; i < samples; ++i) buffer[c][i] = sample(c, i);
    }
    ASSERT_EQ(PutCompletedBinaryData(frame, writer.GetWritablePtr(), false), 0);

    boost::shared_ptr<BinaryReference> block;
    ASSERT_EQ(GetBinaryDataIfAvailable(frame, block), 0);
    MappedAudioData reader;
    ASSERT_EQ(reader.Init(block), 0);
    ASSERT_EQ(reader.GetChannelCount(), channels);
    for (std::uint32_t c = 0; c < channels; ++c) {
      for (std::uint32_t i : {0u, samples - 1}) EXPECT_EQ(reader.GetAudioDataBuffer()[c][i], sample(c, i));
    }
  }
  // The writer let go of its first block when it moved on to the second.
  ASSERT_TRUE(broker.peer.WaitForCalls(kDrop, 1));
}

TEST_F(MappedAudioDataTest, AWriterWithoutChannelsHasAHeaderOnly) {
  AllocateBlocks();
  MappedAudioData writer;
  ASSERT_EQ(writer.Init(0, 500, Guid()), 0);
  EXPECT_EQ(orvella::AnyToInt64(ArrayOf(broker.peer.Calls(kAllocate)[0].arguments)[0]), 128);
  EXPECT_EQ(writer.GetAudioDataBuffer(), nullptr);
}

TEST_F(MappedAudioDataTest, AWriterRefusesSizesBeyond32BitsAndShortBlocks) {
  AllocateBlocks(4);
  MappedAudioData overflowing;
  EXPECT_EQ(overflowing.Init(65536, 16384, Guid()), -1);  // 2^32 + 128 bytes
  MappedAudioData wrapping;
  EXPECT_EQ(wrapping.Init(0x80000000u, 0x80000000u, Guid()), -1);  // 2^64 + 128 bytes, not 128
  EXPECT_TRUE(broker.peer.Calls(kAllocate).empty());
  MappedAudioData shortBlock;
  EXPECT_EQ(shortBlock.Init(1, 100, Guid()), -1);
  EXPECT_EQ(shortBlock.GetAudioDataBuffer(), nullptr);
  broker.peer.Refuse(kAllocate, -10003);
  MappedAudioData refused;
  EXPECT_EQ(refused.Init(1, 100, Guid()), -1);
}

// A writer that moves on to a new buffer and cannot have one keeps nothing of the last: no pointer
// into a block that the broker may give to another, no sizes of it, and the block goes back once.
TEST_F(MappedAudioDataTest, AWriterWhoseNextBlockFailsIsLeftEmptyAndLetsGoOfTheLastOnce) {
  struct Case {
    const char* failure;
    std::uint32_t channels, samples;  // of the second Init
    std::function<void()> arrange;    // the broker's answer to it
    bool throws;
  };
  const auto unasked = [] {};  // refused before the broker is asked
  const auto refuse = [this] { broker.peer.Refuse(kAllocate, -10003); };
  const auto shortBlock = [this] { AllocateBlocks(4); };
  const auto missing = [this] { broker.peer.Answer(kAllocate, Description(0, "noSuchBlock", 928)); };
  for (const Case& c : {Case{"beyond 32 bits", 65536, 16384, unasked, false},  //
                        Case{"refused", 1, 200, refuse, false},                //
                        Case{"short", 1, 200, shortBlock, false},              //
                        Case{"cannot be mapped", 1, 200, missing, true}}) {
    SCOPED_TRACE(c.failure);
    AllocateBlocks();
    const std::string last = "blk" + std::to_string(mBlocks.size());
    const auto dropsOfLast = [&] {
      std::size_t count = 0;
      for (const auto& drop : DropsAfterRoundTrip()) count += TextOf(ArrayOf(drop.arguments)[0]) == last;
      return count;
    };
    {
      MappedAudioData writer;
      ASSERT_EQ(writer.Init(2, 100, Guid()), 0);
      ASSERT_NE(writer.GetAudioDataBuffer(), nullptr);
      c.arrange();
      if (c.throws) {
        EXPECT_THROW(writer.Init(c.channels, c.samples, Guid()), zelcore::config::Error);
      } else {
        EXPECT_EQ(writer.Init(c.channels, c.samples, Guid()), -1);
      }
      EXPECT_EQ(writer.GetAudioDataBuffer(), nullptr);
      EXPECT_EQ(writer.GetChannelCount(), 0u);
      EXPECT_EQ(writer.GetSamplesPerChannel(), 0u);
      EXPECT_FALSE(writer.GetWritablePtr());
      EXPECT_EQ(dropsOfLast(), 1u);
    }
    EXPECT_EQ(dropsOfLast(), 1u);
  }
}

// An object that wrote and then reads is a reader alone: none of the writer's block, sizes or
// channels is left to be taken for received audio, whether the block it reads is sound or not.
TEST_F(MappedAudioDataTest, AWriterThatTurnsReaderKeepsNothingOfItsBlock) {
  for (const std::uint64_t size : {std::uint64_t{128 + 3 * 8 * 4}, std::uint64_t{100}}) {
    SCOPED_TRACE(size);
    AllocateBlocks();
    const std::string written = "blk" + std::to_string(mBlocks.size());
    MappedAudioData data;
    ASSERT_EQ(data.Init(2, 100, Guid()), 0);
    const bool sound = size > 128;
    EXPECT_EQ(data.Init(BlockWithHeader(3, 8, size)), sound ? 0 : -1);
    EXPECT_EQ(data.GetChannelCount(), sound ? 3u : 0u);
    EXPECT_EQ(data.GetSamplesPerChannel(), sound ? 8u : 0u);
    EXPECT_EQ(data.GetAudioDataBuffer() != nullptr, sound);
    EXPECT_FALSE(data.GetWritablePtr());
    const auto drops = DropsAfterRoundTrip();
    EXPECT_EQ(std::count_if(drops.begin(), drops.end(),
                            [&](const auto& drop) { return TextOf(ArrayOf(drop.arguments)[0]) == written; }),
              1);
  }
}

TEST_F(MappedAudioDataTest, AReaderRefusesHeadersTheBlockCannotHold) {
  struct Case {
    std::uint32_t channels, samples;
    std::uint64_t size;
    std::int32_t result;
  };
  for (const Case& c : {Case{2, 10, 100, -1},       // smaller than the header
                        Case{2, 10, 128 + 79, -1},  // one byte short of the samples
                        Case{2, 10, 128 + 80, 0},   // exactly the samples
                        Case{0xffffffffu, 0xffffffffu, 4096, -1},
                        Case{0x80000000u, 0x80000000u, 128 + 16, -1},  // 2^64 sample bytes wrap to 0
                        Case{4000000000u, 0, 128, -1},                 // absurd channel count, no samples
                        Case{2, 0, 128, 0}}) {
    MappedAudioData reader;
    EXPECT_EQ(reader.Init(BlockWithHeader(c.channels, c.samples, c.size)), c.result)
        << c.channels << " " << c.size;
    EXPECT_EQ(reader.GetAudioDataBuffer() != nullptr, c.result == 0 && c.channels > 0);
  }
  MappedAudioData empty;
  EXPECT_THROW(empty.Init(boost::shared_ptr<BinaryReference>()), zelcore::config::Error);
}

TEST_F(MappedAudioDataTest, AHandedOverWriterIsDestroyedQuietly) {
  AllocateBlocks();
  zelcore::debug::TraceCapture trace;
  {
    MappedAudioData writer;
    ASSERT_EQ(writer.Init(1, 64, Guid()), 0);
    ASSERT_EQ(PutCompletedBinaryData(Guid::CreateUnique(), writer.GetWritablePtr(), true), 0);
  }
  EXPECT_EQ(trace.Count("mMemoryMappedFile"), 0u);
  EXPECT_TRUE(DropsAfterRoundTrip().empty());
}

}  // namespace
}  // namespace processcoordination::testing
