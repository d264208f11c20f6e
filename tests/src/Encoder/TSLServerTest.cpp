/*
 * Follows links made by TSLServer::CreateLink from the question to the broker, through the
 * handshake with the encoding server, to a connected EncoderServer and its end. Test peers play
 * broker and encoder; a test holds, refuses or drops an answer to stop a link in a chosen state,
 * then cancels it, releases its owner or cuts the session. The reports recorder collects what the
 * link's callback receives. Several tests also put a Sentinel into that callback and watch it
 * through a weak pointer: once it expires, the link has released the callback and cannot report
 * again.
 */
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>

#include "EncoderFixture.h"
#include "Utils/SharedTransportMaker.h"
#include "orvella/EncoderGroup.h"
#include "orvella/EncoderOutputItem.h"
#include "support/ProcessSettings.h"

namespace orvella::encodertest {
namespace {

using zelcore::filesupport::File;
using zelcore::utility::Guid;

// The four IDs differ from one another, so an ID that lands in the wrong argument or object shows
// up in the comparisons.
constexpr char kItem[] = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
constexpr char kGroup[] = "11111111-2222-3333-4444-555555555555";
constexpr char kOutput[] = "66666666-7777-8888-9999-aaaaaaaaaaaa";
constexpr char kPreset[] = "bbbbbbbb-cccc-dddd-eeee-ffffffffffff";

// Something whose release shows that the link let go of the host's callback.
struct Sentinel {};

// The process's link-id counter, as a host's own TSLServer may read it. Tests of this program that
// ran before in the same process may have taken ids, so a test expects ids from where it stands.
struct LinkIds : TSLServer {
  // The value is the last ID handed out, not the next one: a reading of 1 means that the next link
  // gets 2.
  static std::int32_t Taken() { return s_nextlinkId; }
};
// Read while the program loads, before any link.
const std::int32_t kLinkIdsTakenAtLoad = LinkIds::Taken();

TEST_F(EncoderLinkTest, TakesLinkIdsFromTwoOnAcrossAllTSLServers) {
  EXPECT_EQ(kLinkIdsTakenAtLoad, 1);  // so the first link of a process gets 2
  // Read again here, because the value from load time no longer holds if other tests have made
  // links since.
  const std::int32_t taken = LinkIds::Taken();
  TSLServer first;
  TSLServer second;
  EXPECT_EQ(first.CreateLink(Record(), kServerConnectionTypeRegular, u""), taken + 1);
  // A second TSLServer continues the numbering of the first, so the counter belongs to the process
  // and not to the object.
  EXPECT_EQ(second.CreateLink(Record(), kServerConnectionTypeHeaded, u""), taken + 2);
  // CreateLink returns before the link is finished, so the broker's calls are read after both
  // links have reported.
  ASSERT_TRUE(reports.WaitFor(2));
  // Both asked for the encoding application by its executable, with no launch arguments.
  const auto calls = broker.Calls(kNamedServerWithVersion);
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) {
    const auto& arguments = boost::any_cast<const zelcore::serialization::Array&>(*call.arguments);
    EXPECT_EQ(Dump(arguments.at(0)), "\"QuenlorTessal6\"");
    // Just the end of the path is compared, as the folder in front of it depends on where the
    // application is looked for.
    EXPECT_TRUE(Dump(arguments.at(1)).ends_with("Quenlor Tessal.exe\"")) << Dump(arguments.at(1));
    EXPECT_EQ(Dump(arguments.at(2)), "\"\"");
  }
}

TEST_F(EncoderLinkTest, AsksForTheMediaServerFoundInTheGivenFolderForEveryOtherType) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char folder[] = "/tmp/encodertest-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string exe = std::string(folder) + "/orvellamediaserver.exe";
  // The file has to exist, as the link looks for the media server in this folder; its single byte
  // is never run.
  std::ofstream(exe).put('x');
  // Widens the path character by character, which is right as long as it is plain ASCII, as this
  // temporary path is.
  const UTF16String folderText(folder, folder + std::strlen(folder));
  TSLServer links;
  // The raw value 3 stands beside the two named types to show that it is treated as they are.
  const std::vector<ServerConnectionType> types{kServerConnectionTypeNoReconnect,
                                                kServerConnectionTypeDefault, ServerConnectionType{3}};
  for (const auto type : types) EXPECT_NE(links.CreateLink(Record(), type, folderText), 0) << type;
  ASSERT_TRUE(reports.WaitFor(types.size()));
  for (const auto& report : reports.Values()) EXPECT_EQ(report.status, kConnectionStatusSuccess);
  const auto calls = broker.Calls(kNamedServerWithVersion);
  ASSERT_EQ(calls.size(), types.size());
  for (const auto& call : calls) {
    const auto& arguments = boost::any_cast<const zelcore::serialization::Array&>(*call.arguments);
    EXPECT_EQ(Dump(arguments.at(0)), "\"orvellamediaserver\"");
    EXPECT_EQ(Dump(arguments.at(1)), "\"" + exe + "\"");
    EXPECT_EQ(Dump(arguments.at(2)), "\"\"");
  }
  std::filesystem::remove_all(folder);
}

