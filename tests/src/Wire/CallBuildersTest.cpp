#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "Wire/CallBuilders.h"
#include "Wire/NotificationHandlers.h"
#include "Wire/OKHandler.h"
#include "Wire/ServerConnectionConverters.h"
#include "Wire/WireCastError.h"
#include "src/Wire/WireValues.h"
#include "zelmarshal/MessageRegistrar.h"
#include "zelmarshal/NotificationHandler.h"

using namespace orvella;
using namespace wiretest;

namespace {

const Guid kItem(Guid::Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc,
                             0xdd, 0xee, 0xff});

}  // namespace

TEST(CallBuildersTest, BuildsCallsWithTheirArgumentsInParameterOrder) {
  const ServerConnection endpoint("127.0.0.1", 50123);
  const File project(u"/work/Edit.vdrproj");
  EXPECT_EQ(Dump(BuildCallWithNoArguments("com.quenlor.orvella.GetOpenProject")),
            R"(["com.quenlor.orvella.GetOpenProject",[]])");
  EXPECT_EQ(
      Dump(BuildCallWithFileAndGuid("com.quenlor.orvella.GetSource", project, kItem)),
      R"(["com.quenlor.orvella.GetSource",["/work/Edit.vdrproj","00112233-4455-6677-8899-aabbccddeeff"]])");
  EXPECT_EQ(Dump(BuildCallWithUTF16StringAndGuid("com.quenlor.orvella.ConnectToServer", u"Host", kItem)),
            R"(["com.quenlor.orvella.ConnectToServer",["Host","00112233-4455-6677-8899-aabbccddeeff"]])");
  EXPECT_EQ(Dump(BuildCallWithFileServerConnectionAndBool("com.quenlor.orvella.CreateVdrOrvella", project,
                                                          endpoint, false)),
            R"(["com.quenlor.orvella.CreateVdrOrvella",["/work/Edit.vdrproj",)"
            R"({"address":"127.0.0.1","port":50123u},false]])");
  EXPECT_EQ(Dump(BuildCallWithGuidServerConnectionAndFile("com.quenlor.orvella.RegisterServerStatusChange",
                                                          kItem, endpoint, project)),
            R"(["com.quenlor.orvella.RegisterServerStatusChange",["00112233-4455-6677-8899-aabbccddeeff",)"
            R"({"address":"127.0.0.1","port":50123u},"/work/Edit.vdrproj"]])");
  EXPECT_EQ(Dump(BuildCallWithUInt64("com.quenlor.processcoordination.AllocateBinaryData", 1ULL << 40)),
            R"(["com.quenlor.processcoordination.AllocateBinaryData",[1099511627776u]])");
  EXPECT_EQ(
      Dump(BuildCallWithFileAndGuidVector("com.quenlor.orvella.GetItemsAsXML", project, {kItem})),
      R"(["com.quenlor.orvella.GetItemsAsXML",["/work/Edit.vdrproj",["00112233-4455-6677-8899-aabbccddeeff"]]])");
  EXPECT_EQ(Dump(BuildCallWithTwoGuids("com.quenlor.orvella.RenderAudio", kItem, Guid())),
            R"(["com.quenlor.orvella.RenderAudio",["00112233-4455-6677-8899-aabbccddeeff",)"
            R"("00000000-0000-0000-0000-000000000000"]])");
}

TEST(CallBuildersTest, EndpointsReadTheirPortAsItsLow16Bits) {
  EXPECT_EQ(Dump(ServerConnectionToAny(ServerConnection("127.0.0.1", 65535))),
            R"({"address":"127.0.0.1","port":65535u})");
  EXPECT_EQ(AnyToServerConnection(O({{"address", S("127.0.0.1")}, {"port", U(65536)}})),
            ServerConnection("127.0.0.1", 0));
  EXPECT_EQ(AnyToServerConnection(O({{"address", S("10.0.0.2")}, {"port", I(4242)}})),
            ServerConnection("10.0.0.2", 4242));
  EXPECT_EQ(AnyToServerConnection(O({{"address", S("127.0.0.1")}})), ServerConnection("127.0.0.1", 0));
  EXPECT_EQ(AnyToServerConnection(O({{"port", U(80)}})), ServerConnection("", 80));
  EXPECT_EQ(GetServerConnectionProperty(O({}), "value"), ServerConnection());
  EXPECT_THROW(AnyToServerConnection(S("127.0.0.1:80")), WireCastError);
}

TEST(CallBuildersTest, OKHandlerHandsOnTheReplysValueOrItsDefault) {
  std::vector<std::uint32_t> numbers;
  const OKHandler<std::uint32_t> onNumber([&](const std::uint32_t& n) { numbers.push_back(n); });
  onNumber(O({{"value", I(-1)}}), 7);
  onNumber(O({}), 8);
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{4294967295U, 0}));

  ServerConnection endpoint("stale", 1);
  const OKHandler<ServerConnection> onEndpoint([&](const ServerConnection& e) { endpoint = e; });
  onEndpoint(O({{"value", O({{"address", S("127.0.0.1")}, {"port", U(9000)}})}}), 1);
  EXPECT_EQ(endpoint, ServerConnection("127.0.0.1", 9000));

  const OKHandler<bool> onBool([](const bool&) { FAIL() << "called with an unreadable reply"; });
  EXPECT_THROW(onBool(O({{"value", S("true")}}), 2), zelmarshal::ReadError);

  // A read error of the callback's own is not the reply's: it is traced and leaves nothing that
  // would fail the delivered request.
  bool called = false;
  const OKHandler<bool> throwing([&](const bool&) {
    called = true;
    throw WireCastError("the callback's own");
  });
  EXPECT_NO_THROW(throwing(O({{"value", B(true)}}), 3));
  EXPECT_TRUE(called);
}

TEST(CallBuildersTest, RegisteredNotificationHandlersConvertTheirArguments) {
  std::string key;
  double fraction = 0;
  std::vector<UTF16String> values;
  RegisterProgressNotificationHandler("progress-test",
                                      [&](const std::string& k, double f, const std::vector<UTF16String>& v) {
                                        key = k;
                                        fraction = f;
                                        values = v;
                                      });
  std::vector<std::int32_t> statuses;
  RegisterStatusChangeNotificationHandler("status-test", [&](std::int32_t s) { statuses.push_back(s); });

  auto* registry = zelmarshal::MessageRegistrar::Instance();
  auto progress =
      boost::dynamic_pointer_cast<zelmarshal::NotificationHandler>(registry->Find("progress-test"));
  auto status = boost::dynamic_pointer_cast<zelmarshal::NotificationHandler>(registry->Find("status-test"));
  ASSERT_TRUE(progress && status);
  progress->HandleNotification(A({S("$$$/orvella/orvella/ConnectingToServer"), I(1), A({S("Caf\xc3\xa9")})}));
  EXPECT_EQ(key, "$$$/orvella/orvella/ConnectingToServer");
  EXPECT_DOUBLE_EQ(fraction, 1.0);
  EXPECT_EQ(values, (std::vector<UTF16String>{u"Caf\u00e9"}));

  status->HandleNotification(A({U(4294967295ULL)}));
  EXPECT_THROW(status->HandleNotification(A({S("2")})), zelmarshal::ReadError);
  EXPECT_EQ(statuses, (std::vector<std::int32_t>{-1}));
  registry->UnRegister("progress-test");
  registry->UnRegister("status-test");
}
