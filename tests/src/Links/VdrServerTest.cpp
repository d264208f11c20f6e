#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvella/OrvellaManager.h"
#include "orvella/Server.h"
#include "orvella/VdrServer.h"
#include "src/Links/LinkTestSupport.h"
#include "src/Model/ServerTestSupport.h"
#include "src/Utils/BrokerPeer.h"
#include "support/ProcessSettings.h"
#include "zelcore/ClientConfiguration.h"
#include "zelmarshal/RPCClient.h"

namespace orvella::servertest {
namespace {

using peers::List;
using peers::Obj;
using peers::ScriptedPeer;
using peers::Text;
using peers::UInt;
using testing::BrokerPeer;

constexpr char kWithVersion[] = "com.quenlor.orvella.ConnectToVdrServerWithVersion";
constexpr char kPlain[] = "com.quenlor.orvella.ConnectToVdrServer";
constexpr char kCreateLink[] = "com.quenlor.orvella.CreateVdrOrvella";
constexpr char kHeadedLink[] = "com.quenlor.orvella.CreateVdrHeadedLink";
constexpr char kHandshake[] = "com.quenlor.orvella.ConnectToServerWithVersion";
constexpr char kPlainHandshake[] = "com.quenlor.orvella.ConnectToServer";
constexpr char kStatusRegistration[] = "com.quenlor.orvella.RegisterServerStatusChange";

Value ServerInfoValue() {
  return Obj({{"servername", Text("Valdren")},
              {"serverapiversion", UInt(3)},
              {"serverappversion", Text("25.1")},
              {"sourcetypes", Obj({{".prproj", Text("Valdren project")}})},
              {"supportsremotelinking", peers::Bool(true)}});
}

struct Created {
  std::int32_t status = -1;
  boost::shared_ptr<VdrServer> link;
  std::thread::id thread;
};

struct LinkRecords {
  Log<Created> links;
  Log<Outcome> servers;  // what CreateLink's callback (also the Server's connect callback) gets
  std::mutex keeping;    // two links may report at once, each on its own thread
};

// The callbacks hold the records weakly: what they record keeps them.
VdrServer::CreationCallback LinkInto(const std::shared_ptr<LinkRecords>& into) {
  return [weak = std::weak_ptr<LinkRecords>(into)](ConnectionStatus status,
                                                   const boost::shared_ptr<VdrServer>& link) {
    if (const auto records = weak.lock()) records->links.Add({status, link, std::this_thread::get_id()});
  };
}

GenericServer::LinkCallback ServerInto(const std::shared_ptr<LinkRecords>& into,
                                       std::vector<boost::shared_ptr<Server>>* keep = nullptr) {
  return [weak = std::weak_ptr<LinkRecords>(into), keep](ConnectionStatus status,
                                                         const boost::shared_ptr<Server>& server) {
    const auto records = weak.lock();
    if (!records) return;
    if (keep != nullptr && server) {
      const std::lock_guard<std::mutex> lock(records->keeping);
      keep->push_back(server);
    }
    records->servers.Add({status, nullptr, nullptr, std::this_thread::get_id()});
  };
}

/// The test process plays the broker; `server` plays the video-editing application.
class VdrServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zelcore::config::SetClientName(u"LinkTestHost");
    zelcore::config::SetClientVersion(u"4.5");
    broker = std::make_unique<BrokerPeer>();
    broker->peer.Answer(kWithVersion, ServerInfoValue());
    broker->peer.Answer(kCreateLink, Endpoint(server.Port()));
    broker->peer.Answer(kHeadedLink, Endpoint(server.Port()));
    server.Answer(kHandshake, Obj({}));
    server.Answer("com.quenlor.orvella.OpenProject",
                  Obj({{"name", Text("Demo")}, {"file", Text("/work/projects/demo.prproj")}}));
  }