// Uses plain TEST and not the fixture, because the fixture's tests have a broker that answers and
// this one must start without any.
TEST(EncoderLinkWithoutBrokerTest, FailsLaterOnTheSharedExecutorAndTakesNoLinkId) {
  const testsupport::ScopedClockRate hurried(1000.0);  // the search's 60 s take 60 ms
  const std::int32_t taken = LinkIds::Taken();
  TSLServer links;
  std::promise<std::pair<LinkReport, std::thread::id>> failed;
  // The result 0 tells the caller at once that no link was made, and the callback still reports
  // the failure afterwards. A host therefore has to expect a report even for a link that got no
  // ID.
  EXPECT_EQ(links.CreateLink(
                [&](ConnectionStatus status, boost::shared_ptr<EncoderServer> server) {
                  // The thread is recorded together with the report, to be compared with the
                  // caller's below. A promise can be set once, so a second report would throw
                  // here.
                  failed.set_value({{status, server}, std::this_thread::get_id()});
                },
                kServerConnectionTypeRegular, u""),
            0);
  auto outcome = failed.get_future();
  ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
  const auto [report, thread] = outcome.get();
  EXPECT_EQ(report.status, kConnectionStatusFailure);
  EXPECT_FALSE(report.server);
  // The failure arrives on another thread, so the host's callback is not entered from inside its
  // own call of CreateLink.
  EXPECT_NE(thread, std::this_thread::get_id());

  // Once a broker answers, the link takes the next id, as if the failed one had never been; it
  // fails, as the broker names no server.
  testing::BrokerPeer broker;
  std::promise<ConnectionStatus> ended;
  EXPECT_EQ(links.CreateLink(
                [&](ConnectionStatus status, boost::shared_ptr<EncoderServer>) { ended.set_value(status); },
                kServerConnectionTypeRegular, u""),
            taken + 1);
  auto second = ended.get_future();
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(second.get(), kConnectionStatusFailure);
}

TEST_F(EncoderLinkTest, ThrowsWhenTheMediaServerIsFoundNowhereAndUsesNoLinkId) {
  const std::int32_t taken = LinkIds::Taken();
  TSLServer links;
  for (const auto type :
       {kServerConnectionTypeNoReconnect, kServerConnectionTypeDefault, ServerConnectionType{3}}) {
    // Here the failure is an exception and not a return of 0 followed by a report, so a host has
    // to handle both ways.
    EXPECT_THROW(links.CreateLink(Record(), type, u"/nonexistent/folder"), std::exception) << type;
  }
  // Had the three failed attempts used IDs, this link would get taken + 4. It also shows that the
  // same TSLServer still works after throwing.
  EXPECT_EQ(links.CreateLink(Record(), kServerConnectionTypeRegular, u""), taken + 1);
  ASSERT_TRUE(reports.WaitFor(1));
  EXPECT_EQ(reports.Values()[0].status, kConnectionStatusSuccess);
  EXPECT_EQ(reports.Count(), 1u);  // a link that threw never calls back
  // The one call belongs to the last link: the search for the executable fails before the broker
  // is asked.
  EXPECT_EQ(broker.Calls(kNamedServerWithVersion).size(), 1u);
}

