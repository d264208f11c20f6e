/*
 * Drives ServerReconnect through failing reconnections, badly behaved callbacks, release at
 * awkward moments and use from many threads. A typical test scripts the broker and server peers,
 * makes a link with a project and hangs up the server connection to set off a reconnection. It
 * then waits on two logs: reports, where 2 marks the start, 0 success and 1 failure, and outcomes,
 * which holds the replies and failures of requests. The scripts must be in place before the
 * hang-up, because the reconnection begins with it.
 */
#include <atomic>
#include <future>
#include <map>
#include <stdexcept>

#include "ServerReconnectFixture.h"

namespace reconnecttest {
namespace {

// ---- every failed step ends the reconnection and releases the queue -----------------------------

struct FailureCase {
  // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  // Runs after ScriptSuccess and overrides the answers of one step, so the steps before it still
  // succeed.
  void (*script)(ServerReconnectTest& test, ScriptedPeer& broker, ScriptedPeer& server);
  const char* message;  // nullptr: any non-empty text
};

class FailedStepTest : public ServerReconnectTest, public testing::WithParamInterface<FailureCase> {
 public:
  // Public because BrokerCannotBeFound, a free function, calls it.
  void PublishDeadBrokerPort() {
    const std::uint16_t deadPort = orvella::peers::DeadPort();
    PublishBrokerPort(deadPort);
    mHurried.emplace(1000.0);  // the 60 s search ends in 60 ms
  }

