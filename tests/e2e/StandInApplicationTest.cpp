/*
 * Drives the broker and the application with bare RPC calls: the fixture launches the broker,
 * Link() obtains an endpoint from it and opens a direct client there, and the tests read the
 * replies with the record converters. One test kills the application and links again; the other
 * renders a video frame and a stretch of audio, whose data arrive through shared memory apart from
 * the RPC replies. The shared-memory client must be started before data is requested and ended
 * before TearDown checks that nothing is left.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <boost/make_shared.hpp>

#include "RealProcesses.h"
#include "Records/RecordConverters.h"
#include "Wire/CallBuilders.h"
#include "Wire/ServerConnectionConverters.h"
#include "orvella/SharedObjects.h"
#include "peers/server/TestPattern.h"
#include "processcoordination/MappedAudioData.h"
#include "processcoordination/ProcessCoordination.h"

// The stand-in broker and video-editing application as a host meets them on the wire, before any
// object of the library's model is involved.
namespace orvella::e2e {
namespace {

using zelcore::filesupport::File;
using zelcore::utility::Guid;

const File kProject(u"/projects/Orvella Demo.vdrproj");
// 36 is the length of the GUID's text, hyphens included.
const Guid kRoot = Guid::StringToGUID("5ad0b1e0-0000-4000-8000-000000000001", 36);
const Guid kBarsAndTone = Guid::StringToGUID("5ad0b1e0-0000-4000-8000-000000000010", 36);

class StandInApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The broker's folder has to be set before the launch on the next line.
    UseBrokerBesideTests();
    broker = LaunchOrvellaManagerRPC();
  }
  // The next test of the program finds neither broker nor application of this one.
  void TearDown() override {
    // The last client to go: the direct clients are locals of the test body and are already
    // destroyed when TearDown runs.
    broker.reset();
    EXPECT_TRUE(NothingLeftBehind());
  }

  // Asks the broker for a link and opens a direct client to the endpoint it names.
  boost::shared_ptr<zelmarshal::RPCClient> Link() {
    const auto reply =
        Call(broker, BuildCallWithFileServerConnectionAndBool("com.quenlor.orvella.CreateVdrOrvella",
                                                              kProject, ServerConnection(), false));
    // No reply within Call's timeout, or an error, gives an empty pointer, which the tests assert
    // on.
    if (!reply) return {};
    const ServerConnection endpoint = GetServerConnectionProperty(*reply, "value");
    // Kept so that a test can tell the endpoint of a restarted application from the earlier one.
    lastPort = endpoint.GetPort();
    return boost::make_shared<zelmarshal::RPCClient>(
        GetSharedTransport()->ClientStart(endpoint.GetAddress(), endpoint.GetPort()), u"DirectClient");
  }

  boost::shared_ptr<zelmarshal::RPCClient> broker;
  std::uint16_t lastPort = 0;
};

TEST_F(StandInApplicationTest, StartsTheApplicationOnDemandAndAgainAfterItWasKilled) {
  // Launching the broker in SetUp does not start the application by itself.
  EXPECT_TRUE(ProcessesHere("VdrHeadless").empty());
  // The first call that needs the application makes the broker start it, so by the time the reply
  // is here exactly one process must be running.
  const auto description = Call(
      broker, BuildCallWithClientInfo("com.quenlor.orvella.ConnectToVdrServerWithVersion", ClientInfo()));
  ASSERT_TRUE(description);
  EXPECT_EQ(GetServerInfoRecordProperty(*description, "value").serverName, u"Valdren");
  const auto running = ProcessesHere("VdrHeadless");
  ASSERT_EQ(running.size(), 1U);

  auto direct = Link();
  ASSERT_TRUE(direct);
  const std::uint16_t firstPort = lastPort;
  const auto project = Call(direct, BuildCallWithFile("com.quenlor.orvella.OpenProject", kProject));
  ASSERT_TRUE(project);
  EXPECT_EQ(GetProjectInfoProperty(*project, "value").name, u"Orvella Demo");

  ::kill(static_cast<pid_t>(running[0]), SIGKILL);
  // kill() returns before the process is gone, and linking too early could race with the dying
  // one. The list differs both when it is empty and when a successor has already been started.
  ASSERT_TRUE(WaitUntil([&] { return ProcessesHere("VdrHeadless") != running; }));
  direct = Link();
  ASSERT_TRUE(direct);
  // A new port shows that the broker does not hand out the dead process's endpoint again.
  EXPECT_NE(lastPort, firstPort);
  const auto again = ProcessesHere("VdrHeadless");
  ASSERT_EQ(again.size(), 1U);
  EXPECT_NE(again, running);
  // Call returns nothing on an error or a timeout, so a reply proves that the new process really
  // serves requests.
  EXPECT_TRUE(Call(direct, BuildCallWithFile("com.quenlor.orvella.OpenProject", kProject)));
}

TEST_F(StandInApplicationTest, PublishesNumberedFramesAndTheToneBeforeItAnswers) {
  const auto direct = Link();
  ASSERT_TRUE(direct);
  // An empty Guid asks for the project's top container, which answers with its real id, kRoot.
  const auto root =
      Call(direct, BuildCallWithFileAndGuid("com.quenlor.orvella.GetContainer", kProject, Guid()));
  ASSERT_TRUE(root);
  const auto container = GetContainerInfoProperty(*root, "value");
  EXPECT_EQ(container.item.GetID(), kRoot);
  EXPECT_EQ(container.containedItems.size(), 2U);
  const auto source =
      Call(direct, BuildCallWithFileAndGuid("com.quenlor.orvella.GetSource", kProject, kBarsAndTone));
  ASSERT_TRUE(source);
  const SourceInfo info = GetSourceInfoProperty(*source, "value");
  EXPECT_EQ(info.frameSize.width, 1920);
  EXPECT_TRUE(info.supportsVideoRenderingSessions);

  // The const fixes the handle, not the array behind it, so AppendToArray can still extend it. The
  // empty object is the third argument, after file and source.
  const Value sessionArguments = MakeFileAndGuidArguments(kProject, kBarsAndTone);
  zelcore::serialization::AppendToArray(sessionArguments, zelcore::serialization::MakeObject());
  const auto session = Call(direct, zelcore::serialization::BuildCall(
                                        "com.quenlor.orvella.CreateVideoRenderingSession", sessionArguments));
  ASSERT_TRUE(session);

  // The test's shared-memory client, released however the test ends, so that the broker may leave.
  struct ClientInUse {
    // Remembers whether the start succeeded, so that the destructor ends only a client that was
    // started. It also runs when a failed ASSERT leaves the test early.
    const bool initialized = processcoordination::InitializeClient();
    ~ClientInUse() {
      if (!initialized) return;
      processcoordination::FlushAllNotifications();
      processcoordination::UninitializeClient();
    }
  } client;
  ASSERT_TRUE(client.initialized);
  std::promise<boost::shared_ptr<processcoordination::BinaryReference>> arrived;
  // One id ties both halves together: shared memory is asked for it, and the render call tells the
  // application to publish under it.
  const Guid frameId = Guid::CreateUnique();
  const Value render = MakeFileAndGuidArguments(kProject, kBarsAndTone);
  // Arguments go by position: file, source, frame id, time and rendering session.
  for (const Value& argument :
       {GuidToAny(frameId), RationalToAny(Time(37, 25)), GuidToAny(GetGuidProperty(*session, "value"))}) {
    zelcore::serialization::AppendToArray(render, argument);
  }
  std::promise<bool> answered;
  // The render call is sent from the function handed over here, not beforehand; otherwise the
  // frame might be published before anything in this process waits for its id.
  ASSERT_EQ(processcoordination::GetBinaryDataWithAsyncNotification(
                frameId,
                [&](const Guid&, boost::shared_ptr<processcoordination::BinaryReference> block,
                    std::int32_t) { arrived.set_value(block); },
                [&] {
                  direct->SendRequest(
                      zelcore::serialization::BuildCall("com.quenlor.orvella.RenderSessionVideo", render),
                      [&](const Value&, std::int64_t) { answered.set_value(true); },
                      [&](std::int32_t, const UTF16String&, std::int64_t) { answered.set_value(false); });
                }),
            0);
  auto block = arrived.get_future();
  ASSERT_EQ(block.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto frame = block.get();
  ASSERT_TRUE(frame);
  // True comes from the reply and false from the error callback, so a refused call fails here even
  // though a block arrived.
  EXPECT_TRUE(answered.get_future().get());
  // 1920 by 1080 pixels of 4 bytes make 8,294,400 bytes.
  ASSERT_EQ(frame->GetSize(), 1920U * 1080U * 4U);
  const auto* pixels = static_cast<const std::uint8_t*>(frame->MapIntoCurrentProcess());
  const standin::FrameStamp stamp = standin::ReadStamp(pixels, 1920);
  // Time(37, 25) is frame 37 at 25 frames a second.
  EXPECT_EQ(stamp.frame, 37U);
  EXPECT_NE(stamp.session, 0U);
  frame->UnmapFromCurrentProcess(pixels);

  const Value audioArguments = MakeFileAndGuidArguments(kProject, kBarsAndTone);
  // After file and source come an empty object, the start time of 1 second and the number of
  // samples per channel.
  for (const Value& argument :
       {zelcore::serialization::MakeObject(), RationalToAny(Time(1)), ULongToAny(std::uint32_t{480})}) {
    zelcore::serialization::AppendToArray(audioArguments, argument);
  }
  const auto audioSession = Call(
      direct,
      zelcore::serialization::BuildCall("com.quenlor.orvella.CreateAudioRenderingSession", audioArguments));
  ASSERT_TRUE(audioSession);
  const Guid requestId = Guid::CreateUnique();
  std::promise<boost::shared_ptr<processcoordination::BinaryReference>> sound;
  ASSERT_EQ(processcoordination::GetBinaryDataWithAsyncNotification(
                requestId,
                [&](const Guid&, boost::shared_ptr<processcoordination::BinaryReference> reference,
                    std::int32_t) { sound.set_value(reference); },
                [&] {
                  // Both RPC outcomes are ignored, since the arrival of the sound block is what
                  // the test waits for.
                  direct->SendRequest(
                      BuildCallWithTwoGuids("com.quenlor.orvella.RenderAudio",
                                            GetGuidProperty(*audioSession, "value"), requestId),
                      [](const Value&, std::int64_t) {},
                      [](std::int32_t, const UTF16String&, std::int64_t) {});
                }),
            0);
  auto audioBlock = sound.get_future();
  ASSERT_EQ(audioBlock.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  {
    // The inner scope ends the mapping as soon as the samples are compared, well before the
    // shared-memory client is shut down.
    processcoordination::MappedAudioData audio;
    ASSERT_EQ(audio.Init(audioBlock.get()), 0);
    ASSERT_EQ(audio.GetChannelCount(), 2U);
    ASSERT_EQ(audio.GetSamplesPerChannel(), 480U);
    for (std::uint32_t i = 0; i < 480; ++i) {
      // Starting at 1 second with 48000 samples a second, sample i of the block is sample 48000 +
      // i of the tone: the block covers 48000 to 48479, that is 10 ms.
      ASSERT_FLOAT_EQ(audio.GetAudioDataBuffer()[0][i], standin::ToneSample(0, 48000 + i)) << i;
      ASSERT_FLOAT_EQ(audio.GetAudioDataBuffer()[1][i], standin::ToneSample(1, 48000 + i)) << i;
    }
  }
}

}  // namespace
}  // namespace orvella::e2e