  boost::shared_ptr<VdrServer> Link(ServerConnectionType type) {
    VdrServer::CreateOrvellaServer(LinkInto(records), type);
    if (!records->links.WaitFor(1)) return nullptr;
    return records->links.Get().back().link;
  }

  ScriptedPeer server;
  std::unique_ptr<BrokerPeer> broker;
  std::shared_ptr<LinkRecords> records = std::make_shared<LinkRecords>();
};

TEST_F(VdrServerTest, AsksTheBrokerWithVersionThenOncePlainUnderTheSameId) {
  for (const HandshakeFallback& c : HandshakeFallbacks(kWithVersion, kPlain, ServerInfoValue())) {
    SCOPED_TRACE(c.name);
    const std::size_t versionedBefore = broker->peer.Calls(kWithVersion).size();
    const std::size_t plainBefore = broker->peer.Calls(kPlain).size();
    broker->peer.Answer(kWithVersion, ServerInfoValue());
    c.script(broker->peer);
    records = std::make_shared<LinkRecords>();
    VdrServer::CreateOrvellaServer(LinkInto(records), kServerConnectionTypeHeaded);
    ASSERT_TRUE(records->links.WaitFor(1));
    Flush(*LaunchOrvellaManagerRPC());

    ASSERT_NO_FATAL_FAILURE(
        ExpectFallbackSent(broker->peer, kWithVersion, kPlain, versionedBefore, plainBefore, c));
    const auto created = records->links.Get();
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].status, c.status);
    EXPECT_EQ(static_cast<bool>(created[0].link), c.status == 0);
    if (created[0].link) {
      VdrServer& link = *created[0].link;
      EXPECT_EQ(link.GetName(), u"Valdren");
      EXPECT_EQ(link.GetAPIVersion(), 3);
      EXPECT_EQ(link.GetAppVersion(), u"25.1");
      SourceTypeMap types;
      link.GetSourceTypes(types);
      EXPECT_EQ(types, (SourceTypeMap{{u".prproj", u"Valdren project"}}));
      EXPECT_TRUE(link.SupportsRemoteLinking());
    }
  }
}

TEST_F(VdrServerTest, MakesServersWhoseTypeChoosesTheBrokerRequestAndTheStatusRegistration) {
  struct Case {
    ServerConnectionType linkType;
    ServerConnectionType asked;
    const char* brokerMethod;
    const char* flag;  // the create-link request's last argument
    bool statusRegistration;
  };
  const std::vector<Case> cases = {
      {kServerConnectionTypeRegular, kServerConnectionTypeDefault, kCreateLink, "false", true},
      {kServerConnectionTypeNoReconnect, kServerConnectionTypeDefault, kCreateLink, "true", false},
      {kServerConnectionTypeHeaded, kServerConnectionTypeDefault, kHeadedLink, nullptr, true},
      {kServerConnectionTypeRegular, kServerConnectionTypeNoReconnect, kCreateLink, "true", false},
      {kServerConnectionTypeHeaded, ServerConnectionType(3), kCreateLink, "false", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.linkType << " asked " << c.asked);
    ScriptedPeer application;
    application.Answer(kHandshake, Obj({}));
    application.Answer("com.quenlor.orvella.OpenProject",
                       Obj({{"name", Text("Demo")}, {"file", Text("/work/projects/demo.prproj")}}));
    broker->peer.Answer(kCreateLink, Endpoint(application.Port()));
    broker->peer.Answer(kHeadedLink, Endpoint(application.Port()));
    const std::size_t linkCalls = broker->peer.Calls(c.brokerMethod).size();

    records = std::make_shared<LinkRecords>();
    const auto link = Link(c.linkType);
    ASSERT_TRUE(link);
    std::vector<boost::shared_ptr<Server>> servers;
    link->CreateLink(ServerInto(records, &servers), c.asked);
    ASSERT_TRUE(records->servers.WaitFor(1));
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(records->servers.Get()[0].status, 0);
    EXPECT_NE(records->servers.Get()[0].thread, std::this_thread::get_id());  // never inside the call
    EXPECT_EQ(servers[0]->GetName(), u"Valdren");
    EXPECT_EQ(servers[0]->GetAPIVersion(), 3);

    auto opened = std::make_shared<Records>();
    servers[0]->OpenProject(ProjectInto(opened), zelcore::filesupport::File(u"/work/projects/demo.prproj"));
    ASSERT_TRUE(opened->outcomes.WaitFor(1));
    ASSERT_TRUE(opened->outcomes.Get()[0].project);
    const auto asked = broker->peer.Calls(c.brokerMethod);
    ASSERT_EQ(asked.size(), linkCalls + 1);
    const std::string endpoint = EndpointJson(broker->peer.Port());
    EXPECT_EQ(Json(asked.back()), c.flag == nullptr
                                      ? "[" + endpoint + "]"
                                      : R"(["/work/projects/demo.prproj",)" + endpoint + "," + c.flag + "]");
    // The project's connection registers for the server's status only when it may reconnect; its
    // farewell comes after that registration would have.
    opened = nullptr;
    ASSERT_TRUE(application.WaitForCalls("com.quenlor.orvella.UnRegisterServerProgress", 1));
    EXPECT_EQ(application.Calls(kStatusRegistration).size(), c.statusRegistration ? 1u : 0u);
  }
}

