#include <functional>

#include "BinaryReferenceAvailable.h"
#include "RendererFixture.h"

namespace rendertest {
namespace {

const Guid kFrame = Guid::StringToGUID("aaaaaaaa-0000-0000-0000-000000000001", 36);
const Guid kSession = Guid::StringToGUID("5e551011-0000-0000-0000-000000000002", 36);
const VideoRenderer::Time kTime(1001, 30000);
const std::string kProjectText = "\"/work/projects/p.prproj\"";
const std::string kItem = "\"11111111-2222-3333-4444-555555555555\"";
const std::string kFrameText = "\"aaaaaaaa-0000-0000-0000-000000000001\"";
const std::string kSessionText = "\"5e551011-0000-0000-0000-000000000002\"";
const std::string kTimeText = "{\"scale\":30000u,\"value\":1001u}";
const std::string kAsset =
    "{\"mAssetInfo\":{\"mAssetIdentifier\":\"asset-42\",\"mProductionIdentifier\":\"prod-1\","
    "\"mProductionRevision\":\"\"},\"mServerConnectInfo\":{\"mAuthToken\":\"\",\"mQVRPort\":\"\","
    "\"mUserName\":\"ana\"}}";
const std::string kTarget = "{\"filename\":\"blk\",\"result\":0u,\"size\":64u}";

std::string Join(std::initializer_list<std::string> parts) {
  std::string text = "[";
  for (const std::string& part : parts) text += (text.size() > 1 ? "," : "") + part;
  return text + "]";
}

class RendererRequestsTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    server.Answer("com.quenlor.orvella.CreateVideoRenderingSession", Text(kSession.AsUTF8String()));
    server.Answer("com.quenlor.orvella.CreateCorvanaVideoRenderingSession", Text(kSession.AsUTF8String()));
  }

  /// Runs `request` and returns the arguments of the `method` call it made.
  std::string ArgumentsOf(const std::string& method, const std::function<void()>& request) {
    const std::size_t before = server.Calls(method).size();
    request();
    if (!server.WaitForCalls(method, before + 1, kDeadline)) return "not sent";
    return LastArguments(method);
  }
};

TEST_F(RendererRequestsTest, SendsEveryVideoRequestWithItsArguments) {
  orvellamanager::processcoordinationprotocol::BinaryReferenceDescription target;
  target.filename = "blk";
  target.size = 64;
  struct Case {
    bool asset, sessions;
    std::string method, arguments;
    std::function<void(TestVideoRenderer&)> request;
  };
  const auto render = [this](TestVideoRenderer& r) { r.RenderVideo(deliveries.Callback(), kFrame, kTime); };
  const auto direct = [&](TestVideoRenderer& r) { r.RenderVideoDirect({}, kFrame, kTime, target); };
  const auto cancel = [](TestVideoRenderer& r) { r.CancelVideoRender(kFrame); };
  const std::string zero = std::string("\"") + kZeroGuid + "\"";
  const std::vector<Case> cases = {
      {false, false, "com.quenlor.orvella.RenderVideo",
       Join({kProjectText, kItem, kFrameText, kTimeText, kDefaultOptions}), render},
      {false, true, "com.quenlor.orvella.RenderSessionVideo",
       Join({kProjectText, kItem, kFrameText, kTimeText, kSessionText}), render},
      {true, false, "com.quenlor.orvella.RenderVideoForCorvana",
       Join({kAsset, kFrameText, kTimeText, kDefaultOptions}), render},
      {true, true, "com.quenlor.orvella.RenderSessionVideo",
       Join({"\"\"", zero, kFrameText, kTimeText, kSessionText}), render},
      {false, false, "com.quenlor.orvella.RenderVideoDirect",
       Join({kProjectText, kItem, kFrameText, kTimeText, kDefaultOptions, kTarget}), direct},
      {false, true, "com.quenlor.orvella.RenderSessionVideoDirect",
       Join({kProjectText, kItem, kFrameText, kTimeText, kTarget, kSessionText}), direct},
      {true, false, "com.quenlor.orvella.RenderVideoDirect",
       Join({"\"\"", zero, kFrameText, kTimeText, kDefaultOptions, kTarget}), direct},
      {true, true, "com.quenlor.orvella.CancelVideoRender", Join({kFrameText}), cancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + (c.asset ? " asset" : " project") + (c.sessions ? " session" : ""));
    const std::string opened = c.asset ? "com.quenlor.orvella.CreateCorvanaVideoRenderingSession"
                                       : "com.quenlor.orvella.CreateVideoRenderingSession";
    const std::string disposed = "com.quenlor.orvella.DisposeVideoRenderingSession";
    const std::size_t opens = server.Calls(opened).size(), disposals = server.Calls(disposed).size();
    boost::shared_ptr<TestVideoRenderer> renderer =
        c.asset ? MakeAssetVideo(c.sessions) : MakeVideo(c.sessions);
    ASSERT_EQ(Start(renderer)->status, orvella::kConnectionStatusSuccess);
    RoundTrip();
    ASSERT_EQ(server.Calls(opened).size(), opens + (c.sessions ? 1 : 0));
    if (c.sessions) {
      EXPECT_EQ(LastArguments(opened),
                c.asset ? Join({kAsset, kDefaultOptions}) : Join({kProjectText, kItem, kDefaultOptions}));
    }

    EXPECT_EQ(ArgumentsOf(c.method, [&] { c.request(*renderer); }), c.arguments);

    // Only a session held at the end is disposed of.
    const boost::weak_ptr<TestVideoRenderer> gone = renderer;
    renderer.reset();
    ASSERT_TRUE(WaitUntil([&] { return gone.expired(); }));
    RoundTrip();
    ASSERT_EQ(server.Calls(disposed).size(), disposals + (c.sessions ? 1 : 0));
    if (c.sessions) {
      EXPECT_EQ(LastArguments(disposed), Join({kSessionText}));
    }
    processcoordination::CancelAllOutstandingNotifications(kFrame, -6);
  }
}

TEST_F(RendererRequestsTest, SendsEveryAudioRequestWithItsArguments) {
  const std::string kRequest = "\"bbbbbbbb-0000-0000-0000-000000000003\"";
  const Guid request = Guid::StringToGUID("bbbbbbbb-0000-0000-0000-000000000003", 36);
  auto renderer = boost::make_shared<TestAudioRenderer>(link, kSession);
  EXPECT_EQ(ArgumentsOf("com.quenlor.orvella.RenderAudio",
                        [&] { renderer->RenderAudio(deliveries.Callback(), request); }),
            Join({kSessionText, kRequest}));
  EXPECT_EQ(ArgumentsOf("com.quenlor.orvella.RenderAudioAtTime",
                        [&] { renderer->RenderAudioAtTime(deliveries.Callback(), request, kTime); }),
            Join({kSessionText, kRequest, kTimeText}));
  EXPECT_EQ(
      ArgumentsOf("com.quenlor.orvella.CancelAudioRender", [&] { renderer->CancelAudioRender(request); }),
      Join({kSessionText, kRequest}));
  EXPECT_EQ(ArgumentsOf("com.quenlor.orvella.DisposeAudioRenderingSession", [&] { renderer.reset(); }),
            Join({kSessionText}));
  // The all-zero session is disposed of too.
  EXPECT_EQ(ArgumentsOf("com.quenlor.orvella.DisposeAudioRenderingSession",
                        [&] { boost::make_shared<TestAudioRenderer>(link, Guid()).reset(); }),
            Join({std::string("\"") + kZeroGuid + "\""}));
}

}  // namespace
}  // namespace rendertest
