#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zelmarshal/MessageFramer.h"

namespace {

using zelmarshal::MessageFramer;

// bin 32 holding `size` bytes: one MessagePack object.
std::string Bin(std::size_t size) {
  std::string out{'\xc6', static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                  static_cast<char>(size >> 8), static_cast<char>(size)};
  return out + std::string(size, 'x');
}

// The messages that come out of `framer` until it needs more bytes.
std::vector<std::string> Drain(MessageFramer& framer) {
  std::vector<std::string> out;
  const char* data = nullptr;
  std::size_t size = 0;
  while (framer.Next(data, size) == MessageFramer::Status::kMessage) out.emplace_back(data, size);
  return out;
}

// In the session's reads of 64 KiB.
void AppendInReads(MessageFramer& framer, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size(); at += 65536)
    framer.Append(bytes.data() + at, std::min<std::size_t>(65536, bytes.size() - at));
}

// A buffer grown for one large message gives its memory back once that message has been handed
// out, whether the stream then pauses or goes on with messages cut across reads.
TEST(MessageFramerTest, ALargeMessageLeavesNoLargeBufferBehind) {
  constexpr std::size_t kKept = std::size_t{1} << 20;
  const std::string large = Bin(std::size_t{48} << 20);
  const std::string small = "\x93\x02\xa1n\x90";
  MessageFramer framer(std::size_t{64} << 20, 64, std::size_t{1} << 20);

  // Then a pause: nothing is left to hand out.
  AppendInReads(framer, large);
  EXPECT_EQ(Drain(framer), std::vector<std::string>{large});
  EXPECT_LE(framer.Allocated(), kKept);

  // Then a message cut across two reads, the first of them ending the large message.
  AppendInReads(framer, large + small.substr(0, 2));
  EXPECT_EQ(Drain(framer), std::vector<std::string>{large});
  framer.Append(small.data() + 2, small.size() - 2);
  EXPECT_LE(framer.Allocated(), kKept);
  EXPECT_EQ(Drain(framer), std::vector<std::string>{small});

  // Messages of a usual size still come out whole, and the framer is ready for a large one again.
  AppendInReads(framer, small + small + large);
  EXPECT_EQ(Drain(framer), (std::vector<std::string>{small, small, large}));
  EXPECT_LE(framer.Allocated(), kKept);
}

}  // namespace
