#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <functional>

#include "RpcTestSupport.h"
#include "support/ProcessSettings.h"
#include "zelcore/TraceCapture.h"
#include "zelmarshal/FunctionRequestHandler.h"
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

// A scripted peer linked to this process, whose "echo" requests are answered with their first
// argument: for replies to bytes the peer writes by hand.
struct EchoPeer {
  ScriptedPeer peer;
  Loopback loopback;
  const boost::shared_ptr<zelmarshal::RPCClient> client = loopback.ClientOf(peer);
  const ScopedHandler echo{"echo", boost::make_shared<Echo>()};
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
  EchoPeer linked;
  ScriptedPeer& peer = linked.peer;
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
  EchoPeer linked;
  ScriptedPeer& peer = linked.peer;
  ASSERT_TRUE(peer.WaitForConnections(1));
  // [0, 9, "echo", [{"k": 1, "k": {"x": 2}, "j": 3}]], written by hand: no model value repeats a key.
  peer.SendRaw(Bytes({0x94, 0x00, 0x09, 0xa4, 'e',  'c',  'h', 'o',  0x91, 0x83, 0xa1,
                      'k',  0x01, 0xa1, 'k',  0x81, 0xa1, 'x', 0x02, 0xa1, 'j',  0x03}));
  ASSERT_TRUE(peer.Request("nothing", List({})).arrived);  // answered after the echo
  const std::string reply = Bytes(
      {0x94, 0x01, 0x09, 0xc0, 0x81, 0xa5, 'v', 'a', 'l', 'u', 'e', 0x82, 0xa1, 'j', 0x03, 0xa1, 'k', 0x01});
  EXPECT_EQ(peer.ReceivedBytes().substr(0, reply.size()), reply);
}

