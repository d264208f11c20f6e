#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "RpcTestSupport.h"
#include "zelcore/TraceCapture.h"
#include "zelmarshal/ErrorCode.h"
#include "zelmarshal/OKHandler.h"
#include "zelmarshal/ReadError.h"

namespace {

using namespace orvella::testsupport;
using orvella::peers::Bool;
using orvella::peers::Int;
using orvella::peers::List;
using orvella::peers::ScriptedPeer;
using orvella::peers::Text;

class RequestTest : public ::testing::Test {
 protected:
  ScriptedPeer peer;
  Loopback loopback;
  boost::shared_ptr<zelmarshal::RPCClient> client = loopback.ClientOf(peer);
};

TEST_F(RequestTest, EndsInOneOutcomeNeverInsideTheSend) {
  peer.Answer("ok", Int(42));
  peer.Refuse("no", 7, "not today");
  peer.Refuse("silent", 9, "");
  struct Case {
    boost::shared_ptr<zelmarshal::RPCClient> client;
    std::string method;
    int oks;
    std::int32_t code;
  };
  auto closed = loopback.ClientOf(peer);
  closed->GetSession()->Close();
  const Case cases[] = {
      {client, "ok", 1, 0},
      {client, "no", 0, 7},
      {client, "silent", 0, 9},
      {boost::make_shared<zelmarshal::RPCClient>(boost::shared_ptr<zeltransport::Session>(), u"none"), "ok",
       0, -10001},
      {closed, "ok", 0, -10001}};
  for (const Case& c : cases) {
    auto outcome = Outcome::Make();
    const std::thread::id sender = std::this_thread::get_id();
    c.client->SendRequest(Call(c.method), outcome->Ok(), outcome->Fail());
    ASSERT_TRUE(outcome->Wait()) << c.method;
    EXPECT_NE(outcome->thread, sender) << c.method;
    EXPECT_EQ(outcome->oks, c.oks) << c.method;
    EXPECT_EQ(outcome->Total(), 1) << c.method;
    EXPECT_EQ(outcome->code, c.code) << c.method;
    if (!c.oks) {
      EXPECT_FALSE(outcome->message.empty()) << c.method;
    }
  }
}

TEST_F(RequestTest, AnUnreadableReplyReachesTheFailureHandlerAlone) {
  peer.Answer("m", Text("not a number"));
  std::atomic<int> failures{0};
  Latch failed;
  std::int32_t code = 0;
  client->SendRequest(
      Call("m"), [](const Value&, std::int64_t) { throw zelmarshal::BadValueCast("expected a number"); },
      [&](std::int32_t c, const UTF16String&, std::int64_t) {
        code = c;
        ++failures;
        failed.Open();
      });
  ASSERT_TRUE(failed.Wait());
  EXPECT_EQ(code, -10004);
  // A host's own exception, of any type, is only traced: no failure follows, the session lives on.
  auto after = Outcome::Make();
  client->SendRequest(
      Call("m"), [](const Value&, std::int64_t) { throw 5; }, after->Fail());
  client->SendRequest(
      Call("m"), [](const Value&, std::int64_t) { throw boost::bad_any_cast(); }, after->Fail());
  auto last = Outcome::Make();
  client->SendRequest(Call("m"), last->Ok(), last->Fail());
  ASSERT_TRUE(last->Wait());
  EXPECT_EQ(last->oks, 1);
  EXPECT_EQ(after->Total(), 0);
  EXPECT_EQ(failures, 1);
}

TEST_F(RequestTest, CancelCallsNoHandlerAndReleasesThem) {
  peer.Hang("m");
  auto outcome = Outcome::Make();
  const std::int64_t id = client->SendRequest(Call("m"), outcome->Ok(), outcome->Fail());
  ASSERT_TRUE(peer.WaitForCalls("m", 1));
  boost::weak_ptr<Outcome> watched = outcome;
  outcome.reset();
  client->CancelRequest(id, true);
  EXPECT_TRUE(watched.expired());  // released by the cancel itself
  peer.HangUpConnection();
  ASSERT_TRUE(peer.WaitForDisconnect(0));
}

TEST_F(RequestTest, IdsAreUniqueNonZeroAndFit32BitsAndMayBeReused) {
  peer.Refuse("first", 1);
  peer.Answer("second", Int(1));
  std::set<std::int64_t> ids;
  for (int i = 0; i < 100; ++i) {
    const std::int64_t id = client->SendRequest(Call("first"), {}, {});
    EXPECT_GT(id, 0);
    EXPECT_LE(id, 0xffffffffll);
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 100u);
  // The fallback of a failed request goes out under its id, from its failure handler, on another client.
  auto other = loopback.ClientOf(peer);
  auto outcome = Outcome::Make();
  const std::int64_t first = client->SendRequest(
      Call("first"), {},
      [&, ok = outcome->Ok(), fail = outcome->Fail()](std::int32_t, const UTF16String&, std::int64_t id) {
        other->SendRequest(Call("second"), ok, fail, id);
      });
  ASSERT_TRUE(outcome->Wait());
  EXPECT_EQ(outcome->oks, 1);
  EXPECT_EQ(outcome->id, first);
}

TEST_F(RequestTest, AnIdStillPendingIsNeverTakenAgainAndEveryRequestStillEndsOnce) {
  peer.Hang("m");
  auto first = Outcome::Make();
  const std::int64_t firstId = client->SendRequest(Call("m"), first->Ok(), first->Fail());
  // A caller may choose the id that the counter gives next; the counter must then pass it by.
  auto chosen = Outcome::Make();
  const std::int64_t chosenId = client->SendRequest(Call("m"), chosen->Ok(), chosen->Fail(), firstId + 1);
  EXPECT_EQ(chosenId, firstId + 1);
  auto counted = Outcome::Make();
  const std::int64_t countedId = client->SendRequest(Call("m"), counted->Ok(), counted->Fail());
  auto reused = Outcome::Make();
  const std::int64_t reusedId = client->SendRequest(Call("m"), reused->Ok(), reused->Fail(), firstId);
  const std::set<std::int64_t> ids{firstId, chosenId, countedId, reusedId};
  EXPECT_EQ(ids.size(), 4u);
  ASSERT_TRUE(peer.WaitForCalls("m", 4));
  peer.HangUpConnection();
  for (const auto& outcome : {first, chosen, counted, reused}) {
    ASSERT_TRUE(outcome->Wait());
    EXPECT_EQ(outcome->fails, 1);
    EXPECT_EQ(outcome->code, -10001);
  }
}

TEST_F(RequestTest, AClientAndItsSessionMayBeReleasedFromInsideItsOwnHandlers) {
  peer.Answer("ok", Int(1));
  peer.Refuse("no", 3);
  for (const char* method : {"ok", "no"}) {
    auto owned = loopback.ClientOf(peer);
    Latch done;
    auto* slot = &owned;
    owned->SendRequest(
        Call(method),
        [slot, &done](const Value&, std::int64_t) {
          slot->reset();
          done.Open();
        },
        [slot, &done](std::int32_t, const UTF16String&, std::int64_t) {
          slot->reset();
          done.Open();
        });
    ASSERT_TRUE(done.Wait()) << method;
  }
  // ...and from inside a close handler.
  auto session = loopback.transport->ClientStart("127.0.0.1", peer.Port());
  Latch closed;
  auto* slot = &session;
  session->AddCloseHandler([slot, &closed](boost::shared_ptr<zeltransport::Session>) {
    slot->reset();
    closed.Open();
    return zeltransport::TransportError(zeltransport::kTransportNoError);
  });
  ASSERT_TRUE(peer.WaitForConnections(4));
  peer.HangUpConnection(3);
  ASSERT_TRUE(closed.Wait());
}

TEST_F(RequestTest, APendingRequestKeepsItsSessionAlive) {
  peer.Answer("slow", Int(5));
  peer.Delay("slow", 100ms);
  auto outcome = Outcome::Make();
  client->SendRequest(Call("slow"), outcome->Ok(), outcome->Fail());
  client.reset();
  ASSERT_TRUE(outcome->Wait());
  EXPECT_EQ(outcome->oks, 1);
}

TEST_F(RequestTest, WhatWasSentJustBeforeTheLastReleaseReachesThePeer) {
  boost::weak_ptr<zeltransport::Session> session = client->GetSession();
  client->SendNotification(Call("farewell", {Text("bye")}));
  client->SendNotification(
      Call("farewell", {Text(std::string(4 << 20, 'x'))}));  // more than the socket takes at once
  client.reset();
  EXPECT_TRUE(session.expired());
  ASSERT_TRUE(peer.WaitForCalls("farewell", 2));
  EXPECT_TRUE(peer.WaitForDisconnect(0));  // and then the connection is shut down
}

TEST_F(RequestTest, PendingRequestsFailOnceAfterTheCloseHandlersWhenThePeerHangsUp) {
  peer.Hang("a");
  peer.HangUp("b");
  std::mutex journalMutex;
  std::vector<std::string> journal;
  client->GetSession()->AddCloseHandler([&](boost::shared_ptr<zeltransport::Session> closed) {
    std::lock_guard<std::mutex> lock(journalMutex);
    journal.push_back(closed->IsOpen() ? "close handler on an open session" : "close");
    return zeltransport::TransportError(zeltransport::kTransportNoError);
  });
  std::vector<boost::shared_ptr<Outcome>> outcomes;
  for (const char* method : {"a", "a", "b"}) {
    outcomes.push_back(Outcome::Make());
    outcomes.back()->journal = &journal;
    outcomes.back()->journalMutex = &journalMutex;
    client->SendRequest(Call(method), outcomes.back()->Ok(), outcomes.back()->Fail());
  }
  for (auto& outcome : outcomes) {
    ASSERT_TRUE(outcome->Wait());
    EXPECT_EQ(outcome->fails, 1);
    EXPECT_EQ(outcome->code, -10001);
  }
  // A request sent after the close fails too, later, and a close handler added now still runs.
  auto late = Outcome::Make();
  client->SendRequest(Call("a"), late->Ok(), late->Fail());
  Latch lateClose;
  client->GetSession()->AddCloseHandler([&](boost::shared_ptr<zeltransport::Session>) {
    lateClose.Open();
    return zeltransport::TransportError(zeltransport::kTransportNoError);
  });
  ASSERT_TRUE(late->Wait());
  EXPECT_EQ(late->code, -10001);
  EXPECT_TRUE(lateClose.Wait());
  std::lock_guard<std::mutex> lock(journalMutex);
  EXPECT_EQ(journal, (std::vector<std::string>{"close", "fail", "fail", "fail"}));
}

// A close handler removed before it has started never runs: neither one that another close
// handler removes while they run (as an object's handler may release another object), nor one
// added too late and removed before its turn.
TEST_F(RequestTest, ACloseHandlerRemovedBeforeItStartsNeverRuns) {
  peer.Hang("a");
  const boost::shared_ptr<zeltransport::Session> session = client->GetSession();
  std::atomic<int> ran{0};
  zelcore::utility::Guid first, second;
  const auto removing = [&ran](const zelcore::utility::Guid& other) {
    return [&ran, &other](boost::shared_ptr<zeltransport::Session> closed) {
      closed->RemoveCloseHandler(other);
      ++ran;
      return zeltransport::TransportError(zeltransport::kTransportNoError);
    };
  };
  first = session->AddCloseHandler(removing(second));
  second = session->AddCloseHandler(removing(first));
  auto pending = Outcome::Make();
  client->SendRequest(Call("a"), pending->Ok(), pending->Fail());
  ASSERT_TRUE(peer.WaitForCalls("a", 1));
  peer.HangUpConnection();
  ASSERT_TRUE(pending->Wait());  // it fails once every close handler has run
  EXPECT_EQ(ran, 1);
  // Late handlers run one at a time in the order they were added: while the first holds their
  // thread, the second is added and removed, and the third then runs after the second would have.
  Latch holding, release, last;
  std::atomic<int> removed{0};
  const auto late = [](std::function<void()> body) {
    return [body](boost::shared_ptr<zeltransport::Session>) {
      body();
      return zeltransport::TransportError(zeltransport::kTransportNoError);
    };
  };
  session->AddCloseHandler(late([&] {
    holding.Open();
    release.Wait();
  }));
  ASSERT_TRUE(holding.Wait());
  session->RemoveCloseHandler(session->AddCloseHandler(late([&] { ++removed; })));
  session->AddCloseHandler(late([&] { last.Open(); }));
  release.Open();
  ASSERT_TRUE(last.Wait());
  EXPECT_EQ(removed, 0);
}

TEST_F(RequestTest, EachRequestThatFailsAsTheSessionClosesIsReleasedBeforeTheNextFails) {
  peer.Hang("a");
  auto first = Outcome::Make();
  const boost::weak_ptr<Outcome> firstHandlers = first;
  client->SendRequest(Call("a"), first->Ok(), first->Fail(), 1000001);
  first.reset();  // its handlers hold it alone
  bool firstReleased = false;
  auto second = Outcome::Make();
  client->SendRequest(
      Call("a"), {},
      [&firstReleased, firstHandlers, fail = second->Fail()](std::int32_t code, const UTF16String& message,
                                                             std::int64_t id) {
        firstReleased = firstHandlers.expired();
        fail(code, message, id);
      },
      1000002);
  ASSERT_TRUE(peer.WaitForCalls("a", 2));
  peer.HangUpConnection();
  ASSERT_TRUE(second->Wait());
  EXPECT_EQ(second->code, -10001);
  EXPECT_TRUE(firstReleased);
}

TEST_F(RequestTest, NoCloseHandlerRunsOnceTheLastOwnerLetGo) {
  auto handler = boost::make_shared<int>(0);
  boost::weak_ptr<int> watched = handler;
  client->GetSession()->AddCloseHandler([handler](boost::shared_ptr<zeltransport::Session>) {
    ++*handler;
    return zeltransport::TransportError(zeltransport::kTransportNoError);
  });
  handler.reset();
  client.reset();
  EXPECT_TRUE(watched.expired());  // dropped at once, so it can never run
  EXPECT_TRUE(peer.WaitForDisconnect(0));
}

TEST_F(RequestTest, ClientsShareASessionAndDroppingOneLeavesItOpen) {
  peer.Answer("m", Int(1));
  auto second = boost::make_shared<zelmarshal::RPCClient>(client->GetSession(), u"Second");
  client.reset();
  EXPECT_TRUE(second->GetSession()->IsOpen());
  auto outcome = Outcome::Make();
  second->SendRequest(Call("m"), outcome->Ok(), outcome->Fail());
  ASSERT_TRUE(outcome->Wait());
  EXPECT_EQ(outcome->oks, 1);
  EXPECT_EQ(second->GetTransporter(), loopback.transport);
}

}  // namespace

