/*
 * Drives the client's block-exchange functions against a scripted broker peer and checks both
 * sides of each exchange: what the caller gets back, and which calls the broker has recorded. A
 * test first tells the peer how to answer, refuse or delay a method, then calls the client, and
 * often pushes an arrival notification that ends up in the fixture's delivery recorder. Replies
 * and deliveries come asynchronously, so a test waits for an expected call or delivery, and uses a
 * broker round trip or a flush before it concludes that something did not happen. Blocks are
 * shared through the local server's tables, which outlive a client while references remain, so
 * many tests end by releasing their references and comparing the tables with empty ones.
 */
#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "ShmFixture.h"
#include "Wire/BasicConverters.h"
#include "orvella/OrvellaManager.h"
#include "orvella/SharedObjects.h"
#include "zelcore/Error.h"
#include "zelcore/TraceCapture.h"
#include "zelmarshal/ReadError.h"

namespace processcoordination::testing {
namespace {

// Adds nothing to ShmPeerTest; it gives these tests a suite name of their own while they use the
// fixture's broker, delivery recorder and block helpers.
class BlockExchangeTest : public ShmPeerTest {};

// Follows one block from request to drop. The second get is answered from the local tables with
// the same object, so the broker sees a single request, and it sees a single drop once both
// references are gone.
TEST_F(BlockExchangeTest, FetchesABlockOnceAndDropsItWhenTheLastHolderLetsGo) {
  const std::string name = MakeBlock(4096, 7);
  const Guid frame = Guid::CreateUnique();
  broker.peer.Answer(kIfAvailable, Description(0, name, 4096));

  boost::shared_ptr<BinaryReference> first, second;
  ASSERT_EQ(GetBinaryDataIfAvailable(frame, first), 0);
  ASSERT_EQ(GetBinaryDataIfAvailable(frame, second), 0);
  EXPECT_EQ(first, second);
  ASSERT_EQ(broker.peer.Calls(kIfAvailable).size(), 1u);
  EXPECT_EQ(TextOf(ArrayOf(broker.peer.Calls(kIfAvailable)[0].arguments)[0]), frame.AsUTF8String());
  EXPECT_EQ(first->GetSize(), 4096u);
  EXPECT_EQ(IsBinaryDataCurrentlyAvailable(frame), 0);

  const auto* bytes = static_cast<const std::uint8_t*>(first->MapIntoCurrentProcess());
  ASSERT_NE(bytes, nullptr);
  // Mapping again returns the same address and adds to a count, which is why two unmaps follow:
  // one for each map.
  EXPECT_EQ(first->MapIntoCurrentProcess(), bytes);
  EXPECT_EQ(bytes[0], 7);
  // The block's bytes count up from the start value and wrap at 256: 7 + 4095 = 4102, whose low
  // byte is 6.
  EXPECT_EQ(bytes[4095], static_cast<std::uint8_t>(7 + 4095));
  first->UnmapFromCurrentProcess(bytes);
  first->UnmapFromCurrentProcess(bytes);

  first.reset();
  // One holder is left, so no drop may have been sent. A bare look at the call list could come
  // before a stray drop arrives; the round trip to the broker gives such a drop time to be
  // recorded first.
  EXPECT_TRUE(DropsAfterRoundTrip().empty());
  second.reset();
  ASSERT_TRUE(broker.peer.WaitForCalls(kDrop, 1));
  const auto& drop = ArrayOf(broker.peer.Calls(kDrop)[0].arguments);
  EXPECT_EQ(TextOf(drop[0]), name);
  // The drop names the block and lists the identifiers it was known under here, in this case just
  // the one.
  ASSERT_EQ(ArrayOf(drop[1]).size(), 1u);
  EXPECT_EQ(TextOf(ArrayOf(drop[1])[0]), frame.AsUTF8String());
  EXPECT_EQ(Tables(), LocalServer::TableSizes{});
}

// A readable description with a nonzero result passes that result on, even when it names a block,
// as the 7 with name "x" shows. A reply that can't be read as a description, or that reports
// success with an empty name, becomes -4.
TEST_F(BlockExchangeTest, AnsweredFailuresAndUnreadableRepliesGiveNoBlock) {
  const Guid frame = Guid::CreateUnique();
  for (auto [reply, result] : {std::pair{Reply(Description(-1, "", 0)), -1},
                               {Reply(Description(7, "x", 3)), 7},
                               {Reply(Text("garbage")), -4},
                               {Reply(Value()), -4},
                               {Reply(Description(0, "", 16)), -4},
                               {Reply(Obj({{"result", Text("0")}})), -4}}) {
    // The handler stays installed after this statement, so it needs a copy of its own. The
    // init-capture makes one, and C++17 does not let a lambda capture a structured binding by its
    // bare name.
    broker.peer.AnswerWith(kIfAvailable, [reply = reply](const Value&) { return reply; });
    boost::shared_ptr<BinaryReference> out;
    EXPECT_EQ(GetBinaryDataIfAvailable(frame, out), result);
    EXPECT_FALSE(out);
  }
  // None of them judged the connection lost: a wait still reaches the broker and runs its send.
  std::atomic<bool> sent{false};
  ASSERT_EQ(GetBinaryDataWithAsyncNotification(frame, deliveries.Callback(), [&] { sent = true; }), 0);
  EXPECT_TRUE(WaitUntil([&] { return sent.load(); }));
  // The wait was accepted but no block was announced. The flush lets a wrongly queued delivery run
  // before the recorder is found empty.
  FlushAllNotifications();
  EXPECT_TRUE(deliveries.Take().empty());
}

// Two waits for one identifier each send a request to the broker, yet a single arrival entry
// completes both, in the order they were registered and with one shared reference.
TEST_F(BlockExchangeTest, WaitersOfOneIdentifierShareTheArrivalInRegistrationOrder) {
  const std::string name = MakeBlock(256);
  const Guid frame = Guid::CreateUnique();
  std::atomic<std::size_t> requestsSeenBySend{0};
  // Records how many wait requests the broker had seen when the send function ran. A value of 1 or
  // more shows both that the function ran and that the request had reached the broker before it.
  const auto send = [&] { requestsSeenBySend = broker.peer.Calls(kWhenAvailable).size(); };
  ASSERT_EQ(GetBinaryDataWithAsyncNotification(frame, deliveries.Callback(1), send), 0);
  ASSERT_EQ(GetBinaryDataWithAsyncNotification(frame, deliveries.Callback(2), {}),
            0);  // blocks for the answer
  // The second wait returned only after its answer, so both requests are already in the peer's
  // record and no waiting is needed.
  ASSERT_EQ(broker.peer.Calls(kWhenAvailable).size(), 2u);
  EXPECT_TRUE(WaitUntil([&] { return requestsSeenBySend.load() >= 1; }));  // sent after acceptance

  broker.peer.Notify(kArrived, List({List({Entry(frame, Description(0, name, 256))})}));
  ASSERT_TRUE(deliveries.WaitFor(2));
  auto got = deliveries.Take();
  EXPECT_EQ(deliveries.Tags(), (std::vector<int>{1, 2}));
  EXPECT_EQ(got[0].reference, got[1].reference);
  EXPECT_EQ(got[0].result, 0);
  EXPECT_EQ(got[0].identifier, frame);
  EXPECT_EQ(got[0].reference->GetSize(), 256u);

  // Held now: a third wait is served here, without the broker.
  ASSERT_EQ(GetBinaryDataWithAsyncNotification(frame, deliveries.Callback(3), send), 0);
  ASSERT_TRUE(deliveries.WaitFor(3));
  EXPECT_EQ(deliveries.Take()[2].reference, got[0].reference);
  EXPECT_EQ(broker.peer.Calls(kWhenAvailable).size(), 2u);
  // The local copy and the recorder both hold references to the block. The drop awaited below goes
  // out only after both have let go.
  got.clear();
  deliveries.Clear();
  ASSERT_TRUE(broker.peer.WaitForCalls(kDrop, 1));
}

TEST_F(BlockExchangeTest, AnUnreadableArrivalEntryFailsAloneAndAnUnwantedArrivalIsDropped) {
  const std::string name = MakeBlock(64);
  const Guid broken = Guid::CreateUnique(), unwanted = Guid::CreateUnique();
  // Without a send function this call returns once the broker has accepted the wait, so the waiter
  // is registered before the arrival is pushed.
  ASSERT_EQ(GetBinaryDataWithAsyncNotification(broken, deliveries.Callback(), {}), 0);
  // One notification carries a broken entry and a good one. The broken entry fails its own waiter
  // with -1; the good one must still be read, and since nobody waits for its block, that block
  // goes back to the broker.
  broker.peer.Notify(
      kArrived,
      List({List({Entry(broken, Text("no description")), Entry(unwanted, Description(0, name, 64))})}));
  ASSERT_TRUE(deliveries.WaitFor(1));
  EXPECT_EQ(deliveries.Take()[0].result, -1);
  EXPECT_FALSE(deliveries.Take()[0].reference);
  ASSERT_TRUE(broker.peer.WaitForCalls(kDrop, 1));
  EXPECT_EQ(TextOf(ArrayOf(broker.peer.Calls(kDrop)[0].arguments)[0]), name);
}

TEST_F(BlockExchangeTest, RefusedWaitsFailEveryWaiterOfTheIdentifier) {
  const Guid frame = Guid::CreateUnique();
  // The first request gets no answer, so its waiter is still pending when the second request is
  // refused. That one refusal must then complete both waiters with -1, and the second send
  // function must not run.
  broker.peer.Hang(kWhenAvailable);
  ASSERT_EQ(GetBinaryDataWithAsyncNotification(frame, deliveries.Callback(1), [] {}), 0);
  broker.peer.Refuse(kWhenAvailable, -10002);
  bool sent = false;
  ASSERT_EQ(GetBinaryDataWithAsyncNotification(frame, deliveries.Callback(2), [&] { sent = true; }), 0);
  ASSERT_TRUE(deliveries.WaitFor(2));
  for (const auto& delivery : deliveries.Take()) EXPECT_EQ(delivery.result, -1);
  EXPECT_FALSE(sent);
}

// The wait was accepted before the host's send ran: what the send throws, a reader's error of the
// platform's included, leaves the wait standing, and the block still reaches the waiter, once.
TEST_F(BlockExchangeTest, ASendThatThrowsLeavesTheAcceptedWaitStanding) {
  const std::string name = MakeBlock(64);
  const Guid frame = Guid::CreateUnique();
  std::atomic<int> sends{0};
  ASSERT_EQ(GetBinaryDataWithAsyncNotification(frame, deliveries.Callback(),
                                               [&] {
                                                 ++sends;
                                                 throw zelmarshal::BadValueCast("the host's own read");
                                               }),
            0);
  // The block is announced only after the send function has been entered, so the arrival meets a
  // wait whose send has already run into its exception.
  ASSERT_TRUE(WaitUntil([&] { return sends.load() == 1; }));
  broker.peer.Notify(kArrived, List({List({Entry(frame, Description(0, name, 64))})}));
  ASSERT_TRUE(deliveries.WaitFor(1));
  // Lets a possible second delivery run too, so that the size check below really shows that the
  // waiter was called once.
  FlushAllNotifications();
  const auto got = deliveries.Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].result, 0);
  EXPECT_TRUE(got[0].reference);
  EXPECT_EQ(sends, 1);
  EXPECT_EQ(broker.peer.Calls(kWhenAvailable).size(), 1u);
  deliveries.Clear();
}

