/*
 * Follows a video renderer's session from its creation at Start, through lost connections, to its
 * disposal, as seen by the scripted server. A test scripts the answers to the session request,
 * starts a renderer, then hangs up numbered connections or announces that the server is going
 * away. The next frame request shows what the renderer holds: RenderSessionVideo names a session,
 * RenderVideo means there is none. Call counts and trace lines tell a test when a step is done, so
 * tracing is turned up before the capture starts. The later tests hold an answer back or delay it,
 * so that it comes after a newer status report, a newer session or the renderer's destruction.
 */
#include <cstdint>
#include <functional>
#include <future>
#include <string>

#include "RendererFixture.h"
#include "zelcore/Trace.h"
#include "zelcore/TraceCapture.h"

namespace rendertest {
namespace {

const VideoRenderer::Time kTime(1, 25);
constexpr char kCreate[] = "com.quenlor.orvella.CreateVideoRenderingSession";
constexpr char kDispose[] = "com.quenlor.orvella.DisposeVideoRenderingSession";
using Request = std::pair<std::string, std::string>;

class RendererSessionsTest : public RendererTest {
 protected:
  /// The method and the session (or project path) that the last frame request named.
  Request NextFrameRequest(TestVideoRenderer& renderer) {
    // Counted before the request, so that only a call made after this point is taken for the
    // answer, however many frames were asked for earlier.
    const std::size_t plain = server.Calls("com.quenlor.orvella.RenderVideo").size();
    const std::size_t session = server.Calls("com.quenlor.orvella.RenderSessionVideo").size();
    // The id is new each time, because a block already held for an id would be served without any
    // request to look at.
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
      // Argument 0 is the project path and argument 4 the session, joined by a space. With an
      // empty path the text therefore begins with that space.
      const auto& args = Args(server.Calls("com.quenlor.orvella.RenderSessionVideo").back());
      return {"RenderSessionVideo", TextOf(args[0]) + " " + TextOf(args[4])};
    }
    // Reached when neither count grew before the wait ran out. The value matches no expectation,
    // so the caller's comparison fails instead of back() being called on an empty list.
    return {"none", ""};
  }

