#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "orvella/OXServer.h"
#include "orvella/OrvellaManager.h"
#include "orvella/Server.h"
#include "src/Links/LinkTestSupport.h"
#include "src/Model/ServerTestSupport.h"
#include "src/Utils/BrokerPeer.h"
#include "support/ProcessSettings.h"
#include "zelcore/ClientConfiguration.h"
#include "zeltransport/Session.h"

namespace orvella::servertest {
namespace {

using peers::Obj;
using peers::ScriptedPeer;
using peers::Text;
using peers::UInt;
using testing::BrokerPeer;

constexpr char kWithVersion[] = "com.quenlor.orvella.ConnectToOXServerWithVersion";
constexpr char kPlain[] = "com.quenlor.orvella.ConnectToOXServer";
constexpr char kSelflink[] = "com.quenlor.orvella.CreateOXSelflink";
constexpr char kHandshake[] = "com.quenlor.orvella.ConnectToServerWithVersion";
constexpr char kPlainHandshake[] = "com.quenlor.orvella.ConnectToServer";

Value ServerInfoValue() {
  return Obj({{"servername", Text("Ombrex")},
              {"serverapiversion", UInt(7)},
              {"serverappversion", Text("24.0")},
              {"sourcetypes", Obj({{".oxp", Text("Ombrex project")}})},
              {"supportsremotelinking", peers::Bool(true)}});
}

void ExpectOmbrexDescription(ServerInfo& info) {
  EXPECT_EQ(info.GetName(), u"Ombrex");
  EXPECT_EQ(info.GetAPIVersion(), 7);
  EXPECT_EQ(info.GetAppVersion(), u"24.0");
  SourceTypeMap types;
  info.GetSourceTypes(types);
  EXPECT_EQ(types, (SourceTypeMap{{u".oxp", u"Ombrex project"}}));
  EXPECT_TRUE(info.SupportsRemoteLinking());
}

struct Created {
  std::int32_t status = -1;
  boost::shared_ptr<OXServer> link;
  std::thread::id thread;
};

struct SelfLinked {
  std::int32_t status = -1;
  boost::shared_ptr<OXSelfLinkServer> link;
  std::int64_t id = -1;
};

struct LinkRecords {
  Log<Created> links;
  Log<SelfLinked> selfLinks;
  Log<std::int32_t> servers;
};

// The callbacks hold the records weakly: what they record keeps them.
OXServer::CreationCallback LinkInto(const std::shared_ptr<LinkRecords>& into) {
  return [weak = std::weak_ptr<LinkRecords>(into)](ConnectionStatus status,
                                                   const boost::shared_ptr<OXServer>& link) {
    if (const auto records = weak.lock()) records->links.Add({status, link, std::this_thread::get_id()});
  };
}

OXSelfLinkServer::StatusCallback SelfLinkInto(const std::shared_ptr<LinkRecords>& into) {
  return [weak = std::weak_ptr<LinkRecords>(into)](
             ConnectionStatus status, const boost::shared_ptr<OXSelfLinkServer>& link, std::int64_t id) {
    if (const auto records = weak.lock()) records->selfLinks.Add({status, link, id});
  };
}

/// The test process plays the broker; `application` plays the compositing application's
/// self-link server.
class OXServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zelcore::config::SetClientName(u"LinkTestHost");
    zelcore::config::SetClientVersion(u"4.5");
    broker = std::make_unique<BrokerPeer>();
    broker->peer.Answer(kWithVersion, ServerInfoValue());
    broker->peer.Answer(kSelflink, Endpoint(application.Port()));
    application.Answer(kHandshake, Obj({}));
  }

  boost::shared_ptr<OXServer> Link(ServerConnectionType type = kServerConnectionTypeRegular) {
    OXServer::CreateOrvellaServer(LinkInto(records), type);
    if (!records->links.WaitFor(1)) return nullptr;
    return records->links.Get().back().link;
  }

