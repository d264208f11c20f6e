/*
 * Requests application links by name while the test process plays both the broker, through a
 * BrokerPeer, and the application, through a ScriptedPeer whose port the broker hands back. A
 * table of rows hides the different CreateLink signatures behind a single LinkRequest type, so the
 * same loops can drive a file server link and a server link. A request must find the broker
 * already scripted, because the endpoint it connects to comes from the broker's answer. Outcomes
 * arrive on another thread and are collected in logs, so a test waits on a log first, and only
 * then reads the outcome or the calls that the two peers recorded. Tests without the fixture cover
 * the media server's search for its executable and the failures when no broker is there.
 */
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "orvella/DorvikServer.h"
#include "orvella/FileServer.h"
#include "orvella/GSServerInfo.h"
#include "orvella/GestraServer.h"
#include "orvella/KestrinServer.h"
#include "orvella/OrvellaManager.h"
#include "orvella/OrvellaMediaServer.h"
#include "orvella/Project.h"
#include "orvella/Server.h"
#include "orvella/SharedObjects.h"
#include "peers/RequestIds.h"
#include "src/Links/LinkTestSupport.h"
#include "src/Model/ServerTestSupport.h"
#include "src/Utils/BrokerPeer.h"
#include "support/ProcessSettings.h"
#include "zelcore/ClientConfiguration.h"
#include "zelcore/Guid.h"
#include "zelcore/StringConversions.h"
#include "zelmarshal/ReadError.h"

namespace orvella::servertest {
namespace {

namespace fs = std::filesystem;
using peers::Obj;
using peers::RequestIds;
using peers::ScriptedPeer;
using peers::Text;
using peers::UInt;
using testing::BrokerPeer;

// The tests script this request with the endpoint to connect to. The plain variant below it
// matters only when this one is refused, so a test that wants the broker to fail completely
// refuses both.
constexpr char kNamed[] = "com.quenlor.orvella.CreateNamedServerLinkWithVersion";
constexpr char kNamedPlain[] = "com.quenlor.orvella.CreateNamedServerLink";
constexpr char kHandshake[] = "com.quenlor.orvella.ConnectToServerWithVersion";
constexpr char kPlainHandshake[] = "com.quenlor.orvella.ConnectToServer";
// The name and appVersion repeat what SetUp configures, so the two places must change together.
// The comparison is made on text, which means that key order and spacing count as well.
constexpr char kClientInfoJson[] = R"({"appVersion":"4.5","name":"LinkTestHost","protoVersion":"10.0"})";

// The application's answer to the handshake. ExpectReportedDescription checks the same values, so
// a change here needs the same change there.
Value ServerInfoValue() {
  return Obj({{"servername", Text("Reported")},
              {"serverapiversion", UInt(7)},
              {"serverappversion", Text("3.2")},
              {"sourcetypes", Obj({{".rep", Text("Reported kind")}})},
              {"supportsremotelinking", peers::Bool(true)}});
}

// Passes only for an object that carries the handshake answer. The values differ on purpose from
// what the links say about themselves: the catalogue link, for example, has API version 1, version
// 1.0 and no remote linking, against 7, 3.2 and true here.
void ExpectReportedDescription(ServerInfo& info) {
  EXPECT_EQ(info.GetName(), u"Reported");
  EXPECT_EQ(info.GetAPIVersion(), 7);
  EXPECT_EQ(info.GetAppVersion(), u"3.2");
  SourceTypeMap types;
  info.GetSourceTypes(types);
  EXPECT_EQ(types, (SourceTypeMap{{u".rep", u"Reported kind"}}));
  EXPECT_TRUE(info.SupportsRemoteLinking());
}

/// One outcome of CreateLink, whatever the link hands over.
struct Linked {
  // Neither success (0) nor failure (1), so an entry that was never filled in cannot pass for an
  // outcome.
  std::int32_t status = -1;
  // Held as the common base of FileServer and Server, so that one log can take both. A test that
  // needs the Server interface casts it back.
  boost::shared_ptr<ServerInfo> object;
  // Tells which of the two callback signatures delivered the outcome, since the base pointer no
  // longer shows it.
  bool fileServer = false;
  // The thread that ran the callback. Tests compare it with their own to show that a report does
  // not come from inside the CreateLink call.
  std::thread::id thread;
};
using Outcomes = Log<Linked>;
using OutcomeFunction = std::function<void(ConnectionStatus, boost::shared_ptr<ServerInfo>, bool fileServer)>;
/// Calls the link's CreateLink with a callback that forwards its outcome.
using LinkRequest = std::function<void(const OutcomeFunction&)>;

// The returned callback does not keep the log alive. The test must hold the log for as long as it
// expects reports, and a report that arrives after the log is gone is dropped without a trace.
OutcomeFunction Into(const std::shared_ptr<Outcomes>& into) {
  return [weak = std::weak_ptr<Outcomes>(into)](ConnectionStatus status, boost::shared_ptr<ServerInfo> object,
                                                bool fileServer) {
    if (const auto outcomes = weak.lock()) {
      outcomes->Add({status, std::move(object), fileServer, std::this_thread::get_id()});
    }
  };
}

// Turns the factory's callback into a plain return value by waiting for its first report. The
// result is an empty pointer both when no report comes in time and when the factory reports a
// failure, so callers that care check the pointer. The extra arguments follow the callback:
// MakeLink<OrvellaMediaServer>(true, 1024u) passes true and 1024 after it.
template <typename Link, typename... Args>
boost::shared_ptr<Link> MakeLink(Args... args) {
  auto made = std::make_shared<Log<boost::shared_ptr<Link>>>();
  // The callback owns a share of the log, so a report that comes after the wait has given up still
  // finds a valid object to write to.
  Link::CreateOrvellaServer([made](ConnectionStatus, boost::shared_ptr<Link> link) { made->Add(link); },
                            args...);
  if (!made->WaitFor(1)) return {};
  return made->Get()[0];
}

// The callbacks below hold the link: a request keeps its link anyway, and the tests drop theirs.
template <typename Link>
LinkRequest FileServerRequest(const boost::shared_ptr<Link>& link) {
  return [link](const OutcomeFunction& outcome) {
    link->CreateLink([outcome](ConnectionStatus status, boost::shared_ptr<FileServer> server) {
      // The constant true records that the FileServer signature was called; ServerRequest passes
      // false for the other one.
      outcome(status, server, true);
    });
  };
}
template <typename Link>
LinkRequest ServerRequest(const boost::shared_ptr<Link>& link) {
  return [link](const OutcomeFunction& outcome) {
    link->CreateLink([outcome](ConnectionStatus status, boost::shared_ptr<Server> server) {
      outcome(status, server, false);
    });
  };
}
LinkRequest MediaServerRequest(const boost::shared_ptr<OrvellaMediaServer>& link, const fs::path& folder) {
  // The folder is copied into the request, because the request may run long after the argument of
  // this function is gone.
  return [link, folder](const OutcomeFunction& outcome) {
    link->CreateLink([outcome](ConnectionStatus status,
                               boost::shared_ptr<FileServer> server) { outcome(status, server, true); },
                     zelcore::utility::UTF8to16(folder.string()));
  };
}

/// Tests that expect the media server to be absent from the package folder hold this shared; the
/// one that installs it there holds it alone. Test cases run as parallel processes.
class PackageFolderLock {
 public:
  // Opens the lock file, creating it if needed, and blocks until the lock is granted. Shared
  // holders can overlap, while the exclusive holder waits until the last of them has let go. The
  // file is left in place afterwards, so that processes starting later lock the same file and not
  // a new one.
  explicit PackageFolderLock(bool alone)
      : mFd(::open((fs::path(zelcore::utility::UTF16to8(zelcore::filesupport::Dir::PackageDir().FullPath())) /
                    "named-links-test.lock")
                       .c_str(),
                   O_CREAT | O_RDWR | O_CLOEXEC, 0600)) {
    ::flock(mFd, alone ? LOCK_EX : LOCK_SH);
  }
  // Closing the descriptor also gives up the lock taken through it, so no separate unlock is
  // needed.
  ~PackageFolderLock() { ::close(mFd); }
  // A copy would hold the same descriptor, and the first of the two to be destroyed would release
  // the lock while the other still relied on it.
  PackageFolderLock(const PackageFolderLock&) = delete;
  PackageFolderLock& operator=(const PackageFolderLock&) = delete;

