/*
 * Exercises MemoryBalancer against a scripted broker inside this process, and without one.
 * Balancers register with the broker under a handler name; the tests look that name up in the
 * recorded call and send notifications to it, then compare the callback's values, the cached
 * figures and the debug dump. In the other direction they check the calls that state reports
 * produce, down to their bytes and order. Notifications arrive on another thread, so the tests
 * wait for a call or a budget before they read what it changed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <boost/weak_ptr.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "memorybalancer/MemoryBalancer.h"
#include "orvella/OrvellaManager.h"
#include "orvella/SharedObjects.h"
#include "peers/ScriptedPeer.h"
#include "src/Utils/BrokerPeer.h"
#include "support/ProcessSettings.h"
#include "zelcore/DebugMonitor.h"
#include "zelcore/StringConversions.h"
#include "zelmarshal/MessageRegistrar.h"
#include "zelmarshal/RPCClient.h"

namespace memorybalancer {
namespace {

using namespace orvella::peers;
using zelcore::serialization::Array;
using zelcore::serialization::Object;

// The broker peer records calls under their full method names, so these strings must match what
// the balancer sends exactly.
constexpr char kRegister[] = "com.quenlor.memorybalancer.RegisterApplication";
constexpr char kSetState[] = "com.quenlor.memorybalancer.SetApplicationState";
constexpr char kSetForOthers[] = "com.quenlor.memorybalancer.SetMemoryToUseForOtherApplications";
// All balancers of the process share this one monitor name, which is why two of them compete for
// the dump.
constexpr char kDumpName[] = "memorybalancer.MemoryBalancer";

using orvella::testing::BrokerPeer;
using orvella::testing::WaitUntil;

/// A value written with its kind, so that a signed 3 and an unsigned 3 differ: u:3, i:3, "text",
/// [..], {key=..}.
std::string Describe(const Value& value) {
  // A null handle and an empty any both read as nil.
  if (!value || value->empty()) return "nil";
  const boost::any& held = *value;
  // The pointer form of any_cast yields null unless the held type is exactly the one named, so a
  // signed number is not mistaken for an unsigned one and the order of these tests does not
  // matter.
  if (const auto* v = boost::any_cast<std::uint64_t>(&held)) return "u:" + std::to_string(*v);
  if (const auto* v = boost::any_cast<std::int64_t>(&held)) return "i:" + std::to_string(*v);
  if (const auto* v = boost::any_cast<bool>(&held)) return *v ? "true" : "false";
  // to_string writes six decimals, so 1.5 becomes d:1.500000.
  if (const auto* v = boost::any_cast<double>(&held)) return "d:" + std::to_string(*v);
  if (const auto* v = boost::any_cast<UTF8String>(&held)) return "\"" + *v + "\"";
  std::string text;
  if (const auto* v = boost::any_cast<Array>(&held)) {
    // No description is ever empty, since even empty text has its quotes, so an empty string here
    // reliably means the first element and needs no comma.
    for (const Value& element : *v) text += (text.empty() ? "" : ",") + Describe(element);
    return "[" + text + "]";
  }
  if (const auto* v = boost::any_cast<Object>(&held)) {
    // Members appear in the order in which Object iterates over them, which the expected strings
    // rely on.
    for (const auto& [key, member] : *v) text += (text.empty() ? "" : ",") + key + "=" + Describe(member);
    return "{" + text + "}";
  }
  return "?";
}

// The reference form of any_cast throws on another kind, which fails the test. The result points
// into the value, so whatever holds that value must outlive it.
const Array& Elements(const Value& value) { return boost::any_cast<const Array&>(*value); }
std::string TextOf(const Value& value) { return boost::any_cast<const UTF8String&>(*value); }

/// What a balancer's callback received, in order.
class Budgets {
 public:
  // The callback holds a bare pointer to this object, so a test declares its Budgets before the
  // balancer, which is then destroyed first.
  MemoryCallback Callback() {
    return [this](const std::uint64_t& value) {
      std::lock_guard<std::mutex> lock(mMutex);
      mValues.push_back(value);
      mChanged.notify_all();
    };
  }
  // Counts everything received since construction, not since the last wait; false after 10
  // seconds.
  bool WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mValues.size() >= count; });
  }
  // Returns a copy, as the callback may add to the list from another thread.
  std::vector<std::uint64_t> Values() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mValues;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<std::uint64_t> mValues;
};

std::vector<MemoryUser> UsersOf(const MemoryBalancer& balancer) {
  // The list starts with a made-up entry, so a GetMemoryUsers that appended instead of replacing
  // would fail every comparison.
  std::vector<MemoryUser> users{MemoryUser(u"stale", 1, 1, 1, 1, 1, kMemoryPriorityLow)};
  balancer.GetMemoryUsers(users);
  return users;
}

// Process id and priority are passed as values so that a test can choose their kind, signed or
// unsigned.
Value User(const std::string& name, Value processId, std::uint64_t allowed, std::uint64_t needed,
           std::uint64_t usable, std::uint64_t usage, Value priority) {
  // The keys must stay spelled as they are, including "mimimummemoryneeded" and "memoryprioirty":
  // a key that the balancer doesn't find leaves its field at 0, and the comparisons with real
  // figures would fail.
  return Obj({{"servername", Text(name)},
              {"processid", processId},
              {"maximumallowedmemory", UInt(allowed)},
              {"mimimummemoryneeded", UInt(needed)},
              {"maximumusablememory", UInt(usable)},
              {"currentmemoryusage", UInt(usage)},
              {"memoryprioirty", priority}});
}

class MemoryBalancerTest : public ::testing::Test {
 protected:
  /// The handler name that the balancer registered as `name` announced.
  std::string HandlerOf(const std::string& name) {
    // Argument 0 of a registration is the application's name and argument 2 its handler. The
    // registration must already have arrived, so callers wait for it first; with two of the same
    // name the earlier one wins.
    for (const ReceivedCall& call : broker.peer.Calls(kRegister)) {
      if (TextOf(Elements(call.arguments).at(0)) == name) return TextOf(Elements(call.arguments).at(2));
    }
    // ADD_FAILURE marks the test as failed but lets it go on with an empty name.
    ADD_FAILURE() << name << " did not register";
    return {};
  }

  // A new one for each test, so the recorded calls start from none. As a fixture member it
  // outlives the balancers made in the test body.
  BrokerPeer broker;
};

TEST_F(MemoryBalancerTest, RegistersItsNameProcessHandlerAndCallbackEndpoint) {
  Budgets budgets;
  MemoryBalancer balancer(u"Ombr\u00e9x", budgets.Callback());
  ASSERT_TRUE(broker.peer.WaitForCalls(kRegister, 1));
  const ReceivedCall call = broker.peer.Calls(kRegister)[0];
  EXPECT_TRUE(call.isRequest);
  const Array& arguments = Elements(call.arguments);
  ASSERT_EQ(arguments.size(), 4u);
  // The name leaves as UTF-8: the single UTF-16 unit for the accented letter becomes two bytes.
  EXPECT_EQ(Describe(arguments[0]), "\"Ombr\xc3\xa9x\"");
  EXPECT_EQ(Describe(arguments[1]), "u:" + std::to_string(::getpid()));
  const std::string handler = TextOf(arguments[2]);
  // 36 characters is the length of a GUID written with hyphens.
  EXPECT_EQ(handler.size(), 36u);
  // The announced name has to be known to this process's registrar, or notifications sent to it
  // would find no handler.
  EXPECT_TRUE(zelmarshal::MessageRegistrar::Instance()->Find(handler));
  // The broker is told the port that this process's shared server really listens on.
  EXPECT_EQ(Describe(arguments[3]),
            "{address=\"127.0.0.1\",port=u:" + std::to_string(orvella::GetSharedServer()->GetPort()) + "}");
}

TEST_F(MemoryBalancerTest, SendsTheStateAsARequestAndTheShareForOthersAsANotification) {
  Budgets budgets;
  MemoryBalancer balancer(u"Kestrin", budgets.Callback());
  struct Case {
    std::function<void()> act;
    const char* method;
    bool isRequest;
    std::string arguments;
    std::string tail;  // the message's last bytes: the argument array as sent
  };
  // The peer reads every positive integer as unsigned; the bytes show the kinds: the sizes go as
  // unsigned integers, the priority as a signed one.
  const std::vector<Case> cases{
      {[&] { balancer.SetApplicationState(10, 20, 30, kMemoryPriorityHigh); }, kSetState, true,
       "[u:10,u:20,u:30,u:3]", std::string("\x94\x0a\x14\x1e\xd0\x03", 6)},
      {[&] { balancer.SetApplicationState(18446744073709551615u, 0, 1, static_cast<MemoryPriority>(-2)); },
       kSetState, true, "[u:18446744073709551615,u:0,u:1,i:-2]",
       std::string("\x94\xcf\xff\xff\xff\xff\xff\xff\xff\xff\x00\x01\xfe", 13)},
      {[&] { balancer.SetMemoryToUseForOtherApplications(42); }, kSetForOthers, false, "[u:42]", "\x91\x2a"},
  };
  for (const Case& c : cases) {
    // Two cases share a method, so each looks at the call that its own act() adds. For the second
    // state report before is 1: it waits for two calls and reads the one at index 1.
    const std::size_t before = broker.peer.Calls(c.method).size();
    c.act();
    ASSERT_TRUE(broker.peer.WaitForCalls(c.method, before + 1)) << c.arguments;
    const ReceivedCall call = broker.peer.Calls(c.method)[before];
    EXPECT_EQ(call.isRequest, c.isRequest) << c.arguments;
    EXPECT_EQ(Describe(call.arguments), c.arguments);
    const std::string bytes = broker.peer.ReceivedBytes(0);
    // Works because nothing else is sent after this call, so its arguments are the last bytes
    // received.
    EXPECT_TRUE(bytes.ends_with(c.tail)) << c.arguments;
  }
}

TEST_F(MemoryBalancerTest, TwoBalancersEachReceiveTheirOwnBudgetAndTheListOfUsers) {
  Budgets first;
  Budgets second;
  // Held by pointer so that it can be ended in the middle of the test while the other lives on.
  auto one = std::make_unique<MemoryBalancer>(u"Valdren", first.Callback());
  MemoryBalancer two(u"Gestra", second.Callback());
  ASSERT_TRUE(broker.peer.WaitForCalls(kRegister, 2));
  const std::string oneHandler = HandlerOf("Valdren");
  const std::string twoHandler = HandlerOf("Gestra");
  EXPECT_NE(oneHandler, twoHandler);

  // On the broker's own session: both values held unsigned, a full user and one with keys missing.
  broker.peer.Notify(oneHandler, List({UInt(100),
                                       List({User("Valdren", UInt(4294967301u), 1000, 200, 3000, 400, Int(3)),
                                             Obj({{"servername", Text("Dorvik")}})}),
                                       UInt(7), UInt(8)}));
  ASSERT_TRUE(first.WaitFor(1));
  EXPECT_EQ(first.Values(), std::vector<std::uint64_t>{100});
  EXPECT_EQ(one->GetMinumumMemoryToUseForOtherApplications(), 7u);
  EXPECT_EQ(one->GetMemoryToUseForOtherApplications(), 8u);
  EXPECT_EQ(UsersOf(*one),
            (std::vector<MemoryUser>{MemoryUser(u"Valdren", 5, 1000, 200, 3000, 400, kMemoryPriorityHigh),
                                     MemoryUser(u"Dorvik", 0, 0, 0, 0, 0, kMemoryPriorityNone)}));
  // A notification to one handler must leave the other balancer's callback and cache alone,
  // although both live in one process.
  EXPECT_TRUE(second.Values().empty());
  EXPECT_TRUE(UsersOf(two).empty());
  EXPECT_EQ(two.GetMemoryToUseForOtherApplications(), 0u);

  // Through the callback endpoint that the balancers announced, with signed integers this time.
  const auto session =
      orvella::GetSharedTransport()->ClientStart("127.0.0.1", orvella::GetSharedServer()->GetPort());
  ASSERT_TRUE(session);
  zelmarshal::RPCClient client(session, u"test");
  // Here -1 wraps to the process id 4294967295, and the priority 4294967298, which is 2^32 + 2, is
  // cut to 2, Normal.
  const auto notifyTwo = [&](std::int64_t budget) {
    client.SendNotification(zelcore::serialization::BuildCall(
        twoHandler, List({Int(budget), List({User("Gestra", Int(-1), 1, 2, 3, 4, UInt(4294967298u))}), Int(9),
                          Int(10)})));
  };
  notifyTwo(200);
  ASSERT_TRUE(second.WaitFor(1));
  EXPECT_EQ(second.Values(), std::vector<std::uint64_t>{200});
  EXPECT_EQ(two.GetMinumumMemoryToUseForOtherApplications(), 9u);
  EXPECT_EQ(two.GetMemoryToUseForOtherApplications(), 10u);
  EXPECT_EQ(UsersOf(two),
            std::vector<MemoryUser>{MemoryUser(u"Gestra", 4294967295u, 1, 2, 3, 4, kMemoryPriorityNormal)});
  EXPECT_EQ(first.Values(), std::vector<std::uint64_t>{100});

  // The first one's end removes only its own handler; the listener goes on serving the second.
  one.reset();
  // Polled, because the handler may be removed slightly after reset() returns if another thread
  // still holds the balancer's state.
  EXPECT_TRUE(WaitUntil([&] { return !zelmarshal::MessageRegistrar::Instance()->Find(oneHandler); }));
  notifyTwo(201);
  ASSERT_TRUE(second.WaitFor(2));
  EXPECT_EQ(second.Values(), (std::vector<std::uint64_t>{200, 201}));
  // Still the two original registrations: the end of one balancer does not make the other register
  // again.
  EXPECT_EQ(broker.peer.Calls(kRegister).size(), 2u);
}

TEST_F(MemoryBalancerTest, ANotificationReplacesTheListAndStatesUpdateEveryEntryOfThisApplication) {
  Budgets budgets;
  // The callback reads the cache from another thread: that deadlocks if the balancer's lock is
  // still held, and shows whether the new figures are in place before the host hears of them.
  std::atomic<MemoryBalancer*> self{nullptr};
  std::atomic<std::uint64_t> seenForOthers{0};
  const MemoryCallback record = budgets.Callback();
  MemoryBalancer balancer(u"Tessal", [&](const std::uint64_t& value) {
    // Joined before the budget is recorded, so once WaitFor(1) below succeeds, seenForOthers has
    // been written.
    std::thread([&] { seenForOthers = self.load()->GetMemoryToUseForOtherApplications(); }).join();
    record(value);
  });
  // Set before the broker is told to notify, so the callback does not load the null pointer.
  self = &balancer;
  ASSERT_TRUE(broker.peer.WaitForCalls(kRegister, 1));
  balancer.SetApplicationState(1, 2, 3, kMemoryPriorityLow);  // a local entry, replaced below
  balancer.SetMemoryToUseForOtherApplications(555);
  EXPECT_EQ(balancer.GetMemoryToUseForOtherApplications(), 555u);

  // Both lists differ from the local state on purpose: the entry made above must vanish, and 13
  // must take the place of 555.
  broker.peer.Notify(HandlerOf("Tessal"), List({UInt(11),
                                                List({User("Tessal", UInt(21), 1000, 1, 1, 1, Int(0)),
                                                      User("Kestrin", UInt(22), 2000, 2, 2, 2, Int(1)),
                                                      User("Tessal", UInt(23), 3000, 3, 3, 3, Int(2))}),
                                                UInt(12), UInt(13)}));
  ASSERT_TRUE(budgets.WaitFor(1));
  EXPECT_EQ(budgets.Values(), std::vector<std::uint64_t>{11});
  EXPECT_EQ(seenForOthers.load(), 13u);
  EXPECT_EQ(balancer.GetMemoryToUseForOtherApplications(), 13u);

  // Entries are matched by name: both Tessal entries change although neither 21 nor 23 is taken
  // from this process. Process id and allowed memory stay as the broker gave them, and Kestrin is
  // untouched.
  balancer.SetApplicationState(50, 60, 70, kMemoryPriorityNormal);
  EXPECT_EQ(UsersOf(balancer),
            (std::vector<MemoryUser>{MemoryUser(u"Tessal", 21, 1000, 50, 60, 70, kMemoryPriorityNormal),
                                     MemoryUser(u"Kestrin", 22, 2000, 2, 2, 2, kMemoryPriorityLow),
                                     MemoryUser(u"Tessal", 23, 3000, 50, 60, 70, kMemoryPriorityNormal)}));
}

// Two threads report at once, again and again: whichever the cache took last is also what the
// broker heard last, for the state and for the share left to the others.
TEST_F(MemoryBalancerTest, ConcurrentReportsReachTheBrokerInTheOrderTheCacheTookThem) {
  Budgets budgets;
  MemoryBalancer balancer(u"Tessal", budgets.Callback());
  struct Case {
    const char* method;
    std::function<void(std::uint64_t)> report;
    std::function<std::uint64_t()> cached;
  };
  // Each case pairs a way to report a number with a way to read back what the cache kept. at(0) is
  // this application's own entry, which exists once the first report has been made.
  const std::vector<Case> cases{
      {kSetState, [&](std::uint64_t value) { balancer.SetApplicationState(value, 0, 0, kMemoryPriorityLow); },
       [&] { return UsersOf(balancer).at(0).GetMinimumMemoryNeeded(); }},
      {kSetForOthers, [&](std::uint64_t value) { balancer.SetMemoryToUseForOtherApplications(value); },
       [&] { return balancer.GetMemoryToUseForOtherApplications(); }},
  };
  for (const Case& c : cases) {
    int disagreements = 0;
    // Repeated because a wrong order would show up only when the two threads interleave badly.
    for (std::size_t round = 0; round < 300; ++round) {
      // Both threads leave the barrier together, which makes their reports overlap as closely as
      // possible.
      std::barrier start(2);
      std::thread first([&] {
        start.arrive_and_wait();
        c.report(1);
      });
      start.arrive_and_wait();
      c.report(2);
      first.join();
      // The count is cumulative over the rounds: round 0 waits for 2 calls, round 299 for 600.
      ASSERT_TRUE(broker.peer.WaitForCalls(c.method, 2 * (round + 1))) << c.method;
      // Copying the element keeps it alive; the list of calls it comes from is a temporary that
      // ends with this statement.
      const Value heard = Elements(broker.peer.Calls(c.method).back().arguments).at(0);
      // Agreement is on the last value only: either thread may win, but broker and cache must name
      // the same winner. Mismatches are counted, so a failure reports how often it happened.
      if (Describe(heard) != "u:" + std::to_string(c.cached())) ++disagreements;
    }
    EXPECT_EQ(disagreements, 0) << c.method;
  }
}

TEST_F(MemoryBalancerTest, DumpsEachUserInSevenLinesAndNothingForAnEmptyList) {
  Budgets budgets;
  auto balancer = std::make_unique<MemoryBalancer>(u"Ombrex", budgets.Callback());
  // The monitor gives empty text here because no user is listed yet, not because the balancer is
  // missing.
  EXPECT_EQ(zelcore::debug::DumpDebugMonitor(kDumpName), u"");
  ASSERT_TRUE(broker.peer.WaitForCalls(kRegister, 1));
  // The sizes cover each unit: 512 stays in bytes, 1536 / 1024 is 1.50 KB, 1048576 is 1.00 MB and
  // 3489660928 / 2^30 is 3.25 GB. Priority 7 has no name, so its line ends after the two spaces.
  broker.peer.Notify(HandlerOf("Ombrex"),
                     List({UInt(1),
                           List({User("Ombrex", UInt(77), 512, 1536, 3489660928u, 0, Int(3)),
                                 User("Dorvik", UInt(4294967295u), 1048576, 1, 2, 3, Int(7))}),
                           UInt(2), UInt(3)}));
  ASSERT_TRUE(budgets.WaitFor(1));
  EXPECT_EQ(zelcore::utility::UTF16to8(zelcore::debug::DumpDebugMonitor(kDumpName)),
            "[0] Ombrex\r\n"
            "\tProcessID:  77\r\n"
            "\tMaximum Allowed Memory:  512 bytes\r\n"
            "\tMinimum Memory Needed:  1.50 KB\r\n"
            "\tMaximum Usable Memory:  3.25 GB\r\n"
            "\tCurrent Memory Usage:  0 bytes\r\n"
            "\tMemory Priority:  High\r\n"
            "[1] Dorvik\r\n"
            "\tProcessID:  4294967295\r\n"
            "\tMaximum Allowed Memory:  1.00 MB\r\n"
            "\tMinimum Memory Needed:  1 bytes\r\n"
            "\tMaximum Usable Memory:  2 bytes\r\n"
            "\tCurrent Memory Usage:  3 bytes\r\n"
            "\tMemory Priority:  \r\n");
  // The reader thread may still be returning from the callback, and ends the balancer then.
  balancer.reset();
  EXPECT_TRUE(WaitUntil([] { return zelcore::debug::DumpDebugMonitor(kDumpName).empty(); }));
}

TEST_F(MemoryBalancerTest, TheDumpShowsTheLatestBalancerUntilThatOneGoes) {
  Budgets first;
  Budgets second;
  auto one = std::make_unique<MemoryBalancer>(u"Valdren", first.Callback());
  auto two = std::make_unique<MemoryBalancer>(u"Gestra", second.Callback());
  // Both report a state first, since a balancer with an empty list would dump nothing and could
  // not be told from a missing one.
  one->SetApplicationState(1, 2, 3, kMemoryPriorityLow);
  two->SetApplicationState(4, 5, 6, kMemoryPriorityHigh);
  const auto shows = [](const char16_t* line) {
    return zelcore::debug::DumpDebugMonitor(kDumpName).find(line) != UTF16String::npos;
  };
  // The balancer made last owns the dump, even though the older one has a user to show as well.
  EXPECT_TRUE(shows(u"[0] Gestra\r\n"));

  // The older balancer's end leaves the newer one's dump in place.
  one.reset();
  EXPECT_TRUE(shows(u"[0] Gestra\r\n"));
  two.reset();
  EXPECT_EQ(zelcore::debug::DumpDebugMonitor(kDumpName), u"");
}

TEST_F(MemoryBalancerTest, MayBeDestroyedFromInsideItsOwnNotification) {
  // An optional lets the callback end the balancer that is calling it.
  std::optional<MemoryBalancer> balancer;
  std::promise<void> destroyed;
  balancer.emplace(u"Gestra", [&](const std::uint64_t&) {
    // The line after the reset still uses the lambda's captures, so the notification in progress
    // must keep the callback alive until it returns, even with the balancer gone.
    balancer.reset();
    destroyed.set_value();
  });
  ASSERT_TRUE(broker.peer.WaitForCalls(kRegister, 1));
  const std::string handler = HandlerOf("Gestra");
  broker.peer.Notify(handler, List({UInt(1), List({}), UInt(2), UInt(3)}));
  ASSERT_EQ(destroyed.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The handler may outlast the callback for a moment, as the notifying thread has yet to return
  // from it.
  EXPECT_TRUE(WaitUntil([&] { return !zelmarshal::MessageRegistrar::Instance()->Find(handler); }));
  EXPECT_EQ(zelcore::debug::DumpDebugMonitor(kDumpName), u"");
}

TEST_F(MemoryBalancerTest, DropsUnreadableNotificationsAndIgnoresFailedOrUnreadableReplies) {
  // The registration gets a reply of the wrong shape and the state report an error; neither may
  // throw or stop later notifications.
  broker.peer.AnswerWith(kRegister, [](const Value&) { return Text("not a reply object"); });
  broker.peer.Refuse(kSetState, -10002, "no such method");
  Budgets budgets;
  MemoryBalancer balancer(u"Dorvik", budgets.Callback());
  ASSERT_TRUE(broker.peer.WaitForCalls(kRegister, 1));
  balancer.SetApplicationState(1, 2, 3, kMemoryPriorityNone);
  ASSERT_TRUE(broker.peer.WaitForCalls(kSetState, 1));
  const std::string handler = HandlerOf("Dorvik");

  const Value good = User("Dorvik", UInt(1), 1, 1, 1, 1, Int(1));
  // One bad piece spoils the whole message, however deep it lies. Numbers must be integers: 1.5 is
  // refused, and so is 3.0, although its value is whole.
  const std::vector<Value> unreadable{
      List({UInt(1), List({good}), UInt(2)}),                                    // one argument short
      List({Text("1"), List({good}), UInt(2), UInt(3)}),                         // a text for a number
      List({UInt(1), Obj({{"servername", Text("Dorvik")}}), UInt(2), UInt(3)}),  // an object for the list
      List({UInt(1), List({Int(5)}), UInt(2), UInt(3)}),                         // a number for a user
      List({UInt(1), List({Obj({{"servername", Int(5)}})}), UInt(2), UInt(3)}),  // a number for a name
      List({UInt(1), List({Obj({{"processid", Real(1.5)}})}), UInt(2), UInt(3)}),
      List({UInt(1), List({good}), UInt(2), Real(3.0)}),
  };
  // Raised before use, so the readable messages carry 1001 to 1007. The bad ones that hold a
  // readable budget all carry 1, which would stand out if one were let through.
  std::uint64_t budget = 1000;
  for (const Value& arguments : unreadable) {
    broker.peer.Notify(handler, arguments);
    // Calls on one session are handled in order, so the readable one below follows the bad one.
    broker.peer.Notify(handler, List({UInt(++budget), List({}), UInt(2), UInt(3)}));
  }
  ASSERT_TRUE(budgets.WaitFor(unreadable.size()));
  EXPECT_EQ(budgets.Values(), (std::vector<std::uint64_t>{1001, 1002, 1003, 1004, 1005, 1006, 1007}));
  // The readable notifications carry empty lists, which also clear the entry that the state report
  // above made locally.
  EXPECT_TRUE(UsersOf(balancer).empty());
}

// No descriptor is left when the balancer is made, so this process's listener cannot start and
// there is no endpoint to name: the balancer works on its own cache, as without a broker, and its
// constructor throws nothing.
TEST_F(MemoryBalancerTest, WorksOnItsOwnCacheWhenThisProcesssListenerCannotStart) {
  // Without a usable descriptor limit the failure can't be brought about, so the test is skipped.
  if (!orvella::testsupport::ScopedDescriptorLimit::kUsable)
    GTEST_SKIP() << "UBSan checks memory through a pipe";
  const auto brokerClient = orvella::LaunchOrvellaManagerRPC();  // opened while descriptors are free
  ASSERT_TRUE(brokerClient);
  // The poll keeps only a weak pointer to the shared server; once that expires at the end of the
  // statement, nobody else holds a listener from an earlier test. Otherwise the balancer would
  // simply reuse it and the failure would not occur.
  ASSERT_TRUE(WaitUntil([] {
    const boost::weak_ptr<zeltransport::SocketTransport::Server> made = orvella::GetSharedServer();
    return made.expired();
  }));
  Budgets budgets;
  std::optional<MemoryBalancer> balancer;
  {
    // The limit covers just the construction and is lifted at the end of the scope, so the later
    // balancer can open its listener. The optional lets the first balancer live on beyond it.
    const orvella::testsupport::ScopedDescriptorLimit limit;
    ASSERT_TRUE(limit.LeaveNoneFree());
    EXPECT_NO_THROW(balancer.emplace(u"Valdren", budgets.Callback()));
  }
  ASSERT_TRUE(balancer);
  balancer->SetApplicationState(100, 200, 300, kMemoryPriorityHigh);
  balancer->SetMemoryToUseForOtherApplications(4096);
  const auto pid = static_cast<std::uint32_t>(::getpid());
  // With no figure from a broker, a new local entry takes the needed memory, 100, as its allowed
  // memory too.
  EXPECT_EQ(UsersOf(*balancer),
            std::vector<MemoryUser>{MemoryUser(u"Valdren", pid, 100, 100, 200, 300, kMemoryPriorityHigh)});
  EXPECT_EQ(balancer->GetMemoryToUseForOtherApplications(), 4096u);

  // A balancer made afterwards registers on the same broker session, behind anything the first sent.
  MemoryBalancer later(u"Gestra", budgets.Callback());
  ASSERT_TRUE(broker.peer.WaitForCalls(kRegister, 1));
  EXPECT_EQ(broker.peer.Calls(kRegister).size(), 1u);
  EXPECT_EQ(TextOf(Elements(broker.peer.Calls(kRegister)[0].arguments).at(0)), "Gestra");
  // Calls on one session arrive in order, so with the later registration here, empty lists mean
  // that the first balancer sent nothing, not that its calls are still on the way.
  EXPECT_TRUE(broker.peer.Calls(kSetState).empty());
  EXPECT_TRUE(broker.peer.Calls(kSetForOthers).empty());
}

// A plain TEST, so no broker peer is set up by the fixture.
TEST(MemoryBalancerWithoutBrokerTest, WorksOnItsOwnCache) {
  const orvella::testsupport::ScopedClockRate hurried(1000.0);  // should a search run, its 60 s take 60 ms
  Budgets budgets;
  MemoryBalancer balancer(u"Valdren", budgets.Callback());
  EXPECT_EQ(balancer.GetMemoryToUseForOtherApplications(), 0u);
  EXPECT_EQ(balancer.GetMinumumMemoryToUseForOtherApplications(), 0u);
  EXPECT_TRUE(UsersOf(balancer).empty());

  balancer.SetApplicationState(100, 200, 300, kMemoryPriorityHigh);
  const auto pid = static_cast<std::uint32_t>(::getpid());
  EXPECT_EQ(UsersOf(balancer),
            std::vector<MemoryUser>{MemoryUser(u"Valdren", pid, 100, 100, 200, 300, kMemoryPriorityHigh)});
  // An existing entry is updated in place: needed memory moves to 110 while allowed memory stays
  // at the 100 of the first report.
  balancer.SetApplicationState(110, 210, 310, kMemoryPriorityLow);
  EXPECT_EQ(UsersOf(balancer),
            std::vector<MemoryUser>{MemoryUser(u"Valdren", pid, 100, 110, 210, 310, kMemoryPriorityLow)});

  balancer.SetMemoryToUseForOtherApplications(4096);
  EXPECT_EQ(balancer.GetMemoryToUseForOtherApplications(), 4096u);
  // Setting the share for others does not touch the minimum, which in these tests changes only
  // through a notification.
  EXPECT_EQ(balancer.GetMinumumMemoryToUseForOtherApplications(), 0u);

  // A copy shares the cache; the dump shows it.
  const MemoryBalancer copy = balancer;
  EXPECT_EQ(UsersOf(copy), UsersOf(balancer));
  EXPECT_NE(zelcore::debug::DumpDebugMonitor(kDumpName).find(u"[0] Valdren\r\n"), UTF16String::npos);
  // The host's own reports do not trigger its callback; budgets come from the broker alone.
  EXPECT_TRUE(budgets.Values().empty());
}

}  // namespace
}  // namespace memorybalancer
