#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "orvella/AudioRenderer.h"
#include "orvella/OrvellaManager.h"
#include "orvella/ServerReconnect.h"
#include "orvella/SharedObjects.h"
#include "orvella/VideoRenderer.h"
#include "peers/ScriptedPeer.h"
#include "processcoordination/ProcessCoordination.h"
#include "src/Utils/BrokerPeer.h"
#include "src/Wire/WireValues.h"
#include "zelcore/MemoryMappedFile.h"
#include "zelcore/Serialization.h"
#include "zelmarshal/RPCClient.h"

namespace rendertest {

using namespace std::chrono_literals;
using namespace orvella::peers;
using orvella::AudioRenderer;
using orvella::ServerReconnect;
using orvella::VideoRenderer;
using orvella::testing::WaitUntil;
using processcoordination::BinaryAvailabilityCallback;
using processcoordination::BinaryReference;
using wiretest::Dump;
using zelcore::serialization::Array;
using zelcore::utility::Guid;

inline constexpr auto kDeadline = 10s;
inline constexpr char kProject[] = "/work/projects/p.prproj";
inline constexpr char kArrived[] = "com.quenlor.processcoordination.BinaryDataArrived";
inline constexpr char kWhenAvailable[] = "com.quenlor.processcoordination.GetBinaryDataWhenAvailable";
/// Default-constructed video options as the server reads them. The scripted peer's reader cannot
/// tell a non-negative signed integer from an unsigned one and shows both with "u".
inline constexpr char kDefaultOptions[] =
    "{\"appspecificrenderoptionsstring\":\"\",\"downsamplex\":1u,\"downsampley\":1u,\"fieldtype\":-1,"
    "\"height\":0u,\"pixelformatlist\":[],\"regionofinterest\":{\"size\":{\"x\":0u,\"y\":0u},"
    "\"topleft\":{\"x\":0u,\"y\":0u}},\"renderbackgroundcolor\":false,\"renderguidelayers\":false,"
    "\"renderquality\":4u,\"timestep\":{\"scale\":1u,\"value\":0u},\"usepreviewfiles\":false,\"width\":0u}";
inline constexpr char kZeroGuid[] = "00000000-0000-0000-0000-000000000000";

/// The renderers' factories are for Source; a test makes them itself.
struct TestVideoRenderer : VideoRenderer {
  template <typename... Args>
  explicit TestVideoRenderer(Args&&... args) : VideoRenderer(std::forward<Args>(args)...) {}
  using VideoRenderer::GetSessionID;
  using VideoRenderer::Start;
};
struct TestAudioRenderer : AudioRenderer {
  template <typename... Args>
  explicit TestAudioRenderer(Args&&... args) : AudioRenderer(std::forward<Args>(args)...) {}
};

/// What the frame and audio callbacks received, in order, and on which thread.
class Deliveries {
 public:
  struct Delivery {
    Guid id;
    boost::shared_ptr<BinaryReference> reference;
    std::int32_t result = 0;
    std::thread::id thread;
  };

  BinaryAvailabilityCallback Callback() {
    return [this](const Guid& id, boost::shared_ptr<BinaryReference> reference, std::int32_t result) {
      Add({id, std::move(reference), result, std::this_thread::get_id()});
    };
  }
  void Add(Delivery delivery) {
    std::lock_guard<std::mutex> lock(mMutex);
    mDeliveries.push_back(std::move(delivery));
    mChanged.notify_all();
  }
  bool WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, kDeadline, [&] { return mDeliveries.size() >= count; });
  }
  std::vector<Delivery> Take() {
    std::lock_guard<std::mutex> lock(mMutex);
    return std::exchange(mDeliveries, {});
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<Delivery> mDeliveries;
};

inline const Array& Args(const ReceivedCall& call) { return boost::any_cast<const Array&>(*call.arguments); }
inline std::string TextOf(const Value& value) { return boost::any_cast<const std::string&>(*value); }

/// This test process plays the broker (shared memory included) and the server application, each a
/// scripted peer on a real socket. The link is made through the broker, as a host's would be.
class RendererTest : public testing::Test {
 protected:
  void SetUp() override {
    brokerClient = orvella::LaunchOrvellaManagerRPC();
    ASSERT_TRUE(brokerClient);
    link = ServerReconnect::Create(
        brokerClient, "127.0.0.1", broker.peer.Port(), "com.quenlor.orvella.ConnectToVdrServer",
        "com.quenlor.orvella.ConnectToVdrServerWithVersion", "com.quenlor.orvella.CreateVdrOrvella",
        "com.quenlor.orvella.CreateVdrHeadedLink", "com.quenlor.orvella.CreateVdrOrvellaForCorvana", true);
    Connect();
  }
  void TearDown() override {
    processcoordination::FlushAllNotifications();
    for (const auto& [name, block] : mBlocks) zelcore::MemoryMappedFile::Unlink(name);
  }

  void Connect() {
    auto session = orvella::GetSharedTransport()->ClientStart("127.0.0.1", server.Port());
    ASSERT_TRUE(session);
    link->SetDirectSession(session);
    auto client = boost::make_shared<zelmarshal::RPCClient>(session, u"DirectClient");
    link->SetDirectRPCClient(client);
  }