// Losing the session completes each pending wait with -4 and writes one trace line for each, three
// in all. Waits made afterwards are still accepted with 0, and their failure reaches the callback
// as -4.
TEST_F(BlockExchangeTest, ALostSessionCompletesEveryWaiterAndLaterWaitsOnceWithMinus4) {
  const Guid a = Guid::CreateUnique(), b = Guid::CreateUnique(), c = Guid::CreateUnique();
  zelcore::debug::Trace::SetLevel("processcoordination", 10);
  zelcore::debug::TraceCapture trace;
  for (const Guid& frame : {a, b, c}) {
    ASSERT_EQ(GetBinaryDataWithAsyncNotification(frame, deliveries.Callback(), [] {}), 0);
  }
  ASSERT_TRUE(broker.peer.WaitForCalls(kWhenAvailable, 3));
  broker.peer.HangUpConnection(0);
  ASSERT_TRUE(deliveries.WaitFor(3));
  for (const auto& delivery : deliveries.Take()) EXPECT_EQ(delivery.result, -4);
  EXPECT_EQ(trace.Count("Remote object is gone."), 3u);

  deliveries.Clear();
  // Covers both forms of the call. The one without a send function normally blocks for the
  // broker's answer, so it must not hang now that no answer can come.
  for (bool withSend : {true, false}) {
    EXPECT_EQ(GetBinaryDataWithAsyncNotification(a, deliveries.Callback(),
                                                 withSend ? SendFunction([] {}) : SendFunction()),
              0);
  }
  ASSERT_TRUE(deliveries.WaitFor(2));
  // WaitFor shows that two deliveries came; the flush and the exact size show that no third one
  // follows.
  FlushAllNotifications();
  ASSERT_EQ(deliveries.Take().size(), 2u);
  EXPECT_EQ(deliveries.Take()[0].result, -4);
}

