#include <gtest/gtest.h>
#include <signal.h>

#include "RenderingHost.h"

// A host renders from the stand-in video-editing application, which is killed in the middle of it.
namespace orvella::e2e {
namespace {

TEST(ServerKilledWhileRendering, AnswersEachFrameOnceReconnectsAndRendersLaterFramesWithANewSession) {
  UseBrokerBesideTests();
  RenderingLink host;
  ASSERT_TRUE(host.Make());
  const auto& renderer = host.renderer;

  Frames frames;
  std::uint32_t next = 0;
  auto request = [&] {
    renderer->RenderVideo(frames.Callback(next), Guid::CreateUnique(), Time(next, 25));
    return next++;
  };

  // Before: frames come from the first rendering session.
  std::uint32_t firstSession = 0;
  for (int i = 0; i < 5; ++i) {
    const auto outcome = frames.WaitFor(request());
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->result, 0);
    firstSession = outcome->stamp.session;
  }
  ASSERT_NE(firstSession, 0U);

  // The application dies with frames in flight.
  const auto killed = ProcessesHere("VdrHeadless");
  ASSERT_EQ(killed.size(), 1U);
  for (int i = 0; i < 20; ++i) request();
  ::kill(static_cast<pid_t>(killed[0]), SIGKILL);

  // The link comes back by itself: keep asking until a frame comes from a new session.
  std::uint32_t secondSession = 0;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (secondSession == 0 || secondSession == firstSession) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no frame from a new rendering session";
    const auto outcome = frames.WaitFor(request());
    ASSERT_TRUE(outcome);
    if (outcome->result == 0) secondSession = outcome->stamp.session;
  }
  EXPECT_NE(ProcessesHere("VdrHeadless"), killed);
  for (int i = 0; i < 5; ++i) {
    const std::uint32_t index = request();
    const auto outcome = frames.WaitFor(index);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->result, 0) << index;
    EXPECT_EQ(outcome->stamp, (standin::FrameStamp{index, secondSession})) << index;
  }

  // Every frame was answered exactly once, and every delivered frame is the one asked for.
  const std::uint32_t requested = next;
  std::map<std::uint32_t, Frames::Outcome> outcomes = frames.WaitForAll(requested);
  processcoordination::FlushAllNotifications();
  outcomes = frames.WaitForAll(requested);
  ASSERT_EQ(outcomes.size(), requested);
  for (const auto& [index, outcome] : outcomes) {
    EXPECT_EQ(outcome.callbacks, 1) << index;
    if (outcome.result == 0) {
      EXPECT_EQ(outcome.stamp.frame, index);
    }
  }

  host.Drop();
  EXPECT_TRUE(NothingLeftBehind());
}

}  // namespace
}  // namespace orvella::e2e