 private:
  int mFd;
};

/// A link by name as the table sees it: what it must send and hand over, and how to make it.
struct Row {
  // Used only to label failures in the trace; it is not compared with anything that is sent.
  std::string link;
  std::string name;  // sent to the broker
  // The executable path expected as the second argument of the broker request.
  std::string path;
  // The launch text expected as the third argument; it is empty for links that pass none.
  std::string launch;
  bool fileServer;
  // Makes a new link on each call, so two calls give requests that do not share a link. A test
  // that wants several requests on one link calls this once and reuses the result.
  std::function<LinkRequest()> make;
};

// On Linux this symbolic link leads to the running binary. The photo editing and catalogue links
// are expected to send that path to the broker, so the test computes it instead of fixing it.
std::string OwnExecutable() { return fs::read_symlink("/proc/self/exe").string(); }

/// The test process plays the broker; `server` plays the application that the broker names.
class NamedLinksTest : public ::testing::Test {
 protected:
  // Sets up the successful path: the broker names the port of `server`, and `server` answers the
  // versioned handshake. The plain handshake gets no answer here, because a successful versioned
  // one must make it unnecessary.
  void SetUp() override {
    zelcore::config::SetClientName(u"LinkTestHost");
    zelcore::config::SetClientVersion(u"4.5");
    broker = std::make_unique<BrokerPeer>();
    // A test that scripts another endpoint for this request has to put this answer back before it
    // expects a link to succeed again.
    broker->peer.Answer(kNamed, Endpoint(server.Port()));
    server.Answer(kHandshake, ServerInfoValue());
  }

