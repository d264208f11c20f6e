/*
 * Checks what the callbacks of video and audio renderers are given when the scripted server
 * refuses, cancels, hangs, answers or publishes a block. A test scripts the server per method name
 * first, then sends its requests, and compares what the callbacks collected. Callbacks run on
 * other threads, so a test waits for a number of deliveries before it takes them, and taking them
 * empties the collection for the next step. The video renderers start without sessions, so their
 * frames are asked for with the plain RenderVideo.
 */
#include <functional>

#include "BinaryReferenceAvailable.h"
#include "RendererFixture.h"

namespace rendertest {
namespace {

const VideoRenderer::Time kTime(2, 25);

class RendererResultsTest : public RendererTest {
 protected:
  boost::shared_ptr<TestVideoRenderer> StartedWithoutSessions() {
    auto renderer = MakeVideo(false);
    // EXPECT and not ASSERT, as googletest's ASSERT macros need a function that returns void.
    // After a failed start the test still gets its renderer.
    EXPECT_EQ(Start(renderer)->status, orvella::kConnectionStatusSuccess);
    return renderer;
  }
};

TEST_F(RendererResultsTest, ReportsEachRequestFailureAsItsResult) {
  auto video = StartedWithoutSessions();
  auto audio = boost::make_shared<TestAudioRenderer>(link, Guid::CreateUnique());
  // Each entry takes only the id, so that one loop can drive all three requests although
  // RenderAudio has no time.
  const std::vector<std::pair<std::string, std::function<void(const Guid&)>>> requests = {
      {"com.quenlor.orvella.RenderVideo",
       [&](const Guid& id) { video->RenderVideo(deliveries.Callback(), id, kTime); }},
      {"com.quenlor.orvella.RenderAudio",
       [&](const Guid& id) { audio->RenderAudio(deliveries.Callback(), id); }},
      {"com.quenlor.orvella.RenderAudioAtTime",
       [&](const Guid& id) { audio->RenderAudioAtTime(deliveries.Callback(), id, kTime); }},
  };
  for (const auto& [method, request] : requests) {
    // Left the code the server refuses with, right the result the callback must get: -10002 gives
    // -2, while -10003 and a code like 7 both give -1. The first pair is spelled out because it
    // fixes the element type of the list.
    for (auto [code, result] : {std::pair{-10004, -3}, {-10003, -1}, {-10002, -2}, {-10001, -5}, {7, -1}}) {
      server.Refuse(method, code);
      const Guid id = Guid::CreateUnique();
      request(id);
      ASSERT_TRUE(deliveries.WaitFor(1)) << method << " " << code;
      // The wait above ends at the first delivery. A second one for the same request must get its
      // chance to arrive before the count of exactly one means anything.
      Settle();
      processcoordination::FlushAllNotifications();
      const auto got = deliveries.Take();
      ASSERT_EQ(got.size(), 1u) << method << " " << code;
      EXPECT_EQ(got[0].id, id);
      EXPECT_FALSE(got[0].reference);
      EXPECT_EQ(got[0].result, result) << method << " " << code;
      EXPECT_NE(got[0].thread, std::this_thread::get_id());
    }
  }
}

TEST_F(RendererResultsTest, AWorkCancelledByTheServerLeavesItsWaiterUntilTheFrameIsCancelled) {
  auto video = StartedWithoutSessions();
  auto audio = boost::make_shared<TestAudioRenderer>(link, Guid::CreateUnique());
  // Unlike the codes in the test above, -10005 produces no delivery at all: the waiter stays until
  // its id is cancelled and then hears -6.
  server.Refuse("com.quenlor.orvella.RenderVideo", -10005);
  server.Refuse("com.quenlor.orvella.RenderAudio", -10005);
  const Guid frame = Guid::CreateUnique(), sound = Guid::CreateUnique();
  video->RenderVideo(deliveries.Callback(), frame, kTime);
  audio->RenderAudio(deliveries.Callback(), sound);
  // Without these waits the check for no deliveries could pass simply because the requests had not
  // reached the server yet.
  ASSERT_TRUE(server.WaitForCalls("com.quenlor.orvella.RenderVideo", 1));
  ASSERT_TRUE(server.WaitForCalls("com.quenlor.orvella.RenderAudio", 1));
  Settle();
  processcoordination::FlushAllNotifications();
  EXPECT_TRUE(deliveries.Take().empty());

  video->CancelVideoRender(frame);
  // Waiting between the two cancels fixes the order that got[0] and got[1] rely on. Nothing is
  // taken in between, so the second wait is for 2 in total.
  ASSERT_TRUE(deliveries.WaitFor(1));
  audio->CancelAudioRender(sound);
  ASSERT_TRUE(deliveries.WaitFor(2));
  processcoordination::FlushAllNotifications();
  const auto got = deliveries.Take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, frame);
  EXPECT_EQ(got[1].id, sound);
  for (const auto& delivery : got) EXPECT_EQ(delivery.result, -6);
}

TEST_F(RendererResultsTest, CancellingCompletesEveryWaiterOfTheRequestAndThenTellsTheServer) {
  auto video = StartedWithoutSessions();
  auto audio = boost::make_shared<TestAudioRenderer>(link, Guid::CreateUnique());
  server.Hang("com.quenlor.orvella.RenderVideo");
  server.Hang("com.quenlor.orvella.RenderAudio");
  const Guid frame = Guid::CreateUnique(), sound = Guid::CreateUnique();
  // Each id is asked for twice, which makes four waiters and two calls per method. One cancel per
  // id must then complete both of its waiters.
  for (int n = 0; n < 2; ++n) {
    video->RenderVideo(deliveries.Callback(), frame, kTime);
    audio->RenderAudio(deliveries.Callback(), sound);
  }
  ASSERT_TRUE(server.WaitForCalls("com.quenlor.orvella.RenderVideo", 2));
  ASSERT_TRUE(server.WaitForCalls("com.quenlor.orvella.RenderAudio", 2));

  video->CancelVideoRender(frame);
  ASSERT_TRUE(deliveries.WaitFor(2));
  audio->CancelAudioRender(sound);
  ASSERT_TRUE(deliveries.WaitFor(4));
  const auto got = deliveries.Take();
  for (std::size_t n = 0; n < got.size(); ++n) {
    EXPECT_EQ(got[n].id, n < 2 ? frame : sound);
    EXPECT_FALSE(got[n].reference);
    EXPECT_EQ(got[n].result, -6);
  }
  // The callbacks can be done before the cancel reaches the server, so its arrival is waited for.
  ASSERT_TRUE(server.WaitForCalls("com.quenlor.orvella.CancelVideoRender", 1));
  ASSERT_TRUE(server.WaitForCalls("com.quenlor.orvella.CancelAudioRender", 1));
}

TEST_F(RendererResultsTest, DeliversPublishedBlocksAndServesAHeldOneWithoutAskingAgain) {
  PublishOn("com.quenlor.orvella.RenderVideo", 2);
  PublishOn("com.quenlor.orvella.RenderAudio", 1);
  PublishOn("com.quenlor.orvella.RenderAudioAtTime", 1);
  auto video = StartedWithoutSessions();
  auto audio = boost::make_shared<TestAudioRenderer>(link, Guid::CreateUnique());

  const Guid frame = Guid::CreateUnique();
  video->RenderVideo(deliveries.Callback(), frame, kTime);
  ASSERT_TRUE(deliveries.WaitFor(1));
  const auto first = deliveries.Take().at(0);
  EXPECT_EQ(first.id, frame);
  EXPECT_EQ(first.result, 0);
  ASSERT_TRUE(first.reference);
  ASSERT_EQ(first.reference->GetSize(), 64u);
  const auto* bytes = static_cast<const std::uint8_t*>(first.reference->MapIntoCurrentProcess());
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes[0], 1);
  first.reference->UnmapFromCurrentProcess(bytes);