// The trace sink is a host's callback: while it writes the line of a waiter whose broker went,
// another thread's wait, which the lost session answers at once, must not wait for it.
TEST_F(BlockExchangeTest, TheTraceOfALostWaiterHoldsUpNoOtherWait) {
  zelcore::debug::Trace::SetLevel("processcoordination", 10);
  std::atomic<bool> triggered{false};
  std::future<CoordinationResult> other;
  // A call started with launch::async never reports deferred, so finding ready at the end shows
  // that the sink ran and that the other wait returned within its two seconds.
  std::future_status otherInTime = std::future_status::deferred;
  const auto previous = zelcore::debug::Trace::SetSink([&](const std::string& line) {
    // The text is tested first, so that unrelated lines don't use up the flag. The second waiter
    // is lost as well and may write the same line; the exchange then returns true, and the sink
    // doesn't start a further wait.
    if (line.find("Remote object is gone.") == std::string::npos || triggered.exchange(true)) return;
    // The future is stored outside the sink. One local to the sink would wait for the call in its
    // destructor, which would undo the time limit below.
    other = std::async(std::launch::async, [this] {
      return GetBinaryDataWithAsyncNotification(Guid::CreateUnique(), deliveries.Callback(2), [] {});
    });
    otherInTime = other.wait_for(2s);
  });
  ASSERT_EQ(GetBinaryDataWithAsyncNotification(Guid::CreateUnique(), deliveries.Callback(1), [] {}), 0);
  ASSERT_TRUE(broker.peer.WaitForCalls(kWhenAvailable, 1));
  broker.peer.HangUpConnection(0);
  const bool bothAnswered = deliveries.WaitFor(2, 10s);
  // The sink refers to local variables, so the previous one is put back before an ASSERT can leave
  // the test.
  zelcore::debug::Trace::SetSink(previous);
  ASSERT_TRUE(bothAnswered);
  EXPECT_EQ(otherInTime, std::future_status::ready);
  EXPECT_EQ(other.get(), 0);
  for (const auto& delivery : deliveries.Take()) EXPECT_EQ(delivery.result, -4);
}

// Only the broker hands out blocks. The same notification from a process that connected to this
// one's listener, or from a peer that this process opened a session to, names a block of the
// sender's own: it reaches no waiter, which still gets the broker's block afterwards.
TEST_F(BlockExchangeTest, AnArrivalFromAnySessionButTheBrokersDeliversNothing) {
  // The two start values tell the senders apart: a first byte of 1 is the broker's block, 200 the
  // other sender's.
  const std::string brokers = MakeBlock(64, 1), forged = MakeBlock(64, 200);
  const Guid frame = Guid::CreateUnique();
  const Value arrival = List({List({Entry(frame, Description(0, forged, 64))})});
  ASSERT_EQ(GetBinaryDataWithAsyncNotification(frame, deliveries.Callback(), [] {}), 0);
  ASSERT_TRUE(broker.peer.WaitForCalls(kWhenAvailable, 1));

  // First route: a separate connection made to this process's own listener. The helper returns
  // after the notification has been handled, so the later look at the recorder isn't too early.
  ASSERT_TRUE(orvella::peers::NotifyAndWaitUntilHandled(
      orvella::GetSharedServer()->GetPort(), zelcore::serialization::BuildCall(kArrived, arrival)));
  orvella::peers::ScriptedPeer application;
  // Second route: a session that this process opens itself, to a peer that isn't the broker.
  const auto link = orvella::GetSharedTransport()->ClientStart("127.0.0.1", application.Port());
  ASSERT_TRUE(link);
  ASSERT_TRUE(application.WaitForConnections(1));  // else the peer may not know the session yet
  application.Notify(kArrived, arrival);
  ASSERT_TRUE(application.Request("unknown", List({})).arrived);  // answered after the notification
  FlushAllNotifications();
  EXPECT_TRUE(deliveries.Take().empty());

  // The waiter must still be registered after the two rejected arrivals, and it completes with the
  // block that the broker names.
  broker.peer.Notify(kArrived, List({List({Entry(frame, Description(0, brokers, 64))})}));
  ASSERT_TRUE(deliveries.WaitFor(1));
  FlushAllNotifications();
  const auto got = deliveries.Take();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].result, 0);
  const auto* bytes = static_cast<const std::uint8_t*>(got[0].reference->MapIntoCurrentProcess());
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes[0], 1);
  got[0].reference->UnmapFromCurrentProcess(bytes);
  deliveries.Clear();
}