  /// Tells the link through the listener, as a server does, that the server is going away (status
  /// 2), and returns once that has been handled: a request behind it on the same session is
  /// answered only then.
  void SayGoingAway() {
    // The link itself names the method it wants to be called on, as the first argument of its
    // registration. The latest registration is used, as a reconnection can have added another.
    const std::string handler =
        TextOf(Args(server.Calls("com.quenlor.orvella.RegisterServerStatusChange").back())[0]);
    ASSERT_TRUE(orvella::peers::NotifyAndWaitUntilHandled(
        orvella::GetSharedServer()->GetPort(), zelcore::serialization::BuildCall(handler, List({Int(2)}))));
  }
};

TEST_F(RendererSessionsTest, WithoutSessionsTheStartCallbackRunsLaterOnAnotherThread) {
  auto renderer = MakeVideo(false);
  const auto log = Start(renderer);
  EXPECT_EQ(log->calls, 1);
  EXPECT_EQ(log->status, orvella::kConnectionStatusSuccess);
  EXPECT_EQ(log->renderer, renderer);
  EXPECT_NE(log->thread, std::this_thread::get_id());
  // A session request sent by Start would have arrived by now, so the empty list is meaningful.
  RoundTrip();
  EXPECT_TRUE(server.Calls(kCreate).empty());
}

TEST_F(RendererSessionsTest, ARefusedOrUnreadableSessionEndsTheRendererOnce) {
  // Answer sets the value within a reply, while AnswerWith supplies the reply as a whole. The last
  // case therefore has no object around its text.
  const std::vector<std::pair<const char*, std::function<void()>>> answers = {
      {"refused", [&] { server.Refuse(kCreate, -10003); }},
      {"not a Guid", [&] { server.Answer(kCreate, Text("not a Guid")); }},
      {"a number", [&] { server.Answer(kCreate, Int(42)); }},
      {"no object", [&] { server.AnswerWith(kCreate, [](const Value&) { return Text("garbage"); }); }},
  };
  for (const auto& [what, answer] : answers) {
    answer();
    auto renderer = MakeVideo(true);
    // Once the test resets its own pointer and the log has been given none, expiry shows that
    // nothing else still owns the renderer after the failed start.
    const boost::weak_ptr<TestVideoRenderer> weak = renderer;
    const auto log = Start(renderer);
    renderer.reset();
    Settle();
    // The callback writes the log on another thread, and a second, unwanted call could still be
    // doing so.
    std::lock_guard<std::mutex> lock(log->mutex);
    EXPECT_EQ(log->calls, 1) << what;
    EXPECT_EQ(log->status, orvella::kConnectionStatusFailure) << what;
    EXPECT_FALSE(log->renderer) << what;
    EXPECT_TRUE(WaitUntil([&] { return weak.expired(); })) << what;
  }
}

TEST_F(RendererSessionsTest, ASessionAnswerWithoutAGuidGivesARendererWithoutASession) {
  // An object that lacks the Guid counts as success with a null session, whereas a reply that is
  // no object fails the start in the test above.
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
  // The server outlives this test's locals, so the handler keeps its own copy of the list and
  // shares ownership of the counter. Requests 0, 1 and 2 get session a, no session and session b;
  // a fourth would make at() throw.
  auto count = std::make_shared<std::atomic<std::size_t>>(0);
  server.AnswerWith(kCreate, [sessions, count](const Value&) { return sessions.at((*count)++); });

  auto renderer = MakeVideo(true);
  ASSERT_EQ(Start(renderer)->status, orvella::kConnectionStatusSuccess);
  EXPECT_EQ(NextFrameRequest(*renderer),
            Request("RenderSessionVideo", std::string(kProject) + " 5e551011-0000-0000-0000-00000000000a"));

  server.HangUpConnection(0);
  ASSERT_TRUE(trace.WaitFor("VideoRenderer:StaticOnVideoSessionReconnectOK", kDeadline));
  // The answer to the re-creation named no session. The first one must not be kept in its place,
  // and the path is already the one reported by the reconnection.
  EXPECT_EQ(NextFrameRequest(*renderer), (Request("RenderVideo", moved)));

  // Connections are numbered from 0 and each reconnection opens the next, so the second loss is
  // that of connection 1.
  server.HangUpConnection(1);
  // Waiting for the text alone would return at once, as the first reconnection already traced it.
  // Only a count of 2 marks the second.
  ASSERT_TRUE(WaitUntil([&] { return trace.Count("VideoRenderer:StaticOnVideoSessionReconnectOK") == 2; }));
  EXPECT_EQ(NextFrameRequest(*renderer),
            Request("RenderSessionVideo", moved + " 5e551011-0000-0000-0000-00000000000b"));
  ASSERT_EQ(server.Calls(kCreate).size(), 3u);
  EXPECT_EQ(TextOf(Args(server.Calls(kCreate)[2])[0]), moved);

  // Only the session held at the end is disposed of.
  renderer.reset();
  ASSERT_TRUE(server.WaitForCalls("com.quenlor.orvella.DisposeVideoRenderingSession", 1));
  // Gives a disposal of session a, or a second one of session b, time to show up before the count
  // is checked.
  RoundTrip();
  const auto disposed = server.Calls("com.quenlor.orvella.DisposeVideoRenderingSession");
  ASSERT_EQ(disposed.size(), 1u);
  EXPECT_EQ(TextOf(Args(disposed[0])[0]), "5e551011-0000-0000-0000-00000000000b");
}

TEST_F(RendererSessionsTest, AnAssetRendererNamesNoProjectEvenAfterItsLinkReopenedOne) {
  zelcore::debug::Trace::SetLevel("Orvella", 10);
  zelcore::debug::TraceCapture trace;
  // The reconnection reports a project path here as well, and the asset renderer must not pick it
  // up.
  ScriptReconnection("/work/projects/moved.prproj");
  const char* const corvanaCreate = "com.quenlor.orvella.CreateCorvanaVideoRenderingSession";
  server.Answer(corvanaCreate, Text("5e551011-0000-0000-0000-00000000000c"));
  auto renderer = MakeAssetVideo(true);
  auto withoutSessions = MakeAssetVideo(false);
  ASSERT_EQ(Start(renderer)->status, orvella::kConnectionStatusSuccess);
  ASSERT_EQ(Start(withoutSessions)->status, orvella::kConnectionStatusSuccess);
  server.HangUpConnection(0);
  ASSERT_TRUE(trace.WaitFor("VideoRenderer:StaticOnVideoSessionReconnectOK", kDeadline));
  // One request from Start and one from the reconnection, both by the renderer with sessions. The
  // other renderer adds none.
  EXPECT_EQ(server.Calls(corvanaCreate).size(), 2u);
  EXPECT_EQ(NextFrameRequest(*renderer),
            Request("RenderSessionVideo", " 5e551011-0000-0000-0000-00000000000c"));
  EXPECT_EQ(TextOf(Args(server.Calls("com.quenlor.orvella.RenderSessionVideo").back())[1]), kZeroGuid);

  // Nor do the direct requests, with a session or without.
  orvellamanager::processcoordinationprotocol::BinaryReferenceDescription target;
  target.filename = "blk";
  target.size = 64;
  // Passed without a callback, since only the arguments that reach the server are checked.
  renderer->RenderVideoDirect({}, Guid::CreateUnique(), kTime, target);
  withoutSessions->RenderVideoDirect({}, Guid::CreateUnique(), kTime, target);
  for (const char* method :
       {"com.quenlor.orvella.RenderSessionVideoDirect", "com.quenlor.orvella.RenderVideoDirect"}) {
    ASSERT_TRUE(server.WaitForCalls(method, 1, kDeadline)) << method;
    const auto& arguments = Args(server.Calls(method)[0]);
    EXPECT_EQ(TextOf(arguments[0]), "") << method;
    EXPECT_EQ(TextOf(arguments[1]), kZeroGuid) << method;
  }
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
    // Changed only after Start has succeeded, so that the first session is granted and just its
    // re-creation fails.
    answer();
    server.HangUpConnection(connection);
    ASSERT_TRUE(WaitUntil([&] {
      // The capture spans both rounds, so the text must have appeared once in the first round and
      // twice in the second.
      return trace.Count("now going without sessions") == std::size_t(connection + 1);
    })) << what;
    EXPECT_EQ(NextFrameRequest(*renderer), (Request("RenderVideo", kProject))) << what;
    ++connection;
  }
}

