/*
 * Drives the encoder client objects into failure and lifetime edge cases and checks what the
 * host's callbacks hear and what reaches the scripted encoder. The tests start from the fixture's
 * connected server, and where a reply matters it is scripted under its method name before the
 * request goes out. Callbacks can run on other threads, so results come back through recorders or
 * promises that the test waits on. Proving that nothing more happened needs Settle first: its own
 * request and reply follow the earlier ones on the session. The last tests cover assignment and
 * copying, where handler registrations, callbacks and the connection part ways.
 */
#include <future>
#include <thread>

#include "EncoderFixture.h"
#include "orvella/EncoderGroup.h"
#include "orvella/EncoderOutputItem.h"
#include "orvella/EncoderPreset.h"
#include "zelmarshal/MessageRegistrar.h"
#include "zelmarshal/ReadError.h"

namespace orvella::encodertest {
namespace {

using zelcore::filesupport::Dir;
using zelcore::filesupport::File;
using zelcore::utility::Guid;

class EncoderFaultsTest : public ConnectedEncoderTest {};

// A reply that cannot be read ends on its request's failure path, once.
TEST_F(EncoderFaultsTest, ReportsAnUnreadableReplyOnceAsTheRequestsFailure) {
  // The list's one entry holds a single element where a pair is expected, so the outer shape reads
  // well and the failure comes from inside the list.
  const Value shortPair = Obj({{"mPresetList", List({List({Text(kG1)})})}});
  struct Case {
    const char* method;
    Value reply;
    std::string expected;
    std::function<void(Recorder<std::string>&)> ask;
  };
  // The expected text is the status, a space, then the value passed with it. Callbacks taking a
  // ConnectionStatus get 1 on an unreadable reply, those taking a plain int32 get -1, and the
  // value falls back to an empty one: false, a null id, a null pointer or an empty container.
  // QueryState differs, as its fallback is 4294967295, the largest uint32.
  const std::vector<Case> cases = {
      {"com.quenlor.orvella.IsBatchRunning", Text("yes"), "1 0",
       [&](auto& out) {
         server->IsBatchRunning(
             [&out](ConnectionStatus s, bool v) { out.Add(std::to_string(s) + " " + std::to_string(v)); });
       }},
      {"com.quenlor.orvella.QueryState", Text("busy"), "1 4294967295",
       [&](auto& out) {
         server->QueryState(Guid(), [&out](ConnectionStatus s, std::uint32_t v) {
           out.Add(std::to_string(s) + " " + std::to_string(v));
         });
       }},
      {"com.quenlor.orvella.AddFileItem", Int(5), "1 " + Guid().AsUTF8String(),
       [&](auto& out) {
         server->AddItem(File(u"/f"), PointProduct{1}, u"a", [&out](ConnectionStatus s, const Guid& id) {
           out.Add(std::to_string(s) + " " + id.AsUTF8String());
         });
       }},
      {"com.quenlor.orvella.CreateFileGroup", Text("no guid"), "1 0",
       [&](auto& out) {
         server->CreateEncoderGroup(
             [&out](ConnectionStatus s, boost::shared_ptr<EncoderGroup> g) {
               out.Add(std::to_string(s) + " " + std::to_string(g != nullptr));
             },
             File(u"/f"), PointProduct{1});
       }},
      {"com.quenlor.orvella.AddOutputItem", shortPair, "-1 0",
       [&](auto& out) {
         // Both preset queries go out under the same method name as AddOutputItem, so three cases
         // script that one name and are told apart by the request made and the reply given.
         server->GetPresetListForEncoder(
             [&out](std::int32_t s, const PresetInfoMap& m) {
               out.Add(std::to_string(s) + " " + std::to_string(m.size()));
             },
             7, 9);
       }},
      {"com.quenlor.orvella.AddOutputItem", Obj({{"mPresetList", Obj({})}}), "-1 0",
       [&](auto& out) {
         server->GetPresetsForFormat(
             [&out](std::int32_t s, const EncoderServer::PresetMap& m) {
               out.Add(std::to_string(s) + " " + std::to_string(m.size()));
             },
             7, 9);
       }},
      {"com.quenlor.orvella.AddOutputItem", shortPair, "1 0",
       [&](auto& out) {
         // Built directly on the server's session and client, the group sends to the same encoder,
         // which is why Settle on the server also covers its requests.
         auto group = boost::make_shared<EncoderGroup>(nullptr, server->GetSession(), server->GetRPCClient());
         group->AddOutputItem(
             [&out](ConnectionStatus s, boost::shared_ptr<EncoderOutputItem> item) {
               out.Add(std::to_string(s) + " " + std::to_string(item != nullptr));
             },
             9, 7, File(u"/o"));
       }},
      {"com.quenlor.orvella.GetExporterSettings", Int(5), "-1 ",
       [&](auto& out) {
         // The preset is local to this lambda and may be gone before the reply arrives; the
         // callback must be called all the same.
         EncoderPreset preset(nullptr, server->GetSession(), server->GetRPCClient());
         preset.GetExporterSettings(
             [&out](std::int32_t s, const std::string& v) { out.Add(std::to_string(s) + " " + v); });
       }},
      {"com.quenlor.orvella.GetOutputFiles", List({Int(5)}), "-1 0",
       [&](auto& out) {
         EncoderPreset preset(nullptr, server->GetSession(), server->GetRPCClient());
         preset.GetOutputFiles(File(u"/o"), [&out](std::int32_t s, const EncoderPreset::FileVector& files) {
           out.Add(std::to_string(s) + " " + std::to_string(files.size()));
         });
       }},
  };
  for (const Case& c : cases) {
    encoder.Answer(c.method, c.reply);
    Recorder<std::string> outcomes;
    c.ask(outcomes);
    // Waiting for the first report must come before Settle, which scripts IsBatchRunning anew and
    // would otherwise change the reply that the first case is testing.
    ASSERT_TRUE(outcomes.WaitFor(1)) << c.method;
    Settle();
    // Comparing the whole list, not just its first entry, catches a second report. The callbacks
    // refer to this iteration's recorder, so Settle also keeps a late reply from reaching one that
    // has ended.
    EXPECT_EQ(outcomes.Values(), std::vector<std::string>{c.expected}) << c.method;
  }
}

// A host's callback may throw a reader's error of its own; the request has been answered by then,
// so the host hears once, of the success.
TEST_F(EncoderFaultsTest, CallsAHostOnceWhenItsCallbackThrowsAReadersError) {
  // The status is recorded before the throw, so a call that ends in the exception still counts.
  const auto record = [](Recorder<std::string>& out, std::int32_t status) {
    out.Add(std::to_string(status));
    throw zelmarshal::BadValueCast("the host's own read");
  };
  struct Case {
    const char* method;
    Value reply;
    std::function<void(Recorder<std::string>&)> ask;
  };
  // These replies are readable, so an exception can come from the host's callback alone. The empty
  // preset list is still a valid list and lets AddOutputItem succeed.
  const std::vector<Case> cases = {
      {"com.quenlor.orvella.IsBatchRunning", Bool(true),
       [&](auto& out) { server->IsBatchRunning([&](ConnectionStatus s, bool) { record(out, s); }); }},
      {"com.quenlor.orvella.CreateFileGroup", Text(kG1),
       [&](auto& out) {
         server->CreateEncoderGroup(
             [&](ConnectionStatus s, boost::shared_ptr<EncoderGroup>) { record(out, s); }, File(u"/f"),
             PointProduct{1});
       }},
      {"com.quenlor.orvella.AddOutputItem", Obj({{"mPresetList", List({})}}),
       [&](auto& out) {
         auto group = boost::make_shared<EncoderGroup>(nullptr, server->GetSession(), server->GetRPCClient());
         group->AddOutputItem(
             [&](ConnectionStatus s, boost::shared_ptr<EncoderOutputItem>) { record(out, s); }, 9, 7,
             File(u"/o"));
       }},
      {"com.quenlor.orvella.GetExporterSettings", Text("settings"),
       [&](auto& out) {
         EncoderPreset preset(nullptr, server->GetSession(), server->GetRPCClient());
         preset.GetExporterSettings([&](std::int32_t s, const std::string&) { record(out, s); });
       }},
  };
  for (const Case& c : cases) {
    encoder.Answer(c.method, c.reply);
    Recorder<std::string> outcomes;
    c.ask(outcomes);
    ASSERT_TRUE(outcomes.WaitFor(1)) << c.method;
    Settle();
    // Were the host's exception taken for an unreadable reply, the failure path would add a second
    // status after the 0.
    EXPECT_EQ(outcomes.Values(), std::vector<std::string>{"0"}) << c.method;
  }
}

TEST_F(EncoderFaultsTest, FallsBackWhenTheVersionedHandshakeReplyCannotBeRead) {
  peers::ScriptedPeer other;
  // Points the next link at a second peer; the fixture's server stays connected to the encoder it
  // already has.
  broker.Answer(kNamedServerWithVersion, Obj({{"address", Text("127.0.0.1")}, {"port", UInt(other.Port())}}));
  // A format list entry of one element is no pair.
  other.Answer(kHandshakeWithVersion, Obj({{"mFormatList", List({List({Text("H.264")})})}}));
  other.Answer(kHandshake, Description());
  TSLServer more;
  const auto connected = Connect(more);
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->GetName(), u"Tessal");
  // One plain handshake at the same peer shows that the link tried again there after the versioned
  // reply failed, and did so once.
  EXPECT_EQ(other.Calls(kHandshake).size(), 1u);
}

// An object without an RPC client sends nothing and does not crash.
TEST_F(EncoderFaultsTest, ObjectsWithoutAClientSendNothingAndAddOutputItemFails) {
  // Copying is how this test gets objects without a client: the originals have one, their copies
  // do not.
  auto made = boost::make_shared<EncoderGroup>(nullptr, server->GetSession(), server->GetRPCClient());
  EncoderGroup group(*made);
  EncoderOutputItem item(
      *boost::make_shared<EncoderOutputItem>(nullptr, server->GetSession(), server->GetRPCClient()));
  const EncoderPreset original(nullptr, server->GetSession(), server->GetRPCClient());
  const EncoderPreset preset(original);  // NOLINT(performance-unnecessary-copy-initialization)

  // The thread id travels with the status so the test can tell a callback posted elsewhere from
  // one run inside the call.
  std::promise<std::pair<ConnectionStatus, std::thread::id>> failed;
  group.AddOutputItem(
      [&](ConnectionStatus status, boost::shared_ptr<EncoderOutputItem> added) {
        EXPECT_FALSE(added);
        failed.set_value({status, std::this_thread::get_id()});
      },
      9, 7, File(u"/o"));
  auto outcome = failed.get_future();
  ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
  const auto [status, thread] = outcome.get();
  EXPECT_EQ(status, kConnectionStatusFailure);
  EXPECT_NE(thread, std::this_thread::get_id());  // on the shared executor, not inside the call

  group.DeleteCacheAfterCompletion(Dir(u"/c"));
  item.SetPreset(Guid());
  item.SetWorkArea(1, {1, 2}, {3, 4});
  item.SetSessionFile(u"s");
  EXPECT_TRUE(item.GetID().IsNull());
  EXPECT_TRUE(preset.GetID().IsNull());
  // A plain vector without a lock is enough only because these three callbacks run on this thread
  // before their calls return.
  std::vector<std::int32_t> statuses;
  preset.GetExporterSettings([&](std::int32_t s, const std::string&) { statuses.push_back(s); });
  preset.GetExporterSettingsSummary([&](std::int32_t s, const UTF16String&) { statuses.push_back(s); });
  preset.GetOutputFiles(File(u"/o"),
                        [&](std::int32_t s, const EncoderPreset::FileVector&) { statuses.push_back(s); });
  EXPECT_EQ(statuses, (std::vector<std::int32_t>{-1, -1, -1}));  // at once, inside each call

  // What a client-less object would have sent cannot have arrived before this.
  Settle();
  for (const char* method :
       {"com.quenlor.orvella.AddOutputItem", "com.quenlor.orvella.DeleteCacheAfterCompletion",
        "com.quenlor.orvella.SetPreset", "com.quenlor.orvella.SetWorkArea",
        "com.quenlor.orvella.SetSessionFile", "com.quenlor.orvella.GetExporterSettings",
        "com.quenlor.orvella.GetExporterSettingsSummary", "com.quenlor.orvella.GetOutputFiles"}) {
    EXPECT_TRUE(encoder.Calls(method).empty()) << method;
  }
}

// A description that cannot be written, such as one holding a capsule parameter of a type the
// library does not know (as a peer's source description reads), fails its group as a request would.
TEST_F(EncoderFaultsTest, AGroupForADescriptionThatCannotBeWrittenFailsWithoutSending) {
  // A default-constructed parameter has no type that can be written, which makes the whole
  // description unwritable.
  SourceInfo source;
  source.capsuleParams.mParams.push_back(CapsuleParam());
  std::promise<std::pair<ConnectionStatus, std::thread::id>> failed;
  // The write error must not escape to the caller; it has to arrive as a failure status through
  // the callback.
  EXPECT_NO_THROW(server->CreateEncoderGroup(
      [&](ConnectionStatus status, boost::shared_ptr<EncoderGroup> group) {
        EXPECT_FALSE(group);
        failed.set_value({status, std::this_thread::get_id()});
      },
      File(u"/f.mov"), source, PointProduct{2}));
  auto outcome = failed.get_future();
  ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
  const auto [status, thread] = outcome.get();
  EXPECT_EQ(status, kConnectionStatusFailure);
  EXPECT_NE(thread, std::this_thread::get_id());

  Settle();
  EXPECT_TRUE(encoder.Calls("com.quenlor.orvella.CreateOrvellaGroup").empty());
}

// After an assignment no handler is left that nothing withdraws.
TEST_F(EncoderFaultsTest, AssignmentWithdrawsTheTargetsOwnHandlersAndLeavesTheSourcesToIt) {
  TSLServer more;
  auto source = Connect(more);
  ASSERT_TRUE(source);
  // The recorded link report also holds a reference to the source. Without this, resetting the
  // source below would not end it and its handlers would stay registered.
  reports.Clear();
  // The arguments are the handler's index and then which registration to read: 0 is the fixture's
  // server, 1 the link just made. HandlerName skips the leading argument, so index 3 reads
  // argument 4.
  const std::string targetProgress = HandlerName(kRegister, 0, 0);
  const std::string sourceProgress = HandlerName(kRegister, 0, 1);
  const std::string targetIngest = HandlerName(kRegisterIngest, 3, 0);
  const auto registry = zelmarshal::MessageRegistrar::Instance();

  *server = *source;
  EXPECT_FALSE(registry->Find(targetProgress));
  EXPECT_FALSE(registry->Find(targetIngest));
  EXPECT_TRUE(registry->Find(sourceProgress));
  // The assignment withdraws the target's registration at the encoder; the second withdrawal,
  // awaited at the end, belongs to the source.
  ASSERT_TRUE(encoder.WaitForCalls(kUnRegister, 1));
  EXPECT_EQ(server->GetName(), u"Tessal");

  server.reset();  // the target withdraws nothing of the source's
  EXPECT_TRUE(registry->Find(sourceProgress));
  source.reset();  // the last reference may be the handshake's handler, released just after
  EXPECT_TRUE(WaitUntil([&] { return !registry->Find(sourceProgress); }));
  EXPECT_TRUE(encoder.WaitForCalls(kUnRegister, 2));
}

// A host's object that only a replaced callback holds ends during the assignment; what its
// destructor does (here: set a callback from another thread, and wait for that) must not meet a
// lock of the library.
TEST_F(EncoderFaultsTest, AssignmentReleasesTheTargetsCallbacksOutsideItsLock) {
  TSLServer more;
  const auto source = Connect(more);
  ASSERT_TRUE(source);
  Recorder<bool> setInTime;
  Recorder<int> setters;  // the setters that have returned, some perhaps only after the assignment
  struct SetsACallbackWhenReleased {
    EncoderServer* target;
    Recorder<bool>* setInTime;
    Recorder<int>* setters;
    ~SetsACallbackWhenReleased() {
      const auto set = std::make_shared<std::promise<void>>();
      // Detached, since joining would hang for good if the assignment held the lock that the
      // setter needs. The pointers are copied because the object may be gone first, and the
      // promise is shared because the wait below can give up while the thread still uses it.
      std::thread([target = target, setters = setters, set] {
        target->SetErrorCallBack({});
        set->set_value();
        setters->Add(0);
      }).detach();
      // If the library held its lock while releasing the callback, the setter would block, the
      // wait would run out after a second and false would be recorded.
      setInTime->Add(set->get_future().wait_for(1s) == std::future_status::ready);
    }
  };
  const auto held = [&] {
    // A shared pointer lets copies of a callback share one object, so its destructor runs once,
    // when the last copy goes.
    return std::shared_ptr<SetsACallbackWhenReleased>(
        new SetsACallbackWhenReleased{server.get(), &setInTime, &setters});
  };
  server->SetProgressCallBack([h = held()](const Guid&, const double&) {});
  server->SetEventCallBack([h = held()](const Guid&, const UTF16String&, const std::int64_t&) {});
  server->SetFinishedCallBack([h = held()](const Guid&, const std::vector<UTF16String>&) {});
  server->SetErrorCallBack([h = held()](const Guid&, const std::int32_t&) {});
  server->SetIngestProgressCallBack([h = held()](const Guid&, const double&) {});
  server->SetIngestEventCallBack([h = held()](const Guid&, const UTF16String&, const std::int64_t&) {});
  server->SetIngestFinishedCallBack([h = held()](const Guid&, const std::vector<UTF16String>&) {});
  server->SetIngestErrorCallBack([h = held()](const Guid&, const std::int32_t&) {});
  *server = *source;
  // Eight callbacks hold one object apiece, so eight setters must return. Waiting for them also
  // keeps the detached threads from using the recorders or the server after the test ends.
  ASSERT_TRUE(setters.WaitFor(8));
  EXPECT_EQ(setInTime.Values(), std::vector<bool>(8, true));
}

// The copy shares the client id, RPC client and session, while the name and format list start
// empty.
TEST_F(EncoderFaultsTest, ACopyHasTheConnectionButNoRegistrationsAndSendsNothingWhenDestroyed) {
  // Counted beforehand so that the check is about what the copy adds, whatever was sent earlier.
  const std::size_t unregisters = encoder.Calls(kUnRegister).size();
  {
    const EncoderServer copy(*server);
    EXPECT_EQ(copy.GetClientID(), server->GetClientID());
    EXPECT_EQ(copy.GetRPCClient(), server->GetRPCClient());
    EXPECT_EQ(copy.GetSession(), server->GetSession());
    EXPECT_TRUE(copy.GetName().empty());
    EncoderFormatList formats;
    copy.GetFormatList(formats);
    EXPECT_TRUE(formats.empty());
  }
  // The copy has ended with its scope by now, so a withdrawal sent by its destructor would reach
  // the encoder before this request is answered.
  Settle();
  EXPECT_EQ(encoder.Calls(kUnRegister).size(), unregisters);
}

}  // namespace
}  // namespace orvella::encodertest