namespace {

TEST(ExitTest, AHostMayExitWithSessionsOpenAndRequestsPending) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static ScriptedPeer peer;
        static Loopback loopback;
        peer.Hang("m");
        static auto client = loopback.ClientOf(peer);
        static auto own = loopback.Client();
        client->SendRequest(
            Call("m"), [](const Value&, std::int64_t) {},
            [](std::int32_t, const UTF16String&, std::int64_t) {});
        own->SendRequest(Call("nothing"), {}, {});
        peer.WaitForCalls("m", 1);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

TEST_F(RequestTest, OKHandlerHandsOnTheTypedValueOrFailsTheRequest) {
  peer.Answer("yes", Bool(true));
  peer.AnswerWith("empty", [](const Value&) { return orvella::peers::Obj({}); });
  peer.Answer("wrong", Text("yes"));
  const std::pair<std::string, int> cases[] = {{"yes", 1}, {"empty", 0}, {"wrong", -1}};
  for (const auto& [method, expected] : cases) {
    Latch done;
    int result = -2;
    std::int32_t code = 0;
    client->SendRequest(Call(method), zelmarshal::OKHandler<bool>([&](const bool& value) {
                          result = value ? 1 : 0;
                          done.Open();
                        }),
                        [&](std::int32_t c, const UTF16String&, std::int64_t) {
                          code = c;
                          result = -1;
                          done.Open();
                        });
    ASSERT_TRUE(done.Wait()) << method;
    EXPECT_EQ(result, expected) << method;
    if (expected == -1) {
      EXPECT_EQ(code, -10004);
    }
  }
}

TEST_F(RequestTest, AReadErrorFromOKHandlersOwnFunctionIsOnlyTraced) {
  zelcore::debug::Trace::SetLevel("zelmarshal", 0);
  const zelcore::debug::TraceCapture trace;
  peer.Answer("yes", Bool(true));
  // The reply was read and its value handed on: what the host's function throws afterwards is its
  // own and must not fail the request as well.
  auto outcome = Outcome::Make();
  client->SendRequest(Call("yes"), zelmarshal::OKHandler<bool>([outcome](const bool&) {
                        outcome->Record(true, 0, u"", Value(), 0);
                        throw zelmarshal::BadValueCast("the host could not read something of its own");
                      }),
                      outcome->Fail());
  // Replies are delivered one at a time, in order: once the next one is in, the first has ended.
  auto next = Outcome::Make();
  client->SendRequest(Call("yes"), next->Ok(), next->Fail());
  ASSERT_TRUE(next->Wait());
  EXPECT_EQ(outcome->Total(), 1);
  EXPECT_EQ(outcome->oks, 1);
  EXPECT_EQ(trace.Count("the host could not read something of its own"), 1U);
}

}  // namespace