  /// Everything the broker and the shared executor had to deliver has been delivered.
  void Settle() {
    Flush(*LaunchOrvellaManagerRPC());
    FlushSharedExecutor();
  }

  ScriptedPeer application;
  std::unique_ptr<BrokerPeer> broker;
  std::shared_ptr<LinkRecords> records = std::make_shared<LinkRecords>();
};

TEST_F(OXServerTest, AsksTheBrokerWithVersionThenOncePlainUnderTheSameId) {
  for (const HandshakeFallback& c : HandshakeFallbacks(kWithVersion, kPlain, ServerInfoValue())) {
    SCOPED_TRACE(c.name);
    const std::size_t versionedBefore = broker->peer.Calls(kWithVersion).size();
    const std::size_t plainBefore = broker->peer.Calls(kPlain).size();
    broker->peer.Answer(kWithVersion, ServerInfoValue());
    c.script(broker->peer);
    records = std::make_shared<LinkRecords>();
    OXServer::CreateOrvellaServer(LinkInto(records), kServerConnectionTypeHeaded);
    ASSERT_TRUE(records->links.WaitFor(1));
    Settle();

    ASSERT_NO_FATAL_FAILURE(
        ExpectFallbackSent(broker->peer, kWithVersion, kPlain, versionedBefore, plainBefore, c));
    const auto created = records->links.Get();
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].status, c.status);
    EXPECT_EQ(static_cast<bool>(created[0].link), c.status == 0);
    if (created[0].link) ExpectOmbrexDescription(*created[0].link);
  }
}

TEST_F(OXServerTest, MakesServersThatAskTheBrokerForTheCompositingApplication) {
  struct Case {
    ServerConnectionType linkType;
    const char* brokerMethod;
    const char* flag;  // the create-link request's last argument
  };
  const std::vector<Case> cases = {
      {kServerConnectionTypeRegular, "com.quenlor.orvella.CreateOXOrvella", "false"},
      {kServerConnectionTypeNoReconnect, "com.quenlor.orvella.CreateOXOrvella", "true"},
      {kServerConnectionTypeHeaded, "com.quenlor.orvella.CreateOXHeadedLink", nullptr},
  };
  application.Answer("com.quenlor.orvella.OpenProject",
                     Obj({{"name", Text("Comp")}, {"file", Text("/work/projects/comp.oxp")}}));
  broker->peer.Answer("com.quenlor.orvella.CreateOXOrvella", Endpoint(application.Port()));
  broker->peer.Answer("com.quenlor.orvella.CreateOXHeadedLink", Endpoint(application.Port()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.linkType);
    records = std::make_shared<LinkRecords>();
    const auto link = Link(c.linkType);
    ASSERT_TRUE(link);
    boost::shared_ptr<Server> server;
    auto made = std::make_shared<Log<int>>();
    link->CreateLink(
        [&server, made](ConnectionStatus status, const boost::shared_ptr<Server>& created) {
          if (status == kConnectionStatusSuccess && made->Size() == 0) server = created;
          made->Add(status);
        },
        kServerConnectionTypeDefault);
    ASSERT_TRUE(made->WaitFor(1));
    ASSERT_TRUE(server);
    ExpectOmbrexDescription(*server);

    const std::size_t before = broker->peer.Calls(c.brokerMethod).size();
    auto opened = std::make_shared<Records>();
    server->OpenProject(ProjectInto(opened), zelcore::filesupport::File(u"/work/projects/comp.oxp"));
    ASSERT_TRUE(opened->outcomes.WaitFor(1));
    EXPECT_TRUE(opened->outcomes.Get()[0].project);
    const auto asked = broker->peer.Calls(c.brokerMethod);
    ASSERT_EQ(asked.size(), before + 1);
    const std::string endpoint = EndpointJson(broker->peer.Port());
    EXPECT_EQ(Json(asked.back()), c.flag == nullptr
                                      ? "[" + endpoint + "]"
                                      : R"(["/work/projects/comp.oxp",)" + endpoint + "," + c.flag + "]");
  }
}

