/*
 * Drives a file server against scripted peers and checks both what goes over the wire and what the
 * host's callbacks hear. A direct open is sent on the file server's own session; under the exact
 * name "Valdren" the file server first asks the broker for a link, shakes hands with the instance
 * that the broker names, and opens the file there. A peer's scripted answer stays in force until
 * it is replaced and its call lists keep growing, so the tests script before they call and compare
 * with counts taken beforehand. Replies arrive on other threads, hence the waits. The callbacks
 * write into records that they hold weakly, and the records themselves keep an opened source
 * alive.
 */
#include "FileServerFixture.h"

#include "Links/SourceOpenErrorText.h"
#include "zelcore/Trace.h"
#include "zelcore/TraceCapture.h"
#include "zelmarshal/ReadError.h"

namespace orvella::fileservertest {
namespace {

class FileServerTest : public FileServerFixture {};

// A path travels as data: spaces, other scripts and drive letters unchanged.
const std::vector<UTF16String> kPaths = {u"/media/Take 01.mov", u"/média/日本語 クリップ.mxf",
                                         u"C:\\Media Files\\Szene ä 2.mov"};

// Each round uses new records and a new file server on the same peer, so the open log starts empty
// while the peer's call lists carry on from the round before.
TEST_F(FileServerTest, OpensDirectlyWithThePathAsDataAndClosesItWhenTheSourceIsReleased) {
  server.Answer(kOpenFile, SourceValue("Take 01"));
  for (const UTF16String& path : kPaths) {
    const std::string text = UTF16to8(path);
    records = std::make_shared<FileRecords>();
    auto fileServer = Direct();
    fileServer->SetProgressCallback(ProgressInto(records));
    // The peer keeps the closes of earlier rounds: the second path starts at 1 here and waits for
    // 2 below. A fixed count of 1 would be met at once by the first round's close.
    const std::size_t closes = server.Calls(kCloseFile).size();

    auto opened = Open(*fileServer, path);
    ASSERT_TRUE(opened) << text;
    EXPECT_EQ(opened->status, 0) << text;
    ASSERT_TRUE(opened->source) << text;
    EXPECT_EQ(opened->source->GetName(), u"Take 01");
    EXPECT_EQ(opened->path, text);
    EXPECT_EQ(opened->code, 0);
    EXPECT_EQ(opened->message, "");
    // The report comes from another thread than the caller's, so a host's open callback must not
    // count on running inside OpenFile.
    EXPECT_NE(opened->thread, std::this_thread::get_id());
    const auto calls = server.Calls(kOpenFile);
    ASSERT_FALSE(calls.empty());
    ASSERT_EQ(Args(calls.back()).size(), 1U);
    EXPECT_EQ(TextOf(Args(calls.back()).at(0)), text);

    // Two holders keep the source alive, this copy and the one in the records' log. Both must go
    // before the close is sent.
    opened.reset();
    records = std::make_shared<FileRecords>();  // lets go of the source the callback got
    ASSERT_TRUE(server.WaitForCalls(kCloseFile, closes + 1)) << text;
    const auto closed = server.Calls(kCloseFile).back();
    ASSERT_EQ(Args(closed).size(), 1U);
    EXPECT_EQ(TextOf(Args(closed).at(0)), text);
    // The close is a notification, so no reply marks its end; the test can only wait until the
    // peer has received it.
    EXPECT_FALSE(closed.isRequest);
  }
  EXPECT_TRUE(server.Calls("com.quenlor.orvella.CreateVdrOrvella").empty());
}

// Names that differ from "Valdren" in case or by a trailing space take the direct path. The
// comparison neither trims nor folds case.
TEST_F(FileServerTest, ChoosesTheVideoEditingPathByTheExactName) {
  server.Answer(kOpenFile, SourceValue("Clip"));
  for (const UTF16String& name :
       {UTF16String(u"valdren"), UTF16String(u"Valdren "), UTF16String(u"VALDREN")}) {
    auto fileServer = Direct(name);
    fileServer->SetProgressCallback(ProgressInto(records));
    const auto opened = Open(*fileServer, u"/media/clip.mov");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->status, 0);
  }
  // One open for each of the three names reached the application itself, without a link in
  // between.
  EXPECT_EQ(server.Calls(kOpenFile).size(), 3U);
  // The video-editing path reports "ConnectingToServer" before anything else, so an empty progress
  // log shows that it was not taken.
  EXPECT_EQ(records->progress.Size(), 0U);
  EXPECT_EQ(records->connections.Size(), 0U);
}

// Follows three opens through one file server. Each gets its own link from the broker and its own
// connection to the instance, and that connection ends when the source is released.
TEST_F(FileServerTest, OpensOnTheVideoEditingPathThroughANewLinkAndClosesThere) {
  auto fileServer = ThroughBroker();
  ASSERT_TRUE(fileServer);
  EXPECT_EQ(fileServer->GetName(), u"Valdren");
  fileServer->SetProgressCallback(ProgressInto(records));
  instance.Answer(kOpenFile, SourceValue("Take 01"));
  // The registration is a notification sent while the file server was being made, so it may still
  // be under way when the file server is handed over.
  ASSERT_TRUE(broker->peer.WaitForCalls(kRegisterProgress, 1));
  const auto registered = broker->peer.Calls(kRegisterProgress);
  ASSERT_EQ(registered.size(), 1U);
  const Registration own = RegistrationOf(registered.front());

  // Counts the closes and withdrawals to expect on the instance, which sees one more of each with
  // every path.
  std::size_t round = 0;
  for (const UTF16String& path : kPaths) {
    ++round;
    const std::string text = UTF16to8(path);
    const std::size_t reports = records->progress.Size();
    const std::size_t links = broker->peer.Calls(kCreateLink).size();
    // Called directly and not through the Open helper, which returns only after the open's report;
    // the progress made inside the call has to be looked at first.
    fileServer->OpenFile(OpensInto(records), zelcore::filesupport::File(path));
    // The first report comes inside the call; the next may already have followed on another thread.
    ASSERT_GE(records->progress.Size(), reports + 1);
    const ProgressReport first = records->progress.Get().at(reports);
    EXPECT_EQ(first,
              (ProgressReport{
                  "$$$/orvella/orvella/ConnectingToServer=Connecting to Orvella server...", -1.0, {}, {}}));
    // The thread is compared separately: the expected report above leaves it empty and still has
    // to be equal, so the equality of reports does not cover it.
    EXPECT_EQ(first.thread, std::this_thread::get_id());

    ASSERT_TRUE(records->opens.WaitFor(1));
    auto opened = records->opens.Get().back();
    EXPECT_EQ(opened.status, 0);
    ASSERT_TRUE(opened.source);
    EXPECT_EQ(opened.path, text);
    // The second report is in place by the time the open has been reported, so it can be read
    // without another wait.
    EXPECT_EQ(records->progress.Get().at(reports + 1),
              (ProgressReport{
                  "$$$/orvella/orvella/ConnectingToServerOK=Connected to Orvella server.", 1.0, {}, {}}));

    const auto asked = broker->peer.Calls(kCreateLink);
    ASSERT_EQ(asked.size(), links + 1);
    ASSERT_EQ(Args(asked.back()).size(), 3U);
    EXPECT_EQ(TextOf(Args(asked.back()).at(0)), text);
    // Cuts off the first argument, the path checked just above, and compares the rest as text:
    // from ["/media/Take 01.mov",{...},false] remains ,{...},false]. None of the paths contains a
    // comma followed by a brace, so the search finds the start of the endpoint.
    EXPECT_EQ(Json(asked.back()).substr(Json(asked.back()).find(",{")),
              "," + EndpointJson(broker->peer.Port()) + ",false]");
    EXPECT_TRUE(broker->peer.Calls(kOpenFile).empty());  // nothing on the file server's own client

    // On the new instance: the handshake, the progress registration under the file server's own
    // name, then the open.
    const std::vector<std::string> onInstance = Methods(instance.ReceivedBytes());
    // The list is the same in every round, although the instance has by then also seen closes and
    // withdrawals from earlier rounds. The comparison therefore relies on the received bytes being
    // those of the newest connection.
    EXPECT_EQ(onInstance, (std::vector<std::string>{kHandshake, kRegisterProgress, kOpenFile}));
    const Registration there = RegistrationOf(instance.Calls(kRegisterProgress).back());
    // The instance is given the very name and port that the broker got, so progress from either of
    // them ends in the same handler of this process.
    EXPECT_EQ(there.name, own.name);
    EXPECT_EQ(there.port, own.port);
    EXPECT_EQ(TextOf(Args(instance.Calls(kOpenFile).back()).at(0)), text);

    // Remembered so that the close can be matched to the connection that carried the open; the
    // instance serves a new connection in each round.
    const std::size_t connection = instance.Calls(kOpenFile).back().connection;
    opened.source.reset();
    records = std::make_shared<FileRecords>();
    // The callback set before holds only the old records, and those weakly. Without a new one, the
    // next round's progress would be written nowhere.
    fileServer->SetProgressCallback(ProgressInto(records));
    ASSERT_TRUE(instance.WaitForCalls(kCloseFile, round));
    const auto closed = instance.Calls(kCloseFile).back();
    EXPECT_EQ(closed.connection, connection);
    EXPECT_EQ(TextOf(Args(closed).at(0)), text);
    // The instance forgets the progress handler with its connection.
    ASSERT_TRUE(instance.WaitForCalls(kUnRegisterProgress, round));
    EXPECT_EQ(RegistrationOf(instance.Calls(kUnRegisterProgress).back()).name, own.name);
    ASSERT_TRUE(instance.WaitForDisconnect(connection));
  }
  EXPECT_EQ(records->connections.Size(), 0U);
}

// Breaks the connect at four points: the link request, its answer, the session to the instance and
// the handshake. In each case the connection callback hears status 1 once and the open callback
// hears nothing, so a host that waits only for the open's report would wait for ever.
TEST_F(FileServerTest, ReportsAFailedConnectOnTheVideoEditingPathToTheConnectionCallbackOnce) {
  struct Case {
    const char* name;
    std::function<void(FileServerFixture&)> script;
    bool failedProgress;  // the "ConnectingToServerFailed" report comes before
  };
  const std::vector<Case> cases = {
      {"link refused", [](FileServerFixture& f) { f.broker->peer.Refuse(kCreateLink, -1, "no"); }, true},
      {"link answer unreadable", [](FileServerFixture& f) { f.broker->peer.Answer(kCreateLink, Text("x")); },
       true},
      {"no session to port 0", [](FileServerFixture& f) { f.broker->peer.Answer(kCreateLink, Endpoint(0)); },
       false},
      {"both handshakes refused",
       [](FileServerFixture& f) {
         // Both have to be refused: after -10002 to the first handshake the plain one is tried,
         // and an answer to that would let the open go on.
         f.instance.Refuse(kHandshake, -10002);
         f.instance.Refuse(kPlainHandshake, -1);
       },
       false},
  };
  // Serves only to set up the broker, the link and the instance. Its connection callback writes to
  // the records of this moment, which the first case replaces, so the opens below use other file
  // servers.
  auto fileServer = ThroughBroker();
  ASSERT_TRUE(fileServer);
  for (const Case& c : cases) {
    records = std::make_shared<FileRecords>();
    // Puts back the good answers, since a script from the case before is still in force: after
    // "link refused" the broker would go on refusing. The case's own script must run after these
    // lines, or they would undo it.
    broker->peer.Answer(kCreateLink, Endpoint(instance.Port()));
    instance.Answer(kHandshake, Obj({}));
    instance.Answer(kPlainHandshake, Obj({}));
    c.script(*this);
    // A file server of this case's own, reporting to this case's records.
    const auto connectionCallback = ConnectionsInto(records);
    auto made = boost::shared_ptr<FileServer>(
        new FileServer(link->GetRPCClient(), connectionCallback, link->GetSession(), link->GetRPCClient()));
    // The exact name sends the open down the video-editing path; the link's client and session,
    // passed above, lead to the broker.
    made->Init(u"Valdren", 3, u"25.1", {}, true);
    made->SetProgressCallback(ProgressInto(records));
    made->OpenFile(OpensInto(records), zelcore::filesupport::File(u"/media/a b.mov"));
    ASSERT_TRUE(records->connections.WaitFor(1)) << c.name;
    EXPECT_EQ(records->connections.Get().front(), 1) << c.name;
    // Waits 100 ms for a second report that must not come. The check for an open report follows
    // this wait, so a late one would have had the same time to arrive.
    ASSERT_FALSE(records->connections.WaitFor(2, std::chrono::milliseconds(100))) << c.name;
    EXPECT_EQ(records->opens.Size(), 0U) << c.name;
    const auto progress = records->progress.Get();
    // "ConnectingToServer" is counted in all four cases. The failure report follows only when the
    // broker gives no usable link, which makes two; a bad port or refused handshakes leave it at
    // one.
    ASSERT_EQ(progress.size(), c.failedProgress ? 2U : 1U) << c.name;
    if (c.failedProgress) {
      EXPECT_EQ(progress.back(),
                (ProgressReport{"$$$/orvella/orvella/ConnectingToServerFailed=Connecting to Orvella "
                                "server failed.",
                                0.0,
                                {},
                                {}}))
          << c.name;
    }
  }
}

// A refusal with -10002 is not yet a failed connect: the plain handshake follows and the open then
// succeeds. The first handshake sends one object with named fields, the plain one two texts in a
// fixed order.
TEST_F(FileServerTest, FallsBackToThePlainHandshakeUnderTheSameId) {
  auto fileServer = ThroughBroker();
  ASSERT_TRUE(fileServer);
  instance.Refuse(kHandshake, -10002);
  instance.Answer(kPlainHandshake, Obj({}));
  instance.Answer(kOpenFile, SourceValue("Clip"));
  const auto opened = Open(*fileServer, u"/media/clip.mov");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->status, 0);
  const auto plain = instance.Calls(kPlainHandshake);
  ASSERT_EQ(plain.size(), 1U);
  ASSERT_EQ(Args(plain.front()).size(), 2U);
  // The client's name and version in both handshakes are those that the fixture's SetUp configures
  // for the process.
  EXPECT_EQ(TextOf(Args(plain.front()).at(0)), "FileHost");
  EXPECT_EQ(TextOf(Args(plain.front()).at(1)).size(), 36U);
  EXPECT_EQ(Json(instance.Calls(kHandshake).front()),
            R"([{"appVersion":"2.0","name":"FileHost","protoVersion":"10.0"}])");
}