 private:
  // Empty except in the case that publishes a dead port, so the other cases run at the normal
  // clock rate. Once set, the rate holds until the fixture is destroyed.
  std::optional<orvella::testsupport::ScopedClockRate> mHurried;
};

TEST_P(FailedStepTest, EndsWithStatusOneAndReleasesTheQueue) {
  ScriptSuccess();
  GetParam().script(*this, broker, server);
  auto link = MakeLink();
  link->SetReconnectProject(zelcore::filesupport::File(u"/work/projects/p.prproj"));
  // The callback is stored in the link itself. Capturing the shared pointer would make the link
  // own itself, and it would never be destroyed.
  ServerReconnect* raw = link.get();
  link->AddGenericStatusCallback(
      [&, raw](ConnectionStatus status, const UTF16String&, const GenericAssetInfo&) {
        // At status 2 the old session is gone and the new one not yet there, so this request is
        // held back. It shows whether a failed reconnection still lets go of its queue.
        if (status == 2) raw->SendDirectRequest(Call("test.Queued", 0), OkInto(0), FailInto(0), false, 0);
      });
  link->AddGenericStatusCallback(Recording("host"));

  server.HangUpConnection(0);
  ASSERT_TRUE(reports.WaitFor(2));
  ASSERT_TRUE(outcomes.WaitFor(1));  // the queued request got its one outcome
  const auto all = reports.Get();
  EXPECT_EQ(Statuses(all, "host"), (std::vector<std::int32_t>{2, 1}));
  if (GetParam().message != nullptr) {
    // Only the "host" callback records, so all[0] is the report with status 2 and all[1] the one
    // with status 1 that carries the failure text.
    EXPECT_EQ(all[1].message, GetParam().message);
  } else {
    EXPECT_FALSE(all[1].message.empty());
  }
}

void NoServerBehindTheEndpoint(ServerReconnectTest&, ScriptedPeer& broker, ScriptedPeer&) {
  // The endpoint reads well but nothing listens on its port, so the failure comes when the link
  // connects and not when it decodes the reply.
  const std::uint16_t deadPort = orvella::peers::DeadPort();
  broker.Answer("com.quenlor.orvella.CreateVdrOrvella",
                Obj({{"address", Text("127.0.0.1")}, {"port", UInt(deadPort)}}));
}
void UnreadableEndpoint(ServerReconnectTest&, ScriptedPeer& broker, ScriptedPeer&) {
  // The types are swapped, a number for the address and text for the port, so the reply fails in
  // decoding.
  broker.Answer("com.quenlor.orvella.CreateVdrOrvella", Obj({{"address", Int(7)}, {"port", Text("x")}}));
}
void UnreadableReopenReply(ServerReconnectTest&, ScriptedPeer&, ScriptedPeer& server) {
  // This answer comes from the server and not from the broker: the new session already stands when
  // the reopening of the project fails.
  server.Answer("com.quenlor.orvella.OpenProject", Obj({{"name", Int(5)}}));
}
void BrokerCannotBeFound(ServerReconnectTest& test, ScriptedPeer&, ScriptedPeer&) {
  // The cast holds because the scripts run only from tests of FailedStepTest.
  static_cast<FailedStepTest&>(test).PublishDeadBrokerPort();
}
void PlainConnectRefused(ServerReconnectTest&, ScriptedPeer& broker, ScriptedPeer&) {
  // Both calls are refused with different texts. The case expects "the broker is busy", which
  // shows that the plain call was tried after the versioned one and that its refusal is the one
  // reported.
  broker.Refuse("com.quenlor.orvella.ConnectToVdrServerWithVersion", -10002, "unknown");
  broker.Refuse("com.quenlor.orvella.ConnectToVdrServer", -10003, "the broker is busy");
}

// A null message stands where the test asks only for some text. The two fixed texts pin down which
// failure reached the host.
INSTANTIATE_TEST_SUITE_P(
    Steps, FailedStepTest,
    testing::Values(FailureCase{"NoServerBehindTheEndpoint", NoServerBehindTheEndpoint, nullptr},
                    FailureCase{"UnreadableEndpoint", UnreadableEndpoint, nullptr},
                    FailureCase{"UnreadableReopenReply", UnreadableReopenReply, nullptr},
                    FailureCase{"BrokerCannotBeFound", BrokerCannotBeFound,
                                "Unable to connect to OrvellaManager"},
                    FailureCase{"PlainConnectRefused", PlainConnectRefused, "the broker is busy"}),
    [](const testing::TestParamInfo<FailureCase>& param) { return param.param.name; });

// ---- creation ---------------------------------------------------------------------------------

TEST_F(ServerReconnectTest, ACopySharesTheConnectionButNothingElse) {
  auto link = MakeLink();
  link->AddGenericStatusCallback(Recording("original"));
  const auto copy = ServerReconnect::Create(link);
  // The direct session and client are compared by pointer: the copy must use the same objects and
  // not open a second connection.
  EXPECT_EQ(copy->GetDirectSession(), link->GetDirectSession());
  EXPECT_EQ(copy->GetDirectRPCClient(), link->GetDirectRPCClient());
  EXPECT_EQ(copy->GetRPCClient(), brokerClient);
  EXPECT_EQ(copy->GetSession(), brokerClient->GetSession());
  EXPECT_EQ(copy->GetHostAddress(), "127.0.0.1");
  // The stored port is the broker's, since a reconnection starts by asking the broker for a
  // server.
  EXPECT_EQ(copy->GetConnectionPort(), broker.Port());
  EXPECT_EQ(copy->GetOVMReconnect(), "com.quenlor.orvella.ConnectToVdrServer");
  EXPECT_EQ(copy->GetOVMReconnectWithVersion(), "com.quenlor.orvella.ConnectToVdrServerWithVersion");
  EXPECT_EQ(copy->GetReconnect(), "com.quenlor.orvella.CreateVdrOrvella");
  EXPECT_EQ(copy->GetHeadedConnect(), "com.quenlor.orvella.CreateVdrHeadedLink");
  EXPECT_EQ(copy->GetCorvanaReconnect(), "com.quenlor.orvella.CreateVdrOrvellaForCorvana");
  EXPECT_TRUE(copy->SupportsReconnect());

  // Made from the broker client alone, the object has no endpoint to return to: its port is 0 and
  // it does not support reconnecting.
  const auto direct = ServerReconnect::Create(brokerClient, false);
  EXPECT_EQ(direct->GetOVMReconnectWithVersion(), "");
  EXPECT_EQ(direct->GetConnectionPort(), 0);
  EXPECT_FALSE(direct->SupportsReconnect());
  // No direct client: nothing is sent and 0 comes back.
  EXPECT_EQ(direct->SendDirectRequest(Call("test.Dropped", 0), OkInto(0), FailInto(0), false, 0), 0);
}

// ---- status callbacks ---------------------------------------------------------------------------

TEST_F(ServerReconnectTest, ThrowingCallbacksStopNeitherTheOthersNorTheQueue) {
  ScriptSuccess();
  auto link = MakeLink();
  link->SetReconnectProject(zelcore::filesupport::File(u"/work/projects/p.prproj"));
  ServerReconnect* raw = link.get();
  link->AddGenericStatusCallback(
      [&, raw](ConnectionStatus status, const UTF16String&, const GenericAssetInfo&) {
        // The request goes out before the throw, so the queue holds something that the exception
        // could have stranded.
        if (status == 2) raw->SendDirectRequest(Call("test.Queued", 0), OkInto(0), FailInto(0), false, 0);
        throw std::runtime_error("host failure");
      });
  // An int is not a std::exception, so a handler for that type alone would let this one through.
  link->AddGenericStatusCallback(
      [](ConnectionStatus, const UTF16String&, const GenericAssetInfo&) { throw 42; });
  // Added last, so it records only if the reports get past both throwing callbacks. These throw at
  // status 0 as well as at status 2.
  link->AddGenericStatusCallback(Recording("host"));

  server.HangUpConnection(0);
  ASSERT_TRUE(reports.WaitFor(2));
  EXPECT_EQ(Statuses(reports.Get(), "host"), (std::vector<std::int32_t>{2, 0}));
  ASSERT_TRUE(outcomes.WaitFor(1));
  EXPECT_TRUE(outcomes.Get()[0].ok);
}

TEST_F(ServerReconnectTest, ACallbackMayRemoveCallbacksDuringAReport) {
  auto link = MakeDirectLink();
  ServerReconnect* raw = link.get();
  const auto removed = link->AddGenericStatusCallback(Recording("removed"));
  zelcore::utility::Guid remover;
  // The id is known only once the call returns, so the lambda captures `remover` by reference.
  // That works because no report runs before the hang-up below.
  remover = link->AddGenericStatusCallback(
      [&, raw, removed](ConnectionStatus status, const UTF16String& message, const GenericAssetInfo& asset) {
        // Records first, so the log shows this report although the callback then removes itself.
        Recording("remover")(status, message, asset);
        raw->RemoveStatusCallback(removed);
        raw->RemoveStatusCallback(remover);                                 // itself
        raw->RemoveStatusCallback(zelcore::utility::Guid::CreateUnique());  // never added: no change
      });
  link->AddGenericStatusCallback(Recording("kept"));

  server.HangUpConnection(0);
  // Three callbacks see the first report and one sees the second, which makes four entries.
  ASSERT_TRUE(reports.WaitFor(4));
  const auto all = reports.Get();
  // The first report ran on a copy of the list, so all three saw it; the second only "kept".
  EXPECT_EQ(Statuses(all, "removed"), std::vector<std::int32_t>{2});
  EXPECT_EQ(Statuses(all, "remover"), std::vector<std::int32_t>{2});
  EXPECT_EQ(Statuses(all, "kept"), (std::vector<std::int32_t>{2, 1}));
}

// ---- lifetime -----------------------------------------------------------------------------------

class ReleaseInsideTest : public ServerReconnectTest, public testing::WithParamInterface<std::int32_t> {};

TEST_P(ReleaseInsideTest, TheLastReferenceMayGoFromInsideAStatusCallback) {
  const std::int32_t releasedAt = GetParam();
  ScriptSuccess();
  auto link = MakeLink();
  link->SetReconnectProject(zelcore::filesupport::File(u"/work/projects/p.prproj"));
  // A weak pointer does not keep the object alive, so it can tell at the end whether some hidden
  // owner was left.
  const boost::weak_ptr<ServerReconnect> watch = link;
  std::atomic<bool> released{false};
  // Captures `link` by reference and so adds no owner. The reset below really releases the last
  // reference, while the object is still in the middle of its own report.
  link->AddGenericStatusCallback(
      [&](ConnectionStatus status, const UTF16String& message, const GenericAssetInfo& asset) {
        Recording("host")(status, message, asset);
        if (status != releasedAt) return;
        // Has to come before the reset, which leaves `link` null. The request is what shows how
        // the object dealt with its queue on the way out.
        link->SendDirectRequest(Call("test.Queued", 0), OkInto(0), FailInto(0), false, 0);
        link.reset();  // the only owner
        released = true;
      });

  server.HangUpConnection(0);
  ASSERT_TRUE(outcomes.WaitFor(1));
  EXPECT_TRUE(released);
  const Outcome outcome = outcomes.Get()[0];
  if (releasedAt == 2) {
    // Nothing more is reported, and the held-back request fails once the object is gone.
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.code, -10001);
    EXPECT_FALSE(outcome.message.empty());
    EXPECT_EQ(Statuses(reports.Get(), "host"), std::vector<std::int32_t>{2});
  } else {
    // The reconnection finished its step: the queue went out on the new session.
    EXPECT_TRUE(outcome.ok);
  }
  EXPECT_TRUE(watch.expired());
}

// 2 releases the object as the reconnection starts, 0 once it has succeeded.
INSTANTIATE_TEST_SUITE_P(Reports, ReleaseInsideTest, testing::Values(2, 0),
                         [](const testing::TestParamInfo<std::int32_t>& param) {
                           return param.param == 2 ? std::string("Reconnecting") : std::string("Reconnected");
                         });

TEST_F(ServerReconnectTest, HeldBackRequestsFailLaterWhenTheObjectIsDestroyed) {
  // The broker receives the call but never answers, so the reconnection stays in this step and the
  // requests stay in the queue.
  broker.Hang("com.quenlor.orvella.ConnectToVdrServerWithVersion");
  auto link = MakeLink();
  link->SetReconnectProject(zelcore::filesupport::File(u"/work/projects/p.prproj"));
  link->AddGenericStatusCallback(Recording("host"));
  server.HangUpConnection(0);
  ASSERT_TRUE(reports.WaitFor(1));
  // Waiting for the call to arrive makes sure that the three requests below are sent in the middle
  // of the reconnection.
  ASSERT_TRUE(broker.WaitForCalls("com.quenlor.orvella.ConnectToVdrServerWithVersion", 1));
  for (int tag = 0; tag < 3; ++tag) {
    // A held-back request returns 0, and its failure arrives later through the handler.
    EXPECT_EQ(link->SendDirectRequest(Call("test.Queued", tag), OkInto(tag), FailInto(tag), false, 0), 0);
  }
  link.reset();  // the failures come later, on the shared executor, never inside the release
  ASSERT_TRUE(outcomes.WaitFor(3));
  for (const Outcome& outcome : outcomes.Get()) {
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.code, -10001);
    EXPECT_NE(outcome.thread, std::this_thread::get_id());
  }
}

