#pragma once

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvella/EncoderServer.h"
#include "orvella/SharedObjects.h"
#include "orvella/TSLServer.h"
#include "peers/ScriptedPeer.h"
#include "src/Utils/BrokerPeer.h"
#include "src/Wire/WireValues.h"
#include "zelmarshal/RPCClient.h"

namespace orvella::encodertest {

using namespace std::chrono_literals;
using peers::Bool;
using peers::Int;
using peers::List;
using peers::Obj;
using peers::Real;
using peers::Text;
using peers::UInt;
using peers::Value;
using wiretest::Dump;

inline constexpr char kNamedServerWithVersion[] = "com.quenlor.orvella.CreateNamedServerLinkWithVersion";
inline constexpr char kHandshakeWithVersion[] = "com.quenlor.orvella.ConnectToEncoderServerWithVersion";
inline constexpr char kHandshake[] = "com.quenlor.orvella.ConnectToEncoderServer";
inline constexpr char kRegister[] = "com.quenlor.orvella.RegisterEncoderServerCallbacks";
inline constexpr char kRegisterIngest[] = "com.quenlor.orvella.RegisterEncoderServerIngestCallbacks";
inline constexpr char kUnRegister[] = "com.quenlor.orvella.UnRegisterEncoderServerCallbacks";

using testing::WaitUntil;

inline constexpr char kG1[] = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
inline constexpr char kG2[] = "11111111-2222-3333-4444-555555555555";
inline constexpr char kNull[] = "00000000-0000-0000-0000-000000000000";

inline zelcore::utility::Guid G(const char* text) { return zelcore::utility::Guid::StringToGUID(text, 36); }

/// What a callback received, in order, from any thread.
template <typename T>
class Recorder {
 public:
  void Add(T value) {
    std::lock_guard<std::mutex> lock(mMutex);
    mValues.push_back(std::move(value));
    mChanged.notify_all();
  }
  bool WaitFor(std::size_t count, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, timeout, [&] { return mValues.size() >= count; });
  }
  std::vector<T> Values() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mValues;
  }
  /// Forgets what was recorded (and releases it).
  void Clear() {
    std::vector<T> dropped;
    std::lock_guard<std::mutex> lock(mMutex);
    dropped.swap(mValues);
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mValues.size();
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<T> mValues;
};

/// The argument array of the `n`th call of `method` as compact text, "" when it did not come.
inline std::string ArgumentsOf(const peers::ScriptedPeer& peer, const std::string& method,
                               std::size_t n = 0) {
  if (!peer.WaitForCalls(method, n + 1)) return "";
  return Dump(peer.Calls(method)[n].arguments);
}

inline std::string Quoted(const zelcore::utility::Guid& id) { return "\"" + id.AsUTF8String() + "\""; }

/// The handshake answer of an encoding server with one format, "H.264" (file type 7, class id 9).
inline Value Description() {
  return Obj({{"mServerInfo", Obj({{"servername", Text("Tessal")},
                                   {"serverapiversion", Int(3)},
                                   {"serverappversion", Text("6.1")},
                                   {"sourcetypes", Obj({{".tslproj", Text("Tessal Project")}})},
                                   {"supportsremotelinking", Bool(true)}})},
              {"mFormatList",
               Obj({{"H.264", Obj({{"mEncoderType", Obj({{"mFileType", UInt(7)}, {"mClassID", UInt(9)}})},
                                   {"mHideInUI", Bool(false)},
                                   {"mDefaultExtension", Text("mp4")}})}})}});
}

/// One link callback: its status and server.
struct LinkReport {
  ConnectionStatus status;
  boost::shared_ptr<EncoderServer> server;
};

/// This process plays the broker (its name and port file point at `broker`), and `encoder` plays
/// the encoding server the broker names.
class EncoderLinkTest : public ::testing::Test {
 protected:
  EncoderLinkTest() {
    broker.Answer(kNamedServerWithVersion,
                  Obj({{"address", Text("127.0.0.1")}, {"port", UInt(encoder.Port())}}));
    encoder.Answer(kHandshakeWithVersion, Description());
  }

  /// Links may report after the test's end (their sessions close as the peers go), so the
  /// callback keeps the recorder alive, and `kept` with it.
  TSLServer::LinkCallback Record(std::shared_ptr<void> kept = {}) {
    return [recorder = mReports, kept](ConnectionStatus status, boost::shared_ptr<EncoderServer> server) {
      recorder->Add({status, std::move(server)});
    };
  }

  /// A connected encoder server, through a link of `links`.
  boost::shared_ptr<EncoderServer> Connect(TSLServer& links) {
    const std::size_t before = reports.Count();
    links.CreateLink(Record(), kServerConnectionTypeRegular, u"");
    if (!reports.WaitFor(before + 1)) return {};
    return reports.Values()[before].server;
  }

  /// A session of the peer's own to the callback endpoint that `encoder` was told of.
  boost::shared_ptr<zelmarshal::RPCClient> CallbackClient(std::size_t registration = 0) {
    if (!encoder.WaitForCalls(kRegister, registration + 1)) return {};
    const auto& arguments = boost::any_cast<const zelcore::serialization::Array&>(
        *encoder.Calls(kRegister)[registration].arguments);
    const auto& endpoint = wiretest::Members(arguments.at(5));
    const auto address = boost::any_cast<std::string>(*endpoint.at("address"));
    const auto port = static_cast<std::uint16_t>(boost::any_cast<std::uint64_t>(*endpoint.at("port")));
    mTransport = zeltransport::SocketTransport::Create(GetSharedExecutor());
    return boost::make_shared<zelmarshal::RPCClient>(mTransport->ClientStart(address, port), u"EncoderPeer");
  }

  /// The text of handler id `index` (0 to 3) of registration `method`.
  std::string HandlerName(const std::string& method, std::size_t index, std::size_t registration = 0) {
    if (!encoder.WaitForCalls(method, registration + 1)) return {};
    const auto& arguments =
        boost::any_cast<const zelcore::serialization::Array&>(*encoder.Calls(method)[registration].arguments);
    return boost::any_cast<std::string>(*arguments.at(index + 1));
  }

  std::shared_ptr<Recorder<LinkReport>> mReports = std::make_shared<Recorder<LinkReport>>();
  Recorder<LinkReport>& reports = *mReports;
  testing::BrokerPeer brokerPeer;
  peers::ScriptedPeer& broker = brokerPeer.peer;
  peers::ScriptedPeer encoder;

 private:
  boost::shared_ptr<zeltransport::SocketTransport> mTransport;
};

/// A test that starts with a connected encoder server, `server`, whose client id is `client` (as text).
class ConnectedEncoderTest : public EncoderLinkTest {
 protected:
  void SetUp() override {
    server = Connect(links);
    ASSERT_TRUE(server);
    reports.Clear();
    client = Quoted(server->GetClientID());
  }

  /// Replies come in order on one session: once this one is answered, so are those sent before.
  void Settle() {
    encoder.Answer("com.quenlor.orvella.IsBatchRunning", Bool(true));
    std::promise<void> answered;
    server->IsBatchRunning([&](ConnectionStatus, bool) { answered.set_value(); });
    ASSERT_EQ(answered.get_future().wait_for(10s), std::future_status::ready);
  }

  TSLServer links;
  boost::shared_ptr<EncoderServer> server;
  std::string client;
};

}  // namespace orvella::encodertest