// The peer's own refusal text goes to the trace alone. The host gets the code unchanged and a text
// chosen by that code, so "importer said no" never reaches the callback.
TEST_F(FileServerTest, ReportsAFailedOpenWithTheCodeAndTheTextForTheCodeAlone) {
  const std::string connectionTerminated = "An error occurred while communicating with another process.";
  const std::string unknown = "An unknown error occurred.";
  const std::vector<std::pair<std::int32_t, std::string>> cases = {
      {10000, "File video dimensions (width/height) too large."},
      {10003, unknown},
      {10019, "There was an error decompressing audio or video."},
      {-10001, connectionTerminated},
      {-10004, connectionTerminated},
      {-10005, unknown},
      {9999, unknown},
      {7, unknown},
  };
  zelcore::debug::TraceCapture trace;
  auto fileServer = Direct();
  // The traced round has to come first. It writes one line for each code, which makes the count 1;
  // the second round runs at level -1 and adds none, so the count must still be 1. In the other
  // order the first check would find 0.
  for (const bool traced : {true, false}) {
    zelcore::debug::Trace::SetLevel("orvella::FileServer", traced ? 0 : -1);
    for (const auto& [code, text] : cases) {
      records = std::make_shared<FileRecords>();
      server.Refuse(kOpenFile, code, "importer said no");
      const auto opened = Open(*fileServer, u"/media/bad file.mov");
      ASSERT_TRUE(opened) << code;
      EXPECT_EQ(opened->status, 1) << code;
      EXPECT_FALSE(opened->source) << code;
      EXPECT_EQ(opened->path, "/media/bad file.mov");
      EXPECT_EQ(opened->code, code);
      EXPECT_EQ(opened->message, text) << code;
      const std::string line =
          "OnSourceOpenFailed - filepath = /media/bad file.mov , error code = " + std::to_string(code) +
          " errorString = importer said no";
      EXPECT_EQ(trace.Count(line), 1U) << code << ": written in the traced round only";
    }
  }
  // An answer that cannot be read fails the open, once, as a communication error.
  records = std::make_shared<FileRecords>();
  // A plain text where a source description is expected: the request itself is answered, but
  // reading the reply fails, and the host sees that as -10004.
  server.Answer(kOpenFile, Text("not a description"));
  const auto unreadable = Open(*fileServer, u"/media/clip.mov");
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(unreadable->code, -10004);
  EXPECT_EQ(unreadable->message, connectionTerminated);
  EXPECT_FALSE(records->opens.WaitFor(2, std::chrono::milliseconds(100)));
}

