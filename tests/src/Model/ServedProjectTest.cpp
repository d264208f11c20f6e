/*
 * Serves a host's project inside the test process and calls it over a real local session, so that
 * requests pass through the whole path from client to handler and back. The fixture opens the
 * session to the process's shared server and gives it to the link, after which a test uses either
 * the Project class or Ask, which sends raw arguments and returns the error code and text. The
 * host's handlers run on the reader thread of the session and record what they receive. Requests
 * on one session are handled in order, so the answer to a later request proves that earlier
 * notifications are done.
 */
#include <atomic>
#include <future>

#include "ModelFixture.h"
#include "orvella/server/Project.h"
#include "zelmarshal/MessageRegistrar.h"

namespace modeltest {
namespace {

using zelmarshal::Responder;

// Successful replies carry their value under the "value" key, so each handler below wraps its
// answer this way.
Value Result(const Value& value) { return Obj({{"value", value}}); }

/// A host's own project: one bin holding one source, answered from memory.
class HostProject : public orvella::server::Project {
 public:
  // The base is told not to serve yet. Requests may arrive on another thread as soon as serving
  // starts, so the members are filled first and StartServing() comes last.
  HostProject() : orvella::server::Project(kStartServingLater) {
    bars.parentProjectFile = PathFile("/host/own.prproj");
    bars.id = Id(kSourceId);
    bars.name = u"Host bars";
    bars.hasVideo = true;
    StartServing();
  }
  // Stops here and not later, because a call still running uses this class's overrides and
  // members, which are gone once this destructor has finished.
  ~HostProject() override { StopServing(); }

  // The requested id is sent back as the container's own id, which lets a test check that the id
  // made the trip.
  void GetContainer(Responder& responder, const File&, const Guid& id) override {
    const Value item = Obj({{"name", Text("Host bars")}, {"id", Text(kSourceId)}, {"type", Int(1)}});
    responder.SendGeneralResult(Result(
        Obj({{"iteminfo", Obj({{"name", Text("Root")}, {"id", Text(id.AsUTF8String())}, {"type", Int(2)}})},
             {"containeditems", List({item})}})));
  }
  void GetSource(Responder& responder, const File& project, const Guid& id) override {
    // Records the arguments as the handler received them, so tests can check both their values and
    // the order of calls.
    seen.push_back("GetSource " + U8(project.FullPath()) + " " + id.AsUTF8String());
    responder.SendGeneralResult(Result(orvella::SourceInfoToAny(bars)));
  }
  // Takes only the name from the request; the rest of the answer comes from bars.
  void CreateSource(Responder& responder, const File&, const SourceInfo& description) override {
    SourceInfo made = bars;
    made.name = description.name;
    responder.SendGeneralResult(Result(orvella::SourceInfoToAny(made)));
  }
  void CreateSourceFromXML(Responder& responder, const File&, const UTF8String&, const SourceInfo&) override {
    // A code and text of the host's own, which must reach the client unchanged.
    responder.SendError(5, u"no XML here");
  }
  // This operation and SendFile get no responder: they serve notifications, so the record in seen
  // is the only trace they leave.
  void ShowSource(const File&, const Guid& id) override { seen.push_back("ShowSource " + id.AsUTF8String()); }
  void SendFile(const File&, const File& file) override { seen.push_back("SendFile " + U8(file.FullPath())); }
  void IsSourceLinked(Responder& responder, const File&, const Guid&) override {
    // Signals before blocking, so a test can tell that the call is inside the operation. A promise
    // can be set once and give out its future once, so with these pointers set a test may let just
    // one IsSourceLinked call through.
    if (entered) entered->set_value();
    if (block) block->get_future().wait();
    responder.SendGeneralResult(Result(Bool(true)));
  }