// A peer may write the envelope's integers, texts and array in any of their forms, and a method
// as bytes: each request below is [0, 7, "echo", [n]] and is answered under id 7 with n.
TEST(WireTest, EveryFormOfTheEnvelopesPartsIsRead) {
  EchoPeer linked;
  ScriptedPeer& peer = linked.peer;
  ASSERT_TRUE(peer.WaitForConnections(1));
  const std::string echoText = "echo";
  const std::string fix = Bytes({0x94}), type = Bytes({0x00}), id = Bytes({0x07}),
                    method = Bytes({0xa4}) + echoText;
  const struct {
    std::string header, type, id, method;
  } forms[] = {
      {fix, type, id, method},
      {Bytes({0xdc, 0x00, 0x04}), type, id, method},
      {Bytes({0xdd, 0x00, 0x00, 0x00, 0x04}), type, id, method},
      {fix, Bytes({0xcc, 0x00}), id, method},
      {fix, Bytes({0xd3, 0, 0, 0, 0, 0, 0, 0, 0}), id, method},
      {fix, type, Bytes({0xcc, 0x07}), method},
      {fix, type, Bytes({0xcd, 0x00, 0x07}), method},
      {fix, type, Bytes({0xce, 0x00, 0x00, 0x00, 0x07}), method},
      {fix, type, Bytes({0xcf, 0, 0, 0, 0, 0, 0, 0, 0x07}), method},
      {fix, type, Bytes({0xd0, 0x07}), method},
      {fix, type, Bytes({0xd1, 0x00, 0x07}), method},
      {fix, type, Bytes({0xd2, 0x00, 0x00, 0x00, 0x07}), method},
      {fix, type, Bytes({0xd3, 0, 0, 0, 0, 0, 0, 0, 0x07}), method},
      {fix, type, id, Bytes({0xd9, 0x04}) + echoText},
      {fix, type, id, Bytes({0xda, 0x00, 0x04}) + echoText},
      {fix, type, id, Bytes({0xdb, 0x00, 0x00, 0x00, 0x04}) + echoText},
      {fix, type, id, Bytes({0xc4, 0x04}) + echoText},
      {fix, type, id, Bytes({0xc6, 0x00, 0x00, 0x00, 0x04}) + echoText},
  };
  std::string expected;
  for (std::size_t n = 0; n < std::size(forms); ++n) {
    const auto& form = forms[n];
    peer.SendRaw(form.header + form.type + form.id + form.method + Bytes({0x91, static_cast<int>(n)}));
    expected += Bytes({0x94, 0x01, 0x07, 0xc0, 0x81, 0xa5, 'v', 'a', 'l', 'u', 'e', static_cast<int>(n)});
  }
  ASSERT_TRUE(peer.Request("nothing", List({})).arrived);  // answered after the echoes
  EXPECT_EQ(peer.ReceivedBytes().substr(0, expected.size()), expected);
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

// Answers a request with the number of its arguments; counts the notifications that arrive.
class Taker : public zelmarshal::MessageHandler {
 public:
  void HandleRequest(zelmarshal::Responder& responder, const Value& arguments) override {
    responder.SendGeneralResult(Reply(UInt(boost::any_cast<const Array&>(*arguments).size())));
  }
  void HandleNotification(const Value&) override { ++notifications; }
  std::atomic<int> notifications{0};
};

// Both ends are this library, so a call at each limit shows that the peer's reader takes it, and one
// value, byte or level more that the writer refuses it before the peer's reader would close the session.
TEST(WireTest, ACallBeyondTheReadersLimitsIsNotSentAndCostsOnlyItself) {
  zelcore::debug::Trace::SetLevel("zelmarshal", 0);
  const zelcore::debug::TraceCapture trace;
  Loopback loopback;
  const auto taker = boost::make_shared<Taker>();
  const ScopedHandler take("t", taker);
  zelmarshal::Responder held;
  Latch holding;
  const ScopedHandler hold(
      "hold", boost::make_shared<zelmarshal::FunctionRequestHandler<void(zelmarshal::Responder&)>>(
                  [&](zelmarshal::Responder& responder) {
                    held = responder;
                    holding.Open();
                  }));
  auto client = loopback.Client();
  auto pending = Outcome::Make();
  client->SendRequest(Call("hold"), pending->Ok(), pending->Fail());
  ASSERT_TRUE(holding.Wait());

  // What the message around the arguments takes: [0, 1000000, "t", args] or [2, "t", args].
  struct Envelope {
    std::size_t values;
    std::size_t bytes;
  };
  const Envelope envelopes[] = {{4, 9}, {3, 4}};
  constexpr std::size_t kValues = std::size_t{1} << 20;
  constexpr std::size_t kBytes = std::size_t{64} << 20;
  const struct {
    const char* name;
    // The arguments of a message `over` (0 or 1) beyond a limit.
    std::function<std::vector<Value>(const Envelope&, std::size_t over)> arguments;
  } cases[] = {
      {"values",  // the arguments' array and its nils
       [&](const Envelope& e, std::size_t over) {
         return std::vector<Value>(kValues - e.values - 1 + over);
       }},
      {"values with map keys",  // the arguments, the map, 1000 keys and members, the nils
       [&](const Envelope& e, std::size_t over) {
         std::vector<std::pair<std::string, Value>> members;
         for (int i = 0; i < 1000; ++i) members.emplace_back(std::to_string(i), Value());
         std::vector<Value> arguments(kValues - e.values - 2 - 2000 + over);
         arguments.push_back(Obj(std::move(members)));
         return arguments;
       }},
      {"bytes",  // 0x91, then a str 32 header of 5 bytes
       [&](const Envelope& e, std::size_t over) {
         return std::vector<Value>{Text(std::string(kBytes - e.bytes - 6 + over, 'x'))};
       }},
      {"levels",  // the message, its arguments and 62 arrays, or 63
       [](const Envelope&, std::size_t over) {
         Value nested = List({});
         for (std::size_t level = 0; level < 61 + over; ++level) nested = List({nested});
         return std::vector<Value>{nested};
       }},
  };
  int notified = 0;
  for (const auto& c : cases) {
    for (std::size_t over : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + (over ? " beyond the limit" : " at the limit"));
      auto outcome = Outcome::Make();
      client->SendRequest(Call("t", c.arguments(envelopes[0], over)), outcome->Ok(), outcome->Fail(),
                          1000000);
      ASSERT_TRUE(outcome->Wait(20s));
      if (over) {
        EXPECT_EQ(outcome->code, -10004);
        EXPECT_FALSE(outcome->message.empty());
      } else {
        EXPECT_EQ(outcome->oks, 1);
      }
      const std::size_t traced = trace.Count("a notification cannot be written");
      client->SendNotification(Call("t", c.arguments(envelopes[1], over)));
      if (!over) ++notified;
      // Handled in order, so the notification has been by the time this is answered.
      auto after = Outcome::Make();
      client->SendRequest(Call("t"), after->Ok(), after->Fail());
      ASSERT_TRUE(after->Wait(20s));
      EXPECT_EQ(after->oks, 1);
      EXPECT_EQ(taker->notifications, notified);
      EXPECT_EQ(trace.Count("a notification cannot be written"), traced + over);
      ASSERT_TRUE(client->GetSession()->IsOpen());
    }
  }
  // The request pending all along is still answered.
  EXPECT_EQ(pending->Total(), 0);
  held.SendGeneralResult(Reply(Value()));
  ASSERT_TRUE(pending->Wait());
  EXPECT_EQ(pending->oks, 1);
}

// An answer that the caller's reader would refuse fails only its request: a result as any result
// that cannot be written, an error with its code kept.
TEST(WireTest, AnAnswerBeyondTheReadersLimitsFailsOnlyItsRequest) {
  Loopback loopback;
  using Answer = std::function<void(zelmarshal::Responder&)>;
  const struct {
    const char* name;
    Answer answer;
    std::int32_t code;
  } cases[] = {
      {"a result of 2^20 + 1 values",  // [1, id, nil, {"value": [nils]}]
       [](zelmarshal::Responder& r) { r.SendGeneralResult(Reply(List(std::vector<Value>((1u << 20) - 6)))); },
       -10003},
      {"an error of 64 MiB",
       [](zelmarshal::Responder& r) { r.SendError(7, UTF16String(std::size_t{64} << 20, u'x')); }, 7},
  };
  auto client = loopback.Client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedHandler answer(
        "answer",
        boost::make_shared<zelmarshal::FunctionRequestHandler<void(zelmarshal::Responder&)>>(c.answer));
    auto outcome = Outcome::Make();
    client->SendRequest(Call("answer"), outcome->Ok(), outcome->Fail());
    ASSERT_TRUE(outcome->Wait(20s));
    EXPECT_EQ(outcome->code, c.code);
    EXPECT_FALSE(outcome->message.empty());
    EXPECT_LT(outcome->message.size(), 100u);
    ASSERT_TRUE(client->GetSession()->IsOpen());
  }
}

}  // namespace