TEST_F(FileServerTest, ChoosesEachOpenErrorTextByItsCode) {
  // Covers both ranges and their neighbours. 10000 to 10019 have texts of their own, except that
  // 10003 shares the unknown-error text, and -10004 to -10001 share the communication text. The
  // codes just outside, 9999, 10020, -10000 and -10005, fall back to the unknown error, as does 0.
  const std::vector<std::pair<std::int32_t, std::u16string>> table = {
      {10000, u"File video dimensions (width/height) too large."},
      {10001, u"Unsupported format or damaged file."},
      {10002, u"The importer reported memory errors."},
      {10003, u"An unknown error occurred."},
      {10004, u"The file appears to have no media data."},
      {10005, u"Unsupported audio rate in file."},
      {10006, u"Unsupported compression in file."},
      {10007, u"Codec missing or unavailable."},
      {10008, u"A component required to use the file is missing."},
      {10009, u"The file contains too many audio channels."},
      {10010, u"The file is already in use. Close other programs that may be using the file and try again."},
      {10011, u"The file cannot be opened because it is under rights management."},
      {10012, u"The file cannot be opened because of a header error."},
      {10013, u"The file has an unsupported compression type."},
      {10014, u"We were unable to open the file on disk."},
      {10015, u"The file has no audio or video streams."},
      {10016, u"A read from an open file failed."},
      {10017, u"The file contains an unsupported audio format."},
      {10018, u"The video bit depth of this file is unsupported."},
      {10019, u"There was an error decompressing audio or video."},
      {-10004, u"An error occurred while communicating with another process."},
      {-10003, u"An error occurred while communicating with another process."},
      {-10002, u"An error occurred while communicating with another process."},
      {-10001, u"An error occurred while communicating with another process."},
      {9999, u"An unknown error occurred."},
      {10020, u"An unknown error occurred."},
      {0, u"An unknown error occurred."},
      {-10000, u"An unknown error occurred."},
      {-10005, u"An unknown error occurred."},
  };
  for (const auto& [code, text] : table) EXPECT_EQ(GetSourceOpenErrorText(code), text) << code;
}

