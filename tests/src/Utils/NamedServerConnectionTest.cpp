/*
 * Runs named-server requests against a scripted broker in the test process and checks both what
 * the caller's callback gets and what went over the wire. A request goes out first in its
 * versioned form; when that is refused, one plain request follows, and its outcome reaches the
 * same callback. The callback runs outside the test's control, so EndpointWaiter collects
 * endpoints under a mutex and lets the test body wait for them. The table test starts a new broker
 * per case and has to see the shared client close before the next case begins.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "BrokerPeer.h"
#include "orvella/NamedServerConnection.h"
#include "orvella/OrvellaManager.h"
#include "peers/RequestIds.h"
#include "zelcore/StringConversions.h"

namespace orvella {
namespace {

using orvellamanager::serverregistrationprotocol::ServerConnection;
using peers::Obj;
using peers::RequestIds;
using peers::Text;
using peers::UInt;
using peers::Value;
using testing::BrokerPeer;

constexpr char kWithVersion[] = "com.quenlor.orvella.CreateNamedServerLinkWithVersion";
constexpr char kPlain[] = "com.quenlor.orvella.CreateNamedServerLink";

// The one endpoint the callback receives.
class EndpointWaiter {
 public:
  // The returned callback holds a bare pointer to this waiter, so the waiter has to outlive the
  // request it is passed to.
  NamedServerConnectionCallback Callback() {
    return [this](const ServerConnection& endpoint) {
      std::lock_guard<std::mutex> lock(mMutex);
      mEndpoints.push_back(endpoint);
      mChanged.notify_all();
    };
  }
  // The predicate also covers a callback that ran before the wait began. After ten seconds without
  // an endpoint the result is empty, so a lost answer fails the test instead of hanging it.
  std::optional<ServerConnection> Wait() {
    std::unique_lock<std::mutex> lock(mMutex);
    if (!mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return !mEndpoints.empty(); })) return {};
    return mEndpoints.front();
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEndpoints.size();
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  // A list rather than a single slot, so that Count can reveal a second callback for one request.
  std::vector<ServerConnection> mEndpoints;
};

// The cast throws if the argument was sent as another type, so a use of this also checks that the
// value went out as a UTF-8 string.
std::string TextOf(const Value& value) { return boost::any_cast<UTF8String>(*value); }

// Returns a reference into the call, not a copy; the vector of calls has to stay alive while the
// arguments are read.
const zelcore::serialization::Array& ArgumentsOf(const peers::ReceivedCall& call) {
  return boost::any_cast<const zelcore::serialization::Array&>(*call.arguments);
}

TEST(NamedServerConnectionTest, AsksWithVersionThenOncePlainAndReportsTheFirstRequestsId) {
  struct Case {
    const char* name;
    bool refuseVersioned;
    bool refusePlain;
    std::optional<Value> plainReply;  // the reply object of the plain request
    ServerConnection expected;
    std::size_t plainCalls;
  };
  const Value endpoint = Obj({{"address", Text("127.0.0.1")}, {"port", UInt(4321)}});
  // With the versioned form refused, a plain refusal and a plain reply without a value both end in
  // a default ServerConnection: the callback still runs, with an empty endpoint. The last column
  // shows that the plain form is sent once at most, and not at all if the versioned one is
  // answered.
  const Case cases[] = {
      {"versioned answers", false, false, std::nullopt, {"127.0.0.1", 4321}, 0},
      {"plain answers", true, false, std::nullopt, {"127.0.0.1", 4321}, 1},
      {"both refuse", true, true, std::nullopt, {}, 1},
      {"reply without value", true, false, Obj({}), {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrokerPeer broker;
    broker.peer.Answer(kWithVersion, endpoint);
    broker.peer.Answer(kPlain, endpoint);
    // Set after the answers above, because a refusal has to replace the answer already scripted
    // for the same method.
    if (c.refuseVersioned) broker.peer.Refuse(kWithVersion, -10002);
    if (c.refusePlain) broker.peer.Refuse(kPlain, 7);
    if (c.plainReply) broker.peer.AnswerWith(kPlain, [reply = *c.plainReply](const Value&) { return reply; });

    const auto client = LaunchOrvellaManagerRPC();  // the one the request goes through
    EndpointWaiter waiter;
    const std::int64_t id = CreateNamedServerConnection(
        zelcore::utility::UTF8to16("Gestra"), zelcore::utility::UTF8to16("/opt/Gestra/Gestra.exe"),
        zelcore::utility::UTF8to16("--orvella"), waiter.Callback());
    const auto received = waiter.Wait();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->GetAddress(), c.expected.GetAddress());
    EXPECT_EQ(received->GetPort(), c.expected.GetPort());

    const auto versioned = broker.peer.Calls(kWithVersion);
    ASSERT_EQ(versioned.size(), 1u);
    const auto& arguments = ArgumentsOf(versioned[0]);
    ASSERT_EQ(arguments.size(), 4u);
    EXPECT_EQ(TextOf(arguments[0]), "Gestra");
    EXPECT_EQ(TextOf(arguments[1]), "/opt/Gestra/Gestra.exe");
    EXPECT_EQ(TextOf(arguments[2]), "--orvella");
    const auto& info = boost::any_cast<const zelcore::serialization::Object&>(*arguments[3]);
    // Of the three entries only the protocol version has its value checked.
    EXPECT_EQ(info.size(), 3u);
    EXPECT_EQ(TextOf(info.at("protoVersion")), "10.0");

    const auto plain = broker.peer.Calls(kPlain);
    ASSERT_EQ(plain.size(), c.plainCalls);
    if (!plain.empty()) {
      const auto& plainArguments = ArgumentsOf(plain[0]);
      ASSERT_EQ(plainArguments.size(), 3u);
      EXPECT_EQ(TextOf(plainArguments[0]), "Gestra");
      EXPECT_EQ(TextOf(plainArguments[2]), "--orvella");
    }
    // The probe's session is the first connection; the requests go on the broker client's.
    const std::string bytes = broker.peer.ReceivedBytes(static_cast<int>(versioned[0].connection));
    // The id the caller was given is the one on the versioned request, even when the plain request
    // supplied the result.
    EXPECT_EQ(RequestIds(bytes, kWithVersion), std::vector<std::int64_t>{id});
    if (!plain.empty()) {
      const auto plainIds = RequestIds(bytes, kPlain);
      ASSERT_EQ(plainIds.size(), 1u);
      EXPECT_NE(plainIds[0], id);  // the fallback has an id of its own
    }
    // Checked last, after the fallback has run its course, so that a callback for the refused
    // request as well as for the plain one would show up as 2.
    EXPECT_EQ(waiter.Count(), 1u);
    // The next case's broker is another; the cached client must have seen this one go.
    for (const auto& probe : broker.peer.Calls(testing::kProbe)) {
      broker.peer.HangUpConnection(static_cast<int>(probe.connection));
    }
    // The client learns of the hang-up asynchronously. Without this wait the next case could be
    // handed the client of a broker that is already gone.
    EXPECT_TRUE(testing::WaitUntil([&] { return client->GetSession()->IsClosed(); }));
  }
}

TEST(NamedServerConnectionTest, CancellingTheFirstRequestMeansNoCallback) {
  BrokerPeer broker;
  // The delay leaves time to cancel while the answer is still outstanding.
  broker.peer.Delay(kWithVersion, std::chrono::milliseconds(100));
  EndpointWaiter waiter;
  const std::int64_t id =
      CreateNamedServerConnection(u"Kestrin", u"/opt/Kestrin.exe", u"", waiter.Callback());
  ASSERT_NE(id, 0);
  CancelNamedServerConnection(id);
  // Proves that the request did reach the broker, so the missing callback comes from the
  // cancellation and not from a request that was never sent.
  ASSERT_TRUE(broker.peer.WaitForCalls(kWithVersion, 1));
  // A later request on the same client is answered after the cancelled one would have been.
  EndpointWaiter later;
  CreateNamedServerConnection(u"Kestrin", u"/opt/Kestrin.exe", u"", later.Callback());
  // Only the arrival of this callback matters, as a marker in time; its endpoint is not looked at.
  ASSERT_TRUE(later.Wait());
  EXPECT_EQ(waiter.Count(), 0u);
}

}  // namespace
}  // namespace orvella
