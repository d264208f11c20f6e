#include <future>

#include "ServerReconnectFixture.h"
#include "peers/RequestIds.h"
#include "zelcore/HighPrecisionTime.h"

namespace reconnecttest {
namespace {

using orvella::peers::RequestIds;

struct Target {
  const char* name;
  bool asset;
};

class ReconnectionSequenceTest : public ServerReconnectTest, public testing::WithParamInterface<Target> {};

TEST_P(ReconnectionSequenceTest, SendsEveryStepInOrderWithBothFallbacks) {
  const bool asset = GetParam().asset;
  ScriptSuccess();
  broker.Refuse("com.quenlor.orvella.ConnectToVdrServerWithVersion", -10002, "no such method");
  broker.Answer("com.quenlor.orvella.ConnectToVdrServer", Obj({}));
  server.Refuse("com.quenlor.orvella.ConnectToServerWithVersion", -10002, "no such method");
  server.Answer("com.quenlor.orvella.ConnectToServer", Obj({}));

  auto link = MakeLink();
  link->AddGenericStatusCallback(Recording("generic"));
  link->AddStatusCallback(
      [this](ConnectionStatus status, const UTF16String& message, const zelcore::filesupport::File& file) {
        reports.Add({"file", status, zelcore::utility::UTF16to8(message),
                     zelcore::utility::UTF16to8(file.FullPath()), ""});
      });
  link->AddServerCallback("progress-handler",
                          ServerReconnect::ProgressFunction(
                              [](const std::string&, const double&, const std::vector<UTF16String>&) {}),
                          zelcore::serialization::BuildCall("test.RegisterProgress", List({})),
                          zelcore::serialization::BuildCall("test.UnRegisterProgress", List({})));
  const std::string registerMethod = asset ? "com.quenlor.orvella.RegisterCorvanaServerStatusChange"
                                           : "com.quenlor.orvella.RegisterServerStatusChange";
  const std::string unregisterMethod = asset ? "com.quenlor.orvella.UnRegisterCorvanaServerStatusChange"
                                             : "com.quenlor.orvella.UnRegisterServerStatusChange";
  if (asset) {
    link->SetReconnectCorvanaAsset(AssetRequest());
  } else {
    link->SetReconnectProject(zelcore::filesupport::File(u"/work/projects/p.prproj"));
  }
  ASSERT_TRUE(server.WaitForCalls(registerMethod, 1));

  server.HangUpConnection(0);
  ASSERT_TRUE(reports.WaitFor(4));

  // Both callbacks, in the order they were added, for each report.
  const auto all = reports.Get();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].who, "generic");
  EXPECT_EQ(all[1].who, "file");
  EXPECT_EQ(all[2].who, "generic");
  EXPECT_EQ(all[3].who, "file");
  EXPECT_EQ(all[0].status, 2);
  EXPECT_EQ(all[1].status, 2);
  EXPECT_EQ(all[0].message, "");
  EXPECT_EQ(all[2].status, 0);
  EXPECT_EQ(all[3].status, 0);
  if (asset) {
    EXPECT_EQ(all[2].message, "Clip");
    EXPECT_EQ(all[2].file, "");
    EXPECT_EQ(all[2].assetId, "asset-42");
    EXPECT_EQ(all[3].file, "");
  } else {
    EXPECT_EQ(all[2].message, "Reopened");
    EXPECT_EQ(all[2].file, "/work/projects/p.prproj");
    EXPECT_EQ(all[2].assetId, "");
    EXPECT_EQ(all[3].file, "/work/projects/p.prproj");
  }