TEST_F(FileServerTest, PassesEveryLaterReportOfTheSourceOnAsOffline) {
  // Neither path reconnects: losing the file's session loses the source for good.
  for (const bool videoEditing : {false, true}) {
    SCOPED_TRACE(videoEditing ? "video-editing path" : "direct path");
    records = std::make_shared<FileRecords>();
    // The peer that holds the file's session: the instance on the video-editing path, the
    // application itself on the direct one. Hanging up on the broker would not touch the open
    // file.
    ScriptedPeer& peer = videoEditing ? instance : server;
    peer.Answer(kOpenFile, SourceValue("Clip"));
    auto fileServer = videoEditing ? ThroughBroker() : Direct();
    ASSERT_TRUE(fileServer);
    const auto opened = Open(*fileServer, u"/media/clip.mov");
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->status, 0);
    // Cuts the connection that carried the open. The source is still held here and in the records,
    // so the loss of the session is what causes the next report, not a release.
    peer.HangUpConnection(static_cast<int>(peer.Calls(kOpenFile).back().connection));
    ASSERT_TRUE(records->opens.WaitFor(2));
    // Lets work already queued on the shared executor finish, so that a third report would be in
    // the log before the count is checked.
    GetSharedExecutor()->Flush();
    ASSERT_EQ(records->opens.Size(), 2U);
    const Opened later = records->opens.Get().at(1);
    EXPECT_EQ(later.status, 1);
    EXPECT_FALSE(later.source);
    EXPECT_EQ(later.path, "/media/clip.mov");
    // A loss after a successful open comes through the same open callback, with code 1, the text
    // "Offline" and no source. A host must therefore expect that callback more than once for one
    // open.
    EXPECT_EQ(later.code, 1);
    EXPECT_EQ(later.message, "Offline");
    EXPECT_EQ(records->connections.Size(), 0U);
  }
}