// A refusal fails that request alone: waits still reach the broker, and a client made afterwards
// on the same session keeps the tables, so that a block held across it is dropped once.
TEST_F(BlockExchangeTest, ARefusedBlockingRequestFailsThatRequestAlone) {
  const std::string name = MakeBlock(64);
  const Guid held = Guid::CreateUnique(), waiting = Guid::CreateUnique();
  broker.peer.Answer(kIfAvailable, Description(0, name, 64));
  boost::shared_ptr<BinaryReference> kept;
  ASSERT_EQ(GetBinaryDataIfAvailable(held, kept), 0);
  ASSERT_EQ(GetBinaryDataWithAsyncNotification(waiting, deliveries.Callback(), [] {}), 0);
  for (std::int32_t code : {-10001, -10002, -10003, -10004, 7}) {  // -10001: the session stays open
    broker.peer.Refuse(kIfAvailable, code);
    broker.peer.Refuse(kAllocate, code);
    broker.peer.Refuse(kWanted, code);
    boost::shared_ptr<BinaryReference> out;
    boost::shared_ptr<WritableBinaryReference> writable;
    // A refused get or allocation gives -4 for each of these codes, while the wanted query gives
    // -1, the same result as a plain no.
    EXPECT_EQ(GetBinaryDataIfAvailable(Guid::CreateUnique(), out), -4) << code;
    EXPECT_EQ(GetWritableBinaryData(16, writable), -4) << code;
    EXPECT_EQ(IsBinaryDataCurrentlyWanted(Guid::CreateUnique()), -1) << code;
  }
  broker.peer.Notify(kArrived, List({List({Entry(waiting, Description(0, name, 64))})}));
  ASSERT_TRUE(deliveries.WaitFor(1));
  EXPECT_EQ(deliveries.Take()[0].result, 0);
  // The block arrives under a different identifier from the one it is held under, yet it is the
  // same object: blocks are shared by name, not by identifier.
  EXPECT_EQ(deliveries.Take()[0].reference, kept);
  deliveries.Clear();

  UninitializeClient();
  ASSERT_TRUE(InitializeClient());
  // Replaces the refusal left from the loop's last round. If the new client had lost the tables,
  // this request would now succeed at the broker with a new object, and the comparison with the
  // kept one would tell the difference.
  broker.peer.Answer(kIfAvailable, Description(0, name, 64));
  boost::shared_ptr<BinaryReference> again;
  ASSERT_EQ(GetBinaryDataIfAvailable(held, again), 0);
  EXPECT_EQ(again, kept);
  again.reset();
  kept.reset();
  // The wait shows that a drop comes, and the round trip after it that no second one follows for
  // the same block.
  ASSERT_TRUE(broker.peer.WaitForCalls(kDrop, 1));
  EXPECT_EQ(DropsAfterRoundTrip().size(), 1u);
}

// Takes a block through allocation, writing, publishing without hand-over, and an alias. The
// publisher goes on holding the block, so both identifiers find it locally until the view and the
// writable reference are released.
TEST_F(BlockExchangeTest, APublishedBlockIsFoundLocallyAndDroppedOnceWithItsIdentifiers) {
  const std::string name = MakeBlock(1000);
  broker.peer.Answer(kAllocate, Description(0, name, 1000));
  const Guid frame = Guid::CreateUnique(), alias = Guid::CreateUnique();

  boost::shared_ptr<WritableBinaryReference> block;
  ASSERT_EQ(GetWritableBinaryData(1000, block), 0);
  ASSERT_TRUE(block);
  EXPECT_EQ(ArrayOf(broker.peer.Calls(kAllocate)[0].arguments).size(), 1u);
  auto* bytes = static_cast<std::uint8_t*>(block->MapIntoCurrentProcess());
  ASSERT_NE(bytes, nullptr);
  bytes[10] = 99;
  block->UnmapFromCurrentProcess(bytes);
  ASSERT_EQ(PutCompletedBinaryData(frame, block, false), 0);
  ASSERT_TRUE(broker.peer.WaitForCalls(kPublish, 1));
  const auto& publish = ArrayOf(broker.peer.Calls(kPublish)[0].arguments);
  EXPECT_EQ(TextOf(publish[0]), name);
  EXPECT_EQ(TextOf(publish[1]), frame.AsUTF8String());
  EXPECT_FALSE(boost::any_cast<bool>(*publish[2]));

  boost::shared_ptr<BinaryReference> view;
  ASSERT_EQ(GetBinaryDataIfAvailable(frame, view), 0);
  // Publishing recorded the block under its identifier here, so the get is served without asking
  // the broker.
  EXPECT_TRUE(broker.peer.Calls(kIfAvailable).empty());
  EXPECT_EQ(view->GetSize(), 1000u);
  EXPECT_EQ(static_cast<const std::uint8_t*>(view->MapIntoCurrentProcess())[10], 99);
  ASSERT_EQ(MakeBinaryDataAlias(frame, view, alias), 0);
  ASSERT_TRUE(broker.peer.WaitForCalls(kAlias, 1));
  const auto& aliasCall = ArrayOf(broker.peer.Calls(kAlias)[0].arguments);
  EXPECT_EQ(TextOf(aliasCall[0]), frame.AsUTF8String());
  EXPECT_EQ(TextOf(aliasCall[1]), name);
  EXPECT_EQ(TextOf(aliasCall[2]), alias.AsUTF8String());
  // Found again and again while held, it is recorded once under each identifier.
  for (int i = 0; i < 3; ++i) {
    boost::shared_ptr<BinaryReference> again;
    ASSERT_EQ(GetBinaryDataIfAvailable(i % 2 == 0 ? frame : alias, again), 0);
  }
  // The rounds look up the frame, the alias and the frame again. Repeated lookups add no entries:
  // two identifiers, two names.
  EXPECT_EQ(Tables().names, 2u);

  view.reset();  // mapped still: the mapping goes back first
  // The writable reference still holds the block, so releasing the view alone must not send a
  // drop.
  EXPECT_TRUE(DropsAfterRoundTrip().empty());
  block.reset();
  ASSERT_TRUE(broker.peer.WaitForCalls(kDrop, 1));
  const auto& drop = ArrayOf(broker.peer.Calls(kDrop)[0].arguments);
  EXPECT_EQ(TextOf(drop[0]), name);
  std::vector<std::string> identifiers;
  for (const auto& identifier : ArrayOf(drop[1])) identifiers.push_back(TextOf(identifier));
  std::vector<std::string> expected{frame.AsUTF8String(), alias.AsUTF8String()};
  // The drop lists identifiers in Guid order, which need not match the order of their texts. The
  // identifiers are new in each run, so the expected order has to be worked out by comparing the
  // parsed values.
  std::sort(expected.begin(), expected.end(),
            [](auto& l, auto& r) { return Guid::StringToGUID(l, 36) < Guid::StringToGUID(r, 36); });
  EXPECT_EQ(identifiers, expected);
  EXPECT_EQ(DropsAfterRoundTrip().size(), 1u);
  // Nothing of the block is left: an old identifier cannot name a reused block.
  EXPECT_EQ(Tables(), LocalServer::TableSizes{});
}