  // The media server row captures the fixture to reach the extra folder, so rows must not outlive
  // the test that asked for them. Its launch text m1d1024 follows from the arguments true and 1024
  // given to the factory in the same row.
  std::vector<Row> Rows() const {
    return {
        {"photo editing", "kestrinserver", OwnExecutable(), "", true,
         [] { return FileServerRequest(MakeLink<KestrinServer>()); }},
        {"photo catalogue", "Dorvik", OwnExecutable(), "", false,
         [] { return ServerRequest(MakeLink<DorvikServer>()); }},
        {"character animation", "Gestra", R"(C:\Program Files\Quenlor\Gestra\Gestra.exe)", "--orvella", false,
         [] { return ServerRequest(MakeLink<GestraServer>()); }},
        {"media server", "orvellamediaserver", (extra.path / "orvellamediaserver.exe").string(), "m1d1024",
         true, [this] { return MediaServerRequest(MakeLink<OrvellaMediaServer>(true, 1024u), extra.path); }},
    };
  }

  /// Runs one request of `row` and waits for its first outcome.
  std::vector<Linked> LinkOnce(const Row& row) {
    // The log ends with this function, so the caller gets a copy of what had arrived by the first
    // wake-up. An empty vector means that nothing was reported in time, which callers catch by
    // asserting a size of one.
    auto outcomes = std::make_shared<Outcomes>();
    const LinkRequest request = row.make();
    if (!request) return {};
    request(Into(outcomes));
    if (!outcomes->WaitFor(1)) return {};
    return outcomes->Get();
  }

  // Declared first, so it is constructed before the other members and destroyed after them. The
  // shared lock therefore covers the whole life of the fixture, and the test that installs the
  // media server cannot run in between.
  PackageFolderLock packageFolder{false};
  ExtraFolder extra{"orvnamed"};
  ScriptedPeer server;
  std::unique_ptr<BrokerPeer> broker;
};

TEST_F(NamedLinksTest, EachLinkAsksTheBrokerByItsNameAndHandsOverItsObject) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.link);
    // Both peers keep adding to their call lists from row to row, so each row is measured against
    // the counts taken before its own request. In the third row `asked` is 2, and the list must
    // hold exactly 3 calls afterwards.
    const std::size_t asked = broker->peer.Calls(kNamed).size();
    const std::size_t shaken = server.Calls(kHandshake).size();
    const auto outcomes = LinkOnce(row);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].status, 0);
    EXPECT_EQ(outcomes[0].fileServer, row.fileServer);
    EXPECT_NE(outcomes[0].thread, std::this_thread::get_id());
    ASSERT_TRUE(outcomes[0].object);
    ExpectReportedDescription(*outcomes[0].object);

    const auto calls = broker->peer.Calls(kNamed);
    ASSERT_EQ(calls.size(), asked + 1);
    // The order of the arguments is part of the protocol: name, executable path, launch text and
    // then the description of the client.
    const auto& args = Args(calls.back());
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(TextOf(args[0]), row.name);
    EXPECT_EQ(TextOf(args[1]), row.path);
    EXPECT_EQ(TextOf(args[2]), row.launch);
    EXPECT_EQ(zelcore::utility::UTF16to8(zelcore::serialization::GetJSONString(args[3], false)),
              kClientInfoJson);
    const auto handshakes = server.Calls(kHandshake);
    ASSERT_EQ(handshakes.size(), shaken + 1);
    // The handshake carries the same client description as its only parameter, hence the brackets
    // of a one-element array around the same text.
    EXPECT_EQ(Json(handshakes.back()), std::string("[") + kClientInfoJson + "]");
    // The plain handshake is a fallback only, so it must not appear once the versioned one has
    // been answered.
    EXPECT_TRUE(server.Calls(kPlainHandshake).empty());
  }
}

// A host's callback may throw a reader's error of its own; the link has been made by then, so the
// host hears once, of the success.
TEST_F(NamedLinksTest, CallsAHostOnceWhenItsCallbackThrowsAReadersError) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.link);
    auto outcomes = std::make_shared<Outcomes>();
    const LinkRequest request = row.make();
    ASSERT_TRUE(request);
    const OutcomeFunction record = Into(outcomes);
    request([record](ConnectionStatus status, boost::shared_ptr<ServerInfo> object, bool fileServer) {
      record(status, std::move(object), fileServer);
      // Thrown after the outcome has been recorded. If the library took this exception for an
      // unreadable answer of the application, it would report a failure as well, and the log would
      // reach a second entry.
      throw zelmarshal::BadValueCast("the host's own read");
    });
    ASSERT_TRUE(outcomes->WaitFor(1));
    // A second report would follow at once, on the same thread.
    EXPECT_FALSE(outcomes->WaitFor(2, std::chrono::milliseconds(200)));
    EXPECT_EQ(outcomes->Get()[0].status, 0);
  }
}