  SourceInfo bars;
  std::vector<std::string> seen;          // written on the one session's reader thread
  std::promise<void>* entered = nullptr;  // set once IsSourceLinked has begun
  std::promise<void>* block = nullptr;    // IsSourceLinked answers once this is set
};

class ServedProjectTest : public ServerReconnectTest {
 protected:
  void SetUp() override {
    ServerReconnectTest::SetUp();
    auto listener = orvella::GetSharedServer();
    // Called for its effect; the returned object is not used here.
    orvella::GetSharedRPCServer();
    session = orvella::GetSharedTransport()->ClientStart("127.0.0.1", listener->GetPort());
    ASSERT_TRUE(session);
    client = boost::make_shared<zelmarshal::RPCClient>(session, u"DirectClient");
    link = ServerReconnect::Create(brokerClient, false);
    // With the direct session and client set, requests made through the link reach the handlers in
    // this process.
    link->SetDirectSession(session);
    link->SetDirectRPCClient(client);
  }

  /// Sends a raw request to the process's own handlers; the failure's code and text, or 0 and "".
  std::pair<std::int32_t, std::string> Ask(const std::string& method, const Value& arguments) {
    std::promise<std::pair<std::int32_t, std::string>> answer;
    // A promise accepts one value and throws on a second, so only the first reply, success or
    // failure, is stored.
    std::atomic<int> answers{0};
    client->SendRequest(
        zelcore::serialization::BuildCall(method, arguments),
        [&](const Value&, std::int64_t) {
          if (answers++ == 0) answer.set_value({0, ""});
        },
        [&](std::int32_t code, const UTF16String& text, std::int64_t) {
          if (answers++ == 0) answer.set_value({code, U8(text)});
        });
    auto future = answer.get_future();
    EXPECT_EQ(future.wait_for(kDeadline), std::future_status::ready) << method;
    return future.get();
  }