TEST_F(VdrServerTest, GivesEachServerItsOwnConnectionOnTheOneBrokerClient) {
  const auto link = Link(kServerConnectionTypeRegular);
  ASSERT_TRUE(link);
  std::vector<boost::shared_ptr<Server>> servers;
  link->CreateLink(ServerInto(records, &servers), kServerConnectionTypeDefault);
  link->CreateLink(ServerInto(records, &servers), kServerConnectionTypeDefault);
  ASSERT_TRUE(records->servers.WaitFor(2));
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_NE(servers[0], servers[1]);
  auto projects = std::make_shared<Records>();
  for (const auto& made : servers) {
    made->OpenProject(ProjectInto(projects), zelcore::filesupport::File(u"/work/projects/demo.prproj"));
  }
  ASSERT_TRUE(projects->outcomes.WaitFor(2));
  // Both asked on the one broker session, and each got a session of its own to the application.
  const auto asked = broker->peer.Calls(kCreateLink);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].connection, asked[1].connection);
  const auto handshakes = server.Calls(kHandshake);
  ASSERT_EQ(handshakes.size(), 2u);
  EXPECT_NE(handshakes[0].connection, handshakes[1].connection);
}

TEST_F(VdrServerTest, ReportsAnEndpointWithoutASessionToTheLinksCallbackOnceAfterTheServer) {
  const std::uint16_t dead = orvella::peers::DeadPort();
  for (const std::uint16_t port : {std::uint16_t(0), dead}) {
    SCOPED_TRACE(port);
    broker->peer.Answer(kCreateLink, Endpoint(port));
    records = std::make_shared<LinkRecords>();
    const auto link = Link(kServerConnectionTypeRegular);
    ASSERT_TRUE(link);
    std::vector<boost::shared_ptr<Server>> servers;
    link->CreateLink(ServerInto(records, &servers), kServerConnectionTypeDefault);
    ASSERT_TRUE(records->servers.WaitFor(1));
    auto projects = std::make_shared<Records>();
    servers.at(0)->OpenProject(ProjectInto(projects),
                               zelcore::filesupport::File(u"/work/projects/demo.prproj"));
    ASSERT_TRUE(records->servers.WaitFor(2));
    Flush(*link->GetRPCClient());
    const auto statuses = records->servers.Get();
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].status, 0);
    EXPECT_EQ(statuses[1].status, 1);
    EXPECT_EQ(projects->outcomes.Size(), 0u);
  }
}

