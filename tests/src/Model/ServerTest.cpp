/*
 * Drives a Server against a scripted broker and a scripted server application over sockets, and
 * checks both what the peers receive and what the host's callbacks are told. Each test builds a
 * World, which sets default answers that a test may replace before it starts an operation, then
 * calls MakeServer and runs the operation. The replies come in on other threads and end up in
 * logs, so a test waits on a log before it reads it. Where a test claims that nothing more came,
 * it first flushes the broker or sends a marker behind the traffic in question.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ServerTestSupport.h"
#include "Wire/NotificationHandlers.h"
#include "orvella/ServerReconnect.h"
#include "orvella/SharedObjects.h"
#include "src/Utils/BrokerPeer.h"
#include "support/ProcessSettings.h"
#include "zelcore/ClientConfiguration.h"
#include "zelmarshal/MessageRegistrar.h"
#include "zelmarshal/RPCClient.h"
#include "zelmarshal/ReadError.h"

namespace orvella::servertest {
namespace {

using peers::List;
using peers::Obj;
using peers::Real;
using peers::ScriptedPeer;
using peers::Text;
using peers::UInt;

// ProjectValue puts this path in its answers, while the tests spell the same path out in their
// requests and expectations, so both change together.
constexpr char kProjectPath[] = "/work/projects/demo.prproj";
// This handshake is expected first on every session; kPlainHandshake is expected only after the
// server has refused this one.
constexpr char kHandshake[] = "com.quenlor.orvella.ConnectToServerWithVersion";
constexpr char kPlainHandshake[] = "com.quenlor.orvella.ConnectToServer";
constexpr char kRegisterProgress[] = "com.quenlor.orvella.RegisterServerProgress";
constexpr char kUnRegisterProgress[] = "com.quenlor.orvella.UnRegisterServerProgress";
// The three requests that the broker answers with a server's endpoint. Which one goes out depends
// on the operation and the connection type; the table in the first test pairs them.
constexpr char kCreateLink[] = "com.quenlor.orvella.CreateVdrOrvella";
constexpr char kHeadedLink[] = "com.quenlor.orvella.CreateVdrHeadedLink";
constexpr char kAssetLink[] = "com.quenlor.orvella.CreateVdrOrvellaForCorvana";
// The name and version are the ones that SetUp configures, and the keys stand in sorted order
// because Json() writes them so.
constexpr char kClientInfoJson[] = R"([{"appVersion":"4.5","name":"ServerTestHost","protoVersion":"10.0"}])";

struct Description : ServerInfo {};

// An answer that the Server can read as a project. The name comes back twice, from GetName() and
// as the value reported with kProjectOK.
Value ProjectValue(const std::string& name) {
  return Obj({{"name", Text(name)}, {"file", Text(kProjectPath)}});
}

// These values recur as literals in the asset row of the first test, which compares the whole
// argument text, so a change here needs the same change there.
CorvanaAssetRequestInfo AssetRequest() {
  CorvanaAssetRequestInfo request;
  request.mServerConnectInfo.mQVRPort = "8443";
  request.mServerConnectInfo.mUserName = "ana";
  request.mAssetInfo.mProductionIdentifier = "prod-1";
  request.mAssetInfo.mProductionRevision = "7";
  request.mAssetInfo.mAssetIdentifier = "asset-42";
  return request;
}

/// A broker and a server application on real sockets, and the broker client of the process.
struct World {
  World() {
    // The peers are declared ahead of the client, so the broker's port can be asked for by the
    // time this body runs.
    brokerClient = boost::make_shared<zelmarshal::RPCClient>(
        GetSharedTransport()->ClientStart("127.0.0.1", broker.Port()), u"OVMClient");
    // All three links lead to the same server port, so a test tells them apart by the method that
    // the broker logged, not by where the connection ends.
    for (const char* method : {kCreateLink, kHeadedLink, kAssetLink})
      broker.Answer(method, Endpoint(server.Port()));
    // Only the versioned handshake gets an answer here; a test of the fallback scripts the plain
    // one itself.
    server.Answer(kHandshake, Obj({{"servername", Text("Valdren")}}));
    // The four project operations share one answer, so their outcomes look alike and only the
    // logged method shows which of them was asked.
    for (const char* method : {"com.quenlor.orvella.OpenProject", "com.quenlor.orvella.OpenProjectWithJSON",
                               "com.quenlor.orvella.GetOpenProject", "com.quenlor.orvella.CreateProject"}) {
      server.Answer(method, ProjectValue("Demo"));
    }
    server.Answer("com.quenlor.orvella.OpenCorvanaAsset",
                  Obj({{"name", Text("Clip")},
                       {"corvanaassetrequestinfo",
                        Obj({{"mAssetInfo", Obj({{"mAssetIdentifier", Text("asset-42")}})}})}}));
  }

  /// A Server as the links make it: through the broker, or (direct) on a handshaken session. A
  /// direct link's connection has the broker's method names only when `named`.
  boost::shared_ptr<Server> MakeServer(ServerConnectionType type, bool direct, bool named = true,
                                       Server::ConnectCallback connect = {}) {
    // Without names the connection gets neither the broker's address nor its methods. A broker
    // request from it then goes out with an empty method name, an empty address and port 0.
    ServerReconnect::Ptr reconnect =
        named ? ServerReconnect::Create(brokerClient, "127.0.0.1", broker.Port(),
                                        "com.quenlor.orvella.ConnectToVdrServer",
                                        "com.quenlor.orvella.ConnectToVdrServerWithVersion", kCreateLink,
                                        kHeadedLink, kAssetLink, true)
              : ServerReconnect::Create(brokerClient, true);
    // The client is built over the very session that is handed to the connection, so whatever goes
    // through either of them shows up at the server under one connection.
    if (direct) {
      auto session = GetSharedTransport()->ClientStart("127.0.0.1", server.Port());
      reconnect->SetDirectSession(session);
      reconnect->SetDirectRPCClient(boost::make_shared<zelmarshal::RPCClient>(session, u"DirectClient"));
    }
    // A test that passes no connect callback still has each connect report logged, which lets it
    // check that none came.
    if (connect.empty()) connect = ConnectsInto(records);
    // Init is handed the Server's own shared pointer, so construction and Init are two steps. The
    // progress callback is set before the test gets the Server, and so before an operation can
    // report its first text.
    boost::shared_ptr<Server> made(new Server(Description(), reconnect, type, connect, direct));
    made->Init(made, u"Valdren", 3, u"25.0", {{u".prproj", u"Project"}}, true);
    made->SetProgressCallback(ProgressInto(records));
    return made;
  }

  /// Returns once everything the broker has answered so far has been delivered.
  void FlushBroker() {
    std::atomic<bool> done = false;
    // Both handlers set the flag, because the arrival of a reply is what counts, not its kind. The
    // flag is atomic since the handlers run on another thread while this one polls.
    brokerClient->SendRequest(
        zelcore::serialization::BuildCall("test.Flush", List({})),
        [&](const Value&, std::int64_t) { done = true; },
        [&](std::int32_t, const UTF16String&, std::int64_t) { done = true; });
    // The deadline turns a lost reply into a failed test instead of an endless loop.
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(done);
  }

  // Reads the first argument of the first registration. at(0) throws if none has arrived, so call
  // this only after an outcome or a registration has been waited for.
  std::string ProgressId() const { return TextOf(Args(server.Calls(kRegisterProgress).at(0)).at(0)); }

  // Found as the process's broker too, so that a connection that loses its server looks for it
  // here rather than launching one.
  testing::BrokerPeer brokerPeer;
  // A shorter name for the peer inside brokerPeer, which has to be declared first because this
  // reference binds to it.
  ScriptedPeer& broker = brokerPeer.peer;
  ScriptedPeer server;
  boost::shared_ptr<zelmarshal::RPCClient> brokerClient;
  // Last, so that the projects it holds go before the peers hang up: a project whose server went
  // away would reconnect, and look for a broker.
  std::shared_ptr<Records> records = std::make_shared<Records>();
};

/// The connect callback got (1, empty) once, the operation's callback nothing.
void ExpectConnectFailure(World& world, const std::vector<std::string>& progress);

/// Waits until `records` has seen a progress report with `key`.
bool WaitUntilLast(const Records& records, const std::string& key) {
  // Steps through the log one report at a time and skips those with other keys: if the key comes
  // third, WaitFor(3) succeeds and entry 2 matches. Each step has a deadline of its own, so false
  // means that no further report came within one deadline.
  for (std::size_t seen = 1;; ++seen) {
    if (!records.progress.WaitFor(seen)) return false;
    if (records.progress.Get()[seen - 1].key == key) return true;
  }
}

class ServerTest : public ::testing::Test {
 protected:
  // Sets the client identity that kClientInfoJson and the plain handshake's test expect. It is set
  // through free functions rather than on a Server, so it has to be in place before an operation
  // connects.
  void SetUp() override {
    zelcore::config::SetClientName(u"ServerTestHost");
    zelcore::config::SetClientVersion(u"4.5");
  }
};

// Each row runs in a World of its own, so the logs hold the traffic of one operation and the
// counts can be exact.
TEST_F(ServerTest, SendsEachOperationsBrokerRequestHandshakeRegistrationAndRequest) {
  // Appears twice in the asset row, alone in the broker request and nested in the server request,
  // with sorted keys as Json() writes them. The row's lambda refers to it, so it must outlive the
  // table.
  const std::string assetJson =
      R"({"mAssetIdentifier":"asset-42","mProductionIdentifier":"prod-1","mProductionRevision":"7"})";
  struct Case {
    const char* name;
    ServerConnectionType type;
    bool direct;
    std::function<void(Server&, const std::shared_ptr<Records>&)> run;
    std::string brokerMethod;  // empty: no broker request
    // A function rather than a text, because the broker's port is known only once the row's World
    // exists.
    std::function<std::string(std::uint16_t brokerPort)> brokerArguments;
    std::string method;
    std::string arguments;
  };
  const auto open = [](Server& s, const std::shared_ptr<Records>& r) {
    s.OpenProject(ProjectInto(r), zelcore::filesupport::File(u"/work/projects/demo.prproj"));
  };
  const auto linkArguments = [](bool noReconnect) {
    return [noReconnect](std::uint16_t port) {
      return R"(["/work/projects/demo.prproj",)" + EndpointJson(port) + (noReconnect ? ",true]" : ",false]");
    };
  };
  // The headed link names no project and carries no flag, just the broker's endpoint.
  const auto headedArguments = [](std::uint16_t port) { return "[" + EndpointJson(port) + "]"; };
  // The type and the direct flag do not count equally for each operation. OpenProject leaves a
  // direct session aside when the type is headed, GetOpenProject uses it even then, and the asset
  // operation goes through the broker although its row is direct.
  const std::vector<Case> cases = {
      {"open, regular", kServerConnectionTypeRegular, false, open, kCreateLink, linkArguments(false),
       "com.quenlor.orvella.OpenProject", R"(["/work/projects/demo.prproj"])"},
      {"open, no reconnection", kServerConnectionTypeNoReconnect, false, open, kCreateLink,
       linkArguments(true), "com.quenlor.orvella.OpenProject", R"(["/work/projects/demo.prproj"])"},
      {"open, headed", kServerConnectionTypeHeaded, false, open, kHeadedLink, headedArguments,
       "com.quenlor.orvella.OpenProject", R"(["/work/projects/demo.prproj"])"},
      {"open, headed wins over direct", kServerConnectionTypeHeaded, true, open, kHeadedLink, headedArguments,
       "com.quenlor.orvella.OpenProject", R"(["/work/projects/demo.prproj"])"},
      {"open, direct", kServerConnectionTypeRegular, true, open, "", nullptr,
       "com.quenlor.orvella.OpenProject", R"(["/work/projects/demo.prproj"])"},
      {"open with JSON", kServerConnectionTypeRegular, false,
       [](Server& s, const std::shared_ptr<Records>& r) {
         // The JSON travels as a string argument, so the expected text holds it with escaped
         // quotes and not as a nested object.
         s.OpenProjectWithJSON(ProjectInto(r), zelcore::filesupport::File(u"/work/projects/demo.prproj"),
                               R"({"scene": 1})");
       },
       kCreateLink, linkArguments(false), "com.quenlor.orvella.OpenProjectWithJSON",
       R"(["/work/projects/demo.prproj","{\"scene\": 1}"])"},
      {"open project, broker", kServerConnectionTypeNoReconnect, false,
       [](Server& s, const std::shared_ptr<Records>& r) { s.GetOpenProject(ProjectInto(r)); }, kHeadedLink,
       headedArguments, "com.quenlor.orvella.GetOpenProject", "[]"},
      {"open project, direct", kServerConnectionTypeHeaded, true,
       [](Server& s, const std::shared_ptr<Records>& r) { s.GetOpenProject(ProjectInto(r)); }, "", nullptr,
       "com.quenlor.orvella.GetOpenProject", "[]"},
      {"create project", kServerConnectionTypeNoReconnect, false,
       [](Server& s, const std::shared_ptr<Records>& r) {
         s.CreateProject(ProjectInto(r), zelcore::filesupport::Dir(u"/work/projects"), u"New");
       },
       kHeadedLink, headedArguments, "com.quenlor.orvella.CreateProject", R"(["/work/projects","New"])"},
      {"asset", kServerConnectionTypeNoReconnect, true,
       [](Server& s, const std::shared_ptr<Records>& r) {
         s.OpenCorvanaAsset(SourceInto(r), AssetRequest());
       },
       kAssetLink, [&](std::uint16_t port) { return "[" + assetJson + "," + EndpointJson(port) + ",true]"; },
       "com.quenlor.orvella.OpenCorvanaAsset",
       R"([{"mAssetInfo":)" + assetJson +
           R"(,"mServerConnectInfo":{"mAuthToken":"","mQVRPort":"8443","mUserName":"ana"}}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    // This is the Server under test, whereas world.server is the peer it talks to. Declared after
    // the World, it is destroyed before the peers are.
    const auto server = world.MakeServer(c.type, c.direct);
    c.run(*server, world.records);
    // The outcome ends the whole chain of link, handshake, registration and request, so the peers'
    // logs are read only after it.
    ASSERT_TRUE(world.records->outcomes.WaitFor(1));
    EXPECT_EQ(world.records->outcomes.Get().at(0).status, 0);

    // A row with no broker method uses the session it was given, so neither project link may have
    // been asked for.
    if (c.brokerMethod.empty()) {
      EXPECT_TRUE(world.broker.Calls(kCreateLink).empty());
      EXPECT_TRUE(world.broker.Calls(kHeadedLink).empty());
    } else {
      const auto brokerCalls = world.broker.Calls(c.brokerMethod);
      ASSERT_EQ(brokerCalls.size(), 1u);
      EXPECT_TRUE(brokerCalls[0].isRequest);
      EXPECT_EQ(Json(brokerCalls[0]), c.brokerArguments(world.broker.Port()));
    }
    const auto handshakes = world.server.Calls(kHandshake);
    ASSERT_EQ(handshakes.size(), 1u);
    EXPECT_EQ(Json(handshakes[0]), kClientInfoJson);

    const auto registrations = world.server.Calls(kRegisterProgress);
    ASSERT_EQ(registrations.size(), 1u);
    // The registration is a notification: the Server asks for no reply and goes on to its request.
    EXPECT_FALSE(registrations[0].isRequest);
    const std::string progressId = TextOf(Args(registrations[0]).at(0));
    // The id differs from run to run, so its length is checked here and the received text itself
    // is built into the expected arguments below.
    EXPECT_EQ(progressId.size(), 36u);
    // The registration also names the port on which this process listens, which is why the shared
    // server is asked for it.
    const auto listener = GetSharedServer();
    EXPECT_EQ(Json(registrations[0]),
              R"([")" + progressId + R"(",)" + EndpointJson(listener->GetPort()) + "]");

    const auto requests = world.server.Calls(c.method);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].isRequest);
    EXPECT_EQ(Json(requests[0]), c.arguments);
    // All on the one session that was handshaken.
    EXPECT_EQ(requests[0].connection, handshakes[0].connection);
    // Progress has to be registered on the session that carries the operation; the same name on
    // another connection would fail here.
    EXPECT_EQ(registrations[0].connection, handshakes[0].connection);
  }
}

TEST_F(ServerTest, ReportsTheProgressOfEachConnectPathTheFirstTextInsideTheCall) {
  // The connecting report carries -1.0 and the two successes 1.0. The project's name arrives as a
  // value beside the key, not put into its text. Threads are left empty because the comparison
  // ignores them.
  const std::vector<ProgressReport> project = {
      {kConnecting, -1.0, {}, {}}, {kConnected, 1.0, {}, {}}, {kProjectOK, 1.0, {"Demo"}, {}}};
  struct Case {
    const char* name;
    ServerConnectionType type;
    bool direct;
    bool asset;
  };
  for (const Case& c : {Case{"headed", kServerConnectionTypeHeaded, false, false},
                        Case{"link", kServerConnectionTypeRegular, false, false},
                        Case{"handshake", kServerConnectionTypeRegular, true, false},
                        Case{"asset link", kServerConnectionTypeRegular, false, true}}) {
    SCOPED_TRACE(c.name);
    World world;
    const auto server = world.MakeServer(c.type, c.direct);
    if (c.asset) {
      server->OpenCorvanaAsset(SourceInto(world.records), AssetRequest());
    } else {
      server->OpenProject(ProjectInto(world.records),
                          zelcore::filesupport::File(u"/work/projects/demo.prproj"));
    }
    // There is deliberately no wait here: the connecting text must be in the log when the call
    // returns, and the thread check below confirms that it came on the caller's thread.
    ASSERT_GE(world.records->progress.Size(), 1u);
    ASSERT_TRUE(world.records->outcomes.WaitFor(1));
    const auto outcome = world.records->outcomes.Get().at(0);
    ASSERT_EQ(outcome.status, 0);
    // An asset ends with its source and without a third report, so just the first two entries of
    // the expected list apply.
    if (c.asset) {
      ASSERT_TRUE(outcome.source);
      EXPECT_EQ(outcome.source->GetName(), u"Clip");
      EXPECT_EQ(world.records->progress.Get(), (std::vector<ProgressReport>{project[0], project[1]}));
    } else {
      ASSERT_TRUE(outcome.project);
      EXPECT_EQ(outcome.project->GetName(), u"Demo");
      EXPECT_EQ(outcome.project->GetFile().FullPath(), u"/work/projects/demo.prproj");
      EXPECT_EQ(world.records->progress.Get(), project);
    }
    const auto reports = world.records->progress.Get();
    EXPECT_EQ(reports.at(0).thread, std::this_thread::get_id());
    EXPECT_NE(reports.at(1).thread, std::this_thread::get_id());
    EXPECT_NE(outcome.thread, std::this_thread::get_id());
    // On success the connect callback stays silent; the operation's own callback is the one that
    // tells the host.
    EXPECT_TRUE(world.records->connects.Get().empty());
  }
}

// Each row breaks one step between the broker request and the handshake. The host must hear of it
// once, through the connect callback, and no project request may reach the server.
TEST_F(ServerTest, ReportsAFailedConnectStepThroughTheConnectCallbackOnlyAndOnce) {
  struct Case {
    const char* name;
    std::function<void(World&)> script;
    std::vector<std::string> progress;
  };
  // The failure text comes only when the broker's part fails, by a refusal or an unreadable
  // answer. Once the broker has named an endpoint, a failure there leaves the connecting text as
  // the only report.
  const std::vector<Case> cases = {
      {"broker refuses",
       [](World& w) { w.broker.Refuse(kCreateLink, -10002); },
       {kConnecting, kConnectFailed}},
      {"broker's answer unreadable",
       [](World& w) { w.broker.Answer(kCreateLink, Text("no endpoint")); },
       {kConnecting, kConnectFailed}},
      {"endpoint with port 0", [](World& w) { w.broker.Answer(kCreateLink, Endpoint(0)); }, {kConnecting}},
      {"endpoint with nobody there",
       [](World& w) {
         const std::uint16_t dead = orvella::peers::DeadPort();
         w.broker.Answer(kCreateLink, Endpoint(dead));
       },
       {kConnecting}},
      {"both handshakes refused",
       [](World& w) {
         // Both handshakes have to be refused, since refusing the versioned one alone leads to the
         // plain one and may still succeed.
         w.server.Refuse(kHandshake, -10002);
         w.server.Refuse(kPlainHandshake, -10003);
       },
       {kConnecting}},
      {"server hangs up on the handshake", [](World& w) { w.server.HangUp(kHandshake); }, {kConnecting}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    // The script replaces the World's default answers, so it runs before the operation sends its
    // first request.
    c.script(world);
    const auto server = world.MakeServer(kServerConnectionTypeRegular, false);
    server->OpenProject(ProjectInto(world.records),
                        zelcore::filesupport::File(u"/work/projects/demo.prproj"));
    ExpectConnectFailure(world, c.progress);
  }
}

// Having a ready session does not help here: CreateProject still asks the broker, and the refusal
// ends the operation in the connect callback without a handshake on that session.
TEST_F(ServerTest, CreatesAProjectThroughTheBrokerEvenOnADirectLinkWhichHasNoMethodNameForIt) {
  World world;
  world.broker.Refuse("", -10002);  // as a broker answers a method it does not have
  const auto server = world.MakeServer(kServerConnectionTypeRegular, true, false);
  server->CreateProject(ProjectInto(world.records), zelcore::filesupport::Dir(u"/work/projects"), u"New");
  ASSERT_TRUE(world.broker.WaitForCalls("", 1));
  // A direct link's connection knows no broker endpoint either.
  EXPECT_EQ(Json(world.broker.Calls("")[0]), R"([{"address":"","port":0}])");
  ExpectConnectFailure(world, {kConnecting, kConnectFailed});
  EXPECT_TRUE(world.server.Calls(kHandshake).empty());
}

// Waits for the first connect report and then flushes the broker, so that a second report or an
// outcome set off by an earlier broker reply would already be logged when the counts are compared.
void ExpectConnectFailure(World& world, const std::vector<std::string>& progress) {
  ASSERT_TRUE(world.records->connects.WaitFor(1));
  world.FlushBroker();
  EXPECT_EQ(world.records->connects.Get(), std::vector<std::int32_t>{1});
  std::vector<std::string> keys;
  for (const auto& report : world.records->progress.Get()) keys.push_back(report.key);
  EXPECT_EQ(keys, progress);
  EXPECT_EQ(world.records->outcomes.Size(), 0u);
  EXPECT_TRUE(world.server.Calls("com.quenlor.orvella.OpenProject").empty());
}

// Refusing the versioned handshake is enough to bring on the plain one, and an empty object is
// enough of an answer for the operation to go on.
TEST_F(ServerTest, FallsBackOnceToThePlainHandshakeWithTheClientNameAndAFreshGuid) {
  World world;
  world.server.Refuse(kHandshake, -10002);
  world.server.Answer(kPlainHandshake, Obj({}));
  const auto server = world.MakeServer(kServerConnectionTypeRegular, true);
  server->GetOpenProject(ProjectInto(world.records));
  ASSERT_TRUE(world.records->outcomes.WaitFor(1));
  EXPECT_EQ(world.records->outcomes.Get().at(0).status, 0);
  const auto plain = world.server.Calls(kPlainHandshake);
  ASSERT_EQ(plain.size(), 1u);
  ASSERT_EQ(Args(plain[0]).size(), 2u);
  EXPECT_EQ(TextOf(Args(plain[0])[0]), "ServerTestHost");
  // The second argument is a GUID in text form: 32 digits and 4 hyphens make 36 characters. It is
  // new each time, so only the length can be compared.
  EXPECT_EQ(TextOf(Args(plain[0])[1]).size(), 36u);
  // Still one call: the versioned handshake is not tried again after the plain one succeeds.
  EXPECT_EQ(world.server.Calls(kHandshake).size(), 1u);
  // The fallback reports no progress of its own.
  std::vector<std::string> keys;
  for (const auto& report : world.records->progress.Get()) keys.push_back(report.key);
  EXPECT_EQ(keys, (std::vector<std::string>{kConnecting, kConnected, kProjectOK}));
}

// By now the connection stands, so a bad reply belongs to the operation: status 1, no project,
// kProjectFailed with fraction 0.0, and nothing through the connect callback. A refusal and an
// answer that does not read as a project must look the same to the host.
TEST_F(ServerTest, ReportsAFailedOrUnreadableProjectReplyOnceThroughTheOperationsCallback) {
  for (const bool unreadable : {false, true}) {
    SCOPED_TRACE(unreadable ? "unreadable" : "refused");
    World world;
    if (unreadable) {
      world.server.Answer("com.quenlor.orvella.CreateProject", Text("no project"));
    } else {
      world.server.Refuse("com.quenlor.orvella.CreateProject", -10003);
    }
    const auto server = world.MakeServer(kServerConnectionTypeRegular, false);
    server->CreateProject(ProjectInto(world.records), zelcore::filesupport::Dir(u"/work/projects"), u"New");
    ASSERT_TRUE(world.records->outcomes.WaitFor(1));
    // A marker on the same session arrives after anything else the reply could have caused.
    world.server.Notify("test.Marker", List({}));
    ASSERT_TRUE(world.records->progress.WaitFor(3));
    EXPECT_EQ(world.records->outcomes.Size(), 1u);
    EXPECT_EQ(world.records->outcomes.Get()[0].status, 1);
    EXPECT_FALSE(world.records->outcomes.Get()[0].project);
    EXPECT_EQ(world.records->progress.Get(),
              (std::vector<ProgressReport>{
                  {kConnecting, -1.0, {}, {}}, {kConnected, 1.0, {}, {}}, {kProjectFailed, 0.0, {}, {}}}));
    EXPECT_TRUE(world.records->connects.Get().empty());
  }
}

/// Projects kept by the test itself, so that it decides when each one goes.
struct Kept {
  // Guards the projects alone; the status log has a lock of its own.
  std::mutex mutex;
  std::vector<boost::shared_ptr<Project>> projects;
  // Added to after the project is stored, so once two statuses are there, so are two projects.
  Log<std::int32_t> statuses;
};

// Held weakly because a project keeps its callback: a strong pointer here would let Kept and its
// projects hold each other alive.
Server::ProjectCallback KeepInto(const std::shared_ptr<Kept>& shared) {
  return [weak = std::weak_ptr<Kept>(shared)](ConnectionStatus status,
                                              const boost::shared_ptr<Project>& project) {
    const auto kept = weak.lock();
    if (!kept) return;
    {
      std::lock_guard lock(kept->mutex);
      kept->projects.push_back(project);
    }
    kept->statuses.Add(status);
  };
}

// Key, fraction and values in the order a progress notification carries them; the host sees them
// as {key, 0.5, {"frame 3"}}.
Value ProgressArguments(const std::string& key) {
  return List({Text(key), Real(0.5), List({Text("frame 3")})});
}

// Two projects opened by one Server have a session each but share one progress name and one local
// handler. Closing the first must end the registration on its own session only, and closing the
// second must remove the handler as well.
TEST_F(ServerTest, KeepsTheServersProgressForTheOtherProjectsWhenOneCloses) {
  World world;
  const auto server = world.MakeServer(kServerConnectionTypeRegular, false);
  const auto kept = std::make_shared<Kept>();
  const zelcore::filesupport::File file(u"/work/projects/demo.prproj");
  server->OpenProject(KeepInto(kept), file);
  server->OpenProject(KeepInto(kept), file);
  ASSERT_TRUE(kept->statuses.WaitFor(2));
  ASSERT_EQ(kept->statuses.Get(), (std::vector<std::int32_t>{0, 0}));
  ASSERT_TRUE(world.server.WaitForCalls(kRegisterProgress, 2));
  const auto registrations = world.server.Calls(kRegisterProgress);
  ASSERT_NE(registrations[0].connection, registrations[1].connection);  // a session per project
  const std::string name = world.ProgressId();
  EXPECT_EQ(Json(registrations[1]), Json(registrations[0]));  // one progress name for both

  std::vector<boost::shared_ptr<Project>> projects;
  {
    std::lock_guard lock(kept->mutex);
    // Takes the projects out under the lock, so that the test holds the references it drops below
    // and no project is destroyed while the mutex is held.
    projects.swap(kept->projects);
  }
  // Dropping the project is what makes its session send the unregistration.
  projects[0].reset();
  ASSERT_TRUE(world.server.WaitForCalls(kUnRegisterProgress, 1));
  const auto closed = world.server.Calls(kUnRegisterProgress)[0];
  EXPECT_EQ(Json(closed), Json(registrations[0]));
  // The projects are stored in the order their callbacks ran, which need not be the order of the
  // registrations. The connection of the unregistration therefore decides which session is still
  // open.
  const auto open = closed.connection == registrations[0].connection ? registrations[1].connection
                                                                     : registrations[0].connection;

  const std::size_t before = world.records->progress.Size();
  // The server's key passes as it came, a NUL in it included.
  const std::string key = std::string("$$$/server/Rendering=Rendering @0") + '\0' + " of 9";
  // Sent on the remaining session alone, so the report proves that this one still reaches the
  // Server's callback.
  world.server.Notify(name, ProgressArguments(key), static_cast<int>(open));
  ASSERT_TRUE(world.records->progress.WaitFor(before + 1));
  EXPECT_EQ(world.records->progress.Get().back(), (ProgressReport{key, 0.5, {"frame 3"}, {}}));
  EXPECT_TRUE(zelmarshal::MessageRegistrar::Instance()->Find(name));

  // The last user takes the local handler with it.
  projects[1].reset();
  ASSERT_TRUE(world.server.WaitForCalls(kUnRegisterProgress, 2));
  EXPECT_EQ(world.server.Calls(kUnRegisterProgress)[1].connection, open);
  EXPECT_FALSE(zelmarshal::MessageRegistrar::Instance()->Find(name));
}

TEST_F(ServerTest, MayGoWhileAnOperationIsPendingWhichStillCompletesWithoutItsProgress) {
  World world;
  // Holds back the broker's answer, so that the Server can be dropped while its link request is
  // certainly still pending.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  const std::uint16_t serverPort = world.server.Port();
  // The handler runs on the peer's side and copies the future and the port, so it needs nothing
  // from the test's locals while it waits.
  world.broker.AnswerWith(kCreateLink, [released, serverPort](const Value&) {
    released.wait();
    return peers::Reply(Endpoint(serverPort));
  });
  auto server = world.MakeServer(kServerConnectionTypeRegular, false);
  server->OpenProject(ProjectInto(world.records), zelcore::filesupport::File(u"/work/projects/demo.prproj"));
  // Drops the test's reference before the broker may answer; the pending operation has to finish
  // without it.
  server.reset();
  release->set_value();

  ASSERT_TRUE(world.records->outcomes.WaitFor(1));
  const auto outcome = world.records->outcomes.Get().at(0);
  EXPECT_EQ(outcome.status, 0);
  ASSERT_TRUE(outcome.project);
  // The Server's own progress went with it; the operation's texts go to the callback it was called with.
  std::vector<std::string> keys;
  for (const auto& report : world.records->progress.Get()) keys.push_back(report.key);
  // The connecting text came inside the call, before the Server went. kConnected is missing
  // because it would have gone through the Server's progress callback, while kProjectOK still
  // reaches the log.
  EXPECT_EQ(keys, (std::vector<std::string>{kConnecting, kProjectOK}));

  // Its progress handler stays registered for the project, but reaches nobody.
  Log<std::string> markers;
  const testsupport::ScopedHandler markerHandler("test.Marker");
  RegisterProgressNotificationHandler(
      "test.Marker",
      [&markers](const std::string& key, double, const std::vector<UTF16String>&) { markers.Add(key); });
  // The late report goes out first and the marker behind it, so once the marker is in, a late
  // report that got through would have raised the count.
  world.server.Notify(world.ProgressId(), ProgressArguments("late"));
  world.server.Notify("test.Marker", ProgressArguments("marker"));
  ASSERT_TRUE(markers.WaitFor(1));
  EXPECT_EQ(keys.size(), world.records->progress.Size());
}

// Swaps the callback on this thread while notifications are delivered on another; replacing it,
// even with an empty one, must not disturb a report under way.
TEST_F(ServerTest, TakesANewProgressCallbackWhileProgressArrives) {
  World world;
  const auto server = world.MakeServer(kServerConnectionTypeRegular, true);
  server->GetOpenProject(ProjectInto(world.records));
  ASSERT_TRUE(world.records->outcomes.WaitFor(1));
  const std::string name = world.ProgressId();

  auto other = std::make_shared<Records>();
  std::thread notifier([&] {
    for (int i = 0; i < 300; ++i) world.server.Notify(name, ProgressArguments("busy"));
  });
  // Goes round three states: i = 0 clears the callback, i = 1 sets the World's log, i = 2 the
  // other log, and i = 3 clears it again.
  for (int i = 0; i < 300; ++i) {
    server->SetProgressCallback(i % 3 == 0 ? Server::ProgressCallback()
                                           : ProgressInto(i % 3 == 1 ? world.records : other));
  }
  notifier.join();
  const auto last = std::make_shared<Records>();
  server->SetProgressCallback(ProgressInto(last));
  world.server.Notify(name, ProgressArguments("last"));
  // Busy reports sent before the join may still be on their way and land in the new log, so the
  // test searches for the key instead of looking at the first entry.
  ASSERT_TRUE(WaitUntilLast(*last, "last"));
}

TEST_F(ServerTest, HostCallbacksThatThrowAReadErrorEndNoStepTwice) {
  // Each callback runs inside a reply handler; a reader's error of the host's own must neither fail
  // that reply nor call the host again.
  const auto throwing = [](auto callback) {
    return [callback](auto&&... arguments) {
      callback(arguments...);
      throw zelmarshal::BadValueCast("the host's own");
    };
  };
  {
    World world;
    const auto server = world.MakeServer(kServerConnectionTypeRegular, false);
    server->SetProgressCallback(throwing(ProgressInto(world.records)));
    server->OpenProject(throwing(ProjectInto(world.records)),
                        zelcore::filesupport::File(u"/work/projects/demo.prproj"));
    ASSERT_TRUE(world.records->outcomes.WaitFor(1));
    Log<std::string> markers;  // arrives behind anything the replies could still cause
    const testsupport::ScopedHandler markerHandler("test.Marker");
    RegisterProgressNotificationHandler(
        "test.Marker",
        [&markers](const std::string& key, double, const std::vector<UTF16String>&) { markers.Add(key); });
    world.server.Notify("test.Marker", ProgressArguments("marker"));
    ASSERT_TRUE(markers.WaitFor(1));
    std::vector<std::string> keys;
    for (const auto& report : world.records->progress.Get()) keys.push_back(report.key);
    // Each text appears once although each report threw, so the exception neither stops the chain
    // nor repeats a step.
    EXPECT_EQ(keys, (std::vector<std::string>{kConnecting, kConnected, kProjectOK}));
    ASSERT_EQ(world.records->outcomes.Size(), 1u);
    EXPECT_EQ(world.records->outcomes.Get()[0].status, 0);
    // A throw while the handshake's reply is handled must not pass for a refused handshake, which
    // would bring on the plain one.
    EXPECT_TRUE(world.server.Calls(kPlainHandshake).empty());
  }

  // The connect callback too, when no session can be opened at the endpoint that the broker named.
  World refused;
  // With port 0 the broker's step succeeds and opening the session fails, which leads straight to
  // the throwing connect callback.
  refused.broker.Answer(kCreateLink, Endpoint(0));
  const auto unreachable =
      refused.MakeServer(kServerConnectionTypeRegular, false, true, throwing(ConnectsInto(refused.records)));
  unreachable->OpenProject(ProjectInto(refused.records),
                           zelcore::filesupport::File(u"/work/projects/demo.prproj"));
  // One connect report is expected, so the exception out of the callback must not be taken for a
  // further failure and reported again.
  ExpectConnectFailure(refused, {kConnecting});
}

}  // namespace
}  // namespace orvella::servertest
