#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "Wire/ReplyStep.h"
#include "Wire/WireCastError.h"
#include "platform/zelmarshal/RpcTestSupport.h"

// A reply step's request ends once through the RPC layer: whatever its read throws fails the
// request, and whatever follows the read never does.
namespace orvella {
namespace {

using testsupport::Call;
using testsupport::Loopback;
using testsupport::Outcome;
using zelcore::serialization::Value;

struct Case {
  const char* what;
  std::function<int(const Value&)> read;
  std::function<void(int)> then;
  int oks;    // the step's `then` ran
  int fails;  // the failure handler ran
};

TEST(ReplyStepTest, EveryThrowEndsTheRequestOnce) {
  const auto fine = [](const Value&) { return 1; };
  const auto noop = [](int) {};
  const Case cases[] = {
      {"a reader's error in the read", [](const Value&) -> int { throw WireCastError("a number"); }, noop, 0,
       1},
      {"another exception in the read", [](const Value&) -> int { throw std::out_of_range("index"); }, noop,
       0, 1},
      {"a thrown int in the read", [](const Value&) -> int { throw 5; }, noop, 0, 1},
      {"a reader's error after the read", fine, [](int) { throw WireCastError("a number"); }, 1, 0},
      {"anything after the read", fine, [](int) { throw 5; }, 1, 0},
  };
  peers::ScriptedPeer peer;
  peer.Answer("m", peers::Int(7));
  Loopback loopback;
  const auto client = loopback.ClientOf(peer);
  for (const Case& c : cases) {
    const auto outcome = Outcome::Make();
    const auto ok = outcome->Ok();
    client->SendRequestAndWait(Call("m"),
                               ReplyStep(c.read,
                                         [&](int value) {
                                           ok(Value(), 0);
                                           c.then(value);
                                         }),
                               outcome->Fail());
    EXPECT_EQ(outcome->oks, c.oks) << c.what;
    EXPECT_EQ(outcome->fails, c.fails) << c.what;
    if (c.fails == 1) {
      EXPECT_EQ(outcome->code, -10004) << c.what;
    }
  }
}

}  // namespace
}  // namespace orvella