TEST_F(RendererSessionsTest, TracesEachStepWithTheRenderersIdentity) {
  zelcore::debug::Trace::SetLevel("Orvella", 10);
  zelcore::debug::TraceCapture trace;
  ScriptReconnection(kProject);
  const std::string item = "11111111-2222-3333-4444-555555555555";
  const std::string zero = kZeroGuid;
  struct Case {
    bool asset;
    const char* create;
    // The identity as the construction, the steps, the status report and the destruction show it.
    std::string made, step, status, gone;
  };
  // The project renderer shows the same identity at every step. The asset renderer does not: its
  // construction line starts with corvana, its status lines show a zero source, and its
  // destruction line shows the asset as the source.
  const Case cases[] = {
      {false, kCreate, "project=/work/projects/p.prproj, source=" + item,
       "project=/work/projects/p.prproj, source=" + item, "project=/work/projects/p.prproj, source=" + item,
       "project=/work/projects/p.prproj, source=" + item},
      {true, "com.quenlor.orvella.CreateCorvanaVideoRenderingSession",
       "corvana production=prod-1, asset=asset-42", "production=prod-1, asset=asset-42",
       "production=prod-1, source=" + zero, "production=prod-1, source=asset-42"},
  };
  // Runs on across the cases, as each one loses two connections: 0 and 1 for the project renderer,
  // 2 and 3 for the asset renderer.
  int connection = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.create);
    const std::string session =
        c.asset ? "5e551011-0000-0000-0000-00000000000d" : "5e551011-0000-0000-0000-00000000000c";
    const std::string frame =
        c.asset ? "aaaaaaaa-0000-0000-0000-00000000000e" : "aaaaaaaa-0000-0000-0000-00000000000f";
    // The trace prints the address of the VideoRenderer part in decimal. The cast matters because
    // a base need not lie at the same address as the whole object.
    const auto address = [](const boost::shared_ptr<TestVideoRenderer>& r) {
      return "this=" + std::to_string(reinterpret_cast<std::uintptr_t>(static_cast<VideoRenderer*>(r.get())));
    };
    server.Answer(c.create, Text(session));
    auto renderer = c.asset ? MakeAssetVideo(true) : MakeVideo(true);
    const std::string self = address(renderer);
    ASSERT_EQ(Start(renderer)->status, orvella::kConnectionStatusSuccess);
    // Sent before the first loss, while the session from Start is held, because the expected
    // RenderVideo line shows that session. 36 is the length of the Guid text.
    renderer->RenderVideo(deliveries.Callback(), Guid::StringToGUID(frame, 36), kTime);
    server.HangUpConnection(connection++);
    ASSERT_TRUE(trace.WaitFor("VideoRenderer:StaticOnVideoSessionReconnectOK, " + self, kDeadline));
    // The first re-creation succeeded and this one fails. The code and text given here must come
    // back as err= and errtxt= in the trace.
    server.Refuse(c.create, -10003, "no more");
    server.HangUpConnection(connection++);
    ASSERT_TRUE(trace.WaitFor("now going without sessions, " + self, kDeadline));
    // Made while the first one lives, so that the two have different addresses.
    server.Refuse(c.create, -10002, "gone");
    auto refused = c.asset ? MakeAssetVideo(true) : MakeVideo(true);
    const std::string other = address(refused);
    ASSERT_EQ(Start(refused)->status, orvella::kConnectionStatusFailure);
    refused.reset();
    renderer.reset();
    // The counting below includes a dtor line, so it must not begin before the destruction has
    // been traced.
    ASSERT_TRUE(trace.WaitFor("VideoRenderer:dtor, " + self, kDeadline));
    ASSERT_TRUE(trace.WaitFor("VideoRenderer:dtor, " + other, kDeadline));

    // Most entries end in a line break, so that nothing may follow the expected text; the
    // ReconnectStatus ones stop at newName= and leave the name open. Those lines also show when
    // the session is dropped: status 2 still has it, status 0 already shows the zero Guid. Both
    // losses show the same session, as the first re-creation is answered with it again.
    const std::vector<std::pair<std::string, std::size_t>> lines = {
        {"VideoRenderer:ctor, " + self + ", " + c.made + ", sessions=1\r\n", 1},
        {"VideoRenderer:Start, " + self + ", " + c.step + ", sessions=1\r\n", 1},
        {"VideoRenderer:StaticOnVideoSessionOK, " + self + ", " + c.step +
             ", sessions=1, session=" + session + "\r\n",
         1},
        {"VideoRenderer:RenderVideo, " + self + ", session=" + session + ", frameid=" + frame +
             ", frame=1/25\r\n",
         1},
        // Each of the two losses: reconnecting with the session held, then reconnected without one.
        {"VideoRenderer:ReconnectStatus, " + self + ", " + c.status + ", sessions=1, session=" + session +
             ", status=2, newName=",
         2},
        {"VideoRenderer:ReconnectStatus, " + self + ", " + c.status + ", sessions=1, session=" + zero +
             ", status=0, newName=",
         2},
        {"VideoRenderer:StaticOnVideoSessionReconnectOK, " + self + ", " + c.step +
             ", sessions=1, session=" + session + "\r\n",
         1},
        {"VideoRenderer:StaticOnVideoSessionReconnectFailed, now going without sessions, " + self + ", " +
             c.step + ", sessions=1, err=-10003, errtxt=no more\r\n",
         1},
        {"VideoRenderer:dtor, " + self + ", " + c.gone + ", sessions=1, session=" + zero + "\r\n", 1},
        {"VideoRenderer:StaticOnVideoSessionFailed, " + other + ", " + c.step +
             ", sessions=1, err=-10002, errtxt=gone\r\n",
         1},
    };
    for (const auto& [line, count] : lines) EXPECT_EQ(trace.Count(line), count) << line;
  }
}