// The broker hands out a block other than the one held here under the same identifier (one
// published again under it): the hand-out is a hold on the named block, which this process must
// give back once it lets go of it, as it gives back the one it held before.
TEST_F(BlockExchangeTest, ABlockHandedOutUnderAnIdentifierHeldForAnotherBlockIsDroppedToo) {
  const std::string before = MakeBlock(64, 10), after = MakeBlock(64, 20);
  const Guid frame = Guid::CreateUnique();
  // The wait has to be registered before the process holds a block under this identifier. Made
  // afterwards, it would be served from the local tables and would never reach the broker.
  ASSERT_EQ(GetBinaryDataWithAsyncNotification(frame, deliveries.Callback(), [] {}), 0);
  ASSERT_TRUE(broker.peer.WaitForCalls(kWhenAvailable, 1));
  broker.peer.Answer(kIfAvailable, Description(0, before, 64));
  boost::shared_ptr<BinaryReference> held;
  ASSERT_EQ(GetBinaryDataIfAvailable(frame, held), 0);

  broker.peer.Notify(kArrived, List({List({Entry(frame, Description(0, after, 64))})}));
  ASSERT_TRUE(deliveries.WaitFor(1));
  auto arrived = deliveries.Take()[0].reference;
  deliveries.Clear();
  ASSERT_TRUE(arrived);
  EXPECT_NE(arrived, held);
  EXPECT_EQ(static_cast<const std::uint8_t*>(arrived->MapIntoCurrentProcess())[0], 20);
  arrived->UnmapFromCurrentProcess(arrived->MapIntoCurrentProcess());
  arrived->UnmapFromCurrentProcess(arrived->MapIntoCurrentProcess());

  arrived.reset();
  held.reset();
  ASSERT_TRUE(broker.peer.WaitForCalls(kDrop, 2));
  std::vector<std::string> dropped;
  for (const auto& drop : DropsAfterRoundTrip()) dropped.push_back(TextOf(ArrayOf(drop.arguments)[0]));
  // Takes the order of the two releases out of the comparison. The expected list relies on the
  // first block's name sorting before the second's.
  std::sort(dropped.begin(), dropped.end());
  EXPECT_EQ(dropped, (std::vector<std::string>{before, after}));
  EXPECT_EQ(Tables(), LocalServer::TableSizes{});
}

// The hand-over flag gives the block to the broker, so this process has no hold left to return: no
// drop follows, and no table entry stays.
TEST_F(BlockExchangeTest, AHandedOverBlockIsNeverDroppedAndLeavesNothingBehind) {
  const std::string name = MakeBlock(200000);
  broker.peer.Answer(kAllocate, Description(0, name, 200000));
  boost::shared_ptr<WritableBinaryReference> block;
  ASSERT_EQ(GetWritableBinaryData(200000, block), 0);
  void* bytes = block->MapIntoCurrentProcess();
  ASSERT_NE(bytes, nullptr);
  ASSERT_EQ(PutCompletedBinaryData(Guid::CreateUnique(), block, true), 0);
  ASSERT_TRUE(broker.peer.WaitForCalls(kPublish, 1));
  EXPECT_TRUE(boost::any_cast<bool>(*ArrayOf(broker.peer.Calls(kPublish)[0].arguments)[2]));
  // The address was valid when mapped, but after the hand-over the writable reference refuses to
  // unmap it and raises the contract error.
  EXPECT_THROW(block->UnmapFromCurrentProcess(bytes), zelcore::config::Error);
  block.reset();
  EXPECT_TRUE(DropsAfterRoundTrip().empty());
  EXPECT_EQ(Tables(), LocalServer::TableSizes{});
}

TEST_F(BlockExchangeTest, AReadViewOfAHandedOverBlockStaysReadableAndIsNeverDropped) {
  const std::string name = MakeBlock(1000, 5);
  broker.peer.Answer(kAllocate, Description(0, name, 1000));
  const Guid kept = Guid::CreateUnique(), handed = Guid::CreateUnique();
  boost::shared_ptr<WritableBinaryReference> block;
  ASSERT_EQ(GetWritableBinaryData(1000, block), 0);
  // The block is published twice: first kept, so that a local view can be made, then handed over
  // under another identifier while that view is still held.
  ASSERT_EQ(PutCompletedBinaryData(kept, block, false), 0);
  boost::shared_ptr<BinaryReference> view;
  ASSERT_EQ(GetBinaryDataIfAvailable(kept, view), 0);  // the publisher's own view, made here
  ASSERT_EQ(PutCompletedBinaryData(handed, block, true), 0);
  ASSERT_TRUE(broker.peer.WaitForCalls(kPublish, 2));

  // The broker holds the block for the process now: the identifiers no longer find the view here.
  EXPECT_EQ(Tables(), LocalServer::TableSizes{});
  // The view is mapped here for the first time, after the hand-over: losing its table entries
  // doesn't stop it from opening the memory.
  const auto* bytes = static_cast<const std::uint8_t*>(view->MapIntoCurrentProcess());
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes[0], 5);
  view->UnmapFromCurrentProcess(bytes);
  view.reset();
  block.reset();
  EXPECT_TRUE(DropsAfterRoundTrip().empty());
}

