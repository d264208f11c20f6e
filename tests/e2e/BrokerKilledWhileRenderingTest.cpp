#include <gtest/gtest.h>
#include <signal.h>

#include "RenderingHost.h"

// A host renders from the stand-in application through the stand-in broker, which is killed and
// takes the application with it; the host links again while it still holds its old renderer.
namespace orvella::e2e {
namespace {

TEST(BrokerKilledWhileRendering, ARendererMadeAfterTheLossRendersWhileTheOldOneIsHeld) {
  UseBrokerBesideTests();
  RenderingLink old;
  ASSERT_TRUE(old.Make());
  Frames frames;
  std::uint32_t next = 0;
  auto request = [&](const boost::shared_ptr<VideoRenderer>& renderer) {
    renderer->RenderVideo(frames.Callback(next), Guid::CreateUnique(), Time(next, 25));
    return next++;
  };
  const auto before = frames.WaitFor(request(old.renderer));
  ASSERT_TRUE(before);
  ASSERT_EQ(before->result, 0);

  const auto killed = ProcessesHere("orvellamanager");
  ASSERT_EQ(killed.size(), 1U);
  ::kill(static_cast<pid_t>(killed[0]), SIGKILL);
  ASSERT_TRUE(WaitUntil([] { return ProcessesHere("VdrHeadless").empty(); }, kPatience));
  const auto lost = frames.WaitFor(request(old.renderer));
  ASSERT_TRUE(lost);
  EXPECT_NE(lost->result, 0);

  // A new link starts a new broker; its renderer renders the frames asked for, at once.
  RenderingLink fresh;
  ASSERT_TRUE(fresh.Make());
  EXPECT_NE(ProcessesHere("orvellamanager"), killed);
  for (int i = 0; i < 5; ++i) {
    const std::uint32_t index = request(fresh.renderer);
    const auto outcome = frames.WaitFor(index);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->result, 0) << index;
    EXPECT_EQ(outcome->stamp.frame, index);
  }
  // The old renderer, still held, answers each frame once and never with a wrong one.
  const std::uint32_t asked = request(old.renderer);
  const auto outcome = frames.WaitFor(asked);
  ASSERT_TRUE(outcome);
  if (outcome->result == 0) {
    EXPECT_EQ(outcome->stamp.frame, asked);
  }

  const auto outcomes = frames.WaitForAll(next);
  processcoordination::FlushAllNotifications();
  for (const auto& [index, seen] : frames.WaitForAll(next)) EXPECT_EQ(seen.callbacks, 1) << index;
  EXPECT_EQ(outcomes.size(), next);
  old.Drop();
  fresh.Drop();
  EXPECT_TRUE(NothingLeftBehind());
}

}  // namespace
}  // namespace orvella::e2e