TEST_F(OXServerTest, RunsTheSelfLinksWholeConnectSequenceUnderTheIdItReturns) {
  struct Case {
    const char* name;
    std::function<void(ScriptedPeer&)> script;
    bool plainHandshake;
  };
  const std::vector<Case> cases = {
      {"versioned handshake answered", [](ScriptedPeer& p) { p.Answer(kHandshake, Obj({})); }, false},
      {"versioned handshake refused, plain answered",
       [](ScriptedPeer& p) {
         p.Refuse(kHandshake, -10002);
         p.Answer(kPlainHandshake, Obj({{"servername", Text("Someone else")}}));
       },
       true},
  };
  const auto link = Link();
  ASSERT_TRUE(link);
  const std::string executable = std::filesystem::read_symlink("/proc/self/exe").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.script(application);
    records = std::make_shared<LinkRecords>();
    const std::int64_t id = link->CreateOXSelflink(SelfLinkInto(records), u"comp \u00e9 1");
    EXPECT_NE(id, 0);
    ASSERT_TRUE(records->selfLinks.WaitFor(1));
    Settle();
    Flush(*LaunchOrvellaManagerRPC());

    const auto outcomes = records->selfLinks.Get();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].status, 0);
    EXPECT_EQ(outcomes[0].id, id);
    ASSERT_TRUE(outcomes[0].link);
    ExpectOmbrexDescription(*outcomes[0].link);  // the handshake's answer changes nothing

    const auto asked = broker->peer.Calls(kSelflink);
    ASSERT_FALSE(asked.empty());
    EXPECT_TRUE(asked.back().isRequest);
    EXPECT_EQ(Json(asked.back()),
              "[\"" + executable + "\"," + EndpointJson(broker->peer.Port()) + ",\"comp \u00e9 1\"]");
    EXPECT_EQ(
        RequestIds(broker->peer.ReceivedBytes(static_cast<int>(asked.back().connection)), kSelflink).back(),
        id);

    const auto handshakes = application.Calls(kHandshake);
    ASSERT_FALSE(handshakes.empty());
    EXPECT_EQ(Json(handshakes.back()),
              R"([{"appVersion":"4.5","name":"LinkTestHost","protoVersion":"10.0"}])");
    const int connection = static_cast<int>(handshakes.back().connection);
    const std::string bytes = application.ReceivedBytes(connection);
    EXPECT_EQ(RequestIds(bytes, kHandshake), std::vector<std::int64_t>{id});
    if (c.plainHandshake) {
      EXPECT_EQ(RequestIds(bytes, kPlainHandshake), std::vector<std::int64_t>{id});
      const auto plain = application.Calls(kPlainHandshake);
      ASSERT_EQ(plain.size(), 1u);
      ASSERT_EQ(Args(plain[0]).size(), 2u);
      EXPECT_EQ(TextOf(Args(plain[0])[0]), "LinkTestHost");
      EXPECT_EQ(TextOf(Args(plain[0])[1]).size(), 36u);  // a fresh Guid's text
    } else {
      EXPECT_TRUE(RequestIds(bytes, kPlainHandshake).empty());
    }
  }
}