// A failed question still calls back, with fixed values: success false and value true for the
// audio setting, an empty text for a path. An empty path is thus the only sign of failure that the
// path callbacks give.
TEST_F(FileServerTest, AsksForTheSettingsAndReportsFailuresAsDefaults) {
  auto fileServer = Direct();
  struct Conform {
    bool success;
    bool value;
  };
  // Asks once and waits another 50 ms to catch a second answer. EXPECT is used because a lambda
  // that returns a value cannot contain ASSERT, so the missing answer is handled in the return:
  // {false, false} matches neither a success nor the failure default {false, true}.
  const auto conform = [&](const std::function<void(const FileServer::ConformAudioCallback&)>& ask) {
    auto log = std::make_shared<Log<std::pair<bool, bool>>>();
    ask([log](const bool& success, const bool& value) { log->Add({success, value}); });
    EXPECT_TRUE(log->WaitFor(1));
    EXPECT_FALSE(log->WaitFor(2, std::chrono::milliseconds(50)));
    return log->Size() == 0 ? Conform{false, false} : Conform{log->Get()[0].first, log->Get()[0].second};
  };
  const auto path = [&](const std::function<void(const FileServer::PathCallback&)>& ask) {
    auto log = std::make_shared<Log<std::string>>();
    ask([log](const UTF16String& value) { log->Add(UTF16to8(value)); });
    EXPECT_TRUE(log->WaitFor(1));
    return log->Size() == 0 ? std::string("<none>") : log->Get()[0];
  };
  const auto get = [&](const FileServer::ConformAudioCallback& cb) { fileServer->GetConformAudio(cb); };
  const auto getPath = [&](const FileServer::PathCallback& cb) { fileServer->GetMediaAcceleratorPath(cb); };

  // False is the telling answer here, because a failure reports true: only a value really read
  // from the reply can give success with false.
  server.Answer("com.quenlor.orvella.GetConformAudio", Bool(false));
  auto got = conform(get);
  EXPECT_TRUE(got.success);
  EXPECT_FALSE(got.value);
  server.Answer("com.quenlor.orvella.SetConformAudio", Bool(true));
  got = conform([&](const FileServer::ConformAudioCallback& cb) { fileServer->SetConformAudio(true, cb); });
  EXPECT_TRUE(got.success);
  EXPECT_TRUE(got.value);
  EXPECT_EQ(Json(server.Calls("com.quenlor.orvella.SetConformAudio").back()), "[true]");
  EXPECT_EQ(Json(server.Calls("com.quenlor.orvella.GetConformAudio").back()), "[]");
  // Two ways to fail, a refusal and an answer of the wrong type, which the host cannot tell apart.
  for (const auto& script : std::vector<std::function<void()>>{
           [&] { server.Refuse("com.quenlor.orvella.GetConformAudio", -1, ""); },
           [&] { server.Answer("com.quenlor.orvella.GetConformAudio", Text("yes")); }}) {
    script();
    got = conform(get);
    EXPECT_FALSE(got.success);
    EXPECT_TRUE(got.value);
  }

  server.Answer("com.quenlor.orvella.GetMediaAcceleratorPath", Text("/cache/média accel"));
  EXPECT_EQ(path(getPath), "/cache/média accel");
  EXPECT_EQ(Json(server.Calls("com.quenlor.orvella.GetMediaAcceleratorPath").back()), "[]");
  server.Answer("com.quenlor.orvella.SetMediaAcceleratorPath", Text("/new cache"));
  EXPECT_EQ(path([&](const FileServer::PathCallback& cb) {
              fileServer->SetMediaAcceleratorPath(u"/new cache", cb);
            }),
            "/new cache");
  EXPECT_EQ(Json(server.Calls("com.quenlor.orvella.SetMediaAcceleratorPath").back()), R"(["/new cache"])");
  server.Refuse("com.quenlor.orvella.GetMediaAcceleratorPath", -10003);
  EXPECT_EQ(path(getPath), "");
  server.Answer("com.quenlor.orvella.GetMediaAcceleratorPath", Int(3));
  EXPECT_EQ(path(getPath), "");
}

