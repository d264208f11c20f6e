#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "ShmFixture.h"
#include "orvella/SharedObjects.h"
#include "zelcore/TraceCapture.h"

namespace processcoordination::testing {
namespace {

TEST(ClientWithoutBrokerTest, EveryCallAnswersNotInitialisedAndTheErrorIsStillTraced) {
  const Guid frame = Guid::CreateUnique();
  boost::shared_ptr<BinaryReference> untouched = boost::shared_ptr<BinaryReference>();
  boost::shared_ptr<WritableBinaryReference> writable;
  zelcore::debug::Trace::SetLevel("processcoordination", 0);
  zelcore::debug::TraceCapture trace;
  EXPECT_EQ(GetBinaryDataIfAvailable(frame, untouched), -5);
  EXPECT_EQ(GetWritableBinaryData(10, writable), -5);
  EXPECT_EQ(GetBinaryDataWithAsyncNotification(frame, [](auto&&...) {}, {}), -5);
  EXPECT_EQ(IsBinaryDataCurrentlyWanted(frame), -5);
  EXPECT_EQ(BeginBinaryDataGeneration(frame, false), -5);
  EXPECT_EQ(PutBinaryDataGenerationError(frame, 3), -5);
  EXPECT_EQ(trace.Count("Error: 3"), 1u);
  EXPECT_FALSE(GetDeliveryExecutor());
  CancelAllOutstandingNotifications(frame, -6);
  FlushAllNotifications();
  UninitializeClient();  // unmatched: ignored
}

class ClientLifecycleTest : public ShmPeerTest {};

// Keeps every thread of an executor's pool busy with tasks of its own and more of them queued, so
// that what is posted meanwhile starts only after the backlog is destroyed. The pool adds a thread
// only once work has waited about 50 ms, so the queue lasts for seconds.
class ExecutorBacklog {
 public:
  explicit ExecutorBacklog(const zelcore::threads::ExecutorPtr& executor)
      : mState(std::make_shared<State>()) {
    int posted = 0;
    do {
      Post(*executor);
      ++posted;
    } while (WaitUntil([&] { return mState->started.load() >= posted; }, 20ms));
    for (int i = 0; i < 48; ++i) Post(*executor);
  }
  ~ExecutorBacklog() {
    std::lock_guard<std::mutex> guard(mState->mutex);
    mState->released = true;
    mState->changed.notify_all();
  }
  ExecutorBacklog(const ExecutorBacklog&) = delete;
  ExecutorBacklog& operator=(const ExecutorBacklog&) = delete;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;  // guarded by mutex
    std::atomic<int> started{0};
  };

  void Post(zelcore::threads::AsyncThreadedExecutor& executor) {
    executor.Post([state = mState] {
      ++state->started;
      std::unique_lock<std::mutex> lock(state->mutex);
      state->changed.wait_for(lock, 30s, [&] { return state->released; });
    });
  }