TEST_F(NamedLinksTest, FallsBackOnceToThePlainHandshakeUnderTheSameIdAndReportsOnce) {
  for (const Row& row : Rows()) {
    for (const HandshakeFallback& c : HandshakeFallbacks(kHandshake, kPlainHandshake, ServerInfoValue())) {
      if (c.plainRequests == 0) continue;  // the versioned answer alone is shown elsewhere
      SCOPED_TRACE(row.link + ": " + c.name);
      // A new peer for each case starts with no calls, so the counts below can be compared with
      // fixed numbers and not with earlier ones.
      ScriptedPeer application;
      c.script(application);
      // Points the broker at this case's application. The fixture's own `server` takes no part in
      // this test after that.
      broker->peer.Answer(kNamed, Endpoint(application.Port()));
      auto outcomes = std::make_shared<Outcomes>();
      row.make()(Into(outcomes));
      ASSERT_TRUE(outcomes->WaitFor(1));
      ASSERT_TRUE(application.WaitForCalls(kPlainHandshake, 1));
      const auto got = outcomes->Get();
      EXPECT_EQ(got[0].status, c.status);
      // An object comes with success and only with success, so a failing case must leave the
      // pointer empty.
      EXPECT_EQ(static_cast<bool>(got[0].object), c.status == 0);
      if (got[0].object) ExpectReportedDescription(*got[0].object);

      const auto plain = application.Calls(kPlainHandshake);
      ASSERT_EQ(plain.size(), 1u);  // and no third request
      const auto& args = Args(plain[0]);
      // The plain handshake sends two texts instead of the JSON description: the client name and
      // an identifier in GUID form. Its 36 characters are 32 hexadecimal digits and four hyphens.
      ASSERT_EQ(args.size(), 2u);
      EXPECT_EQ(TextOf(args[0]), "LinkTestHost");
      EXPECT_EQ(TextOf(args[1]).size(), 36u);
      EXPECT_NE(TextOf(args[1]), "00000000-0000-0000-0000-000000000000");
      // Only the bytes of the connection that carried the plain handshake are searched, and both
      // handshakes must be found in them under equal ids. A retry over a new connection or with a
      // new id would make the two results differ.
      const std::string bytes = application.ReceivedBytes(static_cast<int>(plain[0].connection));
      EXPECT_EQ(RequestIds(bytes, kPlainHandshake), RequestIds(bytes, kHandshake));
    }
  }
}

TEST_F(NamedLinksTest, ReportsOnceWhenTheBrokerNamesNoServerOrNoSessionOpens) {
  const std::uint16_t dead = orvella::peers::DeadPort();
  struct Case {
    const char* name;
    std::function<void(ScriptedPeer&)> script;
  };
  const std::vector<Case> cases = {
      {"port 0", [](ScriptedPeer& p) { p.Answer(kNamed, Endpoint(0)); }},
      {"a dead port", [dead](ScriptedPeer& p) { p.Answer(kNamed, Endpoint(dead)); }},
      {"both broker requests refused",
       [](ScriptedPeer& p) {
         // Refusing only the first request would leave the plain one as a way to an endpoint. The
         // refusal of the plain request is not taken back afterwards, and the later successful
         // request does not mind, because by then kNamed is answered again.
         p.Refuse(kNamed, -10002);
         p.Refuse(kNamedPlain, -10002);
       }},
      {"an unreadable endpoint", [](ScriptedPeer& p) { p.Answer(kNamed, Text("nowhere")); }},
  };
  for (const Row& row : Rows()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(row.link + ": " + c.name);
      // The script changes the broker that the whole test shares, which is why the loop body
      // restores a working endpoint before its second request.
      c.script(broker->peer);
      auto outcomes = std::make_shared<Outcomes>();
      row.make()(Into(outcomes));
      ASSERT_TRUE(outcomes->WaitFor(1));
      EXPECT_EQ(outcomes->Get()[0].status, 1);
      EXPECT_FALSE(outcomes->Get()[0].object);
      EXPECT_NE(outcomes->Get()[0].thread, std::this_thread::get_id());
      // A later request that succeeds proves that nothing else of this one was still coming.
      broker->peer.Answer(kNamed, Endpoint(server.Port()));
      auto next = std::make_shared<Outcomes>();
      row.make()(Into(next));
      ASSERT_TRUE(next->WaitFor(1));
      EXPECT_EQ(next->Get()[0].status, 0);
      // The second request has its own log, so a late duplicate from the failed request would show
      // up here as a size of 2.
      EXPECT_EQ(outcomes->Size(), 1u);
    }
  }
  // Four rows times four cases give 16 successful requests with one handshake each. A new row or
  // case changes this number, and a failed request that still reached the application would exceed
  // it.
  EXPECT_EQ(server.Calls(kHandshake).size(), 4u * 4u);  // from the successful requests only
}

TEST_F(NamedLinksTest, EachRequestReportsToItsOwnCallbackAlsoWhenMadeFromACallback) {
  for (const Row& row : Rows()) {
    for (const bool firstFails : {false, true}) {
      SCOPED_TRACE(row.link + (firstFails ? ": first fails" : ": first succeeds"));
      // Port 0 stands for a broker that names no server, which makes the first request fail
      // without any application being involved.
      broker->peer.Answer(kNamed, Endpoint(firstFails ? 0 : server.Port()));
      // Kept in a shared pointer so that the callback can refer to it weakly. This variable keeps
      // the request alive until the third call at the end of the round.
      const auto request = std::make_shared<LinkRequest>(row.make());
      ASSERT_TRUE(*request);
      auto first = std::make_shared<Outcomes>();
      auto second = std::make_shared<Outcomes>();
      // Weak captures only: a Server keeps its callback, and the outcomes keep the Servers.
      (*request)([&peer = broker->peer, port = server.Port(), again = std::weak_ptr<LinkRequest>(request),
                  toFirst = Into(first), toSecond = Into(second)](
                     ConnectionStatus status, boost::shared_ptr<ServerInfo> object, bool fileServer) {
        // Must come before the nested request. In the round where the first request fails, the
        // broker still names port 0, and the second request would fail for the same reason.
        peer.Answer(kNamed, Endpoint(port));
        // Started before the first outcome is recorded, so the link has to accept a new request
        // while it is still delivering the previous one. If a link kept just one callback, the
        // second request could replace the first one's, and an outcome would end up in the wrong
        // log or in none.
        if (const auto next = again.lock()) (*next)(toSecond);  // from inside the first request's callback
        toFirst(status, std::move(object), fileServer);
      });
      ASSERT_TRUE(first->WaitFor(1));
      ASSERT_TRUE(second->WaitFor(1));
      EXPECT_EQ(first->Get()[0].status, firstFails ? 1 : 0);
      EXPECT_EQ(second->Get()[0].status, 0);
      ASSERT_TRUE(second->Get()[0].object);
      // Two successful requests must not share an object. In the round where the first one fails,
      // this compares an empty pointer with a real one.
      EXPECT_NE(first->Get()[0].object, second->Get()[0].object);
      // A third request settles after both; had either callback been called twice it would show.
      auto third = std::make_shared<Outcomes>();
      (*request)(Into(third));
      ASSERT_TRUE(third->WaitFor(1));
      EXPECT_EQ(first->Size(), 1u);
      EXPECT_EQ(second->Size(), 1u);
    }
  }
}