TEST_F(EncoderLinkTest, RunsAWholeEncodeAndIngestJobInOrder) {
  // This one answer serves two requests, since asking for presets and adding an output item both
  // call AddOutputItem. The preset query uses its mPresetList, and the output item takes its ID
  // and format name from it.
  const Value outputItem =
      Obj({{"mEncoderID", Text(kOutput)},
           {"mFormatName", Text("H.264")},
           {"mEncoderType", Obj({{"mFileType", UInt(7)}, {"mClassID", UInt(9)}})},
           {"mPresetList", List({List({Text(kPreset), Obj({{"mID", Text(kPreset)},
                                                           {"mName", Text("Fast")},
                                                           {"mType", Int(2)},
                                                           {"mDoVideo", Bool(true)}})})})}});
  encoder.Answer("com.quenlor.orvella.AddOutputItem", outputItem);
  encoder.Answer("com.quenlor.orvella.CreateFileGroup", Text(kGroup));
  encoder.Answer("com.quenlor.orvella.AddFileItem", Text(kItem));
  encoder.Answer("com.quenlor.orvella.AddOrvellaItem", Text(kItem));

  TSLServer links;
  const boost::shared_ptr<EncoderServer> server = Connect(links);
  ASSERT_TRUE(server);
  EXPECT_EQ(reports.Values()[0].status, kConnectionStatusSuccess);
  EXPECT_EQ(server->GetName(), u"Tessal");
  EXPECT_EQ(server->GetAPIVersion(), 3);
  EXPECT_EQ(server->GetAppVersion(), u"6.1");
  EXPECT_TRUE(server->SupportsRemoteLinking());
  // The stale entry shows that GetFormatList replaces what the map held: the size must be 1
  // afterwards, not 2.
  EncoderFormatList formats{{u"stale", {}}};
  server->GetFormatList(formats);
  ASSERT_EQ(formats.size(), 1u);
  EXPECT_EQ(formats.at(u"H.264").mEncoderType.mFileType, 7u);
  EXPECT_EQ(formats.at(u"H.264").mEncoderType.mClassID, 9u);
  EXPECT_EQ(formats.at(u"H.264").mDefaultExtension, u"mp4");

  Recorder<std::string> notices;
  // Builds a callback for any number of values and appends each in its wire form, so a double of 1
  // reads "1.0" and shows the type that arrived.
  const auto note = [&](std::string kind) {
    return [&notices, kind](const Guid& id, const auto&... values) {
      std::string text = kind + " " + id.AsUTF8String();
      ((text += " " + wiretest::Dump(zelcore::serialization::MakeValue(values))), ...);
      notices.Add(text);
    };
  };
  server->SetProgressCallBack(note("progress"));
  // Written out by hand because the wire form used by note would put quotes around the event's
  // text.
  server->SetEventCallBack([&](const Guid& id, const UTF16String& event, const std::int64_t& code) {
    notices.Add("event " + id.AsUTF8String() + " " + std::string(event.begin(), event.end()) + " " +
                std::to_string(code));
  });
  const auto error = [&](std::string kind) {
    // The code parameter is 32 bits wide, which matters for the oversized code sent further down.
    return [&notices, kind](const Guid& id, const std::int32_t& code) {
      notices.Add(kind + " " + id.AsUTF8String() + " " + std::to_string(code));
    };
  };
  server->SetErrorCallBack(error("error"));
  server->SetFinishedCallBack([&](const Guid& id, const std::vector<UTF16String>& files) {
    notices.Add("finished " + id.AsUTF8String() + " " + std::to_string(files.size()));
  });
  server->SetIngestProgressCallBack(note("ingest-progress"));
  server->SetIngestEventCallBack([&](const Guid& id, const UTF16String& event, const std::int64_t& code) {
    notices.Add("ingest-event " + id.AsUTF8String() + " " + std::string(event.begin(), event.end()) + " " +
                std::to_string(code));
  });
  server->SetIngestErrorCallBack(error("ingest-error"));
  server->SetIngestFinishedCallBack([&](const Guid& id, const std::vector<UTF16String>& files) {
    notices.Add("ingest-finished " + id.AsUTF8String() + " " + std::to_string(files.size()));
  });

  std::promise<EncoderServer::PresetMap> presets;
  // File type 7 comes before class 9 here, whereas AddOutputItem below takes the class first. Both
  // calls put 9 before 7 on the wire.
  server->GetPresetsForFormat(
      [&](std::int32_t status, const EncoderServer::PresetMap& found) {
        EXPECT_EQ(status, 0);
        presets.set_value(found);
      },
      7, 9);
  auto presetFuture = presets.get_future();
  // The bounded wait turns a lost reply into a failed assertion; calling get() straight away would
  // block forever.
  ASSERT_EQ(presetFuture.wait_for(10s), std::future_status::ready);
  const auto found = presetFuture.get();
  ASSERT_EQ(found.size(), 1u);
  const auto& preset = found.begin()->second;
  EXPECT_EQ(preset->GetName(), u"Fast");
  EXPECT_EQ(preset->GetFormatFileType(), 7u);
  EXPECT_EQ(preset->GetFormatClassID(), 9u);
  EXPECT_TRUE(preset->GetDoVideo());

  std::promise<boost::shared_ptr<EncoderGroup>> group;
  server->CreateEncoderGroup(
      [&](ConnectionStatus status, boost::shared_ptr<EncoderGroup> made) {
        EXPECT_EQ(status, kConnectionStatusSuccess);
        group.set_value(made);
      },
      File(u"/media/clip.mov"), PointProduct{2});
  auto groupFuture = group.get_future();
  ASSERT_EQ(groupFuture.wait_for(10s), std::future_status::ready);
  const auto madeGroup = groupFuture.get();
  ASSERT_TRUE(madeGroup);
  EXPECT_EQ(madeGroup->GetID().AsUTF8String(), kGroup);

  std::promise<boost::shared_ptr<EncoderOutputItem>> output;
  madeGroup->AddOutputItem(
      [&](ConnectionStatus status, boost::shared_ptr<EncoderOutputItem> item) {
        EXPECT_EQ(status, kConnectionStatusSuccess);
        output.set_value(item);
      },
      9, 7, File(u"/out/clip.mp4"));
  auto outputFuture = output.get_future();
  ASSERT_EQ(outputFuture.wait_for(10s), std::future_status::ready);
  const auto item = outputFuture.get();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->GetID().AsUTF8String(), kOutput);
  EXPECT_EQ(item->GetFormatName(), u"H.264");
  // The preset's ID comes from the earlier query and the item's from the reply to AddOutputItem,
  // so the SetPreset check below ties the two results together.
  item->SetPreset(preset->GetID());

  Recorder<Guid> items;
  server->AddItem(File(u"/media/clip.mov"), PointProduct{3}, u"a",
                  [&](ConnectionStatus status, const Guid& id) {
                    EXPECT_EQ(status, kConnectionStatusSuccess);
                    items.Add(id);
                  });
  ASSERT_TRUE(items.WaitFor(1));
  EXPECT_EQ(items.Values()[0].AsUTF8String(), kItem);
  server->RunBatch();

  const std::string client = Quoted(server->GetClientID());
  EXPECT_EQ(ArgumentsOf(encoder, "com.quenlor.orvella.CreateFileGroup"), "[\"/media/clip.mov\",2u]");
  // Index 1, because call 0 of this method was the preset query.
  EXPECT_EQ(ArgumentsOf(encoder, "com.quenlor.orvella.AddOutputItem", 1),
            "[" + client + ",\"" + kGroup + "\",9u,7u,\"/out/clip.mp4\"]");
  EXPECT_EQ(ArgumentsOf(encoder, "com.quenlor.orvella.SetPreset"),
            std::string("[\"") + kOutput + "\",\"" + kPreset + "\"]");
  EXPECT_EQ(ArgumentsOf(encoder, "com.quenlor.orvella.AddFileItem"),
            "[" + client + ",\"/media/clip.mov\",3u,\"a\"]");
  EXPECT_EQ(ArgumentsOf(encoder, "com.quenlor.orvella.RunBatch"), "[]");

  // The encoding server reports through the endpoint it was told of, on a session of its own.
  const auto callbacks = CallbackClient();
  ASSERT_TRUE(callbacks);
  // The name to call is taken from the arguments the server registered with, as a real peer would
  // have to do; the handler number is its place among the four names of that registration.
  const auto send = [&](const std::string& method, std::size_t handler, const Value& arguments) {
    callbacks->SendNotification(zelcore::serialization::BuildCall(HandlerName(method, handler), arguments));
  };
  // Entries 0 to 3 are progress, event, error and finished for encoding, and 4 to 7 the same four
  // for ingest. The order must match that of the registered names, because the loop below derives
  // the handler from the index.
  const auto eight = [](const Value& id) {
    return std::vector<Value>{List({id, Real(0.25)}),       List({id, Text("started"), Int(-3)}),
                              List({id, UInt(4294967301)}), List({id, List({Text("/out/clip.mp4")})}),
                              List({id, Int(1)}),           List({id, Text("copied"), UInt(8)}),
                              List({id, Int(-1)}),          List({id, List({})})};
  };
  // Notifications that name no item reach no callback; the same ones naming it, sent after them on
  // the same session, do.
  for (const Value& id : {Text("not-a-guid"), Text(kItem)}) {
    const auto arguments = eight(id);
    for (std::size_t n = 0; n < arguments.size(); ++n) {
      // Entry 5, for example, goes to the second handler of the ingest registration, since 5 % 4
      // is 1.
      send(n < 4 ? kRegister : kRegisterIngest, n % 4, arguments[n]);
    }
  }
  // Sixteen notifications are sent and eight are expected. The bad ones went first on the same
  // session, so if one had reached a callback its text would stand ahead of the expected ones and
  // break the comparison.
  ASSERT_TRUE(notices.WaitFor(8));
  const std::string id = kItem;
  // Two values change on the way: the error code 4294967301 is 2^32 + 5 and arrives as 5 in 32
  // bits, and the integer 1 of the ingest progress arrives as a double and reads 1.0.
  EXPECT_EQ(notices.Values(), (std::vector<std::string>{
                                  "progress " + id + " 0.25",
                                  "event " + id + " started -3",
                                  "error " + id + " 5",
                                  "finished " + id + " 1",
                                  "ingest-progress " + id + " 1.0",
                                  "ingest-event " + id + " copied 8",
                                  "ingest-error " + id + " -1",
                                  "ingest-finished " + id + " 0",
                              }));

  // The end of the session ends the link: a second report, with failure.
  encoder.HangUpConnection(0);
  ASSERT_TRUE(reports.WaitFor(2));
  EXPECT_EQ(reports.Values()[1].status, kConnectionStatusFailure);
  EXPECT_FALSE(reports.Values()[1].server);
}