TEST_F(ServerReconnectTest, DestructionRacesWithARunningReconnection) {
  ScriptSuccess();
  // The delay stretches the reconnection, so that the release is more likely to fall inside it.
  broker.Delay("com.quenlor.orvella.CreateVdrOrvella", 2ms);
  server.HangUp("test.HangMeUp");
  for (std::size_t round = 1; round <= 20; ++round) {
    auto link = MakeLink();
    link->SetReconnectProject(zelcore::filesupport::File(u"/work/projects/p.prproj"));
    Log<std::int32_t> seen;
    link->AddGenericStatusCallback(
        [&seen](ConnectionStatus status, const UTF16String&, const GenericAssetInfo&) { seen.Add(status); });
    // The server drops the connection on this call. The request still has to get an outcome, the
    // first of the two in each round.
    link->SendDirectRequest(Call("test.HangMeUp", 0), OkInto(0), FailInto(0), false, 0);
    // Once a status has been seen, the reconnection is under way, and the next request meets
    // either the queue or the new session.
    ASSERT_TRUE(seen.WaitFor(1));
    link->SendDirectRequest(Call("test.Queued", 1), OkInto(1), FailInto(1), false, 0);
    link.reset();  // while the broker's reply, the new session or the reopen may be arriving
    // Each request has its one outcome, whether the object died before or after the queue went out.
    ASSERT_TRUE(outcomes.WaitFor(2 * round));
  }
  // 20 rounds of two requests make 40. A request answered twice would push the count above that.
  EXPECT_EQ(outcomes.Get().size(), 40u);
}