TEST_F(VdrServerTest, FallsBackToThePlainHandshakeUnderTheFailedRequestsId) {
  server.Refuse(kHandshake, -10002);
  server.Answer(kPlainHandshake, Obj({}));
  const auto link = Link(kServerConnectionTypeRegular);
  ASSERT_TRUE(link);
  std::vector<boost::shared_ptr<Server>> servers;
  link->CreateLink(ServerInto(records, &servers), kServerConnectionTypeDefault);
  ASSERT_TRUE(records->servers.WaitFor(1));
  auto projects = std::make_shared<Records>();
  servers.at(0)->OpenProject(ProjectInto(projects),
                             zelcore::filesupport::File(u"/work/projects/demo.prproj"));
  ASSERT_TRUE(projects->outcomes.WaitFor(1));
  EXPECT_EQ(projects->outcomes.Get()[0].status, 0);
  const auto plain = server.Calls(kPlainHandshake);
  ASSERT_EQ(plain.size(), 1u);
  const std::string bytes = server.ReceivedBytes(static_cast<int>(plain[0].connection));
  EXPECT_EQ(RequestIds(bytes, kPlainHandshake), RequestIds(bytes, kHandshake));
}

TEST_F(VdrServerTest, CopiesLittleAndAssignsEverything) {
  const auto link = Link(kServerConnectionTypeHeaded);
  ASSERT_TRUE(link);
  const VdrServer copy(*link);
  EXPECT_EQ(copy.GetName(), u"Valdren");
  EXPECT_EQ(copy.GetAppVersion(), u"25.1");
  EXPECT_EQ(copy.GetRPCClient(), link->GetRPCClient());
  EXPECT_EQ(copy.GetSession(), link->GetSession());

  struct Case {
    const char* name;
    std::function<boost::shared_ptr<VdrServer>()> make;
    ServerConnectionType asked;
    const char* brokerMethod;
    bool connects;
  };
  const std::vector<Case> cases = {
      // The copy keeps the headed-link name only, and takes the regular type as its default.
      {"copy, headed", [&] { return boost::make_shared<VdrServer>(copy); }, kServerConnectionTypeHeaded,
       kHeadedLink, true},
      {"copy, default", [&] { return boost::make_shared<VdrServer>(copy); }, kServerConnectionTypeDefault, "",
       false},
      {"assigned, default",
       [&] {
         auto assigned = boost::make_shared<VdrServer>(copy);
         *assigned = *link;
         return assigned;
       },
       kServerConnectionTypeDefault, kHeadedLink, true},
  };
  broker->peer.Refuse("", -10002);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto made = c.make();
    records = std::make_shared<LinkRecords>();
    std::vector<boost::shared_ptr<Server>> servers;
    const std::size_t before = broker->peer.Calls(c.brokerMethod).size();
    made->CreateLink(ServerInto(records, &servers), c.asked);
    ASSERT_TRUE(records->servers.WaitFor(1));
    auto projects = std::make_shared<Records>();
    servers.at(0)->OpenProject(ProjectInto(projects),
                               zelcore::filesupport::File(u"/work/projects/demo.prproj"));
    if (c.connects) {
      ASSERT_TRUE(projects->outcomes.WaitFor(1));
    } else {
      ASSERT_TRUE(records->servers.WaitFor(2));
      EXPECT_EQ(records->servers.Get()[1].status, 1);
    }
    EXPECT_EQ(broker->peer.Calls(c.brokerMethod).size(), before + 1);
  }
}

TEST(VdrServerWithoutBrokerTest, ReportsFailureOnceOnTheSharedExecutor) {
  const orvella::testsupport::ScopedClockRate hurried(1000.0);  // the 60 s search takes 60 ms
  auto records = std::make_shared<LinkRecords>();
  VdrServer::CreateOrvellaServer(LinkInto(records), kServerConnectionTypeRegular);
  ASSERT_TRUE(records->links.WaitFor(1));
  const auto created = records->links.Get();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].status, 1);
  EXPECT_FALSE(created[0].link);
  EXPECT_NE(created[0].thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace orvella::servertest