// The link first tries the handshake with a version. When the server refuses that, it tries the
// plain one once, and the result of that attempt is what the host is told.
TEST_F(EncoderLinkTest, FallsBackOnceToThePlainHandshakeAndEndsWhenThatFails) {
  struct Case {
    bool plainAnswers;
    ConnectionStatus status;
  };
  for (const Case& c : {Case{true, kConnectionStatusSuccess}, Case{false, kConnectionStatusFailure}}) {
    // A fresh peer for each case keeps the call counts below from including the other round.
    peers::ScriptedPeer server;
    // Sends the link to this round's peer instead of the fixture's encoder.
    broker.Answer(kNamedServerWithVersion,
                  Obj({{"address", Text("127.0.0.1")}, {"port", UInt(server.Port())}}));
    server.Refuse(kHandshakeWithVersion, -10002);
    if (c.plainAnswers) {
      server.Answer(kHandshake, Description());
    } else {
      server.Refuse(kHandshake, -10003);
    }
    Recorder<ConnectionStatus> outcome;
    TSLServer links;
    links.CreateLink([&](ConnectionStatus status, boost::shared_ptr<EncoderServer>) { outcome.Add(status); },
                     kServerConnectionTypeRegular, u"");
    ASSERT_TRUE(outcome.WaitFor(1));
    EXPECT_EQ(outcome.Values()[0], c.status);
    // One call of each handshake shows that neither is repeated, even when the plain one is
    // refused as well.
    EXPECT_EQ(server.Calls(kHandshakeWithVersion).size(), 1u);
    ASSERT_EQ(server.Calls(kHandshake).size(), 1u);
    const std::string name = Dump(server.Calls(kHandshake)[0].arguments);
    EXPECT_EQ(name.front(), '[');  // the client name as the one argument
    EXPECT_EQ(
        boost::any_cast<const zelcore::serialization::Array&>(*server.Calls(kHandshake)[0].arguments).size(),
        1u);
    // The callback refers to outcome, which goes at the end of this round. Destroying a TSLServer
    // does not by itself cancel its links, so they are cancelled while outcome still exists.
    links.CancelAllLinks();
  }
}