/// Whether the session answer that the test holds back is the first one (of Start) or the one of
/// the reconnection after it.
class SupersededSessionTest : public RendererSessionsTest, public testing::WithParamInterface<bool> {};

TEST_P(SupersededSessionTest, ASessionAnsweredAfterALaterStatusReportIsNotTaken) {
  const bool atStart = GetParam();
  // Index of the session request to hold back. With 1, request 0 is answered normally so that
  // Start can finish, and the hang-up then causes the held request.
  const int held = atStart ? 0 : 1;
  ScriptReconnection(kProject);
  std::promise<void> gate;
  std::shared_future<void> released = gate.get_future().share();
  auto count = std::make_shared<std::atomic<int>>(0);
  server.AnswerWith(kCreate, [released, count, held](const Value&) {
    const int index = (*count)++;
    // Bounded by the deadline, so that a test that fails before it opens the gate does not leave
    // the server's handler waiting for good.
    if (index == held) released.wait_for(kDeadline);
    return Reply(
        Text(index == 0 ? "5e551011-0000-0000-0000-00000000000a" : "5e551011-0000-0000-0000-00000000000b"));
  });
  auto renderer = MakeVideo(true);
  // The future of std::async waits for its task when destroyed. Declared after the renderer, it is
  // destroyed first, so the task's reference to the renderer stays valid even if an ASSERT leaves
  // the test early.
  std::future<std::shared_ptr<StartLog>> started;
  if (atStart) {
    // Start returns only after its callback, which cannot come while the answer is held, so it
    // needs a thread of its own.
    started = std::async(std::launch::async, [&] { return Start(renderer); });
  } else {
    ASSERT_EQ(Start(renderer)->status, orvella::kConnectionStatusSuccess);
    server.HangUpConnection(0);
  }
  ASSERT_TRUE(server.WaitForCalls(kCreate, held + 1, kDeadline));
  // The server says it is going away before it answers; the reconnection that follows stays under way.
  broker.peer.Hang("com.quenlor.orvella.ConnectToVdrServerWithVersion");
  // The connect request must already be hanging at this point. Otherwise the link could reconnect
  // and obtain a newer session, and the null checks below would no longer tell whether the held
  // answer was ignored.
  SayGoingAway();
  ASSERT_TRUE(renderer->GetSessionID().IsNull());

  // The answer held back names a session of the server that is going away.
  gate.set_value();
  if (atStart) {
    // The start itself still succeeds; only the session that its answer names is passed over.
    EXPECT_EQ(started.get()->status, orvella::kConnectionStatusSuccess);
  } else {
    // A request of the server's behind that answer is answered once the answer has been handled.
    ASSERT_TRUE(server.Request("test.NoSuchMethod", List({}), 1).arrived);
  }
  EXPECT_TRUE(renderer->GetSessionID().IsNull()) << renderer->GetSessionID();
}