// An alias of such a view goes to the broker, which holds the block, but is not recorded here: once
// the broker has reused the block for another frame, that frame must not be found under the alias.
TEST_F(BlockExchangeTest, AnAliasOfAViewOfAHandedOverBlockNeverFindsTheBlocksNextUse) {
  const std::string name = MakeBlock(1000, 5);
  broker.peer.Answer(kAllocate, Description(0, name, 1000));
  const Guid kept = Guid::CreateUnique(), handed = Guid::CreateUnique(), alias = Guid::CreateUnique();
  boost::shared_ptr<WritableBinaryReference> block;
  ASSERT_EQ(GetWritableBinaryData(1000, block), 0);
  ASSERT_EQ(PutCompletedBinaryData(kept, block, false), 0);
  boost::shared_ptr<BinaryReference> view;
  ASSERT_EQ(GetBinaryDataIfAvailable(kept, view), 0);
  ASSERT_EQ(PutCompletedBinaryData(handed, block, true), 0);
  ASSERT_EQ(MakeBinaryDataAlias(handed, view, alias), 0);
  ASSERT_TRUE(broker.peer.WaitForCalls(kAlias, 1));
  EXPECT_EQ(TextOf(ArrayOf(broker.peer.Calls(kAlias)[0].arguments)[1]), name);
  EXPECT_EQ(Tables(), LocalServer::TableSizes{});

  // The block went back to the broker, which hands it out again with another frame in it.
  view.reset();
  block.reset();
  // Writes straight into the shared block, in the way the broker's next use of it would change the
  // bytes.
  BytesOf(name)[0] = 77;
  const Guid next = Guid::CreateUnique();
  ASSERT_EQ(GetBinaryDataWithAsyncNotification(next, deliveries.Callback(), [] {}), 0);
  broker.peer.Notify(kArrived, List({List({Entry(next, Description(0, name, 1000))})}));
  ASSERT_TRUE(deliveries.WaitFor(1));
  // This reference keeps the block's name in the tables during the lookup below. An alias recorded
  // for that name would then find this frame.
  const auto nextFrame = deliveries.Take()[0].reference;
  deliveries.Clear();
  ASSERT_TRUE(nextFrame);

  // Separates the two outcomes: a lookup that goes to the broker returns -1, while a local hit
  // would return 0 with a block. The earlier get was served locally, so this is the first such
  // request the broker sees.
  broker.peer.Answer(kIfAvailable, Description(-1, "", 0));
  boost::shared_ptr<BinaryReference> underAlias;
  EXPECT_EQ(GetBinaryDataIfAvailable(alias, underAlias), -1);
  EXPECT_FALSE(underAlias);
  EXPECT_EQ(broker.peer.Calls(kIfAvailable).size(), 1u);
}

// An unmap without a mapping, or with an address other than the mapped one, raises the contract
// error and traces the text of the failed condition. The literals here must match those conditions
// word for word.
TEST_F(BlockExchangeTest, MisusedMappingsRaiseTheContractError) {
  const std::string name = MakeBlock(128);
  broker.peer.Answer(kIfAvailable, Description(0, name, 128));
  boost::shared_ptr<BinaryReference> block;
  ASSERT_EQ(GetBinaryDataIfAvailable(Guid::CreateUnique(), block), 0);
  zelcore::debug::TraceCapture trace;
  EXPECT_THROW(block->UnmapFromCurrentProcess(nullptr), zelcore::config::Error);
  EXPECT_EQ(trace.Count("mMemoryMappedFile != NULL"), 1u);
  const void* address = block->MapIntoCurrentProcess();
  try {
    block->UnmapFromCurrentProcess(static_cast<const char*>(address) + 1);
    ADD_FAILURE() << "no contract error";
  } catch (const zelcore::config::Error& error) {
    EXPECT_NE(std::string(error.what()).find("An input contract violation has occurred!"), std::string::npos);
  }
  EXPECT_EQ(trace.Count("mMemoryMappedFile->GetAddress() == inData"), 1u);
  block->UnmapFromCurrentProcess(address);  // still mapped after the refused unmap
}

TEST_F(BlockExchangeTest, ANewObjectUnderAFreedBlocksNameIsNeverServedFromTheOldMapping) {
  constexpr std::uint64_t kSize = 200000;  // a size whose mappings the mapping cache keeps
  const std::string name = MakeBlock(kSize, 1);
  broker.peer.Answer(kIfAvailable, Description(0, name, kSize));
  broker.peer.Answer(kAllocate, Description(0, name, kSize));
  // Each round gets the block anew under a new identifier, maps it, and lets go of it again.
  const auto firstByteRead = [] {
    boost::shared_ptr<BinaryReference> block;
    EXPECT_EQ(GetBinaryDataIfAvailable(Guid::CreateUnique(), block), 0);
    const void* bytes = block->MapIntoCurrentProcess();
    const std::uint8_t first = *static_cast<const std::uint8_t*>(bytes);
    block->UnmapFromCurrentProcess(bytes);
    return first;
  };
  // Returns the byte found before the mark is written, so one call checks both what the writable
  // mapping shows and where its write goes.
  const auto firstByteWrittenOver = [](std::uint8_t mark) {
    boost::shared_ptr<WritableBinaryReference> block;
    EXPECT_EQ(GetWritableBinaryData(kSize, block), 0);
    auto* bytes = static_cast<std::uint8_t*>(block->MapIntoCurrentProcess());
    const std::uint8_t first = bytes[0];
    bytes[0] = mark;
    block->UnmapFromCurrentProcess(bytes);
    return first;
  };

  EXPECT_EQ(firstByteRead(), 1);
  RemakeBlock(name, kSize, 2);
  // The object under the name has been replaced. A mapping kept from the first round would still
  // show 1 here; the same check follows for writable mappings, where a stale one would show 2
  // instead of 3.
  EXPECT_EQ(firstByteRead(), 2);
  EXPECT_EQ(firstByteWrittenOver(0xab), 2);
  EXPECT_EQ(BytesOf(name)[0], 0xab);
  RemakeBlock(name, kSize, 3);
  EXPECT_EQ(firstByteWrittenOver(0xcd), 3);
  EXPECT_EQ(BytesOf(name)[0], 0xcd);  // the write reached the new object, not the old one
  EXPECT_EQ(firstByteRead(), 0xcd);
}