TEST_F(EncoderLinkTest, ReportsOnceWhenTheSessionClosesDuringTheHandshake) {
  // The session is cut in answer to the handshake, so the link sees both a failed request and a
  // closed session, and must turn the two into one report.
  encoder.HangUp(kHandshakeWithVersion);
  auto sentinel = std::make_shared<Sentinel>();
  const std::weak_ptr<Sentinel> watched = sentinel;
  {
    // The TSLServer goes at the end of this block while its link may still be working; without
    // auto-cancel the link carries on and reports.
    TSLServer links;
    links.CreateLink(Record(sentinel), kServerConnectionTypeRegular, u"");
  }
  // Drops the test's own reference, leaving the callback as the sentinel's holder. Otherwise the
  // weak pointer could not expire.
  sentinel.reset();
  ASSERT_TRUE(reports.WaitFor(1));
  // Once the link has let go of the callback, nothing can report again.
  EXPECT_TRUE(WaitUntil([&] { return watched.expired(); }));
  EXPECT_EQ(reports.Count(), 1u);
  EXPECT_EQ(reports.Values()[0].status, kConnectionStatusFailure);
  // A closed session is not a refusal, so the link does not fall back to the plain handshake.
  EXPECT_TRUE(encoder.Calls(kHandshake).empty());
}