INSTANTIATE_TEST_SUITE_P(Answers, SupersededSessionTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& param) {
                           return param.param ? "OfStart" : "OfAReconnection";
                         });

TEST_F(RendererSessionsTest, AReconnectionAnswerForADestroyedRendererIsTracedAndDisposedOf) {
  zelcore::debug::Trace::SetLevel("Orvella", 10);
  zelcore::debug::TraceCapture trace;
  ScriptReconnection(kProject);
  server.Answer(kCreate, Text("5e551011-0000-0000-0000-00000000000a"));
  auto renderer = MakeVideo(true);
  ASSERT_EQ(Start(renderer)->status, orvella::kConnectionStatusSuccess);
  server.Answer(kCreate, Text("5e551011-0000-0000-0000-00000000000b"));
  // The delay leaves time to destroy the renderer between the arrival of the request and its
  // answer. Waiting for the second call below makes sure that the request is really under way by
  // then.
  server.Delay(kCreate, std::chrono::milliseconds(200));
  server.HangUpConnection(0);
  ASSERT_TRUE(server.WaitForCalls(kCreate, 2, kDeadline));
  renderer.reset();
  ASSERT_TRUE(trace.WaitFor("VideoRenderer:StaticOnVideoSessionReconnectOK: called after renderer destroyed",
                            kDeadline));
  // The renderer held no session when it went; the one answered afterwards is nobody's.
  ASSERT_TRUE(server.WaitForCalls(kDispose, 1, kDeadline));
  RoundTrip();
  const auto disposed = server.Calls(kDispose);
  // Session a was dropped when the connection was lost and is not disposed of. Session b was never
  // taken by a renderer, yet it must be disposed of exactly once.
  ASSERT_EQ(disposed.size(), 1u);
  EXPECT_EQ(TextOf(Args(disposed[0])[0]), "5e551011-0000-0000-0000-00000000000b");
}

/// A session answer that the server holds back while the link goes through a later status report
/// and a reconnection, whose own session the renderer takes first.
struct OvertakenAnswer {
  const char* name;
  int held;       // which session request is held: 0 that of Start, 1 that of a reconnection
  bool readable;  // whether the held answer names a session
  // Found by googletest when it prints a parameter; without it a failure would show the bytes of
  // the struct.
  friend void PrintTo(const OvertakenAnswer& answer, std::ostream* out) { *out << answer.name; }
};

class OvertakenSessionAnswerTest : public RendererSessionsTest,
                                   public testing::WithParamInterface<OvertakenAnswer> {};

