#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <future>
#include <set>

#include "RendererFixture.h"

namespace rendertest {
namespace {

/// No broker can be found or launched here, so the renderers get no shared-memory client; the
/// server application is a scripted peer on a direct link.
class RendererWithoutClientTest : public testing::Test {
 protected:
  void SetUp() override {
    auto session = orvella::GetSharedTransport()->ClientStart("127.0.0.1", server.Port());
    ASSERT_TRUE(session);
    link = ServerReconnect::Create(boost::make_shared<zelmarshal::RPCClient>(nullptr, u"OVMClient"), true);
    link->SetDirectSession(session);
    link->SetDirectRPCClient(boost::make_shared<zelmarshal::RPCClient>(session, u"DirectClient"));
  }

  // The three requests were each answered -5 once, with no block, on threads other than this one.
  void ExpectEachAnsweredMinus5(const std::set<Guid>& requests) {
    ASSERT_TRUE(deliveries.WaitFor(requests.size()));
    orvella::GetSharedExecutor()->Flush();
    const auto got = deliveries.Take();
    ASSERT_EQ(got.size(), requests.size());
    std::set<Guid> heard;
    for (const auto& delivery : got) {
      heard.insert(delivery.id);
      EXPECT_FALSE(delivery.reference);
      EXPECT_EQ(delivery.result, -5);
      EXPECT_NE(delivery.thread, std::this_thread::get_id());
    }
    EXPECT_EQ(heard, requests);  // the pool keeps no order between them
  }

  // Checked once a notification sent after the requests has arrived.
  void ExpectNoRenderRequestSent() {
    link->SendDirectNotification(zelcore::serialization::BuildCall("test.Marker", List({})));
    ASSERT_TRUE(server.WaitForCalls("test.Marker", 1));
    for (const char* method : kRenderMethods) EXPECT_TRUE(server.Calls(method).empty()) << method;
  }

  static constexpr const char* kRenderMethods[] = {"com.quenlor.orvella.RenderVideo",
                                                   "com.quenlor.orvella.RenderAudio",
                                                   "com.quenlor.orvella.RenderAudioAtTime"};
  ScriptedPeer server;
  ServerReconnect::Ptr link;
  Deliveries deliveries;
};

TEST_F(RendererWithoutClientTest, EveryRequestHearsMinus5LaterThroughTheSharedExecutorAndNothingIsSent) {
  auto video =
      boost::make_shared<TestVideoRenderer>(link, zelcore::filesupport::File(u"/work/projects/p.prproj"),
                                            Guid::CreateUnique(), orvella::VideoRenderOptions(), false);
  auto audio = boost::make_shared<TestAudioRenderer>(link, Guid::CreateUnique());
  EXPECT_FALSE(processcoordination::GetDeliveryExecutor());

  const Guid frame = Guid::CreateUnique(), sound = Guid::CreateUnique(), timed = Guid::CreateUnique();
  video->RenderVideo(deliveries.Callback(), frame, {1, 25});
  audio->RenderAudio(deliveries.Callback(), sound);
  audio->RenderAudioAtTime(deliveries.Callback(), timed, {1, 25});
  ExpectEachAnsweredMinus5({frame, sound, timed});
  ExpectNoRenderRequestSent();
}

// A renderer that could not count in keeps no shared-memory client alive, so it must not lean on
// one that a later renderer made: the release of that one would drop its requests uncalled.
TEST_F(RendererWithoutClientTest, ARendererMadeWithoutAClientAnswersMinus5AlsoWhileAnotherHasOne) {
  auto video =
      boost::make_shared<TestVideoRenderer>(link, zelcore::filesupport::File(u"/work/projects/p.prproj"),
                                            Guid::CreateUnique(), orvella::VideoRenderOptions(), false);
  auto audio = boost::make_shared<TestAudioRenderer>(link, Guid::CreateUnique());
  ASSERT_FALSE(processcoordination::GetDeliveryExecutor());
  for (const char* method : kRenderMethods) server.Hang(method);

  const Guid frame = Guid::CreateUnique(), sound = Guid::CreateUnique(), timed = Guid::CreateUnique();
  {
    orvella::testing::BrokerPeer broker;
    auto counted = boost::make_shared<TestAudioRenderer>(link, Guid::CreateUnique());
    ASSERT_TRUE(processcoordination::GetDeliveryExecutor());
    video->RenderVideo(deliveries.Callback(), frame, {1, 25});
    audio->RenderAudio(deliveries.Callback(), sound);
    audio->RenderAudioAtTime(deliveries.Callback(), timed, {1, 25});
    counted.reset();  // the last user of the client: its waiters go uncalled
    ASSERT_TRUE(WaitUntil([] { return !processcoordination::GetDeliveryExecutor(); }));
  }
  ExpectEachAnsweredMinus5({frame, sound, timed});
  ExpectNoRenderRequestSent();
}

// A client that could not be made has posted nothing: its failure waits for no task of the
// shared executor, not even one that blocks.
TEST_F(RendererWithoutClientTest, AFailedInitialisationWaitsForNoTask) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> blocking{false};
  orvella::GetSharedExecutor()->Post([released, &blocking] {
    blocking = true;
    released.wait();
  });
  ASSERT_TRUE(WaitUntil([&] { return blocking.load(); }));
  auto initialised = std::async(std::launch::async, [] { return processcoordination::InitializeClient(); });
  const bool returned = initialised.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(returned);
  EXPECT_FALSE(initialised.get());
}

}  // namespace
}  // namespace rendertest