  /// The server and broker answer every step of a reconnection; the project reopens at `moved`.
  void ScriptReconnection(const std::string& moved) {
    broker.peer.Answer("com.quenlor.orvella.ConnectToVdrServerWithVersion", Obj({}));
    broker.peer.Answer("com.quenlor.orvella.CreateVdrOrvella",
                       Obj({{"address", Text("127.0.0.1")}, {"port", UInt(server.Port())}}));
    server.Answer("com.quenlor.orvella.ConnectToServerWithVersion", Obj({}));
    server.Answer("com.quenlor.orvella.OpenProject", Obj({{"name", Text("Moved")}, {"file", Text(moved)}}));
    link->SetReconnectProject(zelcore::filesupport::File(u"/work/projects/p.prproj"));
  }

  static Guid Item() { return Guid::StringToGUID("11111111-2222-3333-4444-555555555555", 36); }

  boost::shared_ptr<TestVideoRenderer> MakeVideo(bool useSessions) {
    return boost::make_shared<TestVideoRenderer>(link, zelcore::filesupport::File(u"/work/projects/p.prproj"),
                                                 Item(), orvella::VideoRenderOptions(), useSessions);
  }
  boost::shared_ptr<TestVideoRenderer> MakeAssetVideo(bool useSessions) {
    orvella::CorvanaAssetRequestInfo asset;
    asset.mServerConnectInfo.mUserName = "ana";
    asset.mAssetInfo.mProductionIdentifier = "prod-1";
    asset.mAssetInfo.mAssetIdentifier = "asset-42";
    return boost::make_shared<TestVideoRenderer>(link, asset, orvella::VideoRenderOptions(), useSessions);
  }

  /// What a Start callback received: how often, the last arguments and the thread it ran on.
  struct StartLog {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    orvella::ConnectionStatus status = orvella::kConnectionStatusFailure;
    VideoRenderer::Ptr renderer;
    std::thread::id thread;
  };

  /// Starts `renderer` and returns once its Start callback has run.
  std::shared_ptr<StartLog> Start(const boost::shared_ptr<TestVideoRenderer>& renderer) {
    auto log = std::make_shared<StartLog>();
    renderer->Start(renderer, [log](orvella::ConnectionStatus status, const VideoRenderer::Ptr& made) {
      std::lock_guard<std::mutex> lock(log->mutex);
      ++log->calls;
      log->status = status;
      log->renderer = made;
      log->thread = std::this_thread::get_id();
      log->changed.notify_all();
    });
    std::unique_lock<std::mutex> lock(log->mutex);
    EXPECT_TRUE(log->changed.wait_for(lock, kDeadline, [&] { return log->calls > 0; }));
    return log;
  }

  /// Returns once every reply that the server sent on the link so far has been handled: replies on
  /// one session are handled in order, and this waits for the reply of a request sent now.
  void Settle() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    link->SendDirectRequest(
        zelcore::serialization::BuildCall("test.Ping", List({})),
        [done](const Value&, std::int64_t) { *done = true; },
        [done](std::int32_t, const UTF16String&, std::int64_t) { *done = true; }, false, 0);
    ASSERT_TRUE(WaitUntil([&] { return done->load(); }));
  }

  /// The server answers `method` only once it has published, through the broker, a block of
  /// 64 bytes for the Guid that argument `idIndex` names; the block's first byte counts the blocks.
  void PublishOn(const std::string& method, std::size_t idIndex) {
    server.AnswerWith(method, [this, idIndex](const Value& arguments) {
      const std::string id = TextOf(boost::any_cast<const Array&>(*arguments).at(idIndex));
      const std::string name = MakeBlock();
      broker.peer.Notify(
          kArrived,
          List({List({Obj(
              {{"identifier", Text(id)},
               {"reference", Obj({{"result", Int(0)}, {"filename", Text(name)}, {"size", UInt(64)}})}})})}));
      return Reply(Value());
    });
  }

  std::string MakeBlock() {
    std::lock_guard<std::mutex> lock(mBlocksMutex);
    const std::string name = "frame" + std::to_string(mBlocks.size());
    auto block = zelcore::MemoryMappedFile::Create(name, 64);
    static_cast<std::uint8_t*>(block->GetAddress())[0] = static_cast<std::uint8_t>(mBlocks.size() + 1);
    mBlocks[name] = std::move(block);
    return name;
  }

  /// The arguments of the last call of `method` that the server got, in their compact text.
  std::string LastArguments(const std::string& method) {
    const auto calls = server.Calls(method);
    return calls.empty() ? "none" : Dump(calls.back().arguments);
  }

  /// Returns once everything the link sent before has reached the server.
  void RoundTrip() {
    const std::size_t before = server.Calls("test.Marker").size();
    link->SendDirectNotification(zelcore::serialization::BuildCall("test.Marker", List({})));
    ASSERT_TRUE(server.WaitForCalls("test.Marker", before + 1, kDeadline));
  }

  orvella::testing::BrokerPeer broker;
  ScriptedPeer server;
  boost::shared_ptr<zelmarshal::RPCClient> brokerClient;
  ServerReconnect::Ptr link;
  Deliveries deliveries;

 private:
  std::mutex mBlocksMutex;
  std::map<std::string, std::unique_ptr<zelcore::MemoryMappedFile>> mBlocks;
};

}  // namespace rendertest