  // Broker: the versioned connect, its plain fallback, then the create-link request.
  const auto versioned = broker.Calls("com.quenlor.orvella.ConnectToVdrServerWithVersion");
  ASSERT_EQ(versioned.size(), 1u);
  ASSERT_EQ(Args(versioned[0]).size(), 1u);
  EXPECT_EQ(TextOf(Member(Args(versioned[0])[0], "name")), "ReconnectTestHost");
  EXPECT_EQ(TextOf(Member(Args(versioned[0])[0], "protoVersion")), "10.0");
  const auto plain = broker.Calls("com.quenlor.orvella.ConnectToVdrServer");
  ASSERT_EQ(plain.size(), 1u);
  ASSERT_EQ(Args(plain[0]).size(), 1u);
  EXPECT_EQ(TextOf(Args(plain[0])[0]), "ReconnectTestHost");
  const auto created = broker.Calls(asset ? "com.quenlor.orvella.CreateVdrOrvellaForCorvana"
                                          : "com.quenlor.orvella.CreateVdrOrvella");
  ASSERT_EQ(created.size(), 1u);
  const Array& createArgs = Args(created[0]);
  ASSERT_EQ(createArgs.size(), 3u);
  if (asset) {
    EXPECT_EQ(TextOf(Member(createArgs[0], "mAssetIdentifier")), "asset-42");
    EXPECT_EQ(TextOf(Member(createArgs[0], "mProductionIdentifier")), "prod-1");
    EXPECT_EQ(TextOf(Member(createArgs[0], "mProductionRevision")), "7");
  } else {
    EXPECT_EQ(TextOf(createArgs[0]), "/work/projects/p.prproj");
  }
  EXPECT_EQ(TextOf(Member(createArgs[1], "address")), "127.0.0.1");
  EXPECT_EQ(UIntOf(Member(createArgs[1], "port")), broker.Port());
  EXPECT_FALSE(BoolOf(createArgs[2]));

  // Server, on the new connection: both handshakes, then the reopen.
  const auto handshake = server.Calls("com.quenlor.orvella.ConnectToServerWithVersion");
  ASSERT_EQ(handshake.size(), 1u);
  EXPECT_EQ(handshake[0].connection, 1u);
  EXPECT_EQ(TextOf(Member(Args(handshake[0])[0], "protoVersion")), "10.0");
  const auto fallback = server.Calls("com.quenlor.orvella.ConnectToServer");
  ASSERT_EQ(fallback.size(), 1u);
  ASSERT_EQ(Args(fallback[0]).size(), 2u);
  EXPECT_EQ(TextOf(Args(fallback[0])[0]), "ReconnectTestHost");
  EXPECT_EQ(TextOf(Args(fallback[0])[1]).size(), 36u);

  // Each plain fallback goes out under the id of the versioned request that it follows up.
  const auto sameId = [](const ScriptedPeer& peer, std::size_t connection, const char* versionedMethod,
                         const char* plainMethod) {
    const std::string bytes = peer.ReceivedBytes(static_cast<int>(connection));
    const auto versionedIds = RequestIds(bytes, versionedMethod);
    ASSERT_EQ(versionedIds.size(), 1u) << versionedMethod;
    EXPECT_EQ(RequestIds(bytes, plainMethod), versionedIds) << plainMethod;
  };
  sameId(broker, versioned[0].connection, "com.quenlor.orvella.ConnectToVdrServerWithVersion",
         "com.quenlor.orvella.ConnectToVdrServer");
  sameId(server, handshake[0].connection, "com.quenlor.orvella.ConnectToServerWithVersion",
         "com.quenlor.orvella.ConnectToServer");
  const auto reopened =
      server.Calls(asset ? "com.quenlor.orvella.OpenCorvanaAsset" : "com.quenlor.orvella.OpenProject");
  ASSERT_EQ(reopened.size(), 1u);
  EXPECT_EQ(reopened[0].connection, 1u);
  ASSERT_EQ(Args(reopened[0]).size(), 1u);
  if (asset) {
    const Value& request = Args(reopened[0])[0];
    EXPECT_EQ(TextOf(Member(Member(request, "mAssetInfo"), "mAssetIdentifier")), "asset-42");
    EXPECT_EQ(TextOf(Member(Member(request, "mServerConnectInfo"), "mAuthToken")), "secret");
  } else {
    EXPECT_EQ(TextOf(Args(reopened[0])[0]), "/work/projects/p.prproj");
  }