// ---- waiting for a request ------------------------------------------------------------------

// Runs SendRequestAndWait on a thread of its own, so that a test can see it block and end.
struct WaitingCall {
  Latch returned;
  std::thread thread;
  WaitingCall(const boost::shared_ptr<zelmarshal::RPCClient>& client, const std::string& method,
              const boost::shared_ptr<Outcome>& outcome, std::int64_t id,
              zelmarshal::AbandonableWaits* waits = nullptr)
      : thread([this, client, method, ok = outcome->Ok(), fail = outcome->Fail(), id, waits] {
          if (waits != nullptr) {
            client->SendRequestAndWait(Call(method), ok, fail, *waits, id);
          } else {
            client->SendRequestAndWait(Call(method), ok, fail, id);
          }
          returned.Open();
        }) {}
  ~WaitingCall() { thread.join(); }
};

TEST_F(RequestTest, SendRequestAndWaitReturnsOnlyOnceItsHandlerHasRunAndBeenReleased) {
  peer.Answer("ok", Int(42));
  peer.Refuse("no", 7, "not today");
  peer.Delay("ok", 20ms);  // long past the moment a waiter starts to sleep
  auto closed = loopback.ClientOf(peer);
  closed->GetSession()->Close();
  const boost::shared_ptr<zelmarshal::RPCClient> none =
      boost::make_shared<zelmarshal::RPCClient>(boost::shared_ptr<zeltransport::Session>(), u"none");
  struct Case {
    boost::shared_ptr<zelmarshal::RPCClient> client;
    std::string method;
    int oks;
    std::int32_t code;
    bool onCaller;  // a failure known at once runs on the waiting thread itself
  } const cases[] = {{client, "ok", 1, 0, false},
                     {client, "no", 0, 7, false},
                     {none, "ok", 0, -10001, true},
                     {closed, "ok", 0, -10001, true}};
  for (const Case& c : cases) {
    auto outcome = Outcome::Make();
    boost::weak_ptr<Outcome> handlers = outcome;
    const std::int64_t id = c.client->SendRequestAndWait(Call(c.method), outcome->Ok(), outcome->Fail());
    EXPECT_EQ(outcome->Total(), 1) << c.method;  // no wait: it has ended
    EXPECT_EQ(outcome->oks, c.oks) << c.method;
    EXPECT_EQ(outcome->code, c.code) << c.method;
    EXPECT_EQ(outcome->id, id) << c.method;
    EXPECT_EQ(outcome->thread == std::this_thread::get_id(), c.onCaller) << c.method;
    if (c.oks) {
      EXPECT_TRUE(SameValue(zelcore::serialization::GetVariantInObject(outcome->reply, "value"), Int(42)));
    }
    outcome.reset();
    EXPECT_TRUE(handlers.expired()) << c.method;  // the layer holds no handler any more
  }
}