TEST_F(EncoderLinkTest, ReportsOnceWhenNoTransportCanBeMadeForTheSessionToTheServer) {
  // Until the test ends, making a transport fails; one that somebody holds would still be returned.
  struct FailedMaking {
    // Installed by the constructor and removed by the destructor, so the failing maker does not
    // outlast its block even when an assertion leaves the test early.
    FailedMaking() {
      utils::SetSharedTransportMaker([]() -> boost::shared_ptr<zeltransport::SocketTransport> {
        throw std::runtime_error("no transport");
      });
    }
    ~FailedMaking() { utils::SetSharedTransportMaker({}); }
  };
  std::promise<void> gate;
  std::shared_future<void> released = gate.get_future().share();
  broker.AnswerWith(kNamedServerWithVersion, [released, port = encoder.Port()](const Value&) {
    // Holds the broker's answer until the test opens the gate. The limit keeps the peer from
    // waiting forever if the test stops before that.
    released.wait_for(10s);
    return peers::Reply(Obj({{"address", Text("127.0.0.1")}, {"port", UInt(port)}}));
  });
  auto sentinel = std::make_shared<Sentinel>();
  const std::weak_ptr<Sentinel> watched = sentinel;
  TSLServer links;
  // The link gets an ID because the broker could be reached; the failure comes later and is told
  // through the callback alone.
  ASSERT_NE(links.CreateLink(Record(sentinel), kServerConnectionTypeRegular, u""), 0);
  sentinel.reset();
  // The question must have reached the broker before making a transport starts to fail, or the
  // link could fail at an earlier step than the one meant here.
  ASSERT_TRUE(broker.WaitForCalls(kNamedServerWithVersion, 1));
  {
    const FailedMaking failing;
    // Nothing holds the transport while the link waits for the broker: its next step makes one.
    EXPECT_THROW(GetSharedTransport(), std::runtime_error);
    // Opened after the failing maker is in place, so the link's next step is certain to meet it.
    gate.set_value();
    ASSERT_TRUE(reports.WaitFor(1));
    // Still inside the block, so the maker is not restored before the link has finished with its
    // failure.
    EXPECT_TRUE(WaitUntil([&] { return watched.expired(); }));
  }
  EXPECT_EQ(reports.Count(), 1u);
  EXPECT_EQ(reports.Values()[0].status, kConnectionStatusFailure);
  EXPECT_FALSE(reports.Values()[0].server);
  // The link ended before any session to the encoder existed, so no handshake was sent.
  EXPECT_TRUE(encoder.Calls(kHandshakeWithVersion).empty());

  // The broker's session still serves the next link.
  broker.Answer(kNamedServerWithVersion,
                Obj({{"address", Text("127.0.0.1")}, {"port", UInt(encoder.Port())}}));
  EXPECT_TRUE(Connect(links));
}

