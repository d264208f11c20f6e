#include <gtest/gtest.h>

#include "RpcTestSupport.h"
#include "zelcore/Guid.h"
#include "zelmarshal/FunctionNotificationHandler.h"
#include "zelmarshal/FunctionRequestHandler.h"
#include "zelmarshal/MessageRegistrar.h"

namespace {

using namespace orvella::testsupport;
using orvella::peers::Bool;
using orvella::peers::Int;
using orvella::peers::List;
using orvella::peers::Real;
using orvella::peers::Reply;
using orvella::peers::ScriptedPeer;
using orvella::peers::Text;
using orvella::peers::UInt;
using zelmarshal::MessageRegistrar;
using zelmarshal::Responder;

// A peer connected to this process through ClientStart: the calls it makes reach the registry.
class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer.WaitForConnections(1)); }
  void TearDown() override {
    for (const auto& name : registered) MessageRegistrar::Instance()->UnRegister(name);
  }

  template <typename Handler, typename Function>
  void Register(const std::string& name, Function function) {
    registered.push_back(name);
    MessageRegistrar::Instance()->Register(name, boost::make_shared<Handler>(function));
  }

  ScriptedPeer peer;
  Loopback loopback;
  boost::shared_ptr<zelmarshal::RPCClient> client = loopback.ClientOf(peer);
  std::vector<std::string> registered;
};

std::int64_t ValueOf(const orvella::peers::PeerReply& reply) {
  return static_cast<std::int64_t>(boost::any_cast<std::uint64_t>(
      *boost::any_cast<const zelcore::serialization::Object&>(*reply.result).at("value")));
}

TEST_F(HandlerTest, ConvertsArgumentsToTheFunctionsParameterTypes) {
  struct Seen {
    bool b;
    std::int32_t i;
    std::uint32_t u;
    std::uint16_t port;
    double d;
    float f;
    std::string text;
    UTF16String wide;
    zelcore::utility::Guid guid;
    std::vector<UTF16String> list;
    Value raw;
  } seen{};
  seen.raw = Text("not nil");
  using Numbers = void(Responder&, const bool&, const std::int32_t&, const std::uint32_t&,
                       const std::uint16_t&, const double&, const float&);
  using Texts = void(Responder&, const std::string&, const UTF16String&, const zelcore::utility::Guid&,
                     const std::vector<UTF16String>&, const Value&);
  Register<zelmarshal::FunctionRequestHandler<Numbers>>(
      "numbers", [&](Responder& responder, const bool& b, const std::int32_t& i, const std::uint32_t& u,
                     const std::uint16_t& port, const double& d, const float& f) {
        seen.b = b, seen.i = i, seen.u = u, seen.port = port, seen.d = d, seen.f = f;
        responder.SendGeneralResult(Reply(UInt(1)));
      });
  Register<zelmarshal::FunctionRequestHandler<Texts>>(
      "texts",
      [&](Responder& responder, const std::string& text, const UTF16String& wide,
          const zelcore::utility::Guid& guid, const std::vector<UTF16String>& list, const Value& raw) {
        seen.text = text, seen.wide = wide, seen.guid = guid, seen.list = list, seen.raw = raw;
        responder.SendGeneralResult(Reply(UInt(1)));
      });
  auto reply =
      peer.Request("numbers", List({Bool(true), UInt(4294967301u), Int(-1), UInt(70000), Int(3), Real(0.5)}));
  ASSERT_TRUE(reply.arrived);
  EXPECT_EQ(reply.code, 0) << reply.message;
  reply = peer.Request("texts",
                       List({Text("t"), Text("\xc3\xa9"), Text("0f8e5a3c-6d2b-4c1e-9a7f-3b5d1e2c4a6fTAIL"),
                             List({Text("a"), Text("b")}), Value()}));
  ASSERT_TRUE(reply.arrived);
  EXPECT_EQ(reply.code, 0) << reply.message;
  EXPECT_TRUE(seen.b);
  EXPECT_EQ(seen.i, 5);            // low 32 bits of 4294967301
  EXPECT_EQ(seen.u, 4294967295u);  // -1 read as unsigned
  EXPECT_EQ(seen.port, 70000 & 0xffff);
  EXPECT_EQ(seen.d, 3.0);
  EXPECT_EQ(seen.f, 0.5f);
  EXPECT_EQ(seen.text, "t");
  EXPECT_EQ(seen.wide, u"\u00e9");
  EXPECT_EQ(seen.guid.AsUTF8String(), "0f8e5a3c-6d2b-4c1e-9a7f-3b5d1e2c4a6f");
  EXPECT_EQ(seen.list, (std::vector<UTF16String>{u"a", u"b"}));
  EXPECT_FALSE(seen.raw);
}