  boost::shared_ptr<zeltransport::Session> session;
  boost::shared_ptr<zelmarshal::RPCClient> client;
  ServerReconnect::Ptr link;
};

TEST_F(ServedProjectTest, AProjectServedByTheHostReadsBackThroughProject) {
  HostProject host;
  orvella::Project project(link, [](orvella::ConnectionStatus, orvella::Project::Ptr) {});
  project.Init(u"Own", PathFile("/host/own.prproj"));

  // Heard collects the two replies that carry objects; the simple ones go to a separate list of
  // strings.
  Log<Heard> heard;
  project.GetContainer(
      [&](orvella::ConnectionStatus status, Container::Ptr c) {
        heard.Add({status, "", nullptr, c});
      },
      Id(kOtherId));
  project.GetSource(
      [&](orvella::ConnectionStatus status, Source::Ptr s) {
        heard.Add({status, "", s, nullptr});
      },
      Id(kSourceId));
  Log<std::string> answers;
  project.IsSourceLinked(
      [&](auto status, bool flag) { answers.Add(std::to_string(status) + (flag ? "T" : "F")); },
      Id(kSourceId));
  // HostProject does not override this operation or GetProjectSnapshot, so the base class answers
  // both with an error and the client hears status 1.
  project.GetItemsAsXML(
      [&](auto status, const UTF8String& text) { answers.Add(std::to_string(status) + text); }, {});
  project.GetProjectSnapshot([&](auto status, auto&, auto&) { answers.Add(std::to_string(status)); },
                             Id(kSourceId));
  project.ShowSource([](auto, auto) {}, Id(kSourceId));
  project.SendFile(PathFile("/media/clip.mov"));
  ASSERT_TRUE(heard.WaitFor(2));
  ASSERT_TRUE(answers.WaitFor(3));

  // The fixed indexes rely on replies coming back in the order sent: the container first, then the
  // source.
  const auto got = heard.Get();
  ASSERT_TRUE(got[0].container);
  EXPECT_EQ(U8(got[0].container->GetName()), "Root");
  // This is the id passed to GetContainer, returned by the handler.
  EXPECT_EQ(got[0].container->GetID(), Id(kOtherId));
  ASSERT_EQ(got[0].container->GetContainedItems().size(), 1U);
  EXPECT_EQ(U8(got[0].container->GetContainedItems()[0].GetName()), "Host bars");
  ASSERT_TRUE(got[1].source);
  EXPECT_EQ(U8(got[1].source->GetName()), "Host bars");
  EXPECT_EQ(got[1].source->GetSourceInfo(), orvella::SourceInfo(got[1].source->GetSourceInfo()));
  EXPECT_EQ(answers.Get(), (std::vector<std::string>{"0T", "1", "1"}));
  // ShowSource and SendFile have no reply to wait for. This request follows them on the same
  // session, so once it is answered both have been handled and seen can be read.
  EXPECT_EQ(Ask("com.quenlor.orvella.IsSourceLinked", List({Text("/x"), Text(kSourceId)})).first, 0);
  // GetContainer and IsSourceLinked do not write to seen, which leaves these three entries.
  EXPECT_EQ(host.seen, (std::vector<std::string>{
                           "GetSource /host/own.prproj 6f1c2a4e-93b0-4d51-8e7a-0c2d9b3f4a10",
                           "ShowSource 6f1c2a4e-93b0-4d51-8e7a-0c2d9b3f4a10", "SendFile /media/clip.mov"}));
}

TEST_F(ServedProjectTest, AnswersBadArgumentsAndTheDefaultsOnce) {
  HostProject host;
  const Value okSource = orvella::SourceInfoToAny(host.bars);
  // A duration of 1 over scale 0 is not a usable time, so the whole description is refused as
  // unreadable.
  const Value zeroScale = Obj({{"duration", Obj({{"value", Int(1)}, {"scale", Int(0)}})}});
  struct Case {
    const char* method;
    Value arguments;
    std::int32_t code;
    std::string text;
  };
  // In these rows 0 is success, -1 an operation the host did not override, -10004 an argument that
  // cannot be read, and 5 the host's own error. Arguments are counted from 1, so for {"/p", 7} the
  // number 7 is reported as "Argument 2".
  const Case cases[] = {
      {"com.quenlor.orvella.GetItemsAsXML", List({Text("/p"), List({})}), -1, "Unimplemented."},
      {"com.quenlor.orvella.GetProjectSnapshot", List({Text("/p"), Text(kSourceId)}), -1, "unimplemented"},
      {"com.quenlor.orvella.GetSource", List({Text("/p"), Int(7)}), -10004,
       "Argument 2 expected convertible to zelcore::utility::Guid found long"},
      // A text that names no item is no Guid either, in a list too; only the all-zero text names
      // the null item.
      {"com.quenlor.orvella.GetSource", List({Text("/p"), Text("not-a-guid")}), -10004,
       "Argument 2 expected convertible to zelcore::utility::Guid found std::"},
      {"com.quenlor.orvella.GetItemsAsXML", List({Text("/p"), List({Text(kSourceId), Text("not-a-guid")})}),
       -10004, "Argument 2 expected convertible to std::vector<zelcore::utility::Guid"},
      {"com.quenlor.orvella.GetSource", List({Text("/p"), Text("00000000-0000-0000-0000-000000000000")}), 0,
       ""},
      {"com.quenlor.orvella.GetContainer", List({Value(), Text(kSourceId)}), -10004,
       "Argument 1 expected convertible to zelcore::filesupport::File found void"},
      {"com.quenlor.orvella.CreateSource", List({Text("/p"), Obj({{"hasaudio", Text("yes")}})}), -10004,
       "Argument 2 expected convertible to orvella::SourceInfo found"},
      {"com.quenlor.orvella.CreateSource", List({Text("/p"), zeroScale}), -10004,
       "Argument 2 expected convertible to orvella::SourceInfo found"},
      {"com.quenlor.orvella.CreateSource", List({Text("/p"), okSource}), 0, ""},
      {"com.quenlor.orvella.CreateSourceFromXML", List({Text("/p"), Text("<x/>"), okSource}), 5,
       "no XML here"},
  };
  for (const Case& c : cases) {
    const auto [code, text] = Ask(c.method, c.arguments);
    EXPECT_EQ(code, c.code) << c.method;
    // Compares only the beginning, since the messages go on with C++ type names whose spelling
    // depends on the compiler and library.
    EXPECT_EQ(text.substr(0, c.text.size()), c.text) << c.method;
  }
  // A notification that names no item is dropped; the request after it on the session shows that it
  // has been handled.
  client->SendNotification(zelcore::serialization::BuildCall("com.quenlor.orvella.ShowSource",
                                                             List({Text("/p"), Text("not-a-guid")})));
  EXPECT_EQ(Ask("com.quenlor.orvella.IsSourceLinked", List({Text("/p"), Text(kSourceId)})).first, 0);
  // Of the GetSource rows only the all-zero id got as far as the host. The unreadable ones were
  // answered before the operation, and the dropped ShowSource left no entry.
  EXPECT_EQ(host.seen, (std::vector<std::string>{"GetSource /p 00000000-0000-0000-0000-000000000000"}));
}

TEST_F(ServedProjectTest, StoppingWaitsForARunningCallAndLaterCallsReachNoOperation) {
  // Both promises are declared before the host, which keeps pointers to them, so they outlive it.
  std::promise<void> entered;
  std::promise<void> release;
  auto host = std::make_unique<HostProject>();
  host->entered = &entered;
  host->block = &release;
  std::promise<std::int32_t> linked;
  // Sent directly and not through Ask, which would block this thread until the answer that the
  // test itself has to release.
  client->SendRequest(
      zelcore::serialization::BuildCall("com.quenlor.orvella.IsSourceLinked",
                                        List({Text("/p"), Text(kSourceId)})),
      [&](const Value&, std::int64_t) { linked.set_value(0); },
      [&](std::int32_t code, const UTF16String&, std::int64_t) { linked.set_value(code); });
  // From here on the call is known to be inside the operation, so destroying the host has
  // something to wait for.
  ASSERT_EQ(entered.get_future().wait_for(kDeadline), std::future_status::ready);
  // While the call runs, a second session's request is still served.
  auto other = boost::make_shared<zelmarshal::RPCClient>(
      orvella::GetSharedTransport()->ClientStart("127.0.0.1", orvella::GetSharedServer()->GetPort()),
      u"Other");
  // Either reply will do. The host does not override this operation, so an error comes back, and
  // that is enough to show that the second session is being served.
  std::promise<void> served;
  other->SendRequest(
      zelcore::serialization::BuildCall("com.quenlor.orvella.GetProjectSnapshot",
                                        List({Text("/p"), Text(kSourceId)})),
      [&](const Value&, std::int64_t) { served.set_value(); },
      [&](std::int32_t, const UTF16String&, std::int64_t) { served.set_value(); });
  ASSERT_EQ(served.get_future().wait_for(kDeadline), std::future_status::ready);

  // Destroyed on another thread because the destructor is expected to block; on this thread
  // release could never be set.
  auto destroyed = std::async(std::launch::async, [&] { host.reset(); });
  EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
      << "the destructor returned while an operation was running";
  release.set_value();
  ASSERT_EQ(destroyed.wait_for(kDeadline), std::future_status::ready);
  auto answer = linked.get_future();
  ASSERT_EQ(answer.wait_for(kDeadline), std::future_status::ready);
  // The call that was already running still delivers its normal success, although its host was
  // being destroyed.
  EXPECT_EQ(answer.get(), 0);
  // With the host gone the method has no handler, and the client is told so with code -10002.
  EXPECT_EQ(Ask("com.quenlor.orvella.GetSource", List({Text("/p"), Text(kSourceId)})).first, -10002);
  EXPECT_FALSE(zelmarshal::MessageRegistrar::Instance()->Find("com.quenlor.orvella.GetProjectSnapshot"));
}

TEST_F(ServedProjectTest, DestroyingACopyRemovesTheNames) {
  HostProject host;
  { HostProject copy(host); }
  // Names are registered for the process, not for one object. The copy's destructor calls
  // StopServing(), which removes them even though the first host still exists, and that host later
  // stops with its names already gone.
  for (const char* method : {"com.quenlor.orvella.GetContainer", "com.quenlor.orvella.GetSource",
                             "com.quenlor.orvella.CreateSource", "com.quenlor.orvella.CreateSourceFromXML",
                             "com.quenlor.orvella.CreateItemsFromXML", "com.quenlor.orvella.ShowSource",
                             "com.quenlor.orvella.SendFile", "com.quenlor.orvella.IsSourceLinked",
                             "com.quenlor.orvella.GetItemsAsXML", "com.quenlor.orvella.GetProjectSnapshot"})
    EXPECT_FALSE(zelmarshal::MessageRegistrar::Instance()->Find(method)) << method;
}

}  // namespace
}  // namespace modeltest