// A host ends a link by releasing its EncoderServer. That is its own doing, so unlike an end
// caused by the peer it brings no second report.
TEST_F(EncoderLinkTest, LetsGoOfTheLinkWithoutACallbackWhenTheHostDropsTheEncoder) {
  auto sentinel = std::make_shared<Sentinel>();
  const std::weak_ptr<Sentinel> watched = sentinel;
  TSLServer links;
  links.CreateLink(Record(sentinel), kServerConnectionTypeRegular, u"");
  sentinel.reset();
  ASSERT_TRUE(reports.WaitFor(1));
  ASSERT_EQ(reports.Values()[0].status, kConnectionStatusSuccess);
  // Drop every reference the test holds to the server, and with it the session.
  reports.Clear();
  EXPECT_TRUE(encoder.WaitForDisconnect(0));
  EXPECT_TRUE(WaitUntil([&] { return watched.expired(); }));
  EXPECT_EQ(reports.Count(), 0u);
}

// Cancelling in each state of a link: nothing calls back afterwards, and what the link held goes.
TEST_F(EncoderLinkTest, CancelledWhileAskingTheBrokerDropsItsAnswer) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  broker.AnswerWith(kNamedServerWithVersion, [&, released](const Value&) {
    // Keeps the broker's reply back until the cancel is done, so the link is cancelled while it
    // still waits for that reply.
    released.wait();
    return peers::Reply(Obj({{"address", Text("127.0.0.1")}, {"port", UInt(encoder.Port())}}));
  });
  Recorder<ConnectionStatus> cancelled;
  TSLServer first;
  first.CreateLink([&](ConnectionStatus status, boost::shared_ptr<EncoderServer>) { cancelled.Add(status); },
                   kServerConnectionTypeRegular, u"");
  // Without this wait the cancel could come before the question was sent, which is a different
  // state from the one tested.
  ASSERT_TRUE(broker.WaitForCalls(kNamedServerWithVersion, 1));
  first.CancelAllLinks();
  release.set_value();
  // The broker answers in order on one session: once the second link is answered, so was the first.
  TSLServer second;
  ASSERT_TRUE(Connect(second));
  EXPECT_EQ(cancelled.Count(), 0u);
  // The single handshake belongs to the second link; the first one's answer arrived after its
  // cancel and led to no connection.
  EXPECT_EQ(encoder.Calls(kHandshakeWithVersion).size(), 1u);
}

TEST_F(EncoderLinkTest, CancelledWhileConnectingReleasesTheSessionWithoutACallback) {
  // The handshake is received but not answered, which keeps the link in its connecting state for
  // as long as the test needs.
  encoder.Hang(kHandshakeWithVersion);
  TSLServer links;
  links.CreateLink(Record(), kServerConnectionTypeRegular, u"");
  ASSERT_TRUE(encoder.WaitForCalls(kHandshakeWithVersion, 1));
  links.CancelAllLinks();
  // The pending handshake and its encoder server are released, and with them the session.
  EXPECT_TRUE(encoder.WaitForDisconnect(0));
  EXPECT_EQ(reports.Count(), 0u);
  // Ending the pending handshake by a cancel must not look like a refusal, which would bring the
  // plain handshake.
  EXPECT_TRUE(encoder.Calls(kHandshake).empty());
}

