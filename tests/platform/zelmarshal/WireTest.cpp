#include <gtest/gtest.h>

#include <climits>

#include "RpcTestSupport.h"
#include "support/ProcessSettings.h"
#include "zelmarshal/MessageRegistrar.h"
#include "zelmarshal/RequestHandler.h"

namespace {

using namespace orvella::testsupport;
using orvella::peers::Bool;
using orvella::peers::Int;
using orvella::peers::List;
using orvella::peers::Obj;
using orvella::peers::Real;
using orvella::peers::Reply;
using orvella::peers::ScriptedPeer;
using orvella::peers::Text;
using orvella::peers::UInt;
using zelcore::serialization::Array;

// Answers {"value": first argument}.
class Echo : public zelmarshal::RequestHandler {
 public:
  void HandleRequest(zelmarshal::Responder& responder, const Value& arguments) override {
    responder.SendGeneralResult(Reply(boost::any_cast<const Array&>(*arguments).at(0)));
  }
};

TEST(WireTest, WritesRequestsAndNotificationsInTheStandardForm) {
  ScriptedPeer peer;
  Loopback loopback;
  auto client = loopback.ClientOf(peer);
  peer.Hang("m");
  const Value arguments[] = {
      Int(-1), UInt(1), Real(3.0), Text("\xc3\xa9"), Bool(true), Value(), Obj({{"k", Int(300)}})};
  auto outcome = Outcome::Make();
  EXPECT_EQ(client->SendRequest(Call("m", {std::begin(arguments), std::end(arguments)}), outcome->Ok(),
                                outcome->Fail(), 7),
            7);
  client->SendNotification(Call("n", {}));
  ASSERT_TRUE(peer.WaitForCalls("n", 1));
  const std::string expected =
      Bytes({0x94, 0x00, 0x07, 0xa1, 'm',  0x97, 0xff, 0x01, 0xcb, 0x40, 0x08, 0,    0,    0,
             0,    0,    0,    0xa2, 0xc3, 0xa9, 0xc3, 0xc0, 0x81, 0xa1, 'k',  0xd1, 0x01, 0x2c}) +
      Bytes({0x93, 0x02, 0xa1, 'n', 0x90});
  EXPECT_EQ(peer.ReceivedBytes(), expected);
}

TEST(WireTest, WritesRepliesAndErrorsInTheStandardForm) {
  ScriptedPeer peer;
  Loopback loopback;
  auto client = loopback.ClientOf(peer);
  const ScopedHandler echo("echo", boost::make_shared<Echo>());
  ASSERT_TRUE(peer.WaitForConnections(1));
  // [0, 5, "echo", [int8 5]] and [0, 6, "nothing", []], written by hand.
  peer.SendRaw(Bytes({0x94, 0x00, 0x05, 0xa4, 'e', 'c', 'h', 'o', 0x91, 0xd0, 0x05}));
  ASSERT_TRUE(peer.Request("nothing", List({})).arrived);
  const std::string reply = Bytes({0x94, 0x01, 0x05, 0xc0, 0x81, 0xa5, 'v', 'a', 'l', 'u', 'e', 0xd0, 0x05});
  const std::string error = Bytes({0x94, 0x01, 0x01, 0x92, 0xd1, 0xd8, 0xee});
  const std::string received = peer.ReceivedBytes();
  EXPECT_EQ(received.substr(0, reply.size()), reply);
  EXPECT_EQ(received.substr(reply.size(), error.size()), error);
}

TEST(WireTest, AMapThatRepeatsAKeyKeepsItsFirstValue) {
  ScriptedPeer peer;
  Loopback loopback;
  auto client = loopback.ClientOf(peer);
  const ScopedHandler echo("echo", boost::make_shared<Echo>());
  ASSERT_TRUE(peer.WaitForConnections(1));
  // [0, 9, "echo", [{"k": 1, "k": {"x": 2}, "j": 3}]], written by hand: no model value repeats a key.
  peer.SendRaw(Bytes({0x94, 0x00, 0x09, 0xa4, 'e',  'c',  'h', 'o',  0x91, 0x83, 0xa1,
                      'k',  0x01, 0xa1, 'k',  0x81, 0xa1, 'x', 0x02, 0xa1, 'j',  0x03}));
  ASSERT_TRUE(peer.Request("nothing", List({})).arrived);  // answered after the echo
  const std::string reply = Bytes(
      {0x94, 0x01, 0x09, 0xc0, 0x81, 0xa5, 'v', 'a', 'l', 'u', 'e', 0x82, 0xa1, 'j', 0x03, 0xa1, 'k', 0x01});
  EXPECT_EQ(peer.ReceivedBytes().substr(0, reply.size()), reply);
}

TEST(WireTest, EveryKindSurvivesTheTripWithItsSignedness) {
  Loopback loopback;
  const ScopedHandler echo("echo", boost::make_shared<Echo>());
  auto client = loopback.Client();
  const Value values[] = {Int(5),
                          Int(-5),
                          Int(0),
                          Int(-33),
                          Int(LLONG_MIN),
                          Int(LLONG_MAX),
                          UInt(0),
                          UInt(5),
                          UInt(ULLONG_MAX),
                          Real(3.0),
                          Real(-0.5),
                          Real(1e300),
                          Text(""),
                          Text("h\xc3\xa9llo"),
                          Text(std::string(70000, 'x')),
                          Bool(false),
                          Bool(true),
                          Value(),
                          List({Int(1), UInt(1), Value(), List({})}),
                          Obj({{"a", Int(-1)}, {"b", Obj({{"c", Real(2.0)}})}, {"n", Value()}})};
  for (const Value& value : values) {
    auto outcome = Outcome::Make();
    client->SendRequest(Call("echo", {value}), outcome->Ok(), outcome->Fail());
    ASSERT_TRUE(outcome->Wait());
    ASSERT_EQ(outcome->oks, 1) << outcome->code << " "
                               << std::string(outcome->message.begin(), outcome->message.end());
    const auto& reply = boost::any_cast<const zelcore::serialization::Object&>(*outcome->reply);
    EXPECT_TRUE(SameValue(reply.at("value"), value))
        << zelcore::serialization::GetJSONString(value, false).size();
  }
}

}  // namespace