TEST_F(BlockExchangeTest, AMissingBlockMapsToNullAndCanBeTriedAgain) {
  broker.peer.Answer(kIfAvailable, Description(0, "notyet", 64));
  boost::shared_ptr<BinaryReference> block;
  // The get succeeds although no such memory exists, because the block is opened when it is mapped
  // and not when it is described.
  ASSERT_EQ(GetBinaryDataIfAvailable(Guid::CreateUnique(), block), 0);
  EXPECT_EQ(block->MapIntoCurrentProcess(), nullptr);
  EXPECT_THROW(block->UnmapFromCurrentProcess(nullptr), zelcore::config::Error);  // count stayed 0
  auto made = zelcore::MemoryMappedFile::Create("notyet", 64);
  // The failed attempt isn't remembered: the same reference maps once an object of that name
  // exists.
  EXPECT_NE(block->MapIntoCurrentProcess(), nullptr);
  zelcore::MemoryMappedFile::Unlink("notyet");
}

TEST_F(BlockExchangeTest, ReportsGenerationErrorsAndWantedIdentifiers) {
  const Guid frame = Guid::CreateUnique();
  zelcore::debug::Trace::SetLevel("processcoordination", 0);
  zelcore::debug::TraceCapture trace;
  EXPECT_EQ(PutBinaryDataGenerationError(frame, 7), 0);
  // Both errors are reported to the broker, as the two awaited calls show, but -6 leaves no error
  // line in the trace while 7 does.
  EXPECT_EQ(PutBinaryDataGenerationError(frame, -6), 0);
  ASSERT_TRUE(broker.peer.WaitForCalls(kGenerationError, 2));
  const auto& call = ArrayOf(broker.peer.Calls(kGenerationError)[0].arguments);
  EXPECT_EQ(TextOf(call[0]), frame.AsUTF8String());
  EXPECT_EQ(orvella::AnyToInt64(call[1]), 7);
  EXPECT_EQ(trace.Count("Error: 7"), 1u);
  EXPECT_EQ(trace.Count("Error: -6"), 0u);

  // Only a true answer gives 0. A false one gives -1, and so does a reply that isn't a boolean.
  for (auto [answer, result] : {std::pair{Bool(true), 0}, {Bool(false), -1}, {Text("yes"), -1}}) {
    broker.peer.Answer(kWanted, answer);
    EXPECT_EQ(IsBinaryDataCurrentlyWanted(frame), result);
  }
  // With a client present this call answers -2, not the -5 that it gives when there is none.
  EXPECT_EQ(BeginBinaryDataGeneration(frame, true), -2);
}

// A blocking caller first spins for the answer, then sleeps: an answer long after the spin must
// still wake it, with the answer's value.
TEST_F(BlockExchangeTest, BlockingCallsReturnTheAnswerThatComesLongAfterThem) {
  const std::string name = MakeBlock(4096, 3);
  const Guid frame = Guid::CreateUnique();
  broker.peer.Answer(kIfAvailable, Description(0, name, 4096));
  broker.peer.Answer(kWanted, Bool(true));
  for (const char* method : {kIfAvailable, kWanted, kWhenAvailable}) broker.peer.Delay(method, 50ms);

  const auto start = std::chrono::steady_clock::now();
  boost::shared_ptr<BinaryReference> out;
  EXPECT_EQ(GetBinaryDataIfAvailable(frame, out), 0);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->GetSize(), 4096u);
  EXPECT_EQ(IsBinaryDataCurrentlyWanted(frame), 0);
  // Without a send function the wait returns only once the broker has accepted it.
  EXPECT_EQ(GetBinaryDataWithAsyncNotification(Guid::CreateUnique(), deliveries.Callback(), {}), 0);
  EXPECT_EQ(broker.peer.Calls(kWhenAvailable).size(), 1u);
  // Three blocking calls in a row, each answered after 50 ms, take at least 3 × 50 = 150 ms. Only
  // the lower bound is checked, so a slow machine can't fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
}

TEST_F(BlockExchangeTest, CancelCompletesWaitersRegisteredBeforeItRuns) {
  const Guid frame = Guid::CreateUnique();
  // A wait without a callback is refused with -3 before anything is registered, as are an alias
  // and a publication without a block. The recorder later sees just the two waits made below.
  EXPECT_EQ(GetBinaryDataWithAsyncNotification(frame, {}, {}), -3);
  boost::shared_ptr<BinaryReference> none;
  EXPECT_EQ(MakeBinaryDataAlias(frame, none, frame), -3);
  EXPECT_EQ(PutCompletedBinaryData(frame, {}, false), -3);
  for (int tag : {1, 2})
    ASSERT_EQ(GetBinaryDataWithAsyncNotification(frame, deliveries.Callback(tag), [] {}), 0);
  CancelAllOutstandingNotifications(frame, -6);
  FlushAllNotifications();
  ASSERT_TRUE(deliveries.WaitFor(2));
  for (const auto& delivery : deliveries.Take()) EXPECT_EQ(delivery.result, -6);
  // Cancelling completes the waiters in the order in which they registered.
  EXPECT_EQ(deliveries.Tags(), (std::vector<int>{1, 2}));
}

