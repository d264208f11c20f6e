/*
 * Checks the Guid type: its text form, its two ways of reading text, its ordering and its
 * uniqueness across threads. StringToGUID answers malformed text with the all-zero Guid, while
 * FromText returns an empty optional.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "zelcore/Guid.h"

using zelcore::utility::Guid;

TEST(GuidTest, TextRoundTripsAndHas36Characters) {
  const Guid guid = Guid::CreateUnique();
  const std::string text = guid.AsUTF8String();
  ASSERT_EQ(text.size(), 36u);
  EXPECT_EQ(Guid::StringToGUID(text, 36), guid);
  EXPECT_EQ(Guid::StringToGUID(text + "trailing", 36), guid);
  EXPECT_FALSE(guid.IsNull());
}

TEST(GuidTest, WritesAndReadsAKnownText) {
  Guid::Bytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Gives bytes 0F, 1E, 2D up to F0: for i = 1 it is 0x10 + 0x0F - 1 = 0x1E. All bytes differ,
    // so a swapped pair would show in the text.
    bytes[i] = static_cast<std::uint8_t>(0x10 * i + 0x0F - i);
  }
  const Guid guid(bytes);
  EXPECT_EQ(guid.AsUTF8String(), "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
  EXPECT_EQ(Guid::StringToGUID("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", 36), guid);
  EXPECT_EQ(Guid().AsUTF8String(), "00000000-0000-0000-0000-000000000000");
}

TEST(GuidTest, MalformedTextReadsAsAllZero) {
  const char* cases[] = {
      "",
      "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f",     // 35 characters
      "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1fg",    // not hex
      "0f1e2d3c4b5a-6978-8796-a5b4c3d2e1f0ab",   // dash misplaced
      "{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}",  // braces
      "0f1e2d3c4b5a69788796a5b4c3d2e1f0",        // no dashes
  };
  for (const char* text : cases) {
    EXPECT_TRUE(Guid::StringToGUID(text, 36).IsNull()) << text;
    EXPECT_FALSE(Guid::FromText(text)) << text;  // the strict reading has no Guid for them
  }
  // The text is complete, but a stated length of 20 is too short for the 36 characters needed.
  EXPECT_TRUE(Guid::StringToGUID("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", 20).IsNull());
  EXPECT_EQ(Guid::FromText("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0 and more")->AsUTF8String(),
            "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
  // All zeros is valid text, so FromText must return a value here; only its optional tells this
  // apart from malformed input.
  EXPECT_EQ(Guid::FromText("00000000-0000-0000-0000-000000000000"), Guid());
}

TEST(GuidTest, OrdersByBytes) {
  Guid::Bytes low{}, high{};
  // The first byte must weigh most: comparing from the last byte would put high before low.
  low[15] = 1;
  high[0] = 1;
  EXPECT_LT(Guid(low), Guid(high));
  EXPECT_LT(Guid(), Guid(low));
  EXPECT_EQ(Guid(low), Guid(low));
  EXPECT_NE(Guid(low), Guid(high));
}

TEST(GuidTest, ThreadsCreateDistinctGuidsAtOnce) {
  constexpr int kThreads = 8, kEach = 2000;
  std::vector<std::vector<Guid>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread appends only to its own list, and the outer vector keeps its size, so no lock is
    // needed.
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kEach; ++i) made[t].push_back(Guid::CreateUnique());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<Guid> all;
  for (const auto& list : made) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), std::size_t{kThreads * kEach});
}
