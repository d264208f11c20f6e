#include <gtest/gtest.h>

#include <atomic>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orvella/DorvikServer.h"
#include "orvella/EncoderServer.h"
#include "orvella/FileServer.h"
#include "orvella/GestraServer.h"
#include "orvella/KestrinServer.h"
#include "orvella/OXSelfLinkServer.h"
#include "orvella/OXServer.h"
#include "orvella/OrvellaManager.h"
#include "orvella/OrvellaMediaServer.h"
#include "orvella/Server.h"
#include "orvella/SharedObjects.h"
#include "orvella/TSLServer.h"
#include "orvella/VdrServer.h"
#include "src/Encoder/EncoderFixture.h"
#include "src/Links/LinkTestSupport.h"
#include "src/Model/ServerTestSupport.h"
#include "src/Utils/BrokerPeer.h"
#include "support/ProcessSettings.h"
#include "zelcore/ClientConfiguration.h"
#include "zelcore/StringConversions.h"

namespace orvella::servertest {
namespace {

using peers::Obj;
using peers::ScriptedPeer;
using peers::Text;
using peers::UInt;
using testing::BrokerPeer;
using testing::WaitUntil;
using testsupport::ScopedDescriptorLimit;

constexpr char kVdrConnect[] = "com.quenlor.orvella.ConnectToVdrServerWithVersion";
constexpr char kOXConnect[] = "com.quenlor.orvella.ConnectToOXServerWithVersion";
constexpr char kSelfLink[] = "com.quenlor.orvella.CreateOXSelflink";
constexpr char kNamed[] = "com.quenlor.orvella.CreateNamedServerLinkWithVersion";
constexpr char kHandshake[] = "com.quenlor.orvella.ConnectToServerWithVersion";
constexpr char kEncoderHandshake[] = "com.quenlor.orvella.ConnectToEncoderServerWithVersion";

Value ServerInfoValue() {
  return Obj({{"servername", Text("Reported")},
              {"serverapiversion", UInt(7)},
              {"serverappversion", Text("3.2")},
              {"sourcetypes", Obj({{".rep", Text("Reported kind")}})},
              {"supportsremotelinking", peers::Bool(true)}});
}

/// What a link's callback reported first: the status, the object it handed over and the thread.
struct Reported {
  std::int32_t status = -1;
  boost::shared_ptr<void> object;
  std::thread::id thread;
};
using Reports = Log<Reported>;
using Report = std::function<void(ConnectionStatus, boost::shared_ptr<void>)>;
/// Starts a link that was made beforehand; its callback forwards to the report.
using Start = std::function<void(const Report&)>;

Report Into(const std::shared_ptr<Reports>& into) {
  return [weak = std::weak_ptr<Reports>(into)](ConnectionStatus status, boost::shared_ptr<void> object) {
    if (const auto reports = weak.lock())
      reports->Add({status, std::move(object), std::this_thread::get_id()});
  };
}

template <typename Link, typename... Args>
boost::shared_ptr<Link> MakeLink(Args... args) {
  auto made = std::make_shared<Log<boost::shared_ptr<Link>>>();
  Link::CreateOrvellaServer([made](ConnectionStatus, boost::shared_ptr<Link> link) { made->Add(link); },
                            args...);
  if (!made->WaitFor(1)) return {};
  return made->Get()[0];
}

/// CreateLink of a link whose callback takes (status, object).
template <typename Link, typename Object, typename... Args>
Start LinkStart(const boost::shared_ptr<Link>& link, Args... args) {
  if (!link) return {};
  return [link, args...](const Report& report) {
    link->CreateLink(
        [report](ConnectionStatus status, boost::shared_ptr<Object> made) { report(status, made); }, args...);
  };
}

/// Whether nobody holds this process's listener: one made now goes with its last holder.
bool NobodyHoldsTheListener() {
  const boost::weak_ptr<zeltransport::SocketTransport::Server> made = GetSharedServer();
  return made.expired();
}

/// One link: how it is made and started, and what the application answers to its handshake.
struct Row {
  std::string link;
  std::function<Start()> make;  // makes the link while descriptors are free
  const char* handshake;        // nullptr: the link's start sends nothing to the application
  Value description;
};

/// The test process plays the broker; `application` plays every application the broker names.
class ListenerFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zelcore::config::SetClientName(u"LinkTestHost");
    zelcore::config::SetClientVersion(u"4.5");
    broker = std::make_unique<BrokerPeer>();
    broker->peer.Answer(kVdrConnect, ServerInfoValue());
    broker->peer.Answer(kOXConnect, ServerInfoValue());
    broker->peer.Answer(kNamed, Endpoint(application.Port()));
    broker->peer.Answer(kSelfLink, Endpoint(application.Port()));
    application.Answer(kHandshake, ServerInfoValue());
    application.Answer(kEncoderHandshake, encodertest::Description());
  }