TEST_F(RequestTest, SendRequestAndWaitEndsWhenTheRequestIsCancelledOrTheSessionCloses) {
  peer.Hang("m");
  {
    auto outcome = Outcome::Make();
    WaitingCall waiting(client, "m", outcome, 4711);
    ASSERT_TRUE(peer.WaitForCalls("m", 1));
    EXPECT_FALSE(waiting.returned.Wait(50ms));
    client->CancelRequest(4711);
    EXPECT_TRUE(waiting.returned.Wait());
    EXPECT_EQ(outcome->Total(), 0);
  }
  auto outcome = Outcome::Make();
  WaitingCall waiting(client, "m", outcome, 0);
  ASSERT_TRUE(peer.WaitForCalls("m", 2));
  peer.HangUpConnection();
  EXPECT_TRUE(waiting.returned.Wait());
  EXPECT_EQ(outcome->fails, 1);
  EXPECT_EQ(outcome->code, -10001);
}

// Abandoning waits returns their callers at once, those under way and those that start later,
// while a request that went out still ends in its handler when its reply comes.
TEST_F(RequestTest, AbandonedWaitsReturnAtOnceWhileTheirRequestsStillEnd) {
  Latch answer;
  peer.AnswerWith("m", [&](const Value&) {
    EXPECT_TRUE(answer.Wait());
    return orvella::peers::Reply(Int(7));
  });
  peer.Delay("m", 1ms);  // each answer waits on a thread of its own, and the peer reads on
  zelmarshal::AbandonableWaits waits;
  auto first = Outcome::Make(), second = Outcome::Make();
  {
    WaitingCall a(client, "m", first, 0, &waits), b(client, "m", second, 0, &waits);
    ASSERT_TRUE(peer.WaitForCalls("m", 2));
    EXPECT_FALSE(a.returned.Wait(50ms));
    waits.Abandon();
    EXPECT_TRUE(a.returned.Wait());
    EXPECT_TRUE(b.returned.Wait());
  }
  EXPECT_EQ(first->Total() + second->Total(), 0);  // no reply has been sent yet
  answer.Open();
  ASSERT_TRUE(first->Wait());
  ASSERT_TRUE(second->Wait());
  EXPECT_EQ(first->oks + second->oks, 2);

  // A wait that starts later returns at once: nothing is sent, its handlers go uncalled.
  auto late = Outcome::Make();
  const boost::weak_ptr<Outcome> handlers = late;
  EXPECT_TRUE(waits.IsAbandoned());
  client->SendRequestAndWait(Call("late"), late->Ok(), late->Fail(), waits);
  EXPECT_EQ(late->Total(), 0);
  late.reset();
  EXPECT_TRUE(handlers.expired());
  // Waits of another set, on the same session, go on as before.
  zelmarshal::AbandonableWaits others;
  auto after = Outcome::Make();
  client->SendRequestAndWait(Call("m"), after->Ok(), after->Fail(), others);
  EXPECT_EQ(after->oks, 1);
  EXPECT_TRUE(peer.Calls("late").empty());  // it would have arrived before the last "m"
}

