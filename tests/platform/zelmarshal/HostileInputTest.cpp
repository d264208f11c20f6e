#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "RpcTestSupport.h"
#include "support/ProcessSettings.h"
#include "zelcore/TraceCapture.h"
#include "zelmarshal/FunctionNotificationHandler.h"
#include "zelmarshal/FunctionRequestHandler.h"
#include "zelmarshal/MessageRegistrar.h"

namespace {

using namespace orvella::testsupport;
using orvella::peers::List;
using orvella::peers::Reply;
using orvella::peers::ScriptedPeer;
using orvella::peers::Text;
using zelmarshal::MessageRegistrar;

std::string Repeat(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

struct Hostile {
  const char* name;
  std::string bytes;
  bool hangUpAfter;
  bool stopReading;
  const char* trace;  // a fragment of the trace line that names the reason
};

TEST(HostileInputTest, EachCostsOnlyItsOwnSessionWhileAnotherIsServed) {
  zelcore::debug::Trace::SetLevel("zelmarshal", 0);
  zelcore::debug::Trace::SetLevel("zeltransport", 0);
  zelcore::debug::TraceCapture trace;
  ScriptedPeer peer;
  Loopback loopback;
  const ScopedHandler pingHandler(
      "ping", boost::make_shared<zelmarshal::FunctionRequestHandler<void(zelmarshal::Responder&)>>(
                  [](zelmarshal::Responder& responder) { responder.SendGeneralResult(Reply(Value())); }));
  peer.Hang("hang");
  const std::string element = Bytes({0xc5, 0x04, 0x00}) + std::string(1024, 'x');  // bin 16 of 1 KiB
  const Hostile cases[] = {
      {"garbage", Bytes({0xc1}), false, false, "starts no MessagePack object"},
      {"no RPC message", Bytes({0x92, 0x09, 0x01}), false, false, "no RPC message"},
      {"a method that is no text", Bytes({0x94, 0x00, 0x01, 0x05, 0x90}), false, false, "no RPC message"},
      {"arguments that are no array", Bytes({0x94, 0x00, 0x01, 0xa4, 'p', 'i', 'n', 'g', 0x05}), false, false,
       "no RPC message"},
      {"a notification of four parts", Bytes({0x94, 0x02, 0xa4, 'p', 'i', 'n', 'g', 0x90, 0xc0}), false,
       false, "no RPC message"},
      {"a reply of three parts", Bytes({0x93, 0x01, 0x01, 0xc0}), false, false, "no RPC message"},
      {"a type that is no integer", Bytes({0x94, 0xa1, '0', 0x01, 0xa4, 'p', 'i', 'n', 'g', 0x90}), false,
       false, "no RPC message"},
      {"an extension in the arguments",
       Bytes({0x94, 0x00, 0x01, 0xa4, 'p', 'i', 'n', 'g', 0x91, 0xd4, 0x01, 0x00}), false, false,
       "no RPC message"},
      {"huge claimed length", Bytes({0x94, 0x00, 0x01, 0xdb, 0xff, 0xff, 0xff, 0xff}), false, false,
       "claims more"},
      {"huge claimed count", Bytes({0xdd, 0xff, 0xff, 0xff, 0xff}), false, false, "claims more"},
      {"deep nesting", Repeat(Bytes({0x91}), 65) + Bytes({0xc0}), false, false, "nested too deeply"},
      {"over 64 MiB",
       Bytes({0x94, 0x00, 0x01, 0xa1, 'm', 0xdd, 0x00, 0x01, 0x00, 0x00}) + Repeat(element, 65536), false,
       false, "over the size limit"},
      {"too many values claimed", Bytes({0x93, 0x02, 0xa1, 'm', 0xdd, 0x00, 0x10, 0x00, 0x01}), false, false,
       "too many values"},
      // 17 arrays of 65,535 nils: each count is modest, the message's total is not.
      {"too many values in all",
       Bytes({0x93, 0x02, 0xa1, 'm', 0xdc, 0x00, 0x11}) +
           Repeat(Bytes({0xdc, 0xff, 0xff}) + std::string(65535, '\xc0'), 17),
       false, false, "too many values"},
      {"cut off", Bytes({0x94, 0x00, 0x01, 0xa4, 'p', 'i'}), true, false, nullptr},
      {"stops reading", "", false, true, "256 MiB unread"},
  };
  std::size_t connections = 0;
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    auto victim = loopback.ClientOf(peer);
    auto bystander = loopback.ClientOf(peer);
    ASSERT_TRUE(peer.WaitForConnections(connections + 2));
    const int victimIndex = static_cast<int>(connections);
    const int bystanderIndex = victimIndex + 1;
    connections += 2;
    Latch closed;
    victim->GetSession()->AddCloseHandler([&closed](boost::shared_ptr<zeltransport::Session>) {
      closed.Open();
      return zeltransport::TransportError(zeltransport::kTransportNoError);
    });
    auto pending = Outcome::Make();
    victim->SendRequest(Call("hang"), pending->Ok(), pending->Fail());
    if (c.stopReading) {
      peer.StopReading(victimIndex);
      const std::string big(1 << 20, 'x');
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (victim->GetSession()->IsOpen() && std::chrono::steady_clock::now() < deadline)
        victim->SendNotification(Call("flood", {Text(big)}));
    } else {
      peer.SendRaw(c.bytes, victimIndex);
      if (c.hangUpAfter) peer.HangUpConnection(victimIndex);
    }
    ASSERT_TRUE(closed.Wait(20s));
    ASSERT_TRUE(pending->Wait());
    EXPECT_EQ(pending->fails, 1);
    EXPECT_EQ(pending->code, -10001);
    if (c.trace) {
      EXPECT_TRUE(trace.WaitFor(c.trace, 5s));
    }
    EXPECT_EQ(peer.Calls("ping").size(), 0u);  // nothing cut off or broken was dispatched
    // The other session is still served, both ways.
    const auto reply = peer.Request("ping", List({}), bystanderIndex);
    EXPECT_TRUE(reply.arrived);
    EXPECT_EQ(reply.code, 0);
    auto answered = Outcome::Make();
    bystander->SendRequest(Call("pong"), answered->Ok(), answered->Fail());
    ASSERT_TRUE(answered->Wait());
    EXPECT_EQ(answered->oks, 1);
  }
}

/// A 64-bit integer on the wire: `marker` (0xcf uint 64, 0xd3 int 64) and eight bytes, most
/// significant first.
std::string Wide64Bytes(int marker, std::uint64_t bits) {
  std::string out(1, static_cast<char>(marker));
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((bits >> shift) & 0xff));
  return out;
}
std::string UInt64Bytes(std::uint64_t value) { return Wide64Bytes(0xcf, value); }
std::string Int64Bytes(std::int64_t value) { return Wide64Bytes(0xd3, static_cast<std::uint64_t>(value)); }

