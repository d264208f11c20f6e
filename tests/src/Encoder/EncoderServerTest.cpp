/*
 * Drives an EncoderServer and the groups, output items and presets around it against a test peer
 * called encoder, and checks what travels between them. Sent runs one call and returns the
 * arguments the peer received for it, which a table compares with their expected wire text. The
 * other tests turn on lifetime: handler names are registered and withdrawn again, replies arrive
 * after the server was released, and notifications race with both callback replacement and
 * destruction. Whatever a late callback needs, such as the client ID or a handler name, is read
 * before server.reset().
 */
#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "EncoderFixture.h"
#include "orvella/EncoderGroup.h"
#include "orvella/EncoderOutputItem.h"
#include "orvella/EncoderPreset.h"
#include "support/ProcessSettings.h"
#include "zelmarshal/FunctionNotificationHandler.h"
#include "zelmarshal/MessageRegistrar.h"

namespace orvella::encodertest {
namespace {

using zelcore::filesupport::Dir;
using zelcore::filesupport::File;
using zelcore::utility::Guid;

class EncoderServerTest : public ConnectedEncoderTest {
 protected:
  /// Runs `action` and returns the arguments of the call of `method` that it sent.
  std::string Sent(const std::string& method, const std::function<void()>& action) {
    // The count taken beforehand is the index of the call that the action is about to make. The
    // same method may have been called earlier: AddOutputItem stands in three rows of the table,
    // and a fixed index 0 would compare the later two with the first one's arguments.
    const std::size_t before = encoder.Calls(method).size();
    action();
    return ArgumentsOf(encoder, method, before);
  }
};

TEST_F(EncoderServerTest, SendsEveryMethodWithItsArgumentsInOrder) {
  const auto ignore = [](auto...) {};
  // Group, item and preset are built directly and given their IDs through Init, so no reply of the
  // peer is needed to obtain them. They share the server's session and RPC client, which is why
  // their calls show up at the same peer.
  auto group = boost::make_shared<EncoderGroup>(nullptr, server->GetSession(), server->GetRPCClient());
  group->Init(server->GetClientID(), G(kG2));
  EncoderOutputItem item(nullptr, server->GetSession(), server->GetRPCClient());
  item.Init(G(kG1), u"H.264", 7, 9, {});
  EncoderPreset preset(nullptr, server->GetSession(), server->GetRPCClient());
  preset.Init(G(kG2), u"Fast", PresetType{1}, false, true, true, 7, 9);
  const std::string g1 = std::string("\"") + kG1 + "\"";
  const std::string g2 = std::string("\"") + kG2 + "\"";
  // A default-constructed Guid goes out as this text and not as an empty string, as the
  // CancelEncode row and the two preset queries show.
  const std::string null = std::string("\"") + kNull + "\"";

  struct Row {
    const char* method;
    std::string arguments;
    std::function<void()> action;
  };
  // The AddItem overloads choose the method: with a Guid it is AddOrvellaItem, without one
  // AddFileItem, and the number of strings picks the ending. Three strings give _2, two give _1
  // and one gives the bare name. Both preset queries reuse AddOutputItem with a null group and an
  // empty path, and take file type 7 before class 9 although the wire carries 9 first.
  const std::vector<Row> rows = {
      {"com.quenlor.orvella.RunBatch", "[]", [&] { server->RunBatch(); }},
      {"com.quenlor.orvella.StopBatch", "[]", [&] { server->StopBatch(); }},
      {"com.quenlor.orvella.PauseBatch", "[]", [&] { server->PauseBatch(); }},
      {"com.quenlor.orvella.BringBatchToFocus", "[]", [&] { server->BringBatchToFocus(); }},
      {"com.quenlor.orvella.IsBatchRunning", "[]", [&] { server->IsBatchRunning(ignore); }},
      {"com.quenlor.orvella.QueryState", "[" + g1 + "]", [&] { server->QueryState(G(kG1), ignore); }},
      {"com.quenlor.orvella.CancelEncode", "[" + null + "]", [&] { server->CancelEncode(Guid()); }},
      {"com.quenlor.orvella.SetEncoderProperties",
       "[" + g1 +
           ",{\"mFlags\":18446744073709551615u,\"mTimeIn\":{\"scale\":30000u,\"value\":1001u},"
           "\"mTimeOut\":{\"scale\":30000u,\"value\":7007u}}]",
       [&] {
         // Times are given as value then scale, so {1001, 30000} becomes scale 30000 and value
         // 1001. Flags are signed here but unsigned on the wire: -1 is sent as 2^64 - 1, which is
         // 18446744073709551615, and likewise PointProduct{-2} further down ends in 614.
         server->SetEncoderProperties(G(kG1), {{1001, 30000}, {7007, 30000}, EncoderFlags{-1}});
       }},
      {"com.quenlor.orvella.AddOrvellaItem_2",
       "[" + client + ",\"/f.mov\"," + g1 + ",18446744073709551614u,\"a\",\"b\",\"c\"]",
       [&] { server->AddItem(File(u"/f.mov"), G(kG1), PointProduct{-2}, u"a", u"b", u"c", ignore); }},
      {"com.quenlor.orvella.AddFileItem_2", "[" + client + ",\"/f.mov\",3u,\"\",\"\",\"\"]",
       [&] { server->AddItem(File(u"/f.mov"), PointProduct{3}, u"", u"", u"", ignore); }},
      {"com.quenlor.orvella.AddOrvellaItem_1", "[" + client + ",\"/f.mov\"," + g1 + ",3u,\"a\",\"b\"]",
       [&] { server->AddItem(File(u"/f.mov"), G(kG1), PointProduct{3}, u"a", u"b", ignore); }},
      {"com.quenlor.orvella.AddFileItem_1", "[" + client + ",\"/f.mov\",3u,\"a\",\"b\"]",
       [&] { server->AddItem(File(u"/f.mov"), PointProduct{3}, u"a", u"b", ignore); }},
      {"com.quenlor.orvella.AddOrvellaItem", "[" + client + ",\"/f.mov\"," + g1 + ",3u,\"a\"]",
       [&] { server->AddItem(File(u"/f.mov"), G(kG1), PointProduct{3}, u"a", ignore); }},
      {"com.quenlor.orvella.AddFileItem", "[" + client + ",\"/f.mov\",3u,\"a\"]",
       [&] { server->AddItem(File(u"/f.mov"), PointProduct{3}, u"a", ignore); }},
      {"com.quenlor.orvella.CreateFileGroup", "[\"/f.mov\",18446744073709551615u]",
       [&] { server->CreateEncoderGroup(ignore, File(u"/f.mov"), PointProduct{-1}); }},
      {"com.quenlor.orvella.AddOutputItem", "[" + client + "," + null + ",9u,7u,\"\"]",
       [&] { server->GetPresetListForEncoder(ignore, 7, 9); }},
      {"com.quenlor.orvella.AddOutputItem", "[" + client + "," + null + ",9u,7u,\"\"]",
       [&] { server->GetPresetsForFormat(ignore, 7, 9); }},
      {"com.quenlor.orvella.AddOutputItem", "[" + client + "," + g2 + ",9u,7u,\"/out.mp4\"]",
       [&] { group->AddOutputItem(ignore, 9, 7, File(u"/out.mp4")); }},
      {"com.quenlor.orvella.DeleteCacheAfterCompletion", "[" + client + "," + g2 + ",\"/cache\"]",
       [&] { group->DeleteCacheAfterCompletion(Dir(u"/cache")); }},
      {"com.quenlor.orvella.SetPreset", "[" + g1 + "," + g2 + "]", [&] { item.SetPreset(G(kG2)); }},
      {"com.quenlor.orvella.SetPresetFile", "[" + g1 + ",\"/p.epr\"]",
       [&] { item.SetPresetFile(File(u"/p.epr")); }},
      {"com.quenlor.orvella.SetWorkArea",
       "[" + g1 + ",7u,{\"scale\":2u,\"value\":1u},{\"scale\":1u,\"value\":3u}]",
       [&] {
         // The two times differ in both parts, so swapping start with end, or value with scale,
         // would change the text: {1, 2} is value 1 at scale 2.
         item.SetWorkArea(7, {1, 2}, {3, 1});
       }},
      {"com.quenlor.orvella.SetEncodeFlags", "[" + g1 + ",18446744073709551615u]",
       [&] { item.SetEncodeFlags(EncoderFlags{-1}); }},
      {"com.quenlor.orvella.SetProjectName", "[" + g1 + ",\"p\"]", [&] { item.SetProjectName(u"p"); }},
      {"com.quenlor.orvella.SetXMPData", "[" + g1 + ",\"x\"]", [&] { item.SetXMPData(u"x"); }},
      {"com.quenlor.orvella.SetTopLevelXMPThinningProfile", "[" + g1 + ",\"t\"]",
       [&] { item.SetTopLevelXMPThinningProfile(u"t"); }},
      {"com.quenlor.orvella.SetPantryXMPThinningProfile", "[" + g1 + ",\"q\"]",
       [&] { item.SetPantryXMPThinningProfile(u"q"); }},
      {"com.quenlor.orvella.SetXMPExportOptions", "[" + g1 + ",5u]", [&] { item.SetXMPExportOptions(5); }},
      {"com.quenlor.orvella.SetSessionFile", "[" + g1 + ",\"s.txt\"]",
       [&] { item.SetSessionFile(u"s.txt"); }},
      {"com.quenlor.orvella.SetIsTranscode", "[" + g1 + ",true]", [&] { item.SetIsTranscode(true); }},
      {"com.quenlor.orvella.SetTranscodeSourceCodec", "[" + g1 + ",4294967295u]",
       [&] { item.SetTranscodeSourceCodec(4294967295u); }},
      {"com.quenlor.orvella.GetExporterSettings", "[9u,7u," + g2 + "]",
       [&] { preset.GetExporterSettings(ignore); }},
      {"com.quenlor.orvella.GetExporterSettingsSummary", "[9u,7u," + g2 + "]",
       [&] { preset.GetExporterSettingsSummary(ignore); }},
      {"com.quenlor.orvella.GetOutputFiles", "[9u,7u," + g2 + ",\"/o.mp4\"]",
       [&] { preset.GetOutputFiles(File(u"/o.mp4"), ignore); }},
  };
  // The method name is added to the failure message because the argument text alone, often just
  // "[]", does not tell which row failed.
  for (const Row& row : rows) EXPECT_EQ(Sent(row.method, row.action), row.arguments) << row.method;

  // The linked-source group carries the whole source description between the file and the product.
  const std::string orvellaGroup = Sent("com.quenlor.orvella.CreateOrvellaGroup", [&] {
    // A default SourceInfo is enough here, as the checks look at the position of the description
    // and not at its fields.
    server->CreateEncoderGroup(ignore, File(u"/f.mov"), SourceInfo(), PointProduct{2});
  });
  // The prefix is 11 characters long and ends with the brace that opens the description; the last
  // 5 characters close it and carry product 2. Together they fix the order of file, description
  // and product.
  EXPECT_EQ(orvellaGroup.substr(0, 11), "[\"/f.mov\",{");
  EXPECT_EQ(orvellaGroup.substr(orvellaGroup.size() - 5), "},2u]");
}

TEST_F(EncoderServerTest, RegistersEightHandlersAndWithdrawsThemWithOneMessage) {
  // Copied as text now, since the server that owns the ID is released before the test ends.
  const auto client0 = server->GetClientID().AsUTF8String();
  const std::string registration = ArgumentsOf(encoder, kRegister);
  const std::string ingest = ArgumentsOf(encoder, kRegisterIngest);
  std::vector<std::string> names;
  // Four handler names come from each of the two registration calls. They are collected while the
  // server lives, to be looked up once more after it is gone.
  for (std::size_t n = 0; n < 4; ++n) names.push_back(HandlerName(kRegister, n));
  for (std::size_t n = 0; n < 4; ++n) names.push_back(HandlerName(kRegisterIngest, n));
  const auto registry = zelmarshal::MessageRegistrar::Instance();
  for (const auto& name : names) EXPECT_TRUE(registry->Find(name)) << name;
  // Six arguments go with the first registration and five with the ingest one, though four handler
  // names are read from each, so the two calls are not interchangeable.
  EXPECT_EQ(
      boost::any_cast<const zelcore::serialization::Array&>(*encoder.Calls(kRegister)[0].arguments).size(),
      6u);
  EXPECT_EQ(
      boost::any_cast<const zelcore::serialization::Array&>(*encoder.Calls(kRegisterIngest)[0].arguments)
          .size(),
      5u);
  // The extra 3 characters are the opening bracket and the two quotes around the client ID, so
  // this compares exactly the first argument.
  EXPECT_EQ(registration.substr(0, client0.size() + 3), "[\"" + client0 + "\"");

  server.reset();
  // The withdrawal repeats the arguments of the first registration unchanged; a different order or
  // a missing name would fail here.
  EXPECT_EQ(ArgumentsOf(encoder, kUnRegister), registration);
  // Polled, so that the test does not rely on the names being gone at the very moment reset()
  // returns.
  for (const auto& name : names) EXPECT_TRUE(WaitUntil([&] { return !registry->Find(name); })) << name;
}

TEST_F(EncoderServerTest, CompletesRequestsWhoseRepliesComeAfterTheServerIsGone) {
  for (const char* method : {"com.quenlor.orvella.QueryState", "com.quenlor.orvella.AddFileItem",
                             "com.quenlor.orvella.CreateFileGroup", "com.quenlor.orvella.AddOutputItem"}) {
    // The delay leaves time to send the four requests and release the server before the first
    // reply comes.
    encoder.Delay(method, 100ms);
  }
  // This is 2^32 + 5, while the callback takes a 32-bit state: the low half is kept, and the
  // expected text is "state 0 5".
  encoder.Answer("com.quenlor.orvella.QueryState", UInt(4294967301));
  encoder.Answer("com.quenlor.orvella.AddFileItem", Text(kG1));
  encoder.Answer("com.quenlor.orvella.CreateFileGroup", Text(kG2));
  encoder.Answer("com.quenlor.orvella.AddOutputItem",
                 Obj({{"mPresetList", List({List({Text(kG1), Obj({{"mName", Text("Fast")}})})})}}));
  // Needed after the reset, to check which client the group names in its own call.
  const Guid clientID = server->GetClientID();
  Recorder<std::string> results;
  server->QueryState(Guid(), [&](ConnectionStatus status, std::uint32_t state) {
    results.Add("state " + std::to_string(status) + " " + std::to_string(state));
  });
  server->AddItem(File(u"/f"), PointProduct{1}, u"a", [&](ConnectionStatus status, const Guid& id) {
    results.Add("item " + std::to_string(status) + " " + id.AsUTF8String());
  });
  server->CreateEncoderGroup(
      [&](ConnectionStatus status, boost::shared_ptr<EncoderGroup> group) {
        results.Add("group " + std::to_string(status) + " " + group->GetID().AsUTF8String());
        // The group still names the client of the server that made it.
        group->DeleteCacheAfterCompletion(Dir(u"/c"));
      },
      File(u"/f"), PointProduct{1});
  server->GetPresetsForFormat(
      [&](std::int32_t status, const EncoderServer::PresetMap& presets) {
        results.Add("presets " + std::to_string(status) + " " + std::to_string(presets.size()));
        // Presets made after the server is gone still ask on its connection.
        if (!presets.empty())
          presets.begin()->second->GetExporterSettings([](std::int32_t, const std::string&) {});
      },
      7, 9);
  // From here on the pending requests have to keep what they need by themselves, as the test no
  // longer holds the server.
  server.reset();
  ASSERT_TRUE(results.WaitFor(4));
  auto values = results.Values();
  // The order in which the four callbacks finish is not part of the check, so the texts are sorted
  // before they are compared.
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<std::string>{"group 0 " + std::string(kG2), "item 0 " + std::string(kG1),
                                              "presets 0 1", "state 0 5"}));
  EXPECT_EQ(ArgumentsOf(encoder, "com.quenlor.orvella.DeleteCacheAfterCompletion"),
            "[\"" + clientID.AsUTF8String() + "\",\"" + kG2 + "\",\"/c\"]");
  // The preset's description holds a name and no ID, so its ID stays null, while 9 and 7 come from
  // the format that was asked for.
  EXPECT_EQ(ArgumentsOf(encoder, "com.quenlor.orvella.GetExporterSettings"),
            std::string("[9u,7u,\"") + kNull + "\"]");
}