// A host's server callback may own another connection, which then goes with the callback.
TEST_F(ServerReconnectTest, AServerCallbackThatOwnsAConnectionMayBeLetGoInEveryWay) {
  const std::pair<const char*, void (*)(ServerReconnect::Ptr&)> ways[] = {
      {"removed", [](ServerReconnect::Ptr& link) { link->RemoveServerCallback("test.HostProgress"); }},
      {"replaced",
       [](ServerReconnect::Ptr& link) {
         // An empty function under the same name takes the place of the old callback, which then
         // goes together with the connection it holds.
         link->AddServerCallback("test.HostProgress", ServerReconnect::ProgressFunction(), Call("test.On", 1),
                                 Call("test.Off", 1));
       }},
      {"released with its connection", [](ServerReconnect::Ptr& link) { link.reset(); }},
  };
  for (const auto& [way, letGo] : ways) {
    auto owned = ServerReconnect::Create(brokerClient, false);
    // Gives the inner connection a registration of its own. Both connections use the same broker
    // client, so the inner one is torn down on that client while the outer one is still letting go
    // of the callback.
    owned->AddServerCallback("test.OwnedProgress", ServerReconnect::ProgressFunction(), Call("test.On", 0),
                             Call("test.Off", 0));
    auto link = ServerReconnect::Create(brokerClient, false);
    link->AddServerCallback("test.HostProgress",
                            ServerReconnect::ProgressFunction([owned](const std::string&, const double&,
                                                                      const std::vector<UTF16String>&) {}),
                            Call("test.On", 1), Call("test.Off", 1));
    const boost::weak_ptr<ServerReconnect> watch = owned;
    owned.reset();  // the callback holds it now

    // Shared with the thread below, because a thread that hangs outlives this round once the wait
    // has failed.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // On a thread of its own, so that a letting go that deadlocks fails the test instead of hanging it.
    std::thread([link = std::move(link), letGo = letGo, done]() mutable {
      letGo(link);
      // In the first two ways the link still exists here. Its release belongs to what must finish
      // before the promise is set.
      link.reset();
      done->set_value();
    }).detach();
    ASSERT_EQ(finished.wait_for(kDeadline), std::future_status::ready) << way;
    // The callback was the sole owner, so an expired pointer proves that the callback itself was
    // destroyed and not merely unhooked.
    EXPECT_TRUE(watch.expired()) << way;
  }
}

