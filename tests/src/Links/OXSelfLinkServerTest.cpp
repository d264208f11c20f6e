/*
 * Connects a self-link through a scripted broker to a scripted application and checks both
 * directions of the traffic. SetUp makes an OXServer, asks it for a self-link and keeps the one
 * that the status callback delivers, so the tests start with an open session. They then compare
 * the JSON that the application received, or script its answers and look at what reached the
 * callbacks. Two sets of records keep the reports apart: one belongs to the status callback, which
 * also hears of a lost connection, and the other to the single requests. A separate table checks
 * how an executable path is mapped, without any peer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Links/SelfLinkExecutable.h"
#include "orvella/OXServer.h"
#include "orvella/OrvellaManager.h"
#include "orvella/Project.h"
#include "src/Links/LinkTestSupport.h"
#include "src/Model/ServerTestSupport.h"
#include "src/Utils/BrokerPeer.h"
#include "zelcore/ClientConfiguration.h"
#include "zelcore/Guid.h"
#include "zelcore/StringConversions.h"
#include "zelmarshal/ReadError.h"

namespace orvella::servertest {
namespace {

using peers::Obj;
using peers::ScriptedPeer;
using peers::Text;
using testing::BrokerPeer;
using zelcore::filesupport::File;

constexpr char kHandshake[] = "com.quenlor.orvella.ConnectToServerWithVersion";
constexpr char kSelflink[] = "com.quenlor.orvella.CreateOXSelflink";
constexpr char kCache[] = "com.quenlor.orvella.CacheFramesToDisk";
constexpr char kCancelAll[] = "com.quenlor.orvella.CancelAllCacheFramesToDisk";
constexpr char kOpenProject[] = "com.quenlor.orvella.OpenProject";
constexpr char kPurgeEx[] = "com.quenlor.orvella.PurgeMemoryEx";
// The space and the accented letters take the path through the text conversions beyond plain
// ASCII. The narrow constant below must spell the same path, since it is what the JSON is compared
// with.
constexpr char16_t kProjectPath[] = u"/work/projects/Night comp \u00e9t\u00e9.oxp";
constexpr char kProjectPathJson[] = "/work/projects/Night comp \u00e9t\u00e9.oxp";

// One call of the status callback. The defaults of -1 match neither a real status nor the id 0
// that comes with a lost connection.
struct SelfLinked {
  std::int32_t status = -1;
  boost::shared_ptr<OXSelfLinkServer> link;
  std::int64_t id = -1;
};

// Has one log for each kind of callback, so a report that reached the wrong kind leaves the
// expected log short and the wait on it fails.
struct SelfLinkRecords {
  Log<SelfLinked> statuses;
  Log<std::string> texts;
  Log<bool> purges;
  Log<Outcome> projects;
};

// Holds the records weakly, because they store the self-link and this callback is called again
// when the connection is lost. A strong reference could keep the two alive through each other.
OXSelfLinkServer::StatusCallback StatusInto(const std::shared_ptr<SelfLinkRecords>& into) {
  return [weak = std::weak_ptr<SelfLinkRecords>(into)](
             ConnectionStatus status, const boost::shared_ptr<OXSelfLinkServer>& link, std::int64_t id) {
    if (const auto records = weak.lock()) records->statuses.Add({status, link, id});
  };
}
// Like the other callbacks here, it goes silent once its records are replaced, so a late report
// from one case cannot be counted in the next. The text is converted to UTF-8 for comparison with
// ordinary strings.
OXSelfLinkServer::TextCallback TextInto(const std::shared_ptr<SelfLinkRecords>& into) {
  return [weak = std::weak_ptr<SelfLinkRecords>(into)](const UTF16String& text) {
    if (const auto records = weak.lock()) records->texts.Add(zelcore::utility::UTF16to8(text));
  };
}
OXSelfLinkServer::BoolCallback BoolInto(const std::shared_ptr<SelfLinkRecords>& into) {
  return [weak = std::weak_ptr<SelfLinkRecords>(into)](bool succeeded) {
    if (const auto records = weak.lock()) records->purges.Add(succeeded);
  };
}
OXSelfLinkServer::ProjectCallback ProjectsInto(const std::shared_ptr<SelfLinkRecords>& into) {
  return [weak = std::weak_ptr<SelfLinkRecords>(into)](ConnectionStatus status,
                                                       const boost::shared_ptr<Project>& project) {
    // The Outcome type has more members than this callback has values, so the remaining ones are
    // filled with empty values.
    if (const auto records = weak.lock()) records->projects.Add({status, project, nullptr, {}});
  };
}

/// A self-link connected to `application` through a scripted broker.
class OXSelfLinkServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zelcore::config::SetClientName(u"LinkTestHost");
    zelcore::config::SetClientVersion(u"4.5");
    // The scripting has to be finished before the factory is called below. The broker answers the
    // connection of the OXServer and then names the application's port for the self-link, and the
    // application accepts the handshake with an empty object.
    broker = std::make_unique<BrokerPeer>();
    broker->peer.Answer("com.quenlor.orvella.ConnectToOXServerWithVersion",
                        Obj({{"servername", Text("Ombrex")}}));
    broker->peer.Answer(kSelflink, Endpoint(application.Port()));
    application.Answer(kHandshake, Obj({}));

    auto made = std::make_shared<Log<boost::shared_ptr<OXServer>>>();
    OXServer::CreateOrvellaServer(
        [made](ConnectionStatus, const boost::shared_ptr<OXServer>& l) { made->Add(l); },
        kServerConnectionTypeRegular);
    ASSERT_TRUE(made->WaitFor(1));
    ASSERT_TRUE(made->Get()[0]);
    // The call returns the sequence id at once, while the link arrives later through the callback
    // with the same id. A caller can match the two in this way when it has several self-links
    // under way.
    sequence = made->Get()[0]->CreateOXSelflink(StatusInto(reports), u"cache");
    ASSERT_TRUE(reports->statuses.WaitFor(1));
    const auto connected = reports->statuses.Get()[0];
    ASSERT_EQ(connected.status, 0);
    ASSERT_EQ(connected.id, sequence);
    link = connected.link;
    ASSERT_TRUE(link);
  }

  /// The session the self-link was connected on.
  int Session() const { return static_cast<int>(application.Calls(kHandshake).back().connection); }

  ScriptedPeer application;
  std::unique_ptr<BrokerPeer> broker;
  std::shared_ptr<SelfLinkRecords> reports = std::make_shared<SelfLinkRecords>();  // the status callback's
  // Tests put a new object here before each case, which starts the counts at zero and cuts off the
  // callbacks of the previous case.
  std::shared_ptr<SelfLinkRecords> records = std::make_shared<SelfLinkRecords>();  // the requests'

  // Declared after both peers and therefore released before them. The status log holds another
  // reference to the link, and it too is declared after the peers.
  boost::shared_ptr<OXSelfLinkServer> link;
  std::int64_t sequence = 0;
};

TEST_F(OXSelfLinkServerTest, SendsEachRequestAndNotificationAsTheApplicationExpects) {
  // Sets only some of the options. The others appear in the expected JSON with their default
  // values, such as quality 4 and field type -1, so a changed default also fails this test.
  VideoRenderOptions options;
  options.SetBounds(1920, 1080);
  options.SetDownsampleFactor(2, 3);
  options.SetUsePreviewFiles(true);
  options.SetAppSpecificRenderOptionsJSONString(u"fast");
  // The second argument is the length of the text: 32 hexadecimal digits and four hyphens make 36.
  const auto guid = zelcore::utility::Guid::StringToGUID("0123abcd-4567-89ef-0123-456789abcdef", 36);
  struct Case {
    const char* method;
    std::function<void(OXSelfLinkServer&)> call;
    // Tells whether the application should see a request, which has an answer, or a notification,
    // which has none. In the table below the methods that take a callback are the requests.
    bool isRequest;
    std::string arguments;
  };
  const std::string path = std::string("\"") + kProjectPathJson + "\"";
  // The arguments include what the library adds by itself: CloseProject sends true after the path,
  // although the caller gives only the path. The memory limit 6442450944 is six times 2 to the
  // power of 30 and no longer fits into 32 bits, so a shortened value would be noticed.
  const std::vector<Case> cases = {
      {kCache,
       [&](OXSelfLinkServer& l) {
         // The negative number must keep its sign. A Time is written with its parts by name, so
         // Time(1001, 30000) becomes scale 30000 and value 1001.
         l.CacheFramesToDisk(TextInto(records), File(kProjectPath), -7, guid, OXSelfLinkServer::Time(5, 2),
                             OXSelfLinkServer::Time(1001, 30000), options);
       },
       true,
       "[" + path +
           R"(,-7,"0123abcd-4567-89ef-0123-456789abcdef",{"scale":2,"value":5},{"scale":30000,"value":1001},)"
           R"({"appspecificrenderoptionsstring":"fast","downsamplex":2,"downsampley":3,"fieldtype":-1,)"
           R"("height":1080,"pixelformatlist":[],"regionofinterest":{"size":{"x":0,"y":0},)"
           R"("topleft":{"x":0,"y":0}},"renderbackgroundcolor":false,"renderguidelayers":false,)"
           R"("renderquality":4,"timestep":{"scale":1,"value":0},"usepreviewfiles":true,"width":1920}])"},
      {kCancelAll, [&](OXSelfLinkServer& l) { l.CancelAllCacheFramesToDisk(TextInto(records)); }, true, "[]"},
      {"com.quenlor.orvella.PauseCacheFramesToDisk",
       [](OXSelfLinkServer& l) { l.PauseCacheFramesToDisk(true); }, false, "[true]"},
      {kOpenProject, [&](OXSelfLinkServer& l) { l.OpenProject(ProjectsInto(records), File(kProjectPath)); },
       true, "[" + path + "]"},
      {"com.quenlor.orvella.CloseProject", [](OXSelfLinkServer& l) { l.CloseProject(File(kProjectPath)); },
       false, "[" + path + ",true]"},
      {"com.quenlor.orvella.PurgeMemory", [](OXSelfLinkServer& l) { l.PurgeMemory(); }, false, "[]"},
      {kPurgeEx, [&](OXSelfLinkServer& l) { l.PurgeMemoryEx(BoolInto(records)); }, true, "[]"},
      {"com.quenlor.orvella.SetMaximumMemoryLimit",
       [](OXSelfLinkServer& l) { l.SetMaximumMemoryLimit(6442450944u); }, false, "[6442450944]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    c.call(*link);
    // Waits on the application's side, because a notification has no answer that the caller could
    // wait for.
    ASSERT_TRUE(application.WaitForCalls(c.method, 1));
    const auto calls = application.Calls(c.method);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].isRequest, c.isRequest);
    EXPECT_EQ(Json(calls[0]), c.arguments);
    // The calls must use the session opened by the handshake and not a connection of their own.
    EXPECT_EQ(calls[0].connection, application.Calls(kHandshake).back().connection);
  }
}

TEST_F(OXSelfLinkServerTest, ReportsCacheAndPurgeOutcomesAndNeverAnEmptyFailure) {
  struct Case {
    const char* name;
    const char* method;
    std::function<void(ScriptedPeer&)> script;
    std::function<void(OXSelfLinkServer&)> call;
    std::string text;  // the expected text, or "?" for any text that is not empty
  };
  // Captures the fixture and not the records, since the loop replaces the records just before the
  // call. A captured pointer would still lead to the previous case.
  const auto cache = [this](OXSelfLinkServer& l) {
    l.CacheFramesToDisk(TextInto(records), File(kProjectPath), 1, zelcore::utility::Guid::CreateUnique(),
                        OXSelfLinkServer::Time(0), OXSelfLinkServer::Time(10), VideoRenderOptions());
  };
  const auto cancelAll = [this](OXSelfLinkServer& l) { l.CancelAllCacheFramesToDisk(TextInto(records)); };
  // An empty text means success, whatever the application answered: "anything" and 3 both lead to
  // it. A refusal passes its message on, and a refusal without a message must still give some
  // text, because an empty one would read as success.
  const std::vector<Case> cases = {
      {"cache answered", kCache, [](ScriptedPeer& p) { p.Answer(kCache, Text("anything")); }, cache, ""},
      {"cache refused", kCache, [](ScriptedPeer& p) { p.Refuse(kCache, 12, "disk full"); }, cache,
       "disk full"},
      {"cache refused without a message", kCache, [](ScriptedPeer& p) { p.Refuse(kCache, 12, ""); }, cache,
       "?"},
      {"cancel answered", kCancelAll, [](ScriptedPeer& p) { p.Answer(kCancelAll, peers::Int(3)); }, cancelAll,
       ""},
      {"cancel refused", kCancelAll, [](ScriptedPeer& p) { p.Refuse(kCancelAll, -10002, "no such method"); },
       cancelAll, "no such method"},
      {"cancel refused without a message", kCancelAll, [](ScriptedPeer& p) { p.Refuse(kCancelAll, 4, ""); },
       cancelAll, "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.script(application);
    records = std::make_shared<SelfLinkRecords>();
    c.call(*link);
    ASSERT_TRUE(records->texts.WaitFor(1));
    // Runs what is still queued, so that the size check after it would also see a second report.
    FlushSharedExecutor();
    const auto texts = records->texts.Get();
    ASSERT_EQ(texts.size(), 1u);
    if (c.text == "?") {
      EXPECT_FALSE(texts[0].empty());
    } else {
      EXPECT_EQ(texts[0], c.text);
    }
  }
  // The first value chooses between an answer and a refusal, the second is what the callback
  // should hear. The content of the answer does not matter: "whatever" is a text, and the purge
  // still counts as successful.
  for (const auto& [answered, expected] : {std::pair{true, true}, {false, false}}) {
    if (answered) {
      application.Answer(kPurgeEx, Text("whatever"));
    } else {
      application.Refuse(kPurgeEx, -10003);
    }
    records = std::make_shared<SelfLinkRecords>();
    link->PurgeMemoryEx(BoolInto(records));
    ASSERT_TRUE(records->purges.WaitFor(1));
    FlushSharedExecutor();
    EXPECT_EQ(records->purges.Get(), std::vector<bool>{expected});
  }
}

// A host's callback may throw a reader's error of its own; the request has been answered by then,
// so the host hears once, of the success.
TEST_F(OXSelfLinkServerTest, CallsAHostOnceWhenItsCallbackThrowsAReadersError) {
  application.Answer(kCache, Text("anything"));
  application.Answer(kCancelAll, peers::Int(3));
  application.Answer(kPurgeEx, Text("whatever"));
  // The open request needs a readable project, since only a successful answer gets the callback to
  // the point where its exception matters.
  application.Answer(kOpenProject, Obj({{"name", Text("Night comp")}, {"file", Text(kProjectPathJson)}}));
  const auto thrown = [] { throw zelmarshal::BadValueCast("the host's own read"); };
  struct Case {
    const char* name;
    std::function<void(const std::shared_ptr<Log<bool>>&)> ask;  // logs whether it heard of success
  };
  const std::vector<Case> cases = {
      {"cache",
       [&](const std::shared_ptr<Log<bool>>& log) {
         link->CacheFramesToDisk(
             [log, thrown](const UTF16String& text) {
               // Recorded before the throw, so the log holds the success even though the callback
               // does not return normally.
               log->Add(text.empty());
               thrown();
             },
             File(kProjectPath), 1, zelcore::utility::Guid::CreateUnique(), OXSelfLinkServer::Time(0),
             OXSelfLinkServer::Time(10), VideoRenderOptions());
       }},
      {"cancel",
       [&](const std::shared_ptr<Log<bool>>& log) {
         link->CancelAllCacheFramesToDisk([log, thrown](const UTF16String& text) {
           log->Add(text.empty());
           thrown();
         });
       }},
      {"purge",
       [&](const std::shared_ptr<Log<bool>>& log) {
         link->PurgeMemoryEx([log, thrown](bool succeeded) {
           log->Add(succeeded);
           thrown();
         });
       }},
      {"open",
       [&](const std::shared_ptr<Log<bool>>& log) {
         link->OpenProject(
             [log, thrown](ConnectionStatus status, const boost::shared_ptr<Project>&) {
               log->Add(status == kConnectionStatusSuccess);
               thrown();
             },
             File(kProjectPath));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<Log<bool>>();
    c.ask(log);
    ASSERT_TRUE(log->WaitFor(1));
    // A second report would come on the same session's thread straight after the first.
    records = std::make_shared<SelfLinkRecords>();
    // Sent over the same session, so its answer also shows that the exception has not broken the
    // connection for later requests.
    link->PurgeMemoryEx(BoolInto(records));
    ASSERT_TRUE(records->purges.WaitFor(1));
    FlushSharedExecutor();
    // The list must be exactly one true. A false after it would mean that the host's exception had
    // been reported as a failed request.
    EXPECT_EQ(log->Get(), std::vector<bool>{true});
  }
}

TEST_F(OXSelfLinkServerTest, OpensProjectsThatThenReportTheLostConnection) {
  struct Case {
    const char* name;
    std::function<void(ScriptedPeer&)> script;
    bool opens;
  };
  // The answered case has to stay last. The project and the records used after the loop are those
  // of the final round, and the refused and unreadable cases leave the project empty.
  const std::vector<Case> cases = {
      {"refused", [](ScriptedPeer& p) { p.Refuse(kOpenProject, 5); }, false},
      {"unreadable",
       [](ScriptedPeer& p) {
         // The answer arrives but cannot be read as a project, because the name is a number and
         // the file is missing. It must be reported like a refusal, without a project.
         p.Answer(kOpenProject, Obj({{"name", peers::Int(4)}}));
       },
       false},
      {"answered",
       [](ScriptedPeer& p) {
         p.Answer(kOpenProject, Obj({{"name", Text("Night comp")}, {"file", Text(kProjectPathJson)}}));
       },
       true},
  };
  boost::shared_ptr<Project> project;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.script(application);
    records = std::make_shared<SelfLinkRecords>();
    link->OpenProject(ProjectsInto(records), File(kProjectPath));
    ASSERT_TRUE(records->projects.WaitFor(1));
    FlushSharedExecutor();
    const auto outcomes = records->projects.Get();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].status, c.opens ? 0 : 1);
    EXPECT_EQ(static_cast<bool>(outcomes[0].project), c.opens);
    project = outcomes[0].project;
  }
  ASSERT_TRUE(project);
  EXPECT_EQ(project->GetName(), u"Night comp");
  EXPECT_EQ(project->GetFile(), File(kProjectPath));

  // The session goes: the project's own report reaches the open callback, the self-link reports
  // the failure with the id 0, and the reconnecting report in between reaches neither.
  application.HangUpConnection(Session());
  // The first entry is the successful open from the loop, so the second can only come from the
  // lost session. The records must not be replaced between the two.
  ASSERT_TRUE(records->projects.WaitFor(2));
  ASSERT_TRUE(reports->statuses.WaitFor(2));
  FlushSharedExecutor();
  const auto projects = records->projects.Get();
  ASSERT_EQ(projects.size(), 2u);
  EXPECT_EQ(projects[1].status, 1);
  EXPECT_FALSE(projects[1].project);
}

TEST_F(OXSelfLinkServerTest, PassesOnlyTheConnectionsFailuresOnWithTheIdZero) {
  application.HangUpConnection(Session());
  // The first entry is the connect from SetUp, so the report of the lost session is the second
  // one.
  ASSERT_TRUE(reports->statuses.WaitFor(2));
  FlushSharedExecutor();
  const auto statuses = reports->statuses.Get();
  ASSERT_EQ(statuses.size(), 2u);  // the connect, then only the failure: never 2 or 0
  EXPECT_EQ(statuses[1].status, 1);
  EXPECT_FALSE(statuses[1].link);
  EXPECT_EQ(statuses[1].id, 0);
}

TEST_F(OXSelfLinkServerTest, ReportsASessionLostDuringTheHandshakeOnceAsTheSequencesFailure) {
  // Changes the application's reaction for handshakes from here on. The fixture's own link is
  // already connected and is not affected.
  application.HangUp(kHandshake);
  auto more = std::make_shared<SelfLinkRecords>();
  auto returned = std::make_shared<Log<std::int64_t>>();
  OXServer::CreateOrvellaServer(
      [more, returned](ConnectionStatus, const boost::shared_ptr<OXServer>& l) {
        // The self-link is requested from inside the factory's callback. Its id is logged because
        // the status may be reported before or after this call returns, which is why both logs are
        // waited for. Without a server nothing is logged, and the first wait fails.
        if (l) returned->Add(l->CreateOXSelflink(StatusInto(more), u"x"));
      },
      kServerConnectionTypeRegular);
  ASSERT_TRUE(returned->WaitFor(1));
  ASSERT_TRUE(more->statuses.WaitFor(1));
  // The latest handshake belongs to the new self-link, since the fixture's came earlier. The
  // connection must really be closed before the flush, or a report caused by the closing could
  // still arrive after the count.
  ASSERT_TRUE(application.WaitForDisconnect(application.Calls(kHandshake).back().connection));
  FlushSharedExecutor();  // where the connection's own failure report would run
  const auto statuses = more->statuses.Get();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].status, 1);
  EXPECT_FALSE(statuses[0].link);
  // The failure carries the id that CreateOXSelflink returned and not 0, because the link was
  // never handed over and the caller is still waiting for this sequence.
  EXPECT_EQ(statuses[0].id, returned->Get()[0]);
}

// The file name is replaced in two cases: when the name without its extension is exactly that of
// the auxiliary server, or when the extension is exactly .com. Both comparisons respect case, so
// the lower-case server name and RENDER.COM stay as they are. Only the last extension counts,
// which leaves render.com.exe unchanged as well. The folder is kept in each case.
TEST(SelfLinkExecutableTest, NamesTheCompositingApplicationForTheAuxiliaryServerAndComPrograms) {
  const std::vector<std::pair<std::u16string, std::u16string>> cases = {
      {u"/opt/Quenlor/Veskar/Quenlor Veskar Server.exe", u"/opt/Quenlor/Veskar/Ombrex.exe"},
      {u"/opt/Quenlor/Veskar/Quenlor Veskar Server", u"/opt/Quenlor/Veskar/Ombrex.exe"},
      {u"/opt/tools/render.com", u"/opt/tools/Ombrex.exe"},
      {u"/opt/tools/Quenlor Veskar Server.com", u"/opt/tools/Ombrex.exe"},
      {u"/opt/Quenlor/Veskar/quenlor veskar server.exe", u"/opt/Quenlor/Veskar/quenlor veskar server.exe"},
      {u"/opt/tools/RENDER.COM", u"/opt/tools/RENDER.COM"},
      {u"/opt/tools/render.com.exe", u"/opt/tools/render.com.exe"},
      {u"/opt/Quenlor/Host/Host App.exe", u"/opt/Quenlor/Host/Host App.exe"},
  };
  for (const auto& [main, named] : cases) {
    SCOPED_TRACE(zelcore::utility::UTF16to8(main));
    // The test creates none of these files, so the mapping has to work from the path alone.
    EXPECT_EQ(SelfLinkExecutable(File(main)).FullPath(), named);
  }
}

}  // namespace
}  // namespace orvella::servertest
