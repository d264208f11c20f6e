#include "RendererFixture.h"

namespace rendertest {
namespace {

const VideoRenderer::Time kTime(3, 25);

/// A host that keeps its renderers in one object, which its own callbacks hold.
struct Host {
  VideoRenderer::Ptr video;
  AudioRenderer::Ptr audio;
  std::atomic<int> deliveries{0};
};

class RendererCallbacksTest : public RendererTest {};

TEST_F(RendererCallbacksTest, AFrameCallbackMayAskForMoreAndThenLetGoOfEverything) {
  PublishOn("com.quenlor.orvella.RenderVideo", 2);
  PublishOn("com.quenlor.orvella.RenderAudioAtTime", 1);
  auto video = MakeVideo(false);
  ASSERT_EQ(Start(video)->status, orvella::kConnectionStatusSuccess);
  auto host = std::make_shared<Host>();
  host->video = video;
  host->audio = boost::make_shared<TestAudioRenderer>(link, Guid::CreateUnique());
  video.reset();
  const boost::weak_ptr<VideoRenderer> videoGone = host->video;
  const boost::weak_ptr<AudioRenderer> audioGone = host->audio;
  const boost::weak_ptr<ServerReconnect> linkGone = link;

  const Guid first = Guid::CreateUnique(), second = Guid::CreateUnique(), sound = Guid::CreateUnique();
  // Every delivery is recorded; the third lets go of the renderers, the link and the host itself.
  const auto callback = [this, host](const Guid& id, boost::shared_ptr<BinaryReference> reference,
                                     std::int32_t result) mutable {
    deliveries.Add({id, reference, result, std::this_thread::get_id()});
    if (++host->deliveries == 3) {
      host->video.reset();
      host->audio.reset();
      link.reset();
      host.reset();
    }
  };
  const BinaryAvailabilityCallback next = [callback, host, second, sound](
                                              const Guid& id, boost::shared_ptr<BinaryReference> reference,
                                              std::int32_t result) mutable {
    host->video->RenderVideo(callback, second, kTime);
    host->audio->RenderAudioAtTime(callback, sound, kTime);  // waits for the broker, on a delivery thread
    host.reset();
    auto forward = callback;
    forward(id, std::move(reference), result);
  };
  host->video->RenderVideo(next, first, kTime);
  host.reset();

  ASSERT_TRUE(deliveries.WaitFor(3));
  ASSERT_TRUE(WaitUntil([&] { return videoGone.expired() && audioGone.expired() && linkGone.expired(); }));
  ASSERT_TRUE(WaitUntil([] { return !processcoordination::GetDeliveryExecutor(); }));
  ASSERT_TRUE(server.WaitForCalls("com.quenlor.orvella.DisposeAudioRenderingSession", 1));
  auto got = deliveries.Take();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].id, first);
  for (const auto& delivery : got) {
    EXPECT_EQ(delivery.result, 0);
    EXPECT_TRUE(delivery.reference);
  }
  EXPECT_TRUE((got[1].id == second && got[2].id == sound) || (got[1].id == sound && got[2].id == second));
}

}  // namespace
}  // namespace rendertest