  // Held here now: served without a request, for audio as for video, except that a request for
  // audio at a time is still sent.
  video->RenderVideo(deliveries.Callback(), frame, kTime);
  audio->RenderAudio(deliveries.Callback(), frame);
  audio->RenderAudioAtTime(deliveries.Callback(), frame, kTime);
  ASSERT_TRUE(deliveries.WaitFor(3));
  for (const auto& delivery : deliveries.Take()) {
    EXPECT_EQ(delivery.reference, first.reference);
    EXPECT_EQ(delivery.result, 0);
  }
  // Calls that should not exist can be ruled out only after anything sent before has arrived. The
  // single RenderVideo is the first request, not the repeated one.
  RoundTrip();
  EXPECT_EQ(server.Calls("com.quenlor.orvella.RenderVideo").size(), 1u);
  EXPECT_EQ(server.Calls("com.quenlor.orvella.RenderAudio").size(), 0u);
  EXPECT_EQ(server.Calls("com.quenlor.orvella.RenderAudioAtTime").size(), 1u);

  // A new id has no block held for it, so this time RenderAudio does go to the server.
  const Guid sound = Guid::CreateUnique();
  audio->RenderAudio(deliveries.Callback(), sound);
  ASSERT_TRUE(deliveries.WaitFor(1));
  const auto got = deliveries.Take().at(0);
  EXPECT_EQ(got.id, sound);
  EXPECT_EQ(got.result, 0);
  EXPECT_TRUE(got.reference);
}

// An answer gives 0 and each refusal tried gives -1, including -10005, which leaves an ordinary
// request waiting.
TEST_F(RendererResultsTest, ADirectRenderReportsOnlyWhetherTheServerAnswered) {
  auto video = StartedWithoutSessions();
  struct Answer {
    Guid id;
    std::int32_t result;
  };
  std::mutex mutex;
  std::vector<Answer> answers;
  const VideoRenderer::DirectCallback callback = [&](const Guid& id, std::int32_t result) {
    std::lock_guard<std::mutex> lock(mutex);
    answers.push_back({id, result});
  };
  for (auto [reply, result] : {std::pair{0, 0}, {-10005, -1}, {-10001, -1}, {3, -1}}) {
    if (reply == 0) {
      server.Answer("com.quenlor.orvella.RenderVideoDirect", Text("anything"));
    } else {
      server.Refuse("com.quenlor.orvella.RenderVideoDirect", reply);
    }
    const Guid id = Guid::CreateUnique();
    video->RenderVideoDirect(callback, id, kTime, {});
    Settle();
    // Taken only after settling, since the callback needs the same mutex to record its answer. It
    // is held to the end of the round, so the clearing is covered too.
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(answers.size(), 1u) << reply;
    EXPECT_EQ(answers[0].id, id);
    EXPECT_EQ(answers[0].result, result) << reply;
    answers.clear();
  }
}

}  // namespace
}  // namespace rendertest