TEST_F(NamedLinksTest, OverlappingRequestsEachGetANewSession) {
  // Holds back the handshake answer for 50 ms, so that the second request is made while the first
  // is still waiting. Without the delay the first could finish early, and the two would not
  // overlap.
  server.Delay(kHandshake, std::chrono::milliseconds(50));
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.link);
    const std::size_t before = server.Calls(kHandshake).size();
    const LinkRequest request = row.make();
    ASSERT_TRUE(request);
    auto outcomes = std::make_shared<Outcomes>();
    request(Into(outcomes));
    // Both requests write to the same log, since their order does not matter: both must succeed,
    // and only the difference between them is checked.
    request(Into(outcomes));
    ASSERT_TRUE(outcomes->WaitFor(2));
    const auto got = outcomes->Get();
    EXPECT_EQ(got[0].status, 0);
    EXPECT_EQ(got[1].status, 0);
    EXPECT_NE(got[0].object, got[1].object);
    const auto handshakes = server.Calls(kHandshake);
    // This size check must hold before the list is indexed. In the second row `before` is 2, so
    // entries 2 and 3 are the two handshakes of that row, and they must have come over different
    // connections.
    ASSERT_EQ(handshakes.size(), before + 2);
    EXPECT_NE(handshakes[before].connection, handshakes[before + 1].connection);
  }
}

