#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "zelcore/CurrentProcess.h"
#include "zelcore/Trace.h"
#include "zelcore/TraceCapture.h"

using zelcore::debug::Trace;
using zelcore::debug::TraceCapture;

namespace {

int built = 0;

int CountBuild() { return ++built; }

void TraceAtFive() { ZEL_TRACE("Orvella", 5, "built " << CountBuild()); }

}  // namespace

TEST(TraceTest, WritesThreadChannelAndLevelBeforeTheMessage) {
  TraceCapture capture;
  Trace::Configure("Orvella=5");
  ZEL_TRACE("Orvella", 5,
            "Attempting to launch "
                << "orvellamanager");
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "<" + std::to_string(zelcore::threads::GetCurrentThreadID()) +
                          "> <Orvella> <5> Attempting to launch orvellamanager\r\n");
}

TEST(TraceTest, ShowsLevelsUpToTheConfiguredOne) {
  Trace::Configure(" Orvella = 8 , processcoordination=0,orvella::FileServer,*=2,bad=x,=3");
  const std::tuple<const char*, int, bool> cases[] = {
      {"Orvella", 8, true},
      {"Orvella", 10, false},
      {"processcoordination", 0, true},
      {"processcoordination", 10, false},
      {"orvella::FileServer", 1000, true},
      {"other", 2, true},
      {"other", 3, false},
      {"bad", 0, true},  // the malformed entry leaves "bad" to "*"
      {"Orvella", -1, false},
  };
  for (const auto& [channel, level, shown] : cases) {
    EXPECT_EQ(Trace::IsEnabled(channel, level), shown) << channel << " " << level;
  }
  Trace::Configure("");
  EXPECT_FALSE(Trace::IsEnabled("Orvella", 0));
}

TEST(TraceTest, CallSiteBuildsItsMessageOnlyWhenEnabledAndSeesChanges) {
  TraceCapture capture;
  Trace::Configure("");
  built = 0;
  TraceAtFive();
  EXPECT_EQ(built, 0);

  const std::uint32_t before = Trace::GetChangeCount();
  Trace::SetLevel("Orvella", 5);
  EXPECT_NE(Trace::GetChangeCount(), before);
  TraceAtFive();
  TraceAtFive();
  EXPECT_EQ(built, 2);
  EXPECT_EQ(capture.Count("<Orvella> <5> built "), 2u);

  Trace::SetLevel("Orvella", 4);
  TraceAtFive();
  EXPECT_EQ(built, 2);
}

TEST(TraceTest, ACachedSiteSeesEveryKindOfChange) {
  Trace::Configure("Orvella=5");
  Trace::Site site("Orvella", 5);
  EXPECT_TRUE(site.Enabled());
  EXPECT_TRUE(site.Enabled());
  Trace::SetLevel("Orvella", 0);
  EXPECT_FALSE(site.Enabled());
  Trace::SetLevel("*", 9);
  EXPECT_FALSE(site.Enabled());
  Trace::Configure("*=9");
  EXPECT_TRUE(site.Enabled());
}

TEST(TraceTest, LinesFromManyThreadsArriveWholeWhileTheConfigurationChanges) {
  TraceCapture capture;
  Trace::Configure("race=3");
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kEach; ++i) ZEL_TRACE("race", 3, "line " << i);
    });
  }
  for (int i = 0; i < 200; ++i) Trace::SetLevel("unrelated", i);
  for (auto& thread : threads) thread.join();

  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), std::size_t{kThreads * kEach});
  const std::regex form(R"(<\d+> <race> <3> line \d+\r\n)");
  for (const auto& line : lines) {
    ASSERT_TRUE(std::regex_match(line, form)) << line;
  }
}

TEST(TraceTest, CaptureWaitsForALineFromAnotherThreadAndRestoresThePreviousSink) {
  Trace::Configure("waiting=0");
  TraceCapture outer;
  {
    TraceCapture inner;
    std::thread writer([] { ZEL_TRACE("waiting", 0, "from the writer"); });
    EXPECT_TRUE(inner.WaitFor("from the writer", std::chrono::seconds(10)));
    writer.join();
    EXPECT_FALSE(inner.WaitFor("never written", std::chrono::milliseconds(1)));
  }
  ZEL_TRACE("waiting", 0, "after the inner capture");
  EXPECT_EQ(outer.Count("after the inner capture"), 1u);
  EXPECT_EQ(outer.Count("from the writer"), 0u);
}
