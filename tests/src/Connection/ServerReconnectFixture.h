#pragma once

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <boost/any.hpp>
#include <boost/make_shared.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvella/OrvellaManager.h"
#include "orvella/ServerReconnect.h"
#include "orvella/SharedObjects.h"
#include "peers/ScriptedPeer.h"
#include "support/ProcessSettings.h"
#include "zelcore/ClientConfiguration.h"
#include "zelcore/MemoryMappedFile.h"
#include "zelcore/StringConversions.h"
#include "zelmarshal/RPCClient.h"

namespace reconnecttest {

using namespace std::chrono_literals;
using orvella::ConnectionStatus;
using orvella::GenericAssetInfo;
using orvella::ServerReconnect;
using orvella::peers::ReceivedCall;
using orvella::peers::ScriptedPeer;
using zelcore::serialization::Array;
using zelcore::serialization::Object;
using zelcore::serialization::Value;
using namespace orvella::peers;

inline constexpr auto kDeadline = 10s;

/// One status report as a callback saw it.
struct Report {
  std::string who;
  std::int32_t status = -1;
  std::string message;
  std::string file;
  std::string assetId;
};

/// A log that many threads append to and the test waits on.
template <typename T>
class Log {
 public:
  void Add(T entry) {
    std::lock_guard lock(mMutex);
    mEntries.push_back(std::move(entry));
    mChanged.notify_all();
  }
  bool WaitFor(std::size_t count, std::chrono::milliseconds timeout = kDeadline) const {
    std::unique_lock lock(mMutex);
    return mChanged.wait_for(lock, timeout, [&] { return mEntries.size() >= count; });
  }
  std::vector<T> Get() const {
    std::lock_guard lock(mMutex);
    return mEntries;
  }

 private:
  mutable std::mutex mMutex;
  mutable std::condition_variable mChanged;
  std::vector<T> mEntries;
};

/// The outcome of one request sent through the connection.
struct Outcome {
  int tag = 0;
  bool ok = false;
  std::int32_t code = 0;
  std::string message;
  std::thread::id thread;
};

// ---- reading what the peers received --------------------------------------------------------------

inline const Array& Args(const ReceivedCall& call) { return boost::any_cast<const Array&>(*call.arguments); }
inline std::string TextOf(const Value& value) { return boost::any_cast<const std::string&>(*value); }
inline const Value& Member(const Value& object, const std::string& key) {
  return boost::any_cast<const Object&>(*object).at(key);
}
inline std::int64_t IntOf(const Value& value) {
  if (const auto* held = boost::any_cast<std::uint64_t>(value.get())) return static_cast<std::int64_t>(*held);
  return boost::any_cast<std::int64_t>(*value);
}
inline std::uint64_t UIntOf(const Value& value) { return boost::any_cast<std::uint64_t>(*value); }
inline bool BoolOf(const Value& value) { return boost::any_cast<bool>(*value); }

/// Plays the broker and the server application on real sockets, and is found as the broker: the
/// test process takes the broker's name and publishes its port file.
class ServerReconnectTest : public testing::Test {
 protected:
  void SetUp() override {
    prctl(PR_GET_NAME, mOwnName, 0, 0, 0);
    prctl(PR_SET_NAME, "orvellamanager", 0, 0, 0);
    zelcore::config::SetClientName(u"ReconnectTestHost");
    PublishBrokerPort(broker.Port());
    brokerClient = boost::make_shared<zelmarshal::RPCClient>(
        orvella::GetSharedTransport()->ClientStart("127.0.0.1", broker.Port()), u"OVMClient");
  }

  // The broker goes as one that exits, and the library has seen it go before the next test starts.
  void TearDown() override {
    zelcore::MemoryMappedFile::Unlink(PortFileName());
    EXPECT_TRUE(broker.Leave()) << "a session to the broker that left is still open";
    prctl(PR_SET_NAME, mOwnName, 0, 0, 0);
  }

  /// Sets "OrvellaClientMaxReconnectForDirect" for this test alone.
  void SetLossLimit(const char* value) {
    if (mLossLimit) {
      mLossLimit->Set(value);
    } else {
      mLossLimit.emplace("OrvellaClientMaxReconnectForDirect", value);
    }
  }

  static std::string PortFileName() {
    return orvella::GetOrvellaManagerPortFileName(static_cast<std::uint32_t>(getpid()));
  }

  void PublishBrokerPort(std::uint16_t port) {
    if (!portFile) portFile = zelcore::MemoryMappedFile::Create(PortFileName(), 4);
    __atomic_store_n(static_cast<std::uint32_t*>(portFile->GetAddress()), port, __ATOMIC_RELEASE);
  }

  /// A link to the video-editing application made through the broker, connected to `server`.
  ServerReconnect::Ptr MakeLink(bool supportsReconnect = true) {
    auto link = ServerReconnect::Create(
        brokerClient, "127.0.0.1", broker.Port(), "com.quenlor.orvella.ConnectToVdrServer",
        "com.quenlor.orvella.ConnectToVdrServerWithVersion", "com.quenlor.orvella.CreateVdrOrvella",
        "com.quenlor.orvella.CreateVdrHeadedLink", "com.quenlor.orvella.CreateVdrOrvellaForCorvana",
        supportsReconnect);
    Connect(*link);
    return link;
  }

  /// A direct link (no broker methods), connected to `server`.
  ServerReconnect::Ptr MakeDirectLink() {
    auto link = ServerReconnect::Create(brokerClient, true);
    Connect(*link);
    return link;
  }