TEST_F(NamedLinksTest, TheCatalogueAndAnimationLinksDescribeTheirApplicationsButHandOverTheReportedOne) {
  const auto dorvik = MakeLink<DorvikServer>();
  const auto gestra = MakeLink<GestraServer>();
  ASSERT_TRUE(dorvik && gestra);
  struct Case {
    // A plain pointer is enough here, because the link variables above keep both links alive to
    // the end of the test.
    ServerInfo* link;
    LinkRequest request;
    const char16_t* name;
    std::int32_t api;
    const char16_t* version;
    SourceTypeMap types;
  };
  const std::vector<Case> cases = {
      {dorvik.get(), ServerRequest(dorvik), u"Dorvik", 1, u"1.0", {{u".dvkcat", u"Dorvik Catalog"}}},
      {gestra.get(), ServerRequest(gestra), u"Gestra", 10, u"10.0", {{u".gsproj", u"Gestra Project"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zelcore::utility::UTF16to8(c.name));
    // The first round checks the link, connects it and checks the object handed over; the second
    // checks the link again. The application reported API version 7 and remote linking, so a link
    // that took over the answer would no longer match its own row.
    for (int round = 0; round < 2; ++round) {  // before and after a connect
      EXPECT_EQ(c.link->GetName(), c.name);
      EXPECT_EQ(c.link->GetAPIVersion(), c.api);
      EXPECT_EQ(c.link->GetAppVersion(), c.version);
      SourceTypeMap types;
      c.link->GetSourceTypes(types);
      EXPECT_EQ(types, c.types);
      EXPECT_FALSE(c.link->SupportsRemoteLinking());
      if (round == 0) {
        auto outcomes = std::make_shared<Outcomes>();
        c.request(Into(outcomes));
        ASSERT_TRUE(outcomes->WaitFor(1));
        ASSERT_TRUE(outcomes->Get()[0].object);
        ExpectReportedDescription(*outcomes->Get()[0].object);
      }
    }
  }
  // Hosts can use these public constants directly, so they are fixed here one by one. They have to
  // agree with the animation row above, for example 10 and 10.0.
  EXPECT_EQ(GestraServer::kGestraServerName, u"Gestra");
  EXPECT_EQ(GestraServer::kGestraServerAppName, u"Gestra.exe");
  EXPECT_EQ(GestraServer::kGestraServerVersion, 10);
  EXPECT_EQ(GestraServer::kGestraServerVersionStr, u"10.0");
  EXPECT_EQ(GestraServer::kGestraSourceTypeProject, u"Gestra Project");
  EXPECT_EQ(GestraServer::kGestraSourceTypeProjectExtension, u".gsproj");
  EXPECT_STREQ(GestraServer::kGestraCommitOID, "commitoid");
  // An information object that nobody has filled in reports an empty name and version 0, not
  // leftover memory.
  GSServerInfo empty;
  EXPECT_EQ(empty.GetName(), u"");
  EXPECT_EQ(empty.GetAPIVersion(), 0);
}

TEST_F(NamedLinksTest, TheCatalogueConnectionWatchesItsSessionAndTheAnimationOneDoesNot) {
  server.Answer("com.quenlor.orvella.OpenProject",
                Obj({{"name", Text("Demo")}, {"file", Text("/work/projects/demo.dvkcat")}}));
  // Leaves the source request without an answer, so that it is still pending when the connection
  // is closed. Its failure then gives the test a moment to wait for.
  server.Hang("com.quenlor.orvella.GetSource");
  const std::vector<std::tuple<const char*, LinkRequest, bool>> cases = {
      {"photo catalogue", ServerRequest(MakeLink<DorvikServer>()), true},
      {"character animation", ServerRequest(MakeLink<GestraServer>()), false},
  };
  for (const auto& [name, request, watched] : cases) {
    SCOPED_TRACE(name);
    auto linked = std::make_shared<Outcomes>();
    request(Into(linked));
    ASSERT_TRUE(linked->WaitFor(1));
    // The log holds the base type, while opening a project needs the Server interface.
    const auto made = boost::dynamic_pointer_cast<Server>(linked->Get()[0].object);
    ASSERT_TRUE(made);
    auto projects = std::make_shared<Records>();
    // The project callback may be called a second time, when a watched session is lost. That
    // second call is what tells the two links apart below.
    made->OpenProject(ProjectInto(projects), zelcore::filesupport::File(u"/work/projects/demo.dvkcat"));
    ASSERT_TRUE(projects->outcomes.WaitFor(1));
    // Holds the project while its session is closed, so that a missing second report cannot be
    // explained by the project having been released.
    const auto project = projects->outcomes.Get()[0].project;
    ASSERT_TRUE(project);
    // The peer is shared by both cases. In the second case one earlier source request is already
    // recorded, so the wait has to be for two.
    const std::size_t before = server.Calls("com.quenlor.orvella.GetSource").size();
    auto sources = std::make_shared<Log<std::int32_t>>();
    project->GetSource(
        [sources](ConnectionStatus status, const boost::shared_ptr<Source>&) { sources->Add(status); },
        zelcore::utility::Guid::CreateUnique());
    ASSERT_TRUE(server.WaitForCalls("com.quenlor.orvella.GetSource", before + 1));
    const auto asked = server.Calls("com.quenlor.orvella.GetSource");
    // Closes the connection that carried the pending request, which is the session of the link
    // under test and not that of the previous case.
    server.HangUpConnection(static_cast<int>(asked.back().connection));
    // The close is handled before the pending request fails, and what it queued has run after the flush.
    ASSERT_TRUE(sources->WaitFor(1));
    GetSharedExecutor()->Flush();
    // Only the watched link gives a second report that can be waited for. For the other there is
    // no event, so the flush has to come first and the count afterwards shows that nothing
    // arrived.
    if (watched) {
      ASSERT_TRUE(projects->outcomes.WaitFor(2));
      EXPECT_EQ(projects->outcomes.Get()[1].status, 1);
    }
    EXPECT_EQ(projects->outcomes.Size(), watched ? 2u : 1u);
  }
}

TEST_F(NamedLinksTest, CopiesKeepTheBrokerClientOnlyAndLinkOnTheirOwnWhenShared) {
  const auto kestrin = MakeLink<KestrinServer>();
  const auto dorvik = MakeLink<DorvikServer>();
  const auto gestra = MakeLink<GestraServer>();
  const auto media = MakeLink<OrvellaMediaServer>(false, 7u);
  ASSERT_TRUE(kestrin && dorvik && gestra && media);
  // A copied link talks to the broker through the same client object as the original and does not
  // open one of its own.
  EXPECT_EQ(KestrinServer(*kestrin).GetRPCClient(), kestrin->GetRPCClient());
  EXPECT_EQ(DorvikServer(*dorvik).GetSession(), dorvik->GetSession());
  const auto dorvikCopied = boost::make_shared<DorvikServer>(*dorvik);
  const auto gestraCopied = boost::make_shared<GestraServer>(*gestra);
  for (ServerInfo* copy :
       {static_cast<ServerInfo*>(dorvikCopied.get()), static_cast<ServerInfo*>(gestraCopied.get())}) {
    EXPECT_EQ(copy->GetName(), u"");
    // Starts with an entry in the map, so that the empty result shows that GetSourceTypes replaces
    // the contents. It also shows that a copy does not take over the original's description.
    SourceTypeMap types{{u"x", u"y"}};
    copy->GetSourceTypes(types);
    EXPECT_TRUE(types.empty());
  }

  // Each request holds its copy through a shared pointer, which is the condition for a copy to be
  // able to link. The media server must stay last, because the check after the loop reads the
  // broker's latest call.
  const std::vector<std::pair<const char*, LinkRequest>> shared = {
      {"photo editing", FileServerRequest(boost::make_shared<KestrinServer>(*kestrin))},
      {"photo catalogue", ServerRequest(boost::make_shared<DorvikServer>(*dorvik))},
      {"character animation", ServerRequest(boost::make_shared<GestraServer>(*gestra))},
      {"media server", MediaServerRequest(boost::make_shared<OrvellaMediaServer>(*media), extra.path)},
  };
  for (const auto& [name, request] : shared) {
    SCOPED_TRACE(name);
    auto outcomes = std::make_shared<Outcomes>();
    request(Into(outcomes));
    ASSERT_TRUE(outcomes->WaitFor(1));
    EXPECT_EQ(outcomes->Get()[0].status, 0);
  }
  // The latest call belongs to the media server copy. Its original was made with false and 7,
  // which gives m0 and d7.
  EXPECT_EQ(TextOf(Args(broker->peer.Calls(kNamed).back())[2]), "m0d7");  // the launch values are copied

  // A copy that no shared pointer holds cannot carry a request; it says so through the callback.
  const std::size_t asked = broker->peer.Calls(kNamed).size();
  KestrinServer kestrinCopy(*kestrin);
  DorvikServer dorvikCopy(*dorvik);
  GestraServer gestraCopy(*gestra);
  OrvellaMediaServer mediaCopy(*media);
  auto outcomes = std::make_shared<Outcomes>();
  const OutcomeFunction outcome = Into(outcomes);
  // These four objects live on the stack, so they cannot hand out a shared pointer to themselves
  // that would keep them alive during a request.
  kestrinCopy.CreateLink(
      [outcome](ConnectionStatus s, boost::shared_ptr<FileServer> f) { outcome(s, f, true); });
  dorvikCopy.CreateLink([outcome](ConnectionStatus s, boost::shared_ptr<Server> f) { outcome(s, f, false); });
  gestraCopy.CreateLink([outcome](ConnectionStatus s, boost::shared_ptr<Server> f) { outcome(s, f, false); });
  mediaCopy.CreateLink(
      [outcome](ConnectionStatus s, boost::shared_ptr<FileServer> f) { outcome(s, f, true); },
      zelcore::utility::UTF8to16(extra.path.string()));
  ASSERT_TRUE(outcomes->WaitFor(4));
  for (const Linked& got : outcomes->Get()) EXPECT_EQ(got.status, 1);
  // The count has not moved, so the copies failed before anything was sent to the broker.
  EXPECT_EQ(broker->peer.Calls(kNamed).size(), asked);
}

TEST_F(NamedLinksTest, TheMediaServerWritesItsLaunchValuesIntoTheLaunchText) {
  struct Case {
    bool flag;
    std::uint32_t value;
    const char* text;
  };
  // The text is m with the flag as 1 or 0, then d with the value in decimal. The value 4294967295
  // is the largest that 32 bits can hold, and a signed conversion would turn it into d-1.
  for (const Case& c : {Case{true, 1024, "m1d1024"}, Case{false, 0, "m0d0"},
                        Case{false, 4294967295u, "m0d4294967295"}, Case{true, 7, "m1d7"}}) {
    SCOPED_TRACE(c.text);
    const auto link = MakeLink<OrvellaMediaServer>(c.flag, c.value);
    ASSERT_TRUE(link);
    auto outcomes = std::make_shared<Outcomes>();
    MediaServerRequest(link, extra.path)(Into(outcomes));
    ASSERT_TRUE(outcomes->WaitFor(1));
    EXPECT_EQ(TextOf(Args(broker->peer.Calls(kNamed).back())[2]), c.text);
  }
  EXPECT_EQ(OrvellaMediaServer::kOrvellaMediaServerAppName, u"orvellamediaserver.exe");
  EXPECT_EQ(OrvellaMediaServer::kOrvellaMediaServerName, u"orvellamediaserver");
  // The number and the version text are independent constants: 1 here goes with 10.0 below, so
  // neither can be derived from the other.
  EXPECT_EQ(OrvellaMediaServer::kOrvellaMediaServerVersion, 1);
  EXPECT_EQ(OrvellaMediaServer::kOrvellaMediaServerVersionStr, u"10.0");
}

// Does not use the fixture, whose shared lock would be held through another open file in the same
// process. The exclusive lock taken below would then wait for it forever.
TEST(NamedLinksLocationTest, TheMediaServerIsFoundInTheExtraFolderLastAndIsInstalledOnlyWhereItShips) {
  zelcore::config::SetClientName(u"LinkTestHost");
  BrokerPeer broker;
  // Taken before the package folder is examined and held to the end of the test, because the test
  // creates files there that would change the results of others.
  PackageFolderLock alone(true);
  const fs::path package = zelcore::utility::UTF16to8(zelcore::filesupport::Dir::PackageDir().FullPath());
  const auto link = MakeLink<OrvellaMediaServer>(true, 1u);
  ASSERT_TRUE(link);
  auto outcomes = std::make_shared<Outcomes>();

  // Nowhere: the caller hears it, and nothing is sent.
  const fs::path empty = fs::temp_directory_path() / ("orvnone" + std::to_string(::getpid()));
  try {
    // The search runs inside the call, so its failure is thrown to the caller and does not go to
    // the callback. The log stays empty, and the count of one further down relies on that.
    MediaServerRequest(link, empty)(Into(outcomes));
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "Cannot find Orvella Server");
  }
  EXPECT_FALSE(OrvellaMediaServer::IsInstalled());

  // Only in the folder given to CreateLink.
  {
    ExtraFolder extra{"orvnamed"};
    MediaServerRequest(link, extra.path)(Into(outcomes));
    // The call at index 0 must belong to this request, which also confirms that the failed search
    // above sent nothing.
    ASSERT_TRUE(broker.peer.WaitForCalls(kNamed, 1));
    EXPECT_EQ(TextOf(Args(broker.peer.Calls(kNamed)[0])[1]),
              (extra.path / "orvellamediaserver.exe").string());
    // IsInstalled takes no folder, so a media server that only the extra folder holds does not
    // count as installed.
    EXPECT_FALSE(OrvellaMediaServer::IsInstalled());
    ASSERT_TRUE(outcomes->WaitFor(1));  // the broker named no server: the one outcome of that request
    EXPECT_EQ(outcomes->Size(), 1u);
  }

  // A shortcut whose target is gone, then the executable itself beside the library.
  const fs::path shortcut = package / "orvellamediaserver.lnk";
  const fs::path executable = package / "orvellamediaserver.exe";
  // The symbolic link can be created although its target does not exist. Finding the shortcut by
  // name is therefore not enough; the target has to be there too.
  fs::create_symlink(package / "gone.exe", shortcut);
  EXPECT_FALSE(OrvellaMediaServer::IsInstalled());
  fs::remove(shortcut);
  // The temporary stream is closed at the end of the statement, so the file is complete before it
  // is looked for. Its content is a single letter, which shows that the file's presence is what
  // counts.
  std::ofstream(executable) << "x";
  // An EXPECT does not leave the test when it fails, so the file is still removed below and does
  // not stay behind for tests that need it absent.
  EXPECT_TRUE(OrvellaMediaServer::IsInstalled());
  fs::remove(executable);
  EXPECT_FALSE(OrvellaMediaServer::IsInstalled());
}

TEST(NamedLinksWithoutBrokerTest, FactoriesAndLinksReportFailureOnceOnTheSharedExecutor) {
  const orvella::testsupport::ScopedClockRate hurried(1000.0);  // the 60 s search takes 60 ms
  struct Made {
    std::int32_t status;
    bool link;
    std::thread::id thread;
  };
  auto made = std::make_shared<Log<Made>>();
  // The four factories pass different link types, so each callback reduces its pointer to whether
  // there is one, and a single log can take them all.
  const auto record = [made](ConnectionStatus status, bool link) {
    made->Add({status, link, std::this_thread::get_id()});
  };
  KestrinServer::CreateOrvellaServer(
      [record](ConnectionStatus s, boost::shared_ptr<KestrinServer> l) { record(s, static_cast<bool>(l)); });
  DorvikServer::CreateOrvellaServer(
      [record](ConnectionStatus s, boost::shared_ptr<DorvikServer> l) { record(s, static_cast<bool>(l)); });
  GestraServer::CreateOrvellaServer(
      [record](ConnectionStatus s, boost::shared_ptr<GestraServer> l) { record(s, static_cast<bool>(l)); });
  OrvellaMediaServer::CreateOrvellaServer(
      [record](ConnectionStatus s, boost::shared_ptr<OrvellaMediaServer> l) {
        record(s, static_cast<bool>(l));
      },
      true, 1u);
  // The flush after this wait runs whatever is still queued on the shared executor. A factory that
  // reported twice would then push the size beyond four.
  ASSERT_TRUE(made->WaitFor(4));
  GetSharedExecutor()->Flush();
  ASSERT_EQ(made->Size(), 4u);
  for (const Made& m : made->Get()) {
    EXPECT_EQ(m.status, 1);
    EXPECT_FALSE(m.link);
    EXPECT_NE(m.thread, std::this_thread::get_id());
  }
}

TEST(NamedLinksWithoutBrokerTest, ALinkWhoseBrokerWentAwayReportsFailureOnce) {
  const orvella::testsupport::ScopedClockRate hurried(1000.0);
  zelcore::config::SetClientName(u"LinkTestHost");
  // Has to exist until the last request has run. The media server looks for its executable inside
  // CreateLink and throws when it finds none, which would hide the failure that this test is
  // about.
  const ExtraFolder extra{"orvnamed"};
  std::vector<LinkRequest> requests;
  {
    // The links are made while this broker is alive, and it goes away at the closing brace. The
    // requests keep their links, so the loop below works with links whose broker has gone.
    BrokerPeer broker;
    requests = {FileServerRequest(MakeLink<KestrinServer>()), ServerRequest(MakeLink<DorvikServer>()),
                ServerRequest(MakeLink<GestraServer>()),
                MediaServerRequest(MakeLink<OrvellaMediaServer>(true, 1u), extra.path)};
  }
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    auto outcomes = std::make_shared<Outcomes>();
    requests[i](Into(outcomes));
    ASSERT_TRUE(outcomes->WaitFor(1));
    EXPECT_EQ(outcomes->Get()[0].status, 1);
    EXPECT_FALSE(outcomes->Get()[0].object);
    EXPECT_NE(outcomes->Get()[0].thread, std::this_thread::get_id());
    GetSharedExecutor()->Flush();
    EXPECT_EQ(outcomes->Size(), 1u);
  }
}

}  // namespace
}  // namespace orvella::servertest