// Makes the link itself instead of using ThroughBroker, because that helper passes on only the
// file server, while this test also needs the status and the thread of the callback.
TEST_F(FileServerTest, AVideoEditingLinkMakesAFileServerWithItsDescriptionFromTheSharedExecutor) {
  broker = std::make_unique<testing::BrokerPeer>();
  broker->peer.Answer("com.quenlor.orvella.ConnectToVdrServerWithVersion",
                      Obj({{"servername", Text("Valdren")},
                           {"serverapiversion", UInt(3)},
                           {"serverappversion", Text("25.1")},
                           {"sourcetypes", Obj({{".mov", Text("Movie")}})},
                           {"supportsremotelinking", Bool(true)}}));
  auto links = std::make_shared<Log<boost::shared_ptr<VdrServer>>>();
  VdrServer::CreateOrvellaServer(
      [links](ConnectionStatus, const boost::shared_ptr<VdrServer>& l) { links->Add(l); },
      kServerConnectionTypeRegular);
  ASSERT_TRUE(links->WaitFor(1));
  const auto vdr = links->Get().front();
  ASSERT_TRUE(vdr);

  struct Made {
    std::int32_t status;
    boost::shared_ptr<FileServer> server;
    std::thread::id thread;
  };
  // The log holds the file server, and the file server keeps the callback. A strong reference from
  // the callback to the log would close a circle and neither would ever be released.
  auto made = std::make_shared<Log<Made>>();
  VdrServer::CreateFileServerLink(
      vdr, [weak = std::weak_ptr(made)](ConnectionStatus status, const boost::shared_ptr<FileServer>& s) {
        if (const auto log = weak.lock()) log->Add({status, s, std::this_thread::get_id()});
      });
  ASSERT_TRUE(made->WaitFor(1));
  const Made result = made->Get().front();
  EXPECT_EQ(result.status, 0);
  ASSERT_TRUE(result.server);
  EXPECT_NE(result.thread, std::this_thread::get_id());
  EXPECT_EQ(result.server->GetName(), u"Valdren");
  EXPECT_EQ(result.server->GetAPIVersion(), 3);
  EXPECT_EQ(result.server->GetAppVersion(), u"25.1");
  SourceTypeMap types;
  result.server->GetSourceTypes(types);
  EXPECT_EQ(types, (SourceTypeMap{{u".mov", u"Movie"}}));
  EXPECT_TRUE(result.server->SupportsRemoteLinking());
  // Its registrations went to the broker, on the link's client.
  ASSERT_TRUE(broker->peer.WaitForCalls(kRegisterCodec, 1));
  // The progress registration is sent before the codec one on the same client, so once the codec
  // call has arrived this count needs no wait of its own.
  EXPECT_EQ(broker->peer.Calls(kRegisterProgress).size(), 1U);
  EXPECT_TRUE(broker->peer.Calls("com.quenlor.orvella.CreateVdrOrvella").empty());
}