// Takes one digit only, which completes the last group to its 12 characters: index 2 gives a Guid
// ending in 000000000002.
std::string SessionNumber(int index) { return "5e551011-0000-0000-0000-00000000000" + std::to_string(index); }

// With held = 1, Start takes session 0, the hang-up causes request 1, which is held, and the next
// reconnection obtains session 2. Releasing session 1 then gets it disposed of at once, and
// destroying the renderer disposes of session 2, so the expected list is 1, 2. If answer 1 is
// unreadable, the list is just 2. With held = 0 it is 0, 1.
TEST_P(OvertakenSessionAnswerTest, KeepsTheNewerSessionAndDisposesOfTheOvertakenOneOnce) {
  zelcore::debug::Trace::SetLevel("Orvella", 10);
  zelcore::debug::TraceCapture trace;
  const OvertakenAnswer c = GetParam();
  ScriptReconnection(kProject);
  std::promise<void> gate;
  std::shared_future<void> released = gate.get_future().share();
  auto count = std::make_shared<std::atomic<int>>(0);
  server.AnswerWith(kCreate, [released, count, c](const Value&) {
    const int index = (*count)++;
    // Only the held request waits. The one after it is answered straight away, which is how the
    // newer session can get ahead.
    if (index != c.held) return Reply(Text(SessionNumber(index)));
    released.wait_for(kDeadline);
    return c.readable ? Reply(Text(SessionNumber(index))) : Reply(Int(7));
  });
  auto renderer = MakeVideo(true);
  std::future<std::shared_ptr<StartLog>> started;
  if (c.held == 0) {
    started = std::async(std::launch::async, [&] { return Start(renderer); });
  } else {
    ASSERT_EQ(Start(renderer)->status, orvella::kConnectionStatusSuccess);
    server.HangUpConnection(0);
  }
  ASSERT_TRUE(server.WaitForCalls(kCreate, c.held + 1, kDeadline));
  // The server says it is going away before it answers, and the link reconnects meanwhile.
  SayGoingAway();
  const std::string newer = SessionNumber(c.held + 1);
  // The gate may open only after the newer session has been taken, or the held answer would not be
  // an overtaken one.
  ASSERT_TRUE(WaitUntil([&] { return renderer->GetSessionID().AsUTF8String() == newer; }));

  gate.set_value();
  if (c.held == 0) {
    const auto log = started.get();
    EXPECT_EQ(log->status, orvella::kConnectionStatusSuccess);
    // The log owns the renderer too. Unless that reference is dropped, the reset further down
    // might not destroy the renderer, and its session would not be disposed of.
    log->renderer.reset();
  }
  std::vector<std::string> expected;
  if (c.readable) {
    ASSERT_TRUE(server.WaitForCalls(kDispose, 1, kDeadline));
    expected.push_back(SessionNumber(c.held));
  } else {
    // An answer that names no session fails its request.
    ASSERT_TRUE(trace.WaitFor("VideoRenderer:StaticOnVideoSessionReconnectFailed", kDeadline));
  }
  // Neither a late session nor a late failure may touch the newer session. In the unreadable case
  // the failure is traced, but the renderer does not go on without a session.
  EXPECT_EQ(renderer->GetSessionID().AsUTF8String(), newer);
  EXPECT_EQ(NextFrameRequest(*renderer), Request("RenderSessionVideo", std::string(kProject) + " " + newer));

  renderer.reset();
  expected.push_back(newer);
  ASSERT_TRUE(server.WaitForCalls(kDispose, expected.size(), kDeadline));
  // Lets a surplus disposal arrive, so that comparing the whole list also catches a session
  // disposed of twice.
  RoundTrip();
  std::vector<std::string> disposed;
  for (const auto& call : server.Calls(kDispose)) disposed.push_back(TextOf(Args(call)[0]));
  EXPECT_EQ(disposed, expected);
}

INSTANTIATE_TEST_SUITE_P(Answers, OvertakenSessionAnswerTest,
                         testing::Values(OvertakenAnswer{"OfStart", 0, true},
                                         OvertakenAnswer{"OfAReconnection", 1, true},
                                         OvertakenAnswer{"UnreadableOfAReconnection", 1, false}),
                         [](const testing::TestParamInfo<OvertakenAnswer>& param) {
                           return param.param.name;
                         });

}  // namespace
}  // namespace rendertest