// ---- threads ------------------------------------------------------------------------------------

TEST_F(ServerReconnectTest, RenewalsOnManyThreadsLeaveTheServerOneStatusRegistration) {
  auto link = MakeLink();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&link, t] {
      for (int i = 0; i < 50; ++i) {
        // Threads alternate between two projects, so renewals for different files overlap.
        link->SetReconnectProject(
            zelcore::filesupport::File(t % 2 == 0 ? u"/work/projects/p.prproj" : u"/work/projects/q.prproj"));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  WaitUntilSettled(*link, 1);  // every register and unregister call has arrived before the marker

  // A handler id still registered would make the server report to it, and so start a
  // reconnection of its own, until the connection dies.
  std::map<std::string, int> registered;
  // Counts a balance for each handler id, plus one to register and minus one to unregister. The
  // order in which calls from different threads arrived therefore does not matter.
  for (const auto& call : server.Calls("com.quenlor.orvella.RegisterServerStatusChange")) {
    ++registered[TextOf(Args(call)[0])];
  }
  for (const auto& call : server.Calls("com.quenlor.orvella.UnRegisterServerStatusChange")) {
    --registered[TextOf(Args(call)[0])];
  }
  // 4 threads with 50 renewals each make 200 registrations, each under an id of its own. An
  // unregister call for an unknown id would add an entry and break the count.
  EXPECT_EQ(registered.size(), 200u);
  std::erase_if(registered, [](const auto& entry) { return entry.second == 0; });
  ASSERT_EQ(registered.size(), 1u);
  // The remaining balance must be 1, a live registration. An id that was only ever unregistered
  // would stand at -1.
  EXPECT_EQ(registered.begin()->second, 1);
}

TEST_F(ServerReconnectTest, SendsSettersAndReconnectionsOnManyThreadsShareNoUnguardedState) {
  ScriptSuccess();
  server.HangUp("test.HangMeUp");
  // Without the server-status registration the setter sends nothing, so it can run all along.
  auto link = MakeLink(false);
  link->SetReconnectProject(zelcore::filesupport::File(u"/work/projects/p.prproj"));
  link->AddGenericStatusCallback(Recording("host"));
  // At most a few requests in flight, so that the server is never buried under a backlog.
  const auto inFlight = std::make_shared<std::atomic<int>>(0);
  const ServerReconnect::ReplyHandler done = [inFlight](const Value&, std::int64_t) { --*inFlight; };
  const ServerReconnect::FailureHandler failed = [inFlight](std::int32_t, const UTF16String&, std::int64_t) {
    --*inFlight;
  };
  // The requests that cause a hang-up are not counted in `inFlight`. Handlers that decremented it
  // would push the count below the real load.
  const ServerReconnect::ReplyHandler ignoreReply = [](const Value&, std::int64_t) {};
  const ServerReconnect::FailureHandler ignoreFailure = [](std::int32_t, const UTF16String&, std::int64_t) {};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; !stop; ++i) {
      // Only this thread increments, so checking first and adding afterwards cannot go above 8.
      // Notifications get no reply and are not counted.
      if (*inFlight < 8) {
        ++*inFlight;
        link->SendDirectRequest(Call("test.Load", i), done, failed, false, 0);
        link->SendDirectNotification(Call("test.LoadNote", i));
      }
      std::this_thread::yield();
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; !stop; ++i) {
      link->SetReconnectProject(
          zelcore::filesupport::File(i % 2 == 0 ? u"/work/projects/p.prproj" : u"/work/projects/q.prproj"));
      // The setter and the two getters are here for the overlap with a running reconnection, and
      // their results are not looked at.
      link->SetServerProgress({});
      (void)link->GetDirectSession();
      (void)link->GetDirectRPCClient();
      std::this_thread::yield();
    }
  });
  for (std::size_t round = 1; round <= 3; ++round) {
    link->SendDirectRequest(Call("test.HangMeUp", 0), ignoreReply, ignoreFailure, true, 0);
    // Two reports come from each round, so round 2 waits for four in all.
    ASSERT_TRUE(reports.WaitFor(2 * round));
    // The link must settle before the next hang-up. Otherwise two reconnections could run into
    // each other, and the sequence checked at the end would not be fixed.
    WaitUntilSettled(*link, round);
  }
  // Both loops run until this is set, so it has to come before the joins.
  stop = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(Statuses(reports.Get(), "host"), (std::vector<std::int32_t>{2, 0, 2, 0, 2, 0}));
}

}  // namespace
}  // namespace reconnecttest