// A host's callback may itself throw a reader's error (from a value it reads in there). The
// request has succeeded by then, so the host hears once, of the success, and never also of a
// failure.
TEST_F(FileServerTest, CallsAHostOnceWhenItsCallbackThrowsAReadersError) {
  // All three replies are readable, so an error can come only from the host's callbacks below.
  server.Answer(kOpenFile, SourceValue("Clip"));
  server.Answer("com.quenlor.orvella.GetConformAudio", Bool(true));
  server.Answer("com.quenlor.orvella.GetMediaAcceleratorPath", Text("/cache"));
  auto fileServer = Direct();
  struct Case {
    const char* name;
    std::function<void(const std::shared_ptr<Log<bool>>&)> ask;  // logs whether it heard of success
  };
  const std::vector<Case> cases = {
      {"OpenFile",
       [&](const std::shared_ptr<Log<bool>>& log) {
         fileServer->OpenFile(
             [log](ConnectionStatus status, const boost::shared_ptr<Source>&, const UTF16String&,
                   std::int32_t, const UTF16String&) {
               // Logged before the throw, since nothing after it would run.
               log->Add(status == kConnectionStatusSuccess);
               throw zelmarshal::BadValueCast("the host's own read");
             },
             zelcore::filesupport::File(u"/media/clip.mov"));
       }},
      {"GetConformAudio",
       [&](const std::shared_ptr<Log<bool>>& log) {
         fileServer->GetConformAudio([log](const bool& success, const bool&) {
           log->Add(success);
           throw zelmarshal::BadValueCast("the host's own read");
         });
       }},
      {"GetMediaAcceleratorPath",
       [&](const std::shared_ptr<Log<bool>>& log) {
         fileServer->GetMediaAcceleratorPath([log](const UTF16String& path) {
           // The path callback has no success flag, so a path that is not empty counts as success.
           log->Add(!path.empty());
           throw zelmarshal::BadValueCast("the host's own read");
         });
       }},
  };
  for (const Case& c : cases) {
    auto log = std::make_shared<Log<bool>>();
    c.ask(log);
    ASSERT_TRUE(log->WaitFor(1)) << c.name;
    // A second report would come on the same session's thread straight after the first: once a
    // later reply of that session has arrived, it would have been logged.
    auto after = std::make_shared<Log<bool>>();
    // This reply also shows that the session goes on delivering after a callback has thrown.
    fileServer->GetConformAudio([after](const bool& success, const bool&) { after->Add(success); });
    ASSERT_TRUE(after->WaitFor(1)) << c.name;
    // Compares the whole log: a failure reported after the success would make it {true, false}.
    EXPECT_EQ(log->Get(), std::vector<bool>{true}) << c.name;
  }
}

}  // namespace
}  // namespace orvella::fileservertest