// ---- lifetime -----------------------------------------------------------------------------------

TEST_F(BlockExchangeTest, AReferenceOutlivesItsClientAndTheNextClientTakesTheTablesOver) {
  const std::string name = MakeBlock(512, 3);
  const Guid frame = Guid::CreateUnique();
  broker.peer.Answer(kIfAvailable, Description(0, name, 512));
  boost::shared_ptr<BinaryReference> kept;
  ASSERT_EQ(GetBinaryDataIfAvailable(frame, kept), 0);
  UninitializeClient();
  EXPECT_EQ(GetBinaryDataIfAvailable(frame, kept), -5);  // no client: out is left as it was
  ASSERT_TRUE(kept);
  // The block counts up from 3, so its second byte is 4. The reference can still be mapped
  // although its client is gone.
  EXPECT_EQ(static_cast<const std::uint8_t*>(kept->MapIntoCurrentProcess())[1], 4);
  kept->UnmapFromCurrentProcess(kept->MapIntoCurrentProcess());

  ASSERT_TRUE(InitializeClient());
  boost::shared_ptr<BinaryReference> again;
  ASSERT_EQ(GetBinaryDataIfAvailable(frame, again), 0);
  EXPECT_EQ(again, kept);
  // The new client found the block in the tables that the kept reference preserved, so the broker
  // has still seen one request.
  EXPECT_EQ(broker.peer.Calls(kIfAvailable).size(), 1u);
  UninitializeClient();
  again.reset();
  kept->UnmapFromCurrentProcess(kept->MapIntoCurrentProcess());
  kept.reset();  // the last reference, with no client: the broker still hears
  ASSERT_TRUE(broker.peer.WaitForCalls(kDrop, 1));
  ASSERT_TRUE(InitializeClient());
  EXPECT_EQ(DropsAfterRoundTrip().size(), 1u);
}

// A renderer's last user leaves while its frame is still being made; the broker session stays open
// for the process's other links. When the frame comes, the broker hands it out to this process all
// the same: that hand-out is a hold, which the process gives back though no client is left.
TEST_F(BlockExchangeTest, ABlockHandedOutAfterTheLastUserLeftIsGivenBack) {
  const std::string first = MakeBlock(64), second = MakeBlock(64);
  const Guid frame = Guid::CreateUnique(), alias = Guid::CreateUnique(), failed = Guid::CreateUnique();
  const auto otherLink = orvella::LaunchOrvellaManagerRPC();  // keeps the broker session open
  ASSERT_EQ(GetBinaryDataWithAsyncNotification(frame, deliveries.Callback(), [] {}), 0);
  ASSERT_TRUE(broker.peer.WaitForCalls(kWhenAvailable, 1));
  UninitializeClient();
  ASSERT_FALSE(LocalServer::GetCurrentForTesting());  // nothing of the client is left

  // Four entries but three holds: the one with result 7 hands out no block. The first block is
  // handed out under two identifiers and goes back twice, once for each hand-out, with that
  // hand-out's identifier alone.
  broker.peer.Notify(
      kArrived,
      List({List({Entry(frame, Description(0, first, 64)), Entry(failed, Description(7, "", 0)),
                  Entry(alias, Description(0, first, 64)), Entry(frame, Description(0, second, 64))})}));
  ASSERT_TRUE(broker.peer.WaitForCalls(kDrop, 3));
  ASSERT_TRUE(InitializeClient());  // for the round trip, and for the fixture
  std::vector<std::pair<std::string, std::vector<std::string>>> dropped;
  for (const auto& drop : DropsAfterRoundTrip()) {
    std::vector<std::string> identifiers;
    for (const auto& identifier : ArrayOf(ArrayOf(drop.arguments)[1]))
      identifiers.push_back(TextOf(identifier));
    dropped.emplace_back(TextOf(ArrayOf(drop.arguments)[0]), identifiers);
  }
  EXPECT_EQ(dropped, (std::vector<std::pair<std::string, std::vector<std::string>>>{
                         {first, {frame.AsUTF8String()}},
                         {first, {alias.AsUTF8String()}},
                         {second, {frame.AsUTF8String()}}}));
}

TEST_F(BlockExchangeTest, LeavingFromInsideADeliveryWorks) {
  const Guid frame = Guid::CreateUnique();
  std::atomic<bool> left{false};
  ASSERT_TRUE(InitializeClient());  // the callback's own user
  ASSERT_EQ(GetBinaryDataWithAsyncNotification(
                frame,
                [&](const Guid&, boost::shared_ptr<BinaryReference>, CoordinationResult) {
                  // The fixture's user is still there, so this isn't the last leave and the client
                  // stays.
                  UninitializeClient();
                  left = true;
                },
                [] {}),
            0);
  CancelAllOutstandingNotifications(frame, -6);
  EXPECT_TRUE(WaitUntil([&] { return left.load(); }));
}

TEST_F(BlockExchangeTest, ABlockingCallFromEveryExecutorThreadAtOnceReturns) {
  // Holds each answer back, so that many tasks are blocked in the call at the same time.
  broker.peer.Delay(kWanted, 20ms);
  broker.peer.Answer(kWanted, Bool(true));
  const auto executor = GetDeliveryExecutor();
  ASSERT_TRUE(executor);
  // hardware_concurrency may return 0, so the floor of 2 gives at least 8 tasks; with 16 hardware
  // threads there are 64.
  const std::size_t tasks = 4 * std::max(2u, std::thread::hardware_concurrency());
  std::atomic<std::size_t> done{0};
  for (std::size_t i = 0; i < tasks; ++i) {
    executor->Post([&] {
      if (IsBinaryDataCurrentlyWanted(Guid::CreateUnique()) == 0) ++done;
    });
  }
  // If delivering an answer needed a free executor thread, callers blocking all of them would wait
  // for each other and the count would fall short.
  EXPECT_TRUE(WaitUntil([&] { return done.load() == tasks; }, 30s));
}

}  // namespace
}  // namespace processcoordination::testing