TEST_F(RequestTest, SendRequestAndWaitOnItsOwnSessionsReaderFailsAtOnceInsteadOfHanging) {
  peer.Answer("first", Int(1));
  auto inner = Outcome::Make();
  Latch done;
  client->SendRequest(Call("first"),
                      [&, ok = inner->Ok(), fail = inner->Fail()](const Value&, std::int64_t) {
                        client->SendRequestAndWait(Call("second"), ok, fail);
                        done.Open();
                      },
                      {});
  ASSERT_TRUE(done.Wait());
  EXPECT_EQ(inner->fails, 1);
  EXPECT_EQ(inner->code, -10001);
  EXPECT_TRUE(peer.Calls("second").empty());  // nothing was sent that nobody could read
  // The session still serves its other callers.
  auto after = Outcome::Make();
  client->SendRequestAndWait(Call("first"), after->Ok(), after->Fail());
  EXPECT_EQ(after->oks, 1);
}

TEST_F(RequestTest, ReadersStopLookingForInputOnceTheConversationPauses) {
  peer.Answer("m", Int(1));
  for (int i = 0; i < 200; ++i) {
    auto outcome = Outcome::Make();
    client->SendRequestAndWait(Call("m"), outcome->Ok(), outcome->Fail());
    ASSERT_EQ(outcome->oks, 1);
  }
  // Every thread of the process now has nothing to do; a reader still looking for input would
  // spend all of this interval on its CPU.
  const auto cpu = [] {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  };
  const auto before = cpu();
  std::this_thread::sleep_for(200ms);
  EXPECT_LT(cpu() - before, 20ms);
}