  // The server-status registration is renewed on the new connection under a new id; the other
  // register call is not sent again.
  ASSERT_TRUE(server.WaitForCalls(registerMethod, 2));
  ASSERT_TRUE(server.WaitForCalls(unregisterMethod, 1));
  const auto registers = server.Calls(registerMethod);
  const auto unregisters = server.Calls(unregisterMethod);
  EXPECT_EQ(registers[0].connection, 0u);
  EXPECT_EQ(registers[1].connection, 1u);
  EXPECT_EQ(unregisters[0].connection, 1u);
  const std::string firstId = TextOf(Args(registers[0])[0]);
  EXPECT_EQ(TextOf(Args(unregisters[0])[0]), firstId);
  EXPECT_NE(TextOf(Args(registers[1])[0]), firstId);
  const auto& endpoint = Args(registers[1])[1];
  EXPECT_EQ(TextOf(Member(endpoint, "address")), "127.0.0.1");
  EXPECT_EQ(UIntOf(Member(endpoint, "port")), orvella::GetSharedServer()->GetPort());
  if (asset) {
    EXPECT_EQ(TextOf(Member(Args(registers[1])[2], "mAssetIdentifier")), "asset-42");
  } else {
    EXPECT_EQ(TextOf(Args(registers[1])[2]), "/work/projects/p.prproj");
  }
  EXPECT_EQ(server.Calls("test.RegisterProgress").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Targets, ReconnectionSequenceTest,
                         testing::Values(Target{"Project", false}, Target{"Asset", true}),
                         [](const testing::TestParamInfo<Target>& param) { return param.param.name; });

// ---- the queue ------------------------------------------------------------------------------------

struct QueueCase {
  const char* name;
  bool opensNewSession;  // the failure (if any) comes after the new session was opened
  bool succeeds;
};

class QueueTest : public ServerReconnectTest, public testing::WithParamInterface<QueueCase> {};

TEST_P(QueueTest, HeldBackTrafficGoesOutInOrderWhenTheReconnectionEnds) {
  const QueueCase& c = GetParam();
  ScriptSuccess();
  if (!c.opensNewSession) {
    broker.Refuse("com.quenlor.orvella.ConnectToVdrServerWithVersion", -10003, "not now");
    broker.Refuse("com.quenlor.orvella.ConnectToVdrServer", -10003, "broker says no");
  } else if (!c.succeeds) {
    server.Refuse("com.quenlor.orvella.OpenProject", -10003, "no such project");
  }
  auto link = MakeLink();
  link->SetReconnectProject(zelcore::filesupport::File(u"/work/projects/p.prproj"));
  ServerReconnect* raw = link.get();
  std::int64_t queuedId = -1;
  std::int64_t sentNowId = 0;
  link->AddGenericStatusCallback(
      [&, raw](ConnectionStatus status, const UTF16String&, const GenericAssetInfo&) {
        if (status == 2) {
          queuedId = raw->SendDirectRequest(Call("test.Queued", 0), OkInto(0), FailInto(0), false, 0);
          raw->SendDirectNotification(Call("test.Queued", 1));
          raw->SendDirectRequest(Call("test.Queued", 2), OkInto(2), FailInto(2), false, 0);
          sentNowId = raw->SendDirectRequest(Call("test.Now", 9), OkInto(9), FailInto(9), true, 0);
        } else if (status == 0) {
          raw->SendDirectRequest(Call("test.Queued", 3), OkInto(3), FailInto(3), false, 0);
        }
      });
  link->AddGenericStatusCallback(Recording("host"));

  server.HangUpConnection(0);
  ASSERT_TRUE(reports.WaitFor(2));
  const std::size_t requests = c.succeeds ? 3 : 2;
  ASSERT_TRUE(outcomes.WaitFor(requests + 1));  // and the one sent at once
  EXPECT_EQ(queuedId, 0);
  EXPECT_NE(sentNowId, 0);

  const auto all = reports.Get();
  EXPECT_EQ(all[0].status, 2);
  EXPECT_EQ(all[1].status, c.succeeds ? 0 : 1);
  if (!c.succeeds) {
    EXPECT_EQ(all[1].message, c.opensNewSession ? "no such project" : "broker says no");
  }

  if (c.opensNewSession) {
    // Everything arrives on the new connection, in the order it was held back.
    ASSERT_TRUE(server.WaitForCalls("test.Queued", requests + 1));
    const auto queued = server.Calls("test.Queued");
    std::vector<std::pair<std::int64_t, bool>> seen;
    for (const auto& call : queued) {
      EXPECT_EQ(call.connection, 1u);
      seen.emplace_back(IntOf(Args(call)[0]), call.isRequest);
    }
    std::vector<std::pair<std::int64_t, bool>> expected{{0, true}, {1, false}, {2, true}};
    if (c.succeeds) expected.emplace_back(3, true);
    EXPECT_EQ(seen, expected);
    for (const Outcome& outcome : outcomes.Get()) {
      if (outcome.tag != 9) {
        EXPECT_TRUE(outcome.ok) << outcome.tag;
      }
    }
  } else {
    // Sent on the client of the lost session: each request fails once, with -10001.
    for (const Outcome& outcome : outcomes.Get()) {
      EXPECT_FALSE(outcome.ok) << outcome.tag;
      EXPECT_EQ(outcome.code, -10001) << outcome.tag;
    }
    EXPECT_TRUE(server.Calls("test.Queued").empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, QueueTest,
                         testing::Values(QueueCase{"AfterSuccess", true, true},
                                         QueueCase{"AfterAFailureOnTheNewSession", true, false},
                                         QueueCase{"AfterAFailureBeforeANewSession", false, false}),
                         [](const testing::TestParamInfo<QueueCase>& param) { return param.param.name; });

// ---- the limit ------------------------------------------------------------------------------------

struct LimitCase {
  const char* name;
  const char* setting;  // nullptr: unset
  int reconnecting;     // losses that start a reconnection before one reports the link lost
  int losses;
};

class LimitTest : public ServerReconnectTest, public testing::WithParamInterface<LimitCase> {};

TEST_P(LimitTest, CountsEveryLossOverTheObjectsLife) {
  const LimitCase& c = GetParam();
  if (c.setting != nullptr) {
    SetLossLimit(c.setting);
  }
  // A direct link fails each reconnection at once ("Server has disconnected"); the test connects
  // it again itself, so every loss is a loss of a connected link.
  auto link = MakeDirectLink();
  link->AddGenericStatusCallback(Recording("host"));
  std::size_t expectedReports = 0;
  for (int loss = 1; loss <= c.losses; ++loss) {
    server.HangUpConnection(loss - 1);
    const bool reconnects = loss <= c.reconnecting;
    expectedReports += reconnects ? 2 : 1;
    ASSERT_TRUE(reports.WaitFor(expectedReports)) << loss;
    const auto all = reports.Get();
    ASSERT_EQ(all.size(), expectedReports) << loss;
    if (reconnects) {
      EXPECT_EQ(all[expectedReports - 2].status, 2) << loss;
      EXPECT_EQ(all[expectedReports - 1].status, 1) << loss;
      EXPECT_EQ(all[expectedReports - 1].message, "Server has disconnected") << loss;
    } else {
      EXPECT_EQ(all.back().status, 1) << loss;
      EXPECT_EQ(all.back().message, "Server went missing") << loss;
    }
    Connect(*link);
    WaitUntilSettled(*link, static_cast<std::size_t>(loss));
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, LimitTest,
                         testing::Values(LimitCase{"UnsetIsTen", nullptr, 10, 11},
                                         LimitCase{"Zero", "0", 0, 2}, LimitCase{"Three", "3", 3, 5},
                                         LimitCase{"NegativeIsNoLimit", "-1", 100, 12}),
                         [](const testing::TestParamInfo<LimitCase>& param) { return param.param.name; });

TEST_F(ServerReconnectTest, ALossAfterASuccessfulReconnectionStillCounts) {
  SetLossLimit("1");
  ScriptSuccess();
  auto link = MakeLink();
  link->SetReconnectProject(zelcore::filesupport::File(u"/work/projects/p.prproj"));
  link->AddGenericStatusCallback(Recording("host"));
  server.HangUpConnection(0);
  ASSERT_TRUE(reports.WaitFor(2));
  WaitUntilSettled(*link, 1);
  server.HangUpConnection(1);
  ASSERT_TRUE(reports.WaitFor(3));
  const auto all = reports.Get();
  EXPECT_EQ(Statuses(all, "host"), (std::vector<std::int32_t>{2, 0, 1}));
  EXPECT_EQ(all[2].message, "Server went missing");
}

TEST_F(ServerReconnectTest, TheCloseOfASessionThatAReconnectionReplacedIsNoLoss) {
  SetLossLimit("1");
  ScriptSuccess();
  server.Hang("test.Pending");
  auto link = MakeLink();
  link->AddGenericStatusCallback(Recording("host"));
  link->SetReconnectProject(zelcore::filesupport::File(u"/work/projects/p.prproj"));
  const std::string handler = RegisteredStatusHandler();
  ASSERT_FALSE(handler.empty());
  // A request that keeps the first session alive after the reconnection has replaced it.
  link->SendDirectRequest(Call("test.Pending", 0), OkInto(0), FailInto(0), false, 0);
  ASSERT_TRUE(server.WaitForCalls("test.Pending", 1));

  // The server says it is going away, and exits once the link has found its successor.
  server.Notify(handler, List({Int(2)}), 0);
  ASSERT_TRUE(reports.WaitFor(2));
  WaitUntilSettled(*link, 1);
  server.HangUpConnection(0);
  // The pending request fails after the closed session's hooks have run.
  ASSERT_TRUE(outcomes.WaitFor(1));
  EXPECT_EQ(outcomes.Get()[0].code, -10001);
  WaitUntilSettled(*link, 2);
  EXPECT_EQ(Statuses(reports.Get(), "host"), (std::vector<std::int32_t>{2, 0}));
  EXPECT_EQ(server.Calls("com.quenlor.orvella.OpenProject").size(), 1u);

  // The loss of the session in use is still counted: with the limit 1 it is the first.
  server.HangUpConnection(1);
  ASSERT_TRUE(reports.WaitFor(4));
  WaitUntilSettled(*link, 3);
  EXPECT_EQ(Statuses(reports.Get(), "host"), (std::vector<std::int32_t>{2, 0, 2, 0}));
}

// ---- the server's own status notification ---------------------------------------------------------

struct LinkKind {
  const char* name;
  bool supportsReconnect;
};

class StatusNotificationTest : public ServerReconnectTest, public testing::WithParamInterface<LinkKind> {};

TEST_P(StatusNotificationTest, OnlyTwoStartsAReconnectionAndTypeOneOnlySkipsTheRegistration) {
  ScriptSuccess();
  auto link = MakeLink(GetParam().supportsReconnect);
  link->AddGenericStatusCallback(Recording("host"));
  link->SetReconnectProject(zelcore::filesupport::File(u"/work/projects/p.prproj"));
  if (GetParam().supportsReconnect) {
    const std::string handler = RegisteredStatusHandler();
    ASSERT_FALSE(handler.empty());
    server.Notify(handler, List({Int(1)}), 0);  // ignored
    server.Notify(handler, List({Int(2)}), 0);
  } else {
    server.HangUpConnection(0);
  }
  ASSERT_TRUE(reports.WaitFor(2));
  EXPECT_EQ(Statuses(reports.Get(), "host"), (std::vector<std::int32_t>{2, 0}));
  EXPECT_EQ(broker.Calls("com.quenlor.orvella.ConnectToVdrServerWithVersion").size(), 1u);
  ASSERT_TRUE(server.WaitForCalls("com.quenlor.orvella.OpenProject", 1));
  if (!GetParam().supportsReconnect) {
    // The reopen's reply has been handled when the status 0 report came; a registration would
    // have been sent before the queue was released.
    WaitUntilSettled(*link, 1);
    EXPECT_TRUE(server.Calls("com.quenlor.orvella.RegisterServerStatusChange").empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, StatusNotificationTest,
                         testing::Values(LinkKind{"WithReconnect", true}, LinkKind{"TypeOne", false}),
                         [](const testing::TestParamInfo<LinkKind>& param) { return param.param.name; });

TEST_F(ServerReconnectTest, AStatusTwoDuringARunningReconnectionStartsNoSecondOne) {
  ScriptSuccess();
  // The broker holds its first answer until the test lets it go, so the reconnection stays under way.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  broker.AnswerWith("com.quenlor.orvella.ConnectToVdrServerWithVersion", [opened](const Value&) {
    opened.wait_for(kDeadline);
    return Reply(Obj({}));
  });
  auto link = MakeLink();
  link->SetReconnectProject(zelcore::filesupport::File(u"/work/projects/p.prproj"));
  const std::string handler = RegisteredStatusHandler();
  ASSERT_FALSE(handler.empty());
  link->AddGenericStatusCallback(Recording("host"));
  server.HangUpConnection(0);
  ASSERT_TRUE(broker.WaitForCalls("com.quenlor.orvella.ConnectToVdrServerWithVersion", 1));

  // The server's "going away" comes to the listener after the close; a request behind it on the
  // same session is answered only once the notification has been handled.
  ASSERT_TRUE(orvella::peers::NotifyAndWaitUntilHandled(
      orvella::GetSharedServer()->GetPort(), zelcore::serialization::BuildCall(handler, List({Int(2)}))));
  EXPECT_EQ(Statuses(reports.Get(), "host"), (std::vector<std::int32_t>{2}));

  gate.set_value();
  ASSERT_TRUE(reports.WaitFor(2));
  WaitUntilSettled(*link, 1);
  EXPECT_EQ(Statuses(reports.Get(), "host"), (std::vector<std::int32_t>{2, 0}));
  EXPECT_EQ(broker.Calls("com.quenlor.orvella.ConnectToVdrServerWithVersion").size(), 1u);
  EXPECT_EQ(server.Calls("com.quenlor.orvella.OpenProject").size(), 1u);
}

TEST_F(ServerReconnectTest, AStatusTwoWhileALossBeyondTheLimitEndsTheLinkStartsNoReconnection) {
  SetLossLimit("0");
  ScriptSuccess();
  auto link = MakeLink();
  link->SetReconnectProject(zelcore::filesupport::File(u"/work/projects/p.prproj"));
  const std::string handler = RegisteredStatusHandler();
  ASSERT_FALSE(handler.empty());
  link->AddGenericStatusCallback(Recording("host"));
  // While the loss is reported as the link's end, the server's "going away" comes and is handled.
  auto handled = std::make_shared<std::promise<bool>>();
  std::future<bool> told = handled->get_future();
  const std::uint16_t listener = orvella::GetSharedServer()->GetPort();
  link->AddGenericStatusCallback(
      [handled, handler, listener](ConnectionStatus status, const UTF16String&, const GenericAssetInfo&) {
        if (status == orvella::kConnectionStatusFailure) {
          handled->set_value(orvella::peers::NotifyAndWaitUntilHandled(
              listener, zelcore::serialization::BuildCall(handler, List({Int(2)}))));
        }
      });
  server.HangUpConnection(0);
  ASSERT_EQ(told.wait_for(kDeadline), std::future_status::ready);
  ASSERT_TRUE(told.get());
  EXPECT_EQ(Statuses(reports.Get(), "host"), (std::vector<std::int32_t>{1}));
  EXPECT_EQ(broker.Calls("com.quenlor.orvella.ConnectToVdrServerWithVersion").size(), 0u);
}

}  // namespace
}  // namespace reconnecttest