  std::vector<Row> Rows() const {
    const UTF16String folder = zelcore::utility::UTF8to16(extra.path.string());
    return {
        {"video-editing server",
         [] {
           return LinkStart<VdrServer, Server>(MakeLink<VdrServer>(kServerConnectionTypeRegular),
                                               kServerConnectionTypeDefault);
         },
         nullptr, Value()},
        {"video-editing file server",
         []() -> Start {
           const auto link = MakeLink<VdrServer>(kServerConnectionTypeRegular);
           if (!link) return {};
           return [link](const Report& report) {
             VdrServer::CreateFileServerLink(
                 link, [report](ConnectionStatus status, boost::shared_ptr<FileServer> made) {
                   report(status, made);
                 });
           };
         },
         nullptr, Value()},
        {"compositing self-link",
         []() -> Start {
           const auto link = MakeLink<OXServer>(kServerConnectionTypeRegular);
           if (!link) return {};
           return [link](const Report& report) {
             link->CreateOXSelflink(
                 [report](ConnectionStatus status, boost::shared_ptr<OXSelfLinkServer> made, std::int64_t) {
                   report(status, made);
                 },
                 u"self");
           };
         },
         kHandshake, Obj({})},
        {"photo editing", [] { return LinkStart<KestrinServer, FileServer>(MakeLink<KestrinServer>()); },
         kHandshake, ServerInfoValue()},
        {"photo catalogue", [] { return LinkStart<DorvikServer, Server>(MakeLink<DorvikServer>()); },
         kHandshake, ServerInfoValue()},
        {"character animation", [] { return LinkStart<GestraServer, Server>(MakeLink<GestraServer>()); },
         kHandshake, ServerInfoValue()},
        {"media server",
         [folder] {
           return LinkStart<OrvellaMediaServer, FileServer>(MakeLink<OrvellaMediaServer>(true, 1024u),
                                                            folder);
         },
         kHandshake, ServerInfoValue()},
        {"encoder",
         []() -> Start {
           // The broker session stays open, as a host's other links keep it.
           const auto brokerClient = LaunchOrvellaManagerRPC();
           const auto links = std::make_shared<TSLServer>();
           return [brokerClient, links](const Report& report) {
             links->CreateLink([report](ConnectionStatus status,
                                        boost::shared_ptr<EncoderServer> made) { report(status, made); },
                               kServerConnectionTypeRegular, u"");
           };
         },
         kEncoderHandshake, encodertest::Description()},
    };
  }

  ExtraFolder extra{"orvlistener"};
  ScriptedPeer application;
  std::unique_ptr<BrokerPeer> broker;
};

// The listener cannot start (no descriptor is left) when the link starts: the host hears of it
// through the link's callback, from another thread, before anything was asked of a peer.
TEST_F(ListenerFailureTest, ALinkWhoseListenerCannotStartReportsFailureAndSendsNothing) {
  if (!ScopedDescriptorLimit::kUsable) GTEST_SKIP() << "UBSan checks memory through a pipe";
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.link);
    const Start start = row.make();
    ASSERT_TRUE(start);
    ASSERT_TRUE(WaitUntil(NobodyHoldsTheListener));
    const std::size_t toBroker = broker->peer.AllCalls().size();
    auto reports = std::make_shared<Reports>();
    {
      const ScopedDescriptorLimit limit;
      ASSERT_TRUE(limit.LeaveNoneFree());
      start(Into(reports));
      ASSERT_TRUE(reports->WaitFor(1));
    }
    const Reported first = reports->Get()[0];
    EXPECT_EQ(first.status, 1);
    EXPECT_FALSE(first.object);
    EXPECT_NE(first.thread, std::this_thread::get_id());
    EXPECT_EQ(broker->peer.AllCalls().size(), toBroker);
  }
  EXPECT_TRUE(application.AllCalls().empty());
}

// A link takes its listener when it starts and keeps it: descriptors that run out while the
// application answers its handshake cannot stop it from handing its object over.
TEST_F(ListenerFailureTest, ALinkKeepsTheListenerItStartedWithWhileItConnects) {
  if (!ScopedDescriptorLimit::kUsable) GTEST_SKIP() << "UBSan checks memory through a pipe";
  for (const Row& row : Rows()) {
    if (row.handshake == nullptr) continue;
    SCOPED_TRACE(row.link);
    const Start start = row.make();
    ASSERT_TRUE(start);
    ASSERT_TRUE(WaitUntil(NobodyHoldsTheListener));
    const auto limit = std::make_shared<ScopedDescriptorLimit>();
    const auto ranOut = std::make_shared<std::atomic<bool>>(false);
    application.AnswerWith(row.handshake, [weak = std::weak_ptr<ScopedDescriptorLimit>(limit), ranOut,
                                           description = row.description](const Value&) {
      if (const auto held = weak.lock()) ranOut->store(held->LeaveNoneFree());
      return peers::Reply(description);
    });
    auto reports = std::make_shared<Reports>();
    start(Into(reports));
    const bool reported = reports->WaitFor(1);
    EXPECT_TRUE(ranOut->load()) << "the handshake's answer left descriptors free";
    application.Answer(row.handshake, row.description);
    ASSERT_TRUE(reported);
    EXPECT_EQ(reports->Get()[0].status, 0);
    EXPECT_TRUE(reports->Get()[0].object);
  }
}

}  // namespace
}  // namespace orvella::servertest