TEST_F(HandlerTest, MissingOrWrongArgumentsNeverReachTheFunction) {
  int calls = 0;
  Register<zelmarshal::FunctionRequestHandler<void(Responder&, const std::int32_t&, const std::string&)>>(
      "two", [&](Responder& responder, const std::int32_t&, const std::string&) {
        ++calls;
        responder.SendGeneralResult(Reply(Value()));
      });
  Latch notified;
  Register<zelmarshal::FunctionNotificationHandler<void(const std::string&)>>(
      "note", [&](const std::string&) { ++calls; });
  const struct {
    Value arguments;
    std::string start;
  } cases[] = {{List({}), "Argument 1 expected convertible to int found void"},
               {List({Int(1)}), "Argument 2 expected convertible to "},
               {List({Text("x"), Text("y")}), "Argument 1 expected convertible to int found "},
               {List({Int(1), Int(2)}), "Argument 2 expected convertible to std::"},
               {List({Real(1.5), Text("y")}), "Argument 1 expected convertible to int found double"}};
  for (const auto& c : cases) {
    const auto reply = peer.Request("two", c.arguments);
    ASSERT_TRUE(reply.arrived);
    EXPECT_EQ(reply.code, -10004);
    EXPECT_EQ(reply.message.rfind(c.start, 0), 0u) << reply.message;
  }
  peer.Notify("note", List({Int(1)}));
  peer.Notify("note", List({}));
  ASSERT_TRUE(peer.Request("two", List({Int(1), Text("ok")})).arrived);  // after both notifications
  // A notification handler sent a request is refused for its arguments, as a request handler is.
  for (const Value& arguments : {List({Int(1)}), List({})}) {
    const auto reply = peer.Request("note", arguments);
    ASSERT_TRUE(reply.arrived);
    EXPECT_EQ(reply.code, -10004) << reply.message;
    EXPECT_EQ(reply.message.rfind("Argument 1 expected convertible to std::", 0), 0u) << reply.message;
  }
  EXPECT_EQ(calls, 1);
}

TEST_F(HandlerTest, AnswersUnknownMethodsThrowingHandlersAndAbandonedResponders) {
  Register<zelmarshal::FunctionRequestHandler<void(Responder&)>>("throws", [](Responder&) { throw 42; });
  Register<zelmarshal::FunctionRequestHandler<void(Responder&)>>(
      "throwsStd", [](Responder&) { throw std::runtime_error("broken"); });
  Register<zelmarshal::FunctionRequestHandler<void(Responder&)>>("drops", [](Responder&) {});
  const std::pair<std::string, std::int32_t> cases[] = {
      {"missing", -10002}, {"throws", -10003}, {"throwsStd", -10003}, {"drops", -10003}};
  for (const auto& [method, code] : cases) {
    const auto reply = peer.Request(method, List({}));
    ASSERT_TRUE(reply.arrived) << method;
    EXPECT_EQ(reply.code, code) << method;
    EXPECT_FALSE(reply.message.empty()) << method;
  }
}

TEST_F(HandlerTest, AKeptResponderAnswersLaterOnceFromAnotherThread) {
  std::vector<Responder> kept;
  Latch stored;
  Register<zelmarshal::FunctionRequestHandler<void(Responder&)>>("later", [&](Responder& responder) {
    kept.push_back(responder);
    stored.Open();
  });
  std::thread asker([&] {
    const auto reply = peer.Request("later", List({}));
    EXPECT_TRUE(reply.arrived);
    EXPECT_EQ(ValueOf(reply), 9);
  });
  ASSERT_TRUE(stored.Wait());
  std::thread([&] {
    kept[0].SendGeneralResult(Reply(UInt(9)));
    kept[0].SendError(1, u"too late");  // ignored: answered once
    kept.clear();
  }).join();
  asker.join();
  EXPECT_TRUE(peer.Request("unknown", List({})).arrived);  // the connection still works, nothing else came
}

