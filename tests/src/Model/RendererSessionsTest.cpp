#include <cstdint>
#include <functional>
#include <string>

#include "RendererFixture.h"
#include "zelcore/Trace.h"
#include "zelcore/TraceCapture.h"

namespace rendertest {
namespace {

const VideoRenderer::Time kTime(1, 25);
constexpr char kCreate[] = "com.quenlor.orvella.CreateVideoRenderingSession";
using Request = std::pair<std::string, std::string>;

class RendererSessionsTest : public RendererTest {
 protected:
  /// The method and the session (or project path) that the last frame request named.
  Request NextFrameRequest(TestVideoRenderer& renderer) {
    const std::size_t plain = server.Calls("com.quenlor.orvella.RenderVideo").size();
    const std::size_t session = server.Calls("com.quenlor.orvella.RenderSessionVideo").size();
    renderer.RenderVideo(deliveries.Callback(), Guid::CreateUnique(), kTime);
    // The request leaves once the broker has accepted the wait.
    WaitUntil([&] {
      return server.Calls("com.quenlor.orvella.RenderVideo").size() > plain ||
             server.Calls("com.quenlor.orvella.RenderSessionVideo").size() > session;
    });
    if (server.Calls("com.quenlor.orvella.RenderVideo").size() > plain) {
      return {"RenderVideo", TextOf(Args(server.Calls("com.quenlor.orvella.RenderVideo").back())[0])};
    }
    if (server.Calls("com.quenlor.orvella.RenderSessionVideo").size() > session) {
      const auto& args = Args(server.Calls("com.quenlor.orvella.RenderSessionVideo").back());
      return {"RenderSessionVideo", TextOf(args[0]) + " " + TextOf(args[4])};
    }
    return {"none", ""};
  }
};

TEST_F(RendererSessionsTest, WithoutSessionsTheStartCallbackRunsLaterOnAnotherThread) {
  auto renderer = MakeVideo(false);
  const auto log = Start(renderer);
  EXPECT_EQ(log->calls, 1);
  EXPECT_EQ(log->status, orvella::kConnectionStatusSuccess);
  EXPECT_EQ(log->renderer, renderer);
  EXPECT_NE(log->thread, std::this_thread::get_id());
  RoundTrip();
  EXPECT_TRUE(server.Calls(kCreate).empty());
}

TEST_F(RendererSessionsTest, ARefusedOrUnreadableSessionEndsTheRendererOnce) {
  const std::vector<std::pair<const char*, std::function<void()>>> answers = {
      {"refused", [&] { server.Refuse(kCreate, -10003); }},
      {"not a Guid", [&] { server.Answer(kCreate, Text("not a Guid")); }},
      {"a number", [&] { server.Answer(kCreate, Int(42)); }},
      {"no object", [&] { server.AnswerWith(kCreate, [](const Value&) { return Text("garbage"); }); }},
  };
  for (const auto& [what, answer] : answers) {
    answer();
    auto renderer = MakeVideo(true);
    const boost::weak_ptr<TestVideoRenderer> weak = renderer;
    const auto log = Start(renderer);
    renderer.reset();
    Settle();
    std::lock_guard<std::mutex> lock(log->mutex);
    EXPECT_EQ(log->calls, 1) << what;
    EXPECT_EQ(log->status, orvella::kConnectionStatusFailure) << what;
    EXPECT_FALSE(log->renderer) << what;
    EXPECT_TRUE(WaitUntil([&] { return weak.expired(); })) << what;
  }
}

TEST_F(RendererSessionsTest, ASessionAnswerWithoutAGuidGivesARendererWithoutASession) {
  server.AnswerWith(kCreate, [](const Value&) { return Obj({}); });
  auto renderer = MakeVideo(true);
  const auto log = Start(renderer);
  EXPECT_EQ(log->status, orvella::kConnectionStatusSuccess);
  EXPECT_EQ(log->renderer, renderer);
  EXPECT_TRUE(renderer->GetSessionID().IsNull());
  EXPECT_EQ(NextFrameRequest(*renderer), (Request("RenderVideo", kProject)));
}

TEST_F(RendererSessionsTest, EachReconnectionDropsTheSessionFollowsTheProjectAndOpensANewOne) {
  zelcore::debug::Trace::SetLevel("Orvella", 10);
  zelcore::debug::TraceCapture trace;
  const std::string moved = "/work/projects/moved.prproj";
  ScriptReconnection(moved);
  // The first session, then a re-creation that names none, then another session.
  const std::vector<Value> sessions = {Reply(Text("5e551011-0000-0000-0000-00000000000a")), Obj({}),
                                       Reply(Text("5e551011-0000-0000-0000-00000000000b"))};
  auto count = std::make_shared<std::atomic<std::size_t>>(0);
  server.AnswerWith(kCreate, [sessions, count](const Value&) { return sessions.at((*count)++); });

  auto renderer = MakeVideo(true);
  ASSERT_EQ(Start(renderer)->status, orvella::kConnectionStatusSuccess);
  EXPECT_EQ(NextFrameRequest(*renderer),
            Request("RenderSessionVideo", std::string(kProject) + " 5e551011-0000-0000-0000-00000000000a"));

  server.HangUpConnection(0);
  ASSERT_TRUE(trace.WaitFor("VideoRenderer:StaticOnVideoSessionReconnectOK", kDeadline));
  EXPECT_EQ(NextFrameRequest(*renderer), (Request("RenderVideo", moved)));

  server.HangUpConnection(1);
  ASSERT_TRUE(WaitUntil([&] { return trace.Count("VideoRenderer:StaticOnVideoSessionReconnectOK") == 2; }));
  EXPECT_EQ(NextFrameRequest(*renderer),
            Request("RenderSessionVideo", moved + " 5e551011-0000-0000-0000-00000000000b"));
  ASSERT_EQ(server.Calls(kCreate).size(), 3u);
  EXPECT_EQ(TextOf(Args(server.Calls(kCreate)[2])[0]), moved);

  // Only the session held at the end is disposed of.
  renderer.reset();
  ASSERT_TRUE(server.WaitForCalls("com.quenlor.orvella.DisposeVideoRenderingSession", 1));
  RoundTrip();
  const auto disposed = server.Calls("com.quenlor.orvella.DisposeVideoRenderingSession");
  ASSERT_EQ(disposed.size(), 1u);
  EXPECT_EQ(TextOf(Args(disposed[0])[0]), "5e551011-0000-0000-0000-00000000000b");
}

TEST_F(RendererSessionsTest, AnAssetRendererNamesNoProjectEvenAfterItsLinkReopenedOne) {
  zelcore::debug::Trace::SetLevel("Orvella", 10);
  zelcore::debug::TraceCapture trace;
  ScriptReconnection("/work/projects/moved.prproj");
  const char* const corvanaCreate = "com.quenlor.orvella.CreateCorvanaVideoRenderingSession";
  server.Answer(corvanaCreate, Text("5e551011-0000-0000-0000-00000000000c"));
  auto renderer = MakeAssetVideo(true);
  ASSERT_EQ(Start(renderer)->status, orvella::kConnectionStatusSuccess);
  server.HangUpConnection(0);
  ASSERT_TRUE(trace.WaitFor("VideoRenderer:StaticOnVideoSessionReconnectOK", kDeadline));
  EXPECT_EQ(server.Calls(corvanaCreate).size(), 2u);
  EXPECT_EQ(NextFrameRequest(*renderer),
            Request("RenderSessionVideo", " 5e551011-0000-0000-0000-00000000000c"));
  EXPECT_EQ(TextOf(Args(server.Calls("com.quenlor.orvella.RenderSessionVideo").back())[1]), kZeroGuid);
}

TEST_F(RendererSessionsTest, ARefusedOrUnreadableReCreationLeavesTheRendererWithoutASession) {
  zelcore::debug::Trace::SetLevel("Orvella", 10);
  zelcore::debug::TraceCapture trace;
  ScriptReconnection(kProject);
  const std::vector<std::pair<const char*, std::function<void()>>> answers = {
      {"refused", [&] { server.Refuse(kCreate, -10003); }},
      {"not a Guid", [&] { server.Answer(kCreate, Int(7)); }},
  };
  int connection = 0;
  for (const auto& [what, answer] : answers) {
    server.Answer(kCreate, Text("5e551011-0000-0000-0000-00000000000a"));
    auto renderer = MakeVideo(true);
    ASSERT_EQ(Start(renderer)->status, orvella::kConnectionStatusSuccess);
    answer();
    server.HangUpConnection(connection);
    ASSERT_TRUE(WaitUntil([&] {
      return trace.Count("now going without sessions") == std::size_t(connection + 1);
    })) << what;
    EXPECT_EQ(NextFrameRequest(*renderer), (Request("RenderVideo", kProject))) << what;
    ++connection;
  }
}

TEST_F(RendererSessionsTest, AReconnectionAnswerForADestroyedRendererIsOnlyTraced) {
  zelcore::debug::Trace::SetLevel("Orvella", 10);
  zelcore::debug::TraceCapture trace;
  ScriptReconnection(kProject);
  server.Answer(kCreate, Text("5e551011-0000-0000-0000-00000000000a"));
  auto renderer = MakeVideo(true);
  ASSERT_EQ(Start(renderer)->status, orvella::kConnectionStatusSuccess);
  server.Delay(kCreate, std::chrono::milliseconds(200));
  server.HangUpConnection(0);
  ASSERT_TRUE(server.WaitForCalls(kCreate, 2, kDeadline));
  renderer.reset();
  ASSERT_TRUE(trace.WaitFor("VideoRenderer:StaticOnVideoSessionReconnectOK: called after renderer destroyed",
                            kDeadline));
}

}  // namespace
}  // namespace rendertest