  void Connect(ServerReconnect& link) {
    auto session = orvella::GetSharedTransport()->ClientStart("127.0.0.1", server.Port());
    ASSERT_TRUE(session);
    link.SetDirectSession(session);
    auto client = boost::make_shared<zelmarshal::RPCClient>(session, u"DirectClient");
    link.SetDirectRPCClient(client);
    // Once the server has heard from it, the connection has its index there.
    client->SendNotification(zelcore::serialization::BuildCall("test.Hello", List({})));
    ASSERT_TRUE(server.WaitForCalls("test.Hello", ++mConnects));
  }

  Value ServerEndpoint() const {
    return Obj({{"address", Text("127.0.0.1")}, {"port", UInt(server.Port())}});
  }

  /// Every step of a reconnection answers at once; the server reopens "Reopened" or the clip.
  void ScriptSuccess() {
    broker.Answer("com.quenlor.orvella.ConnectToVdrServerWithVersion", Obj({}));
    broker.Answer("com.quenlor.orvella.CreateVdrOrvella", ServerEndpoint());
    broker.Answer("com.quenlor.orvella.CreateVdrOrvellaForCorvana", ServerEndpoint());
    server.Answer("com.quenlor.orvella.ConnectToServerWithVersion", Obj({}));
    server.Answer("com.quenlor.orvella.OpenProject",
                  Obj({{"name", Text("Reopened")}, {"file", Text("/work/projects/p.prproj")}}));
    server.Answer("com.quenlor.orvella.OpenCorvanaAsset",
                  Obj({{"name", Text("Clip")}, {"corvanaassetrequestinfo", AssetRequestValue()}}));
  }

  static Value AssetInfoValue() {
    return Obj({{"mProductionIdentifier", Text("prod-1")},
                {"mProductionRevision", Text("7")},
                {"mAssetIdentifier", Text("asset-42")}});
  }
  static Value AssetRequestValue() {
    return Obj(
        {{"mServerConnectInfo",
          Obj({{"mQVRPort", Text("8443")}, {"mUserName", Text("ana")}, {"mAuthToken", Text("secret")}})},
         {"mAssetInfo", AssetInfoValue()}});
  }
  static orvella::CorvanaAssetRequestInfo AssetRequest() {
    orvella::CorvanaAssetRequestInfo request;
    request.mServerConnectInfo.mQVRPort = "8443";
    request.mServerConnectInfo.mUserName = "ana";
    request.mServerConnectInfo.mAuthToken = "secret";
    request.mAssetInfo.mProductionIdentifier = "prod-1";
    request.mAssetInfo.mProductionRevision = "7";
    request.mAssetInfo.mAssetIdentifier = "asset-42";
    return request;
  }

  /// A generic status callback that appends what it sees to `reports` under `who`.
  ///
  /// A link may report after the test has let go of it, from a step still running on another
  /// thread, so these callbacks keep their log alive rather than reach into the fixture.
  ServerReconnect::GenericStatusCallback Recording(const std::string& who) {
    return [log = mReports, who](ConnectionStatus status, const UTF16String& message,
                                 const GenericAssetInfo& asset) {
      log->Add({who, status, zelcore::utility::UTF16to8(message),
                zelcore::utility::UTF16to8(asset.mFile.FullPath()), asset.mAssetInfo.mAssetIdentifier});
    };
  }

  /// Handlers that record one outcome under `tag`.
  ServerReconnect::ReplyHandler OkInto(int tag) {
    return [log = mOutcomes, tag](const Value&, std::int64_t) {
      log->Add({tag, true, 0, "", std::this_thread::get_id()});
    };
  }
  ServerReconnect::FailureHandler FailInto(int tag) {
    return [log = mOutcomes, tag](std::int32_t code, const UTF16String& message, std::int64_t) {
      log->Add({tag, false, code, zelcore::utility::UTF16to8(message), std::this_thread::get_id()});
    };
  }
  static Value Call(const std::string& method, std::int64_t argument) {
    return zelcore::serialization::BuildCall(method, List({Int(argument)}));
  }

  /// Returns once the reconnection that reported last has released its queue: a marker sent now
  /// reaches the server only after that (the `count`th marker of the test).
  void WaitUntilSettled(ServerReconnect& link, std::size_t count) {
    link.SendDirectNotification(Call("test.Marker", static_cast<std::int64_t>(count)));
    ASSERT_TRUE(server.WaitForCalls("test.Marker", count));
  }

  /// The name of the status handler that the link registered first, once the server has it; empty
  /// (and the test failed) when it never came.
  std::string RegisteredStatusHandler() {
    constexpr char kRegistration[] = "com.quenlor.orvella.RegisterServerStatusChange";
    EXPECT_TRUE(server.WaitForCalls(kRegistration, 1));
    const auto calls = server.Calls(kRegistration);
    return calls.empty() ? std::string() : TextOf(Args(calls[0])[0]);
  }

  /// The statuses that callback `who` saw, in order.
  static std::vector<std::int32_t> Statuses(const std::vector<Report>& all, const std::string& who) {
    std::vector<std::int32_t> statuses;
    for (const Report& report : all)
      if (report.who == who) statuses.push_back(report.status);
    return statuses;
  }

  ScriptedPeer broker;
  ScriptedPeer server;
  boost::shared_ptr<zelmarshal::RPCClient> brokerClient;
  std::unique_ptr<zelcore::MemoryMappedFile> portFile;
  std::shared_ptr<Log<Report>> mReports = std::make_shared<Log<Report>>();
  std::shared_ptr<Log<Outcome>> mOutcomes = std::make_shared<Log<Outcome>>();
  Log<Report>& reports = *mReports;
  Log<Outcome>& outcomes = *mOutcomes;

 private:
  std::size_t mConnects = 0;
  std::optional<orvella::testsupport::ScopedDebugEntry> mLossLimit;
  char mOwnName[16] = {};  // the process's name before it played the broker
};

}  // namespace reconnecttest