// Cut to 32 bits, such an id would name a pending request of ours, or one the peer never sent.
TEST(HostileInputTest, AMessageIdBeyond32BitsIsNoMessage) {
  ScriptedPeer peer;
  Loopback loopback;
  std::atomic<int> served{0};
  const ScopedHandler pingHandler(
      "ping", boost::make_shared<zelmarshal::FunctionRequestHandler<void(zelmarshal::Responder&)>>(
                  [&served](zelmarshal::Responder& responder) {
                    ++served;
                    responder.SendGeneralResult(Reply(Value()));
                  }));
  peer.Hang("hang");
  const std::uint64_t beyond = std::uint64_t{1} << 32;
  const struct {
    const char* name;
    std::function<std::string(std::int64_t pending)> bytes;
  } cases[] = {
      {"a reply under a pending id plus 2^32",
       [&](std::int64_t pending) {
         return Bytes({0x94, 0x01}) + UInt64Bytes(beyond + static_cast<std::uint64_t>(pending)) +
                Bytes({0xc0, 0x81, 0xa5, 'v', 'a', 'l', 'u', 'e', 0xc0});
       }},
      {"a request under 2^32 plus 7",
       [&](std::int64_t) {
         return Bytes({0x94, 0x00}) + UInt64Bytes(beyond + 7) + Bytes({0xa4, 'p', 'i', 'n', 'g', 0x90});
       }},
      {"a request under -1",
       [](std::int64_t) {
         return Bytes({0x94, 0x00, 0xff, 0xa4, 'p', 'i', 'n', 'g', 0x90});
       }},
      // Read without their sign, these would be the ids 255, 65,535, 2^32 - 1 and beyond 32 bits.
      {"a request under -1 in 8 bits",
       [](std::int64_t) {
         return Bytes({0x94, 0x00, 0xd0, 0xff, 0xa4, 'p', 'i', 'n', 'g', 0x90});
       }},
      {"a request under -1 in 64 bits",
       [](std::int64_t) {
         return Bytes({0x94, 0x00}) + Int64Bytes(-1) + Bytes({0xa4, 'p', 'i', 'n', 'g', 0x90});
       }},
      {"a request under -1 in 16 bits",
       [](std::int64_t) {
         return Bytes({0x94, 0x00, 0xd1, 0xff, 0xff, 0xa4, 'p', 'i', 'n', 'g', 0x90});
       }},
      {"a request under -1 in 32 bits",
       [](std::int64_t) {
         return Bytes({0x94, 0x00, 0xd2, 0xff, 0xff, 0xff, 0xff, 0xa4, 'p', 'i', 'n', 'g', 0x90});
       }},
  };
  int connections = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto victim = loopback.ClientOf(peer);
    ASSERT_TRUE(peer.WaitForConnections(static_cast<std::size_t>(++connections)));
    Latch closed;
    victim->GetSession()->AddCloseHandler([&closed](boost::shared_ptr<zeltransport::Session>) {
      closed.Open();
      return zeltransport::TransportError(zeltransport::kTransportNoError);
    });
    auto pending = Outcome::Make();
    const std::int64_t id = victim->SendRequest(Call("hang"), pending->Ok(), pending->Fail());
    ASSERT_TRUE(peer.WaitForCalls("hang", static_cast<std::size_t>(connections)));
    peer.SendRaw(c.bytes(id), connections - 1);
    EXPECT_TRUE(closed.Wait());
    EXPECT_TRUE(pending->Wait());
    EXPECT_EQ(pending->oks, 0);
    EXPECT_EQ(pending->fails, 1);
    EXPECT_EQ(pending->code, -10001);
    EXPECT_EQ(served, 0);
  }
}