TEST_F(EncoderLinkTest, CancelledWhenConnectedDoesNotReportTheSessionsEnd) {
  // Leaves a request pending on purpose: its failure later tells the test that the end of the
  // session has been dealt with.
  encoder.Hang("com.quenlor.orvella.IsBatchRunning");
  TSLServer links;
  links.SetAutoCancelOnClose(true);
  const auto server = Connect(links);
  ASSERT_TRUE(server);
  {
    TSLServer copy = links;  // shares the links; its destruction cancels them
    // Auto-cancel is set on the copy itself. When the copy goes at the end of this block, it
    // cancels the links that the original shares, and the server the test holds stays usable.
    copy.SetAutoCancelOnClose(true);
  }
  Recorder<ConnectionStatus> pending;
  server->IsBatchRunning([&](ConnectionStatus status, bool) { pending.Add(status); });
  ASSERT_TRUE(encoder.WaitForCalls("com.quenlor.orvella.IsBatchRunning", 1));
  encoder.HangUpConnection(0);
  // Pending requests fail after the session's close handlers have run.
  ASSERT_TRUE(pending.WaitFor(1));
  EXPECT_EQ(pending.Values()[0], kConnectionStatusFailure);
  // The one report is the success from connecting. By now the close handlers have run, so a
  // failure report would already have been counted.
  EXPECT_EQ(reports.Count(), 1u);
}

TEST_F(EncoderLinkTest, CancelledAfterItEndedStaysQuiet) {
  TSLServer links;
  ASSERT_TRUE(Connect(links));
  encoder.HangUpConnection(0);
  // The two reports are the success of the connection and the failure that ended it.
  ASSERT_TRUE(reports.WaitFor(2));
  links.CancelAllLinks();
  // Cancelling again must be harmless as well, both for a link that has ended and for a list that
  // was already cancelled.
  links.CancelAllLinks();
  EXPECT_EQ(reports.Count(), 2u);
}

// Without SetAutoCancelOnClose(true) a pending link does not depend on the TSLServer that started
// it.
TEST_F(EncoderLinkTest, LinksCompleteAfterTheirTSLServerIsGoneWithoutAutoCancel) {
  {
    TSLServer links;
    links.CreateLink(Record(), kServerConnectionTypeRegular, u"");
  }
  ASSERT_TRUE(reports.WaitFor(1));
  EXPECT_EQ(reports.Values()[0].status, kConnectionStatusSuccess);
}

// Run under TSan: a cancel on the host's thread against the handshake on the reader threads.
TEST_F(EncoderLinkTest, CancelRacedAgainstTheHandshakeReportsAtMostOnce) {
  // The timing differs from round to round, so the cancel may meet the link at different steps;
  // repeating makes it likelier that several of them are hit.
  for (int round = 0; round < 40; ++round) {
    peers::ScriptedPeer server;
    server.Answer(kHandshakeWithVersion, Description());
    broker.Answer(kNamedServerWithVersion,
                  Obj({{"address", Text("127.0.0.1")}, {"port", UInt(server.Port())}}));
    auto sentinel = std::make_shared<Sentinel>();
    const std::weak_ptr<Sentinel> watched = sentinel;
    // Declared outside the block below, because the callback refers to it and the link may outlive
    // the TSLServer.
    std::atomic<int> calls{0};
    {
      TSLServer links;
      // The callback holds its own copy of the sentinel, so the sentinel lives exactly as long as
      // some copy of the callback does once the test drops its reference.
      links.CreateLink([&calls, sentinel](ConnectionStatus, boost::shared_ptr<EncoderServer>) { ++calls; },
                       kServerConnectionTypeRegular, u"");
      sentinel.reset();
      std::thread canceller([&] { links.CancelAllLinks(); });
      if (round % 2 == 0) server.WaitForCalls(kHandshakeWithVersion, 1, 20ms);
      canceller.join();
    }
    // Whatever state the cancel met, the session's end is never reported, and the link lets go.
    if (server.WaitForConnections(1, 0ms)) server.HangUpConnection(0);
    // Checked before the count: with the callback released, no later call can change the number or
    // reach the counter after the round has ended.
    EXPECT_TRUE(WaitUntil([&] { return watched.expired(); })) << round;
    // Zero calls are right when the cancel came first, and one when the handshake did; a second
    // would mean that the end of the session was reported despite the cancel.
    EXPECT_LE(calls.load(), 1) << round;
  }
}

}  // namespace
}  // namespace orvella::encodertest