TEST_F(OXServerTest, EndsAFailedSelfLinkSequenceWithOneFailureUnderItsId) {
  const std::uint16_t dead = orvella::peers::DeadPort();
  struct Case {
    const char* name;
    std::function<void(ScriptedPeer& broker, ScriptedPeer& application)> script;
  };
  const std::vector<Case> cases = {
      {"broker refuses", [](ScriptedPeer& b, ScriptedPeer&) { b.Refuse(kSelflink, -10003); }},
      {"endpoint unreadable", [](ScriptedPeer& b, ScriptedPeer&) { b.Answer(kSelflink, Text("nowhere")); }},
      {"port 0", [](ScriptedPeer& b, ScriptedPeer&) { b.Answer(kSelflink, Endpoint(0)); }},
      {"dead port", [dead](ScriptedPeer& b, ScriptedPeer&) { b.Answer(kSelflink, Endpoint(dead)); }},
      {"both handshakes refused",
       [](ScriptedPeer&, ScriptedPeer& a) {
         a.Refuse(kHandshake, -10002);
         a.Refuse(kPlainHandshake, -10002);
       }},
  };
  const auto link = Link();
  ASSERT_TRUE(link);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.script(broker->peer, application);
    records = std::make_shared<LinkRecords>();
    const std::int64_t id = link->CreateOXSelflink(SelfLinkInto(records), u"");
    ASSERT_TRUE(records->selfLinks.WaitFor(1));
    Settle();
    Flush(*LaunchOrvellaManagerRPC());
    FlushSharedExecutor();
    const auto outcomes = records->selfLinks.Get();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].status, 1);
    EXPECT_FALSE(outcomes[0].link);
    EXPECT_EQ(outcomes[0].id, id);
    broker->peer.Answer(kSelflink, Endpoint(application.Port()));
    application.Answer(kHandshake, Obj({}));
  }
}

TEST_F(OXServerTest, GivesEachSelfLinkItsOwnSessionOnTheOneBrokerClient) {
  const auto link = Link();
  ASSERT_TRUE(link);
  OXServer copy(*link);  // a copy shares the broker client and may make self-links too
  ExpectOmbrexDescription(copy);
  EXPECT_EQ(copy.GetRPCClient(), link->GetRPCClient());
  const std::int64_t first = link->CreateOXSelflink(SelfLinkInto(records), u"a");
  const std::int64_t second = copy.CreateOXSelflink(SelfLinkInto(records), u"b");
  EXPECT_NE(first, second);
  ASSERT_TRUE(records->selfLinks.WaitFor(2));
  const auto outcomes = records->selfLinks.Get();
  EXPECT_EQ((std::set<std::int64_t>{outcomes[0].id, outcomes[1].id}),
            (std::set<std::int64_t>{first, second}));
  EXPECT_NE(outcomes[0].link, outcomes[1].link);
  const auto asked = broker->peer.Calls(kSelflink);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].connection, asked[1].connection);
  const auto handshakes = application.Calls(kHandshake);
  ASSERT_EQ(handshakes.size(), 2u);
  EXPECT_NE(handshakes[0].connection, handshakes[1].connection);

  OXServer assigned(copy);
  assigned = *link;
  ExpectOmbrexDescription(assigned);
  EXPECT_EQ(assigned.GetRPCClient(), link->GetRPCClient());
}

TEST_F(OXServerTest, LeavesTheBrokerSearchFailureOfASelfLinkToTheCaller) {
  const auto link = Link();
  ASSERT_TRUE(link);
  const orvella::testsupport::ScopedClockRate hurried(1000.0);  // the 60 s search takes 60 ms
  broker.reset();                                               // no port file, no broker to launch
  const auto session = link->GetSession();                      // a search starts once it has closed
  ASSERT_TRUE(testing::WaitUntil([&] { return session->IsClosed(); }));
  EXPECT_THROW(link->CreateOXSelflink(SelfLinkInto(records), u"x"), std::exception);
  FlushSharedExecutor();
  EXPECT_EQ(records->selfLinks.Size(), 0u);
  EXPECT_TRUE(application.Calls(kHandshake).empty());
}

TEST(OXServerWithoutBrokerTest, ReportsFailureOnceOnTheSharedExecutor) {
  const orvella::testsupport::ScopedClockRate hurried(1000.0);  // the 60 s search takes 60 ms
  auto records = std::make_shared<LinkRecords>();
  OXServer::CreateOrvellaServer(LinkInto(records), kServerConnectionTypeRegular);
  ASSERT_TRUE(records->links.WaitFor(1));
  FlushSharedExecutor();
  const auto created = records->links.Get();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].status, 1);
  EXPECT_FALSE(created[0].link);
  EXPECT_NE(created[0].thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace orvella::servertest