// Cut to 32 bits, 2^32 would read as 0, success. A code beyond the 32 signed bits is a reply that
// cannot be read; one within them, a negative one or one sent sign-extended as unsigned, stays.
TEST(HostileInputTest, AReplysErrorCodeBeyond32BitsFailsAsAnUnreadableReply) {
  ScriptedPeer peer;
  Loopback loopback;
  auto client = loopback.ClientOf(peer);
  peer.Hang("hang");
  const std::uint64_t beyond = std::uint64_t{1} << 32;
  const struct {
    const char* name;
    std::string code;
    std::int32_t failsWith;
  } cases[] = {
      {"2^32", UInt64Bytes(beyond), -10004},
      {"3 * 2^32", UInt64Bytes(3 * beyond), -10004},
      {"2^32 + 7", UInt64Bytes(beyond + 7), -10004},
      {"2^31", UInt64Bytes(std::uint64_t{1} << 31), -10004},
      {"-2^32", Int64Bytes(-static_cast<std::int64_t>(beyond)), -10004},
      {"-2^31 - 1", Int64Bytes(std::int64_t{INT32_MIN} - 1), -10004},
      {"-2^31", Int64Bytes(INT32_MIN), INT32_MIN},
      {"2^31 - 1", UInt64Bytes(INT32_MAX), INT32_MAX},
      {"-10002 as int 64", Int64Bytes(-10002), -10002},
      {"-10002 sign-extended as uint 64", UInt64Bytes(static_cast<std::uint64_t>(std::int64_t{-10002})),
       -10002},
  };
  std::size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = Outcome::Make();
    const std::int64_t id = client->SendRequest(Call("hang"), outcome->Ok(), outcome->Fail());
    ASSERT_TRUE(peer.WaitForCalls("hang", ++sent));
    // [1, id, [code, "nonsense"], nil]
    peer.SendRaw(Bytes({0x94, 0x01}) + UInt64Bytes(static_cast<std::uint64_t>(id)) + Bytes({0x92}) + c.code +
                 Bytes({0xa8, 'n', 'o', 'n', 's', 'e', 'n', 's', 'e', 0xc0}));
    ASSERT_TRUE(outcome->Wait());
    EXPECT_EQ(outcome->oks, 0);
    EXPECT_EQ(outcome->fails, 1);
    EXPECT_EQ(outcome->code, c.failsWith);
    EXPECT_FALSE(outcome->message.empty());
  }
  // Such a reply costs only its request: the session still serves the next one.
  peer.Answer("ok", Text("fine"));
  auto after = Outcome::Make();
  client->SendRequest(Call("ok"), after->Ok(), after->Fail());
  ASSERT_TRUE(after->Wait());
  EXPECT_EQ(after->oks, 1);
}

TEST(HostileInputTest, SixtyFourLevelsAreStillAMessage) {
  ScriptedPeer peer;
  Loopback loopback;
  auto client = loopback.ClientOf(peer);
  Latch arrived;
  const ScopedHandler deepHandler(
      "deep", boost::make_shared<zelmarshal::FunctionNotificationHandler<void(const Value&)>>(
                  [&arrived](const Value&) { arrived.Open(); }));
  Value nested = List({});
  for (int level = 0; level < 61; ++level) nested = List({nested});
  ASSERT_TRUE(peer.WaitForConnections(1));
  peer.Notify("deep", List({nested}));  // message, arguments and 62 arrays: 64 levels
  EXPECT_TRUE(arrived.Wait());
  EXPECT_TRUE(client->GetSession()->IsOpen());
}

TEST(HostileInputTest, AMessageOfAMillionValuesIsStillAMessage) {
  ScriptedPeer peer;
  Loopback loopback;
  auto client = loopback.ClientOf(peer);
  std::atomic<std::size_t> received{0};
  Latch arrived;
  const ScopedHandler wideHandler(
      "wide",
      boost::make_shared<zelmarshal::FunctionNotificationHandler<void(const Value&)>>([&](const Value& nils) {
        received = boost::any_cast<const zelcore::serialization::Array&>(*nils).size();
        arrived.Open();
      }));
  // The message, its type, its method, its arguments and their one array: 2^20 values in all.
  const std::size_t nils = (std::size_t{1} << 20) - 5;
  ASSERT_TRUE(peer.WaitForConnections(1));
  peer.Notify("wide", List({List(std::vector<Value>(nils))}));
  EXPECT_TRUE(arrived.Wait(20s));
  EXPECT_EQ(received, nils);
  EXPECT_TRUE(client->GetSession()->IsOpen());
}

}  // namespace
