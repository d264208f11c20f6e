#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orvella/DorvikServer.h"
#include "orvella/EncoderServer.h"
#include "orvella/FileServer.h"
#include "orvella/GestraServer.h"
#include "orvella/KestrinServer.h"
#include "orvella/OXServer.h"
#include "orvella/OrvellaManager.h"
#include "orvella/OrvellaMediaServer.h"
#include "orvella/Project.h"
#include "orvella/Server.h"
#include "orvella/SharedObjects.h"
#include "orvella/Source.h"
#include "orvella/TSLServer.h"
#include "orvella/VdrServer.h"
#include "src/Links/LinkTestSupport.h"
#include "src/Model/ServerTestSupport.h"
#include "src/Utils/BrokerPeer.h"
#include "zelcore/ClientConfiguration.h"
#include "zelcore/Guid.h"
#include "zelcore/StringConversions.h"
#include "zelmarshal/ReadError.h"

// A host's callback may throw the platform's reader's error of its own. Whatever factory or request
// called it, the host hears once, and nothing is sent because of the throw.
namespace orvella::servertest {
namespace {

using peers::Bool;
using peers::Obj;
using peers::ScriptedPeer;
using peers::Text;
using peers::UInt;
using testing::BrokerPeer;
using zelcore::filesupport::File;

constexpr char kVdrConnect[] = "com.quenlor.orvella.ConnectToVdrServerWithVersion";
constexpr char kOXConnect[] = "com.quenlor.orvella.ConnectToOXServerWithVersion";
constexpr char kNamed[] = "com.quenlor.orvella.CreateNamedServerLinkWithVersion";
constexpr char kSelflink[] = "com.quenlor.orvella.CreateOXSelflink";
constexpr char kHandshake[] = "com.quenlor.orvella.ConnectToServerWithVersion";
constexpr char kEncoderHandshake[] = "com.quenlor.orvella.ConnectToEncoderServerWithVersion";
constexpr char kEncoderPlainHandshake[] = "com.quenlor.orvella.ConnectToEncoderServer";
constexpr char kProjectPath[] = "/work/projects/night.oxp";
constexpr char kItemId[] = "6f1c2a4e-93b0-4d51-8e7a-0c2d9b3f4a10";

Value Description() {
  return Obj({{"servername", Text("Reported")},
              {"serverapiversion", UInt(7)},
              {"serverappversion", Text("3.2")},
              {"sourcetypes", Obj({{".rep", Text("Reported kind")}})}});
}

/// An encoding server's handshake answer with one format.
Value EncoderDescription() {
  return Obj(
      {{"mServerInfo",
        Obj({{"servername", Text("Tessal")}, {"serverapiversion", UInt(3)}, {"sourcetypes", Obj({})}})},
       {"mFormatList",
        Obj({{"H.264", Obj({{"mEncoderType", Obj({{"mFileType", UInt(7)}, {"mClassID", UInt(9)}})},
                            {"mDefaultExtension", Text("mp4")}})}})}});
}

[[noreturn]] void HostThrows() { throw zelmarshal::BadValueCast("the host's own read"); }

/// What the host heard; its callbacks hold it weakly, since the objects made may outlive a row.
using Heard = std::shared_ptr<Log<std::int32_t>>;
using Hear = std::function<void(std::int32_t status)>;

/// `token` stands for what a host's callback holds, so that a test can see when it is let go.
Hear Into(const Heard& heard, const std::shared_ptr<int>& token) {
  return [weak = std::weak_ptr<Log<std::int32_t>>(heard), token](std::int32_t status) {
    if (const auto log = weak.lock()) log->Add(status);
  };
}

/// Makes an object through a host that does not throw, and waits for it. The object keeps its
/// callback, so the callback holds the log weakly.
template <typename Object, typename Start>
boost::shared_ptr<Object> Made(Start start) {
  auto made = std::make_shared<Log<boost::shared_ptr<Object>>>();
  start([weak = std::weak_ptr<Log<boost::shared_ptr<Object>>>(made)](ConnectionStatus,
                                                                     boost::shared_ptr<Object> object) {
    if (const auto log = weak.lock()) log->Add(object);
  });
  return made->WaitFor(1) ? made->Get()[0] : boost::shared_ptr<Object>();
}

template <typename Link, typename... Args>
boost::shared_ptr<Link> LinkMade(Args... args) {
  return Made<Link>([&](auto callback) { Link::CreateOrvellaServer(callback, args...); });
}

/// A throwing host's callback of any of the library's shapes: (status, anything...).
auto Throwing(const Hear& hear) {
  return [hear](ConnectionStatus status, const auto&...) {
    hear(status);
    HostThrows();
  };
}

/// A row's action that makes a named server's link and asks it for its server with a throwing host.
template <typename Link>
auto CreatesNamedLink() {
  return [](auto&, const Hear& hear) {
    const auto link = LinkMade<Link>();
    ASSERT_TRUE(link);
    link->CreateLink(Throwing(hear));
  };
}

/// The requests `peer` received since its first `from` calls, without the broker search's probe.
std::vector<std::string> RequestsSince(const ScriptedPeer& peer, std::size_t from) {
  std::vector<std::string> methods;
  const auto calls = peer.AllCalls();
  for (std::size_t i = from; i < calls.size(); ++i) {
    if (calls[i].isRequest && calls[i].method != testing::kProbe) methods.push_back(calls[i].method);
  }
  return methods;
}

class ThrowingHostTest;

struct Row {
  const char* name;
  std::function<void(ThrowingHostTest&)> script;  // what differs from the fixture's scripts
  std::function<void(ThrowingHostTest&, const Hear&)> start;
  std::int32_t status;                      // what the host hears, once
  std::vector<std::string> brokerRequests;  // what the broker receives, in order
  std::vector<std::string> serverRequests;  // what the server application receives, in order
  bool releasesCallback = false;            // the host's callback is let go once the outcome is told
};

/// The test process plays the broker; `server` plays every application that the broker names.
class ThrowingHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zelcore::config::SetClientName(u"LinkTestHost");
    zelcore::config::SetClientVersion(u"4.5");
    broker = std::make_unique<BrokerPeer>();
    // Held, so that every request to the broker goes on one session, which stays open for Barrier.
    brokerClient = LaunchOrvellaManagerRPC();
    ASSERT_TRUE(brokerClient);
    {
      const ScriptedPeer gone;  // nobody listens on its port once it is gone
      deadPort = gone.Port();
    }
  }