  const std::shared_ptr<State> mState;
};

TEST_F(ClientLifecycleTest, TheLastUserDestroysTheClientAndTheNextOneMakesANewOne) {
  ASSERT_TRUE(InitializeClient());
  const auto executor = GetDeliveryExecutor();
  UninitializeClient();
  EXPECT_TRUE(GetDeliveryExecutor());  // the fixture's user remains
  UninitializeClient();
  EXPECT_FALSE(GetDeliveryExecutor());
  ASSERT_TRUE(InitializeClient());
  EXPECT_TRUE(GetDeliveryExecutor());
}

TEST_F(ClientLifecycleTest, AnOldLocalServerNeverUnregistersItsSuccessorsHandler) {
  const std::string name = MakeBlock(64);
  broker.peer.Answer(kIfAvailable, Description(0, name, 64));
  boost::shared_ptr<BinaryReference> kept;
  ASSERT_EQ(GetBinaryDataIfAvailable(Guid::CreateUnique(), kept), 0);
  const auto old = LocalServer::GetCurrentForTesting();
  broker.peer.HangUpConnection(0);
  ASSERT_TRUE(WaitUntil([&] { return !old->IsUsable(); }));
  UninitializeClient();
  ASSERT_TRUE(InitializeClient());
  EXPECT_NE(LocalServer::GetCurrentForTesting(), old);
  kept.reset();  // the old local server goes with its last reference

  const Guid frame = Guid::CreateUnique();
  ASSERT_EQ(GetBinaryDataWithAsyncNotification(frame, deliveries.Callback(), {}), 0);
  broker.peer.Notify(kArrived, List({List({Entry(frame, Description(0, name, 64))})}));
  ASSERT_TRUE(deliveries.WaitFor(1));
  EXPECT_EQ(deliveries.Take()[0].result, 0);
}

// After the broker session closed, the next InitializeClient finds a broker again while the
// earlier users still hold the client, and from then on the client serves every user. Meanwhile
// nothing but that InitializeClient waits for the search.
TEST_F(ClientLifecycleTest, AfterALostBrokerTheNextInitialisationConnectsAgainForEveryUser) {
  const std::string name = MakeBlock(64, 5);
  ASSERT_TRUE(InitializeClient());  // a second earlier user, who leaves during the search
  ASSERT_EQ(GetBinaryDataWithAsyncNotification(Guid::CreateUnique(), deliveries.Callback(), [] {}), 0);
  ASSERT_TRUE(broker.peer.WaitForCalls(kWhenAvailable, 1));
  broker.peer.HangUpConnection(0);
  ASSERT_TRUE(deliveries.WaitFor(1));
  EXPECT_EQ(deliveries.Take()[0].result, -4);
  deliveries.Clear();

  broker.peer.Delay(orvella::testing::kProbe, 1500ms);
  auto joining = std::async(std::launch::async, [] { return InitializeClient(); });
  ASSERT_TRUE(broker.peer.WaitForCalls(orvella::testing::kProbe, 2));  // the search has connected
  ASSERT_EQ(GetBinaryDataWithAsyncNotification(Guid::CreateUnique(), deliveries.Callback(), [] {}), 0);
  ASSERT_TRUE(deliveries.WaitFor(1));
  EXPECT_EQ(deliveries.Take()[0].result, -4);
  UninitializeClient();
  EXPECT_EQ(joining.wait_for(0s), std::future_status::timeout);
  ASSERT_TRUE(joining.get());
  deliveries.Clear();

  for (int user = 0; user < 2; ++user) {  // the one made after the loss, then the fixture's alone
    const Guid frame = Guid::CreateUnique();
    std::atomic<bool> sent{false};
    ASSERT_EQ(GetBinaryDataWithAsyncNotification(frame, deliveries.Callback(), [&] { sent = true; }), 0);
    ASSERT_TRUE(WaitUntil([&] { return sent.load(); })) << user;
    broker.peer.Notify(kArrived, List({List({Entry(frame, Description(0, name, 64))})}));
    ASSERT_TRUE(deliveries.WaitFor(1)) << user;
    const auto delivered = deliveries.Take()[0];
    EXPECT_EQ(delivered.result, 0) << user;
    ASSERT_TRUE(delivered.reference) << user;
    const void* bytes = delivered.reference->MapIntoCurrentProcess();
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(static_cast<const std::uint8_t*>(bytes)[0], 5);
    delivered.reference->UnmapFromCurrentProcess(bytes);
    deliveries.Clear();
    if (user == 0) UninitializeClient();
  }
}

// A wait sent to the lost session is answered -4 by a delivery that the busy executor starts only
// after the client has connected again. That answer is the lost session's: a wait for the same
// frame on the new session hears only the block it asked for.
TEST_F(ClientLifecycleTest, ALateAnswerOfTheLostSessionNeverReachesAWaitOnTheNewOne) {
  const std::string name = MakeBlock(64, 7);
  ASSERT_EQ(GetBinaryDataWithAsyncNotification(Guid::CreateUnique(), deliveries.Callback(), [] {}), 0);
  ASSERT_TRUE(broker.peer.WaitForCalls(kWhenAvailable, 1));
  broker.peer.HangUpConnection(0);
  ASSERT_TRUE(deliveries.WaitFor(1));  // the loss is known
  deliveries.Clear();

  const Guid frame = Guid::CreateUnique();
  std::atomic<bool> sent{false};
  {
    const ExecutorBacklog backlog(GetDeliveryExecutor());
    ASSERT_EQ(GetBinaryDataWithAsyncNotification(frame, deliveries.Callback(1), [] {}), 0);
    ASSERT_TRUE(InitializeClient());
    ASSERT_EQ(GetBinaryDataWithAsyncNotification(frame, deliveries.Callback(2), [&] { sent = true; }), 0);
    ASSERT_TRUE(WaitUntil([&] { return sent.load(); }));
  }
  FlushAllNotifications();  // whatever the lost session still had to say has been said
  broker.peer.Notify(kArrived, List({List({Entry(frame, Description(0, name, 64))})}));
  ASSERT_TRUE(deliveries.WaitFor(2));
  FlushAllNotifications();
  const auto delivered = deliveries.Take();
  const auto tags = deliveries.Tags();
  ASSERT_EQ(delivered.size(), 2u);
  for (std::size_t i = 0; i < delivered.size(); ++i) {
    EXPECT_EQ(delivered[i].result, tags[i] == 1 ? -4 : 0) << tags[i];
    EXPECT_EQ(delivered[i].reference != nullptr, tags[i] == 2) << tags[i];
  }
  EXPECT_NE(tags[0], tags[1]);
  UninitializeClient();
}

// The last user's leaving waits for running deliveries, but under no lock that they may want.
TEST_F(ClientLifecycleTest, ADeliveryMayInitialiseWhileTheLastUserLeaves) {
  const Guid frame = Guid::CreateUnique();
  std::atomic<bool> started{false}, reentered{false};
  ASSERT_EQ(GetBinaryDataWithAsyncNotification(
                frame,
                [&](auto&&...) {
                  started = true;
                  // Runs while UninitializeClient below is waiting for it.
                  EXPECT_TRUE(WaitUntil([] { return !GetDeliveryExecutor(); }));
                  EXPECT_TRUE(InitializeClient());
                  UninitializeClient();
                  reentered = true;
                },
                [] {}),
            0);
  CancelAllOutstandingNotifications(frame, -6);
  ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
  auto leaving = std::async(std::launch::async, [] { UninitializeClient(); });
  ASSERT_EQ(leaving.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(reentered.load());
  ASSERT_TRUE(InitializeClient());  // for the fixture
}

// The last leave from inside a delivery waits for nothing and runs no other task there: an
// unrelated task queued just before it runs on a thread of its own, after the callback.
TEST_F(ClientLifecycleTest, TheLastLeaveFromInsideADeliveryRunsNoOtherTaskOnItsStack) {
  const auto executor = GetDeliveryExecutor();
  for (int round = 0; round < 20; ++round) {
    const Guid frame = Guid::CreateUnique();
    std::atomic<bool> inside{false}, nested{false}, left{false}, ran{false};
    ASSERT_EQ(GetBinaryDataWithAsyncNotification(
                  frame,
                  [&](auto&&...) {
                    inside = true;
                    const auto here = std::this_thread::get_id();
                    executor->Post([&, here] {
                      if (inside && std::this_thread::get_id() == here) nested = true;
                      ran = true;
                    });
                    UninitializeClient();  // the fixture's user, the last one
                    inside = false;
                    left = true;
                  },
                  [] {}),
              0);
    CancelAllOutstandingNotifications(frame, -6);
    ASSERT_TRUE(WaitUntil([&] { return left.load() && ran.load(); }));
    EXPECT_FALSE(nested.load()) << round;
    ASSERT_TRUE(InitializeClient());
  }
}

// One delivery leaves last and waits for another, which flushes the notifications: neither waits
// for the other.
TEST_F(ClientLifecycleTest, ALastLeaveAndAFlushInTwoDeliveriesDoNotWaitForEachOther) {
  const Guid leaver = Guid::CreateUnique(), flusher = Guid::CreateUnique();
  std::atomic<bool> flushing{false}, flushed{false}, left{false};
  ASSERT_EQ(GetBinaryDataWithAsyncNotification(
                flusher,
                [&](auto&&...) {
                  flushing = true;
                  FlushAllNotifications();  // waits for the other delivery, which is running
                  flushed = true;
                },
                [] {}),
            0);
  ASSERT_EQ(GetBinaryDataWithAsyncNotification(
                leaver,
                [&](auto&&...) {
                  EXPECT_TRUE(WaitUntil([&] { return flushing.load(); }));
                  UninitializeClient();  // the fixture's user, the last one
                  left = true;
                },
                [] {}),
            0);
  CancelAllOutstandingNotifications(flusher, -6);
  CancelAllOutstandingNotifications(leaver, -6);
  EXPECT_TRUE(WaitUntil([&] { return flushed.load() && left.load(); }, 20s));
  ASSERT_TRUE(InitializeClient());
}

// Deliveries queued when the last user leaves are dropped, and those under way on other threads
// are waited for: none starts once UninitializeClient has returned. Here the first of 5,000
// lost-connection callbacks leaves while the others are still being queued or run.
TEST_F(ClientLifecycleTest, NoDeliveryRunsOnceTheLastLeaveHasReturned) {
  constexpr int kWaiters = 5000;
  const auto executor = GetDeliveryExecutor();
  zelcore::debug::Trace::SetLevel("processcoordination", 10);
  zelcore::debug::TraceCapture trace;
  std::atomic<bool> returned{false};
  std::atomic<int> started{0}, afterReturn{0};
  for (int i = 0; i < kWaiters; ++i) {
    ASSERT_EQ(GetBinaryDataWithAsyncNotification(
                  Guid::CreateUnique(),
                  [&](auto&&...) {
                    if (returned) ++afterReturn;
                    if (++started > 1) {
                      std::this_thread::sleep_for(100us);  // a host's work, which keeps a backlog
                      return;
                    }
                    UninitializeClient();  // the fixture's user, the last one
                    returned = true;
                  },
                  [] {}),
              0);
  }
  ASSERT_TRUE(broker.peer.WaitForCalls(kWhenAvailable, kWaiters, 60s));
  broker.peer.HangUpConnection(0);
  ASSERT_TRUE(WaitUntil([&] { return returned.load(); }));
  executor->Flush();
  EXPECT_EQ(afterReturn.load(), 0) << started.load() << " started in all";
  ASSERT_TRUE(InitializeClient());  // for the fixture, on a new broker session
}

// The last user may leave on the broker session's reader (a send function here) while one of the
// client's deliveries waits for the broker on another thread: the reply it waits for is already on
// its way, but only that reader could read it. Each call ends at once with its failure result, the
// leave returns, and a block that the late reply hands out goes back to the broker.
TEST_F(ClientLifecycleTest, TheLastLeaveOnTheBrokerReaderEndsADeliverysWaitForTheBroker) {
  struct Case {
    const char* method;
    std::function<CoordinationResult(const Guid& frame)> call;
    CoordinationResult result;
    bool dropsBlock;  // the late reply hands out a block, which must go back
  };
  std::atomic<int> lateCallbacks{0};
  const Case cases[] = {
      {kAllocate,
       [](const Guid&) {
         boost::shared_ptr<WritableBinaryReference> out;
         return GetWritableBinaryData(64, out);
       },
       -4, true},
      {kIfAvailable,
       [](const Guid& frame) {
         boost::shared_ptr<BinaryReference> out;
         return GetBinaryDataIfAvailable(frame, out);
       },
       -4, true},
      {kWanted, [](const Guid& frame) { return IsBinaryDataCurrentlyWanted(frame); }, -1, false},
      {kWhenAvailable,
       [&](const Guid& frame) {
         return GetBinaryDataWithAsyncNotification(frame, [&](auto&&...) { ++lateCallbacks; }, {});
       },
       0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    const std::string name = MakeBlock(64);
    broker.peer.Answer(kAllocate, Description(0, name, 64));
    broker.peer.Answer(kIfAvailable, Description(0, name, 64));
    broker.peer.Answer(kWanted, Bool(true));
    const std::size_t dropsBefore = broker.peer.Calls(kDrop).size();
    const Guid frame = Guid::CreateUnique(), starter = Guid::CreateUnique();
    std::atomic<bool> onReader{false}, left{false};
    std::atomic<std::size_t> seen{0};
    std::atomic<CoordinationResult> result{99};
    ASSERT_EQ(GetBinaryDataWithAsyncNotification(
                  starter,
                  [&](auto&&...) {
                    if (WaitUntil([&] { return onReader.load(); })) result = c.call(frame);
                  },
                  [] {}),
              0);
    ASSERT_EQ(GetBinaryDataWithAsyncNotification(Guid::CreateUnique(), deliveries.Callback(),
                                                 [&] {
                                                   seen = broker.peer.Calls(c.method).size();
                                                   onReader = true;
                                                   // The delivery's request is out; its reply
                                                   // queues behind this callback.
                                                   broker.peer.WaitForCalls(c.method, seen + 1);
                                                   UninitializeClient();  // the fixture's user
                                                   left = true;
                                                 }),
              0);
    CancelAllOutstandingNotifications(starter, -6);
    if (!WaitUntil([&] { return left.load(); })) {
      // The reader and the delivery wait for each other: nothing here can end either.
      ADD_FAILURE() << "the last leave on the broker session's reader hangs";
      std::fflush(stdout);
      std::_Exit(1);
    }
    EXPECT_EQ(broker.peer.Calls(c.method).size(), seen + 1);
    EXPECT_EQ(result.load(), c.result);
    ASSERT_TRUE(InitializeClient());
    const auto drops = DropsAfterRoundTrip();  // the late reply was read before this round trip's
    ASSERT_EQ(drops.size(), dropsBefore + (c.dropsBlock ? 1 : 0));
    if (c.dropsBlock) {
      EXPECT_EQ(TextOf(ArrayOf(drops.back().arguments)[0]), name);
    }
  }
  EXPECT_EQ(lateCallbacks.load(), 0);
  EXPECT_EQ(Tables(), LocalServer::TableSizes{});
}

// Threads that initialise, request, release and uninitialise at random; run under TSan too.
TEST_F(ClientLifecycleTest, RandomUsersFromManyThreadsLeaveEmptyTables) {
  std::vector<std::string> names;
  for (int i = 0; i < 4; ++i) names.push_back(MakeBlock(4096, static_cast<std::uint8_t>(i)));
  std::vector<Guid> frames(4);
  for (auto& frame : frames) frame = Guid::CreateUnique();
  broker.peer.AnswerWith(kIfAvailable, [&](const Value& arguments) {
    const auto text = TextOf(ArrayOf(arguments)[0]);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (frames[i].AsUTF8String() == text) return Reply(Description(0, names[i], 4096));
    }
    return Reply(Description(-1, "", 0));
  });

  // Kept, so that every client of the run takes these tables over and they can be read at the end.
  const auto server = LocalServer::GetCurrentForTesting();
  ASSERT_TRUE(server);
  UninitializeClient();  // the threads alone make and destroy clients
  std::atomic<int> pending{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      for (int round = 0; round < 20; ++round) {
        if (!InitializeClient()) continue;
        std::vector<boost::shared_ptr<BinaryReference>> held;
        for (int step = 0; step < 6; ++step) {
          const std::size_t which = random() % frames.size();
          switch (random() % 4) {
            case 0: {
              boost::shared_ptr<BinaryReference> reference;
              if (GetBinaryDataIfAvailable(frames[which], reference) == 0) {
                const auto* bytes = static_cast<const std::uint8_t*>(reference->MapIntoCurrentProcess());
                if (bytes != nullptr) {
                  EXPECT_EQ(bytes[1], static_cast<std::uint8_t>(which + 1));
                  reference->UnmapFromCurrentProcess(bytes);
                }
                held.push_back(reference);
              }
              break;
            }
            case 1:
              ++pending;
              GetBinaryDataWithAsyncNotification(
                  frames[which], [&](auto&&...) { --pending; }, [] {});
              break;
            case 2:
              CancelAllOutstandingNotifications(frames[which], -6);
              break;
            default:
              if (!held.empty()) held.pop_back();
          }
        }
        for (const auto& frame : frames) CancelAllOutstandingNotifications(frame, -6);
        held.clear();
        UninitializeClient();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  orvella::GetSharedExecutor()->Flush();  // deliveries of the last clients hold references
  EXPECT_EQ(server->GetTableSizes(), LocalServer::TableSizes{});
  ASSERT_TRUE(InitializeClient());
  EXPECT_EQ(LocalServer::GetCurrentForTesting(), server);
}

}  // namespace
}  // namespace processcoordination::testing