TEST_F(HandlerTest, RegisterReplacesAndAHandlerMayRemoveItself) {
  Register<zelmarshal::FunctionRequestHandler<void(Responder&)>>(
      "m", [](Responder& responder) { responder.SendGeneralResult(Reply(UInt(1))); });
  Register<zelmarshal::FunctionRequestHandler<void(Responder&)>>("m", [](Responder& responder) {
    MessageRegistrar::Instance()->UnRegister("m");
    responder.SendGeneralResult(Reply(UInt(2)));
  });
  EXPECT_EQ(ValueOf(peer.Request("m", List({}))), 2);
  EXPECT_EQ(peer.Request("m", List({})).code, -10002);
}

// Another session, one this process opened or one a process opened to its listener, finds no such
// method, and its notification reaches nothing, while the handler's own session is still served.
TEST_F(HandlerTest, AHandlerRegisteredForOneSessionServesThatSessionAlone) {
  std::mutex mutex;
  std::vector<std::int32_t> notes;  // guarded by mutex
  registered.insert(registered.end(), {"bound", "boundNote"});
  MessageRegistrar::Instance()->Register(
      "bound",
      boost::make_shared<zelmarshal::FunctionRequestHandler<void(Responder&)>>(
          [](Responder& responder) { responder.SendGeneralResult(Reply(UInt(1))); }),
      client->GetSession());
  MessageRegistrar::Instance()->Register(
      "boundNote",
      boost::make_shared<zelmarshal::FunctionNotificationHandler<void(const std::int32_t&)>>(
          [&](const std::int32_t& note) {
            std::lock_guard<std::mutex> lock(mutex);
            notes.push_back(note);
          }),
      client->GetSession());

  auto second = loopback.ClientOf(peer);
  ASSERT_TRUE(peer.WaitForConnections(2));
  peer.Notify("boundNote", List({Int(1)}), 1);
  const auto refused = peer.Request("bound", List({}), 1);  // answered after the notification
  ASSERT_TRUE(refused.arrived);
  EXPECT_EQ(refused.code, -10002);

  auto caller = loopback.Client();
  auto outcome = Outcome::Make();
  caller->SendNotification(Call("boundNote", {Int(2)}));
  caller->SendRequest(Call("bound"), outcome->Ok(), outcome->Fail());
  ASSERT_TRUE(outcome->Wait());
  EXPECT_EQ(outcome->fails, 1);
  EXPECT_EQ(outcome->code, -10002);

  peer.Notify("boundNote", List({Int(3)}), 0);
  EXPECT_EQ(ValueOf(peer.Request("bound", List({}), 0)), 1);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(notes, (std::vector<std::int32_t>{3}));
}

TEST_F(HandlerTest, ABlockedHandlerStallsOnlyItsOwnSession) {
  Latch entered, release;
  Register<zelmarshal::FunctionRequestHandler<void(Responder&)>>("block", [&](Responder& responder) {
    entered.Open();
    release.Wait(10s);
    responder.SendGeneralResult(Reply(UInt(0)));
  });
  Register<zelmarshal::FunctionRequestHandler<void(Responder&)>>(
      "echo", [](Responder& responder) { responder.SendGeneralResult(Reply(UInt(7))); });
  auto second = loopback.ClientOf(peer);
  ASSERT_TRUE(peer.WaitForConnections(2));
  std::thread blocked([&] { EXPECT_TRUE(peer.Request("block", List({}), 0, 10s).arrived); });
  ASSERT_TRUE(entered.Wait());
  // UnRegister does not wait for the running call, and the other session is still served.
  MessageRegistrar::Instance()->UnRegister("block");
  EXPECT_EQ(ValueOf(peer.Request("echo", List({}), 1)), 7);
  release.Open();
  blocked.join();
}

}  // namespace

namespace {

TEST_F(HandlerTest, AListenerMayBeReleasedFromInsideAHandlerOfItsOwnSession) {
  auto own = loopback.Client();
  Register<zelmarshal::FunctionRequestHandler<void(Responder&)>>("drop", [this](Responder& responder) {
    loopback.server.reset();  // the listener and the sessions it kept
    responder.SendGeneralResult(Reply(UInt(1)));
  });
  auto outcome = Outcome::Make();
  Latch closed;
  own->GetSession()->AddCloseHandler([&closed](boost::shared_ptr<zeltransport::Session>) {
    closed.Open();
    return zeltransport::TransportError(zeltransport::kTransportNoError);
  });
  own->SendRequest(Call("drop"), outcome->Ok(), outcome->Fail());
  ASSERT_TRUE(outcome->Wait());
  EXPECT_EQ(outcome->oks, 1);  // the answer still went out, and then the session ended
  EXPECT_TRUE(closed.Wait());
}

}  // namespace