// Run under TSan: deliveries race with callback replacement and with the server's destruction.
TEST_F(EncoderServerTest, DeliversWhileCallbacksAreReplacedAndStopsOnceTheServerIsGone) {
  // Keeps the callback endpoint, and the peer's session to it, after the server lets go of it.
  const auto endpoint = GetSharedRPCServer();
  // Atomic because notifications are handled on another thread while the test reads the count.
  std::atomic<int> delivered{0};
  const auto count = [&delivered](const Guid&, const double&) { ++delivered; };
  server->SetProgressCallBack(count);
  const auto peer = CallbackClient();
  ASSERT_TRUE(peer);
  // The name must be read before the reset too: the peer goes on calling it after the server has
  // gone.
  const std::string progress = HandlerName(kRegister, 0);
  const Value call = zelcore::serialization::BuildCall(progress, List({Text(kG1), Real(0.5)}));
  std::thread flood([&] {
    for (int n = 0; n < 2000; ++n) peer->SendNotification(call);
  });
  for (int n = 0; n < 200; ++n) {
    // Odd rounds install an empty callback and even ones the counting one, so a delivery can meet
    // either, or the moment of change between them.
    server->SetProgressCallBack(n % 2 ? EncoderServer::ProgressCallback()
                                      : EncoderServer::ProgressCallback(count));
  }
  // The last round, 199, leaves the callback empty. Without this line the count could stay at 0
  // and the wait below would run out.
  server->SetProgressCallBack(count);
  // Shows that deliveries really reach the callback before the server goes; otherwise an unchanged
  // count at the end would prove nothing.
  ASSERT_TRUE(WaitUntil([&] { return delivered.load() > 0; }));
  server.reset();
  // The flood has to end before the marker is sent, or some of its calls could follow the marker.
  flood.join();
  // A marker of the test's own, sent after the others on the same session, shows they were handled.
  // A delivery that ran during the reset held the server, which then went when it returned.
  Recorder<int> markers;
  const testsupport::ScopedHandler markerHandler(
      "encodertest.marker",
      boost::make_shared<zelmarshal::FunctionNotificationHandler<void()>>([&markers] { markers.Add(0); }));
  const Value marker = zelcore::serialization::BuildCall("encodertest.marker", List({}));
  peer->SendNotification(marker);
  ASSERT_TRUE(markers.WaitFor(1));
  EXPECT_FALSE(zelmarshal::MessageRegistrar::Instance()->Find(progress));
  // Taken after the first marker was handled, so a late call of the flood can no longer raise the
  // count.
  const int afterDestruction = delivered.load();
  for (int n = 0; n < 100; ++n) peer->SendNotification(call);
  peer->SendNotification(marker);
  // The second marker follows the 100 calls, so once it is handled they have been too, and the
  // comparison below cannot pass merely by being early.
  ASSERT_TRUE(markers.WaitFor(2));
  EXPECT_EQ(delivered.load(), afterDestruction);
}

}  // namespace
}  // namespace orvella::encodertest