  /// The scripts every row starts from.
  void ScriptAnswers() {
    broker->peer.Answer(kVdrConnect, Description());
    broker->peer.Answer(kOXConnect, Description());
    broker->peer.Answer(kNamed, Endpoint(server.Port()));
    broker->peer.Answer(kSelflink, Endpoint(server.Port()));
    server.Answer(kHandshake, Description());
    server.Answer(kEncoderHandshake, EncoderDescription());
    server.Answer(kEncoderPlainHandshake, EncoderDescription());
    server.Answer("com.quenlor.orvella.OpenProject",
                  Obj({{"name", Text("Night")}, {"file", Text(kProjectPath)}}));
    server.Answer("com.quenlor.orvella.GetSource", Obj({{"name", Text("Bars")}, {"hasvideo", Bool(true)}}));
    server.Answer("com.quenlor.orvella.OpenFile", Obj({{"name", Text("clip")}, {"hasvideo", Bool(true)}}));
    server.Answer("com.quenlor.orvella.GetConformAudio", Bool(true));
    server.Answer("com.quenlor.orvella.IsBatchRunning", Bool(true));
    server.Answer("com.quenlor.orvella.CreateFileGroup", Text("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
    server.Answer("com.quenlor.orvella.GetXMLDescription", Text("<xml/>"));
  }

  /// Returns once the session on which `peer` received its latest `method` has handled everything
  /// that came before, or has closed: the peer asks this process something on it, which is answered
  /// only after the handler that runs now has returned, and whatever that handler sent arrives first.
  static void Barrier(ScriptedPeer& peer, const std::string& method) {
    const auto calls = peer.Calls(method);
    if (calls.empty()) return;
    const int index = static_cast<int>(calls.back().connection);
    peer.Request("test.Barrier", peers::List({}), index);
  }

  void Settle(const Row& row) {
    FlushSharedExecutor();
    if (!row.brokerRequests.empty()) Barrier(broker->peer, row.brokerRequests.back());
    if (!row.serverRequests.empty()) Barrier(server, row.serverRequests.back());
    FlushSharedExecutor();
  }

  boost::shared_ptr<VdrServer> VdrLink() { return LinkMade<VdrServer>(kServerConnectionTypeRegular); }
  boost::shared_ptr<OXServer> OXLink() { return LinkMade<OXServer>(kServerConnectionTypeRegular); }

  boost::shared_ptr<OXSelfLinkServer> SelfLink() {
    const auto link = OXLink();
    if (!link) return {};
    return Made<OXSelfLinkServer>([&](const auto& made) {
      link->CreateOXSelflink([made](ConnectionStatus status, boost::shared_ptr<OXSelfLinkServer> self,
                                    std::int64_t) { made(status, std::move(self)); },
                             u"cache");
    });
  }

  boost::shared_ptr<FileServer> NamedFileServer() {
    const auto link = LinkMade<KestrinServer>();
    return link ? Made<FileServer>([&](auto callback) { link->CreateLink(callback); })
                : boost::shared_ptr<FileServer>();
  }

  boost::shared_ptr<Project> OpenedProject() {
    const auto link = LinkMade<DorvikServer>();
    const auto made =
        link ? Made<Server>([&](auto callback) { link->CreateLink(callback); }) : boost::shared_ptr<Server>();
    return made ? Made<Project>(
                      [&](auto callback) { made->OpenProject(callback, File(u"/work/projects/night.oxp")); })
                : boost::shared_ptr<Project>();
  }

  boost::shared_ptr<EncoderServer> Encoder() {
    return Made<EncoderServer>(
        [&](auto callback) { links.CreateLink(callback, kServerConnectionTypeRegular, u""); });
  }

  std::vector<Row> Rows() {
    const std::vector<std::string> named = {kNamed};
    return {
        // ---- the factories ----
        {"video editing",
         {},
         [](auto&, const Hear& hear) {
           VdrServer::CreateOrvellaServer(Throwing(hear), kServerConnectionTypeRegular);
         },
         0,
         {kVdrConnect},
         {}},
        {"compositing",
         {},
         [](auto&, const Hear& hear) {
           OXServer::CreateOrvellaServer(Throwing(hear), kServerConnectionTypeRegular);
         },
         0,
         {kOXConnect},
         {}},
        {"video editing's file server",
         {},
         [](auto& t, const Hear& hear) {
           const auto link = t.VdrLink();
           ASSERT_TRUE(link);
           VdrServer::CreateFileServerLink(link, Throwing(hear));
         },
         0,
         {kVdrConnect},
         {}},
        {"video editing's server",
         {},
         [](auto& t, const Hear& hear) {
           const auto link = t.VdrLink();
           ASSERT_TRUE(link);
           link->CreateLink(Throwing(hear), kServerConnectionTypeRegular);
         },
         0,
         {kVdrConnect},
         {}},
        {"photo editing", {}, CreatesNamedLink<KestrinServer>(), 0, named, {kHandshake}},
        {"photo editing, no server named",
         [](auto& t) { t.broker->peer.Answer(kNamed, Endpoint(0)); },
         CreatesNamedLink<KestrinServer>(),
         1,
         named,
         {}},
        {"photo editing, no session",
         [](auto& t) { t.broker->peer.Answer(kNamed, Endpoint(t.deadPort)); },
         CreatesNamedLink<KestrinServer>(),
         1,
         named,
         {}},
        {"photo catalogue", {}, CreatesNamedLink<DorvikServer>(), 0, named, {kHandshake}},
        {"photo catalogue, no server named",
         [](auto& t) { t.broker->peer.Answer(kNamed, Endpoint(0)); },
         CreatesNamedLink<DorvikServer>(),
         1,
         named,
         {}},
        {"character animation, no server named",
         [](auto& t) { t.broker->peer.Answer(kNamed, Endpoint(0)); },
         CreatesNamedLink<GestraServer>(),
         1,
         named,
         {}},
        {"media server, no server named",
         [](auto& t) { t.broker->peer.Answer(kNamed, Endpoint(0)); },
         [](auto& t, const Hear& hear) {
           const auto link = LinkMade<OrvellaMediaServer>(true, 1024u);
           ASSERT_TRUE(link);
           link->CreateLink(Throwing(hear), zelcore::utility::UTF8to16(t.extra.path.string()));
         },
         1,
         named,
         {}},
        {"encoder",
         {},
         [](auto& t, const Hear& hear) {
           t.links.CreateLink(Throwing(hear), kServerConnectionTypeRegular, u"");
         },
         0,
         named,
         {kEncoderHandshake}},
        {"encoder, no server named",
         [](auto& t) { t.broker->peer.Answer(kNamed, Endpoint(0)); },
         [](auto& t, const Hear& hear) {
           t.links.CreateLink(Throwing(hear), kServerConnectionTypeRegular, u"");
         },
         1,
         named,
         {},
         true},
        {"encoder, no session",
         [](auto& t) { t.broker->peer.Answer(kNamed, Endpoint(t.deadPort)); },
         [](auto& t, const Hear& hear) {
           t.links.CreateLink(Throwing(hear), kServerConnectionTypeRegular, u"");
         },
         1,
         named,
         {},
         true},
        {"encoder, handshake refused",
         [](auto& t) {
           t.server.Refuse(kEncoderHandshake, -10002);
           t.server.Refuse(kEncoderPlainHandshake, -10003);
         },
         [](auto& t, const Hear& hear) {
           t.links.CreateLink(Throwing(hear), kServerConnectionTypeRegular, u"");
         },
         1,
         named,
         {kEncoderHandshake, "com.quenlor.orvella.ConnectToEncoderServer"},
         true},
        {"self-link",
         {},
         [](auto& t, const Hear& hear) {
           const auto link = t.OXLink();
           ASSERT_TRUE(link);
           link->CreateOXSelflink(Throwing(hear), u"cache");
         },
         0,
         {kOXConnect, kSelflink},
         {kHandshake}},
        {"self-link, dead endpoint",
         [](auto& t) { t.broker->peer.Answer(kSelflink, Endpoint(t.deadPort)); },
         [](auto& t, const Hear& hear) {
           const auto link = t.OXLink();
           ASSERT_TRUE(link);
           link->CreateOXSelflink(Throwing(hear), u"cache");
         },
         1,
         {kOXConnect, kSelflink},
         {}},

        // ---- the requests of the objects made ----
        {"self-link's cache",
         {},
         [](auto& t, const Hear& hear) {
           const auto self = t.SelfLink();
           ASSERT_TRUE(self);
           self->CacheFramesToDisk(
               [hear](const UTF16String&) {
                 hear(0);
                 HostThrows();
               },
               File(u"/work/p.oxp"), 1, zelcore::utility::Guid::CreateUnique(), OXSelfLinkServer::Time(0),
               OXSelfLinkServer::Time(10), VideoRenderOptions());
         },
         0,
         {kOXConnect, kSelflink},
         {kHandshake, "com.quenlor.orvella.CacheFramesToDisk"}},
        {"self-link's purge",
         {},
         [](auto& t, const Hear& hear) {
           const auto self = t.SelfLink();
           ASSERT_TRUE(self);
           self->PurgeMemoryEx([hear](bool) {
             hear(0);
             HostThrows();
           });
         },
         0,
         {kOXConnect, kSelflink},
         {kHandshake, "com.quenlor.orvella.PurgeMemoryEx"}},
        {"self-link's project",
         {},
         [](auto& t, const Hear& hear) {
           const auto self = t.SelfLink();
           ASSERT_TRUE(self);
           self->OpenProject(Throwing(hear), File(u"/work/projects/night.oxp"));
         },
         0,
         {kOXConnect, kSelflink},
         {kHandshake, "com.quenlor.orvella.OpenProject"}},
        {"file server's open",
         {},
         [](auto& t, const Hear& hear) {
           const auto files = t.NamedFileServer();
           ASSERT_TRUE(files);
           files->OpenFile(Throwing(hear), File(u"/work/media/clip.mov"));
         },
         0,
         named,
         {kHandshake, "com.quenlor.orvella.OpenFile"}},
        {"file server's setting",
         {},
         [](auto& t, const Hear& hear) {
           const auto files = t.NamedFileServer();
           ASSERT_TRUE(files);
           files->GetConformAudio([hear](bool succeeded, bool) {
             hear(succeeded ? 0 : 1);
             HostThrows();
           });
         },
         0,
         named,
         {kHandshake, "com.quenlor.orvella.GetConformAudio"}},
        {"server's project",
         {},
         [](auto&, const Hear& hear) {
           const auto link = LinkMade<DorvikServer>();
           ASSERT_TRUE(link);
           const auto made = Made<Server>([&](auto callback) { link->CreateLink(callback); });
           ASSERT_TRUE(made);
           made->OpenProject(Throwing(hear), File(u"/work/projects/night.oxp"));
         },
         0,
         named,
         // A server whose link made the session sends the handshake again before each operation.
         {kHandshake, kHandshake, "com.quenlor.orvella.OpenProject"}},
        {"project's source",
         {},
         [](auto& t, const Hear& hear) {
           const auto project = t.OpenedProject();
           ASSERT_TRUE(project);
           project->GetSource(Throwing(hear), zelcore::utility::Guid::StringToGUID(kItemId, 36));
         },
         0,
         named,
         {kHandshake, kHandshake, "com.quenlor.orvella.OpenProject", "com.quenlor.orvella.GetSource"}},
        {"encoder's query",
         {},
         [](auto& t, const Hear& hear) {
           const auto encoder = t.Encoder();
           ASSERT_TRUE(encoder);
           encoder->IsBatchRunning(Throwing(hear));
         },
         0,
         named,
         {kEncoderHandshake, "com.quenlor.orvella.IsBatchRunning"}},
        {"encoder's group",
         {},
         [](auto& t, const Hear& hear) {
           const auto encoder = t.Encoder();
           ASSERT_TRUE(encoder);
           encoder->CreateEncoderGroup(Throwing(hear), File(u"/work/media/clip.mov"), PointProduct{});
         },
         0,
         named,
         {kEncoderHandshake, "com.quenlor.orvella.CreateFileGroup"}},
        {"source's description",
         {},
         [](auto& t, const Hear& hear) {
           const auto project = t.OpenedProject();
           ASSERT_TRUE(project);
           const auto source = Made<Source>([&](auto callback) {
             project->GetSource(callback, zelcore::utility::Guid::StringToGUID(kItemId, 36));
           });
           ASSERT_TRUE(source);
           source->GetXMLDescription(Throwing(hear));
         },
         0,
         named,
         {kHandshake, kHandshake, "com.quenlor.orvella.OpenProject", "com.quenlor.orvella.GetSource",
          "com.quenlor.orvella.GetXMLDescription"}},
    };
  }

  ScriptedPeer server;
  std::unique_ptr<BrokerPeer> broker;
  boost::shared_ptr<zelmarshal::RPCClient> brokerClient;
  std::uint16_t deadPort = 0;
  ExtraFolder extra{"orvthrowing"};
  TSLServer links;
};

TEST_F(ThrowingHostTest, EveryFactoryAndRequestCallsTheHostOnceAndSendsNothingBecauseOfTheThrow) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    ScriptAnswers();
    if (row.script) row.script(*this);
    const std::size_t brokerBefore = broker->peer.AllCalls().size();
    const std::size_t serverBefore = server.AllCalls().size();
    const Heard heard = std::make_shared<Log<std::int32_t>>();
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> held = token;
    row.start(*this, Into(heard, token));
    token.reset();
    ASSERT_TRUE(heard->WaitFor(1));
    Settle(row);
    EXPECT_EQ(heard->Get(), std::vector<std::int32_t>{row.status});
    EXPECT_EQ(RequestsSince(broker->peer, brokerBefore), row.brokerRequests);
    EXPECT_EQ(RequestsSince(server, serverBefore), row.serverRequests);
    if (row.releasesCallback) {
      EXPECT_TRUE(testing::WaitUntil([&] { return held.expired(); }));
    }
  }
}

}  // namespace
}  // namespace orvella::servertest
