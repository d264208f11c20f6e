#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BrokerPeer.h"
#include "Utils/LinkError.h"
#include "orvella/OrvellaManager.h"
#include "orvella/SharedObjects.h"
#include "support/ProcessSettings.h"
#include "zelcore/HighPrecisionTime.h"
#include "zelcore/MemoryMappedFile.h"

namespace orvella {
namespace {

using testing::BrokerPeer;
using testing::kProbe;
using testing::WaitUntil;

TEST(BrokerNamesTest, NameThePortFileKeyFileAndAddress) {
  for (auto [processId, name] : {std::pair{std::uint32_t{7}, "orv710.0"},
                                 {4242u, "orv424210.0"},
                                 {0u, "orv010.0"},
                                 {4294967295u, "orv429496729510.0"}}) {
    EXPECT_EQ(GetOrvellaManagerPortFileName(processId), name);
  }
  EXPECT_EQ(GetKeyFileName(), "com.quenlor.orvellamanager10.0");
  EXPECT_EQ(GetAddressForOrvellaManager(), "127.0.0.1");
}

TEST(BrokerDiscoveryTest, AnEmptyTransportGivesNoSession) { EXPECT_FALSE(LaunchOrvellaManager({})); }

TEST(BrokerDiscoveryTest, ConnectsOnceWithOneProbeAndKeepsTheSessionWhileHeld) {
  BrokerPeer broker;
  const auto session = LaunchOrvellaManager(GetSharedTransport());
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->IsOpen());
  EXPECT_EQ(LaunchOrvellaManager(GetSharedTransport()), session);
  EXPECT_EQ(GetPortForOrvellaManager(), broker.peer.Port());
  ASSERT_EQ(broker.peer.Calls(kProbe).size(), 1u);
  EXPECT_TRUE(broker.peer.Calls(kProbe)[0].isRequest);
  EXPECT_FALSE(broker.peer.WaitForConnections(2, std::chrono::milliseconds(50)));
}

TEST(BrokerDiscoveryTest, ThePortIsTheLow16BitsOfTheFirstWord) {
  BrokerPeer broker(1);  // high 16 bits hold 1
  EXPECT_EQ(GetPortForOrvellaManager(), broker.peer.Port());
}

TEST(BrokerDiscoveryTest, ReturnsAnOpenSessionWhoseProbeIsNeverAnswered) {
  const orvella::testsupport::ScopedClockRate hurried(1000.0);  // the 60 s take 60 ms
  BrokerPeer broker;
  broker.peer.Hang(kProbe);
  const auto session = LaunchOrvellaManager(GetSharedTransport());
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->IsOpen());
  ASSERT_TRUE(broker.peer.WaitForCalls(kProbe, 1));
  EXPECT_EQ(broker.peer.Calls(kProbe).size(), 1u);
}

TEST(BrokerDiscoveryTest, ACachedSessionOrClientThatClosedIsReplacedAndItsHoldersKeepIt) {
  BrokerPeer broker;
  const auto client = LaunchOrvellaManagerRPC();
  const auto session = LaunchOrvellaManager(GetSharedTransport());
  ASSERT_TRUE(client);
  EXPECT_EQ(client->GetSession(), session);
  broker.peer.HangUpConnection(0);
  ASSERT_TRUE(WaitUntil([&] { return session->IsClosed(); }));

  const auto newSession = LaunchOrvellaManager(GetSharedTransport());
  ASSERT_TRUE(newSession);
  EXPECT_NE(newSession, session);
  EXPECT_TRUE(newSession->IsOpen());
  const auto newClient = LaunchOrvellaManagerRPC();
  EXPECT_NE(newClient, client);
  EXPECT_EQ(newClient->GetSession(), newSession);
  EXPECT_EQ(client->GetSession(), session);  // the old holder keeps what it had
  // One session a search: the second, which starts from the port it remembers, keeps its session.
  const auto probes = broker.peer.Calls(kProbe);
  ASSERT_EQ(probes.size(), 2u);
  for (std::size_t i = 0; i < probes.size(); ++i) EXPECT_EQ(probes[i].connection, i);  // one probe a session
}

TEST(BrokerDiscoveryTest, ASessionThatClosesDuringTheSearchIsDroppedAndTheSearchGoesOn) {
  BrokerPeer broker;
  broker.peer.HangUp(kProbe);  // the first sessions close instead of answering
  std::thread relent([&] {
    if (broker.peer.WaitForCalls(kProbe, 2)) broker.peer.Answer(kProbe, peers::Value());
  });
  boost::shared_ptr<zeltransport::Session> session;
  EXPECT_NO_THROW(session = LaunchOrvellaManager(GetSharedTransport()));
  relent.join();
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->IsOpen());
  const auto probes = broker.peer.Calls(kProbe);
  ASSERT_GE(probes.size(), 3u);
  for (std::size_t i = 0; i < probes.size(); ++i) EXPECT_EQ(probes[i].connection, i);  // one probe a session
  EXPECT_TRUE(broker.peer.WaitForDisconnect(0));
}

TEST(BrokerDiscoveryTest, CallersThatWaitForAFailingSearchShareItsFailureWithinTheSixtySeconds) {
  using zelcore::utility::HighPrecisionTime;
  const auto now = [] {
    return HighPrecisionTime::ConvertTimeStampToSeconds(HighPrecisionTime::GetTickCount());
  };
  // A broker that has gone leaves its port taken and nothing listening there: every connect is
  // refused, so each search runs its whole 60 s and fails without launching anything.
  BrokerPeer broker;
  ASSERT_TRUE(broker.peer.Leave());
  const orvella::testsupport::ScopedClockRate hurried(40.0);  // a search's 60 s take 1.5 s

  constexpr int kCallers = 3;
  std::vector<std::string> errors(kCallers);
  std::vector<double> seconds(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      const double start = now();
      try {
        LaunchOrvellaManager(GetSharedTransport());
      } catch (const std::exception& error) {
        errors[i] = error.what();
      }
      seconds[i] = now() - start;
    });
  }
  for (std::thread& caller : callers) caller.join();
  for (int i = 0; i < kCallers; ++i) {
    EXPECT_EQ(errors[i], "Unable to connect to OrvellaManager") << i;
    EXPECT_LT(seconds[i], 90.0) << i;  // one search's 60 s and a margin, never a search each in turn
  }
  // A later call that waited for nothing searches again, for its own 60 s.
  const double start = now();
  EXPECT_THROW(LaunchOrvellaManager(GetSharedTransport()), std::exception);
  EXPECT_GE(now() - start, 60.0);
  EXPECT_EQ(broker.peer.AllCalls().size(), 0u);
}

// Another process that goes by the broker's name and publishes `port` in its port file, as a
// broker does, until Kill ends it with SIGKILL and leaves the file behind.
class ChildBroker {
 public:
  explicit ChildBroker(std::uint16_t port) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(mHold) != 0) return;
    mPid = fork();
    if (mPid == 0) {
      prctl(PR_SET_NAME, "orvellamanager");
      close(ready[1]);  // tells the test that the name is taken
      char byte;
      [[maybe_unused]] const auto count = read(mHold[0], &byte, 1);
      _exit(0);
    }
    close(ready[1]);
    close(mHold[0]);
    pollfd event{ready[0], POLLIN, 0};
    poll(&event, 1, 10000);
    close(ready[0]);
    mFileName = GetOrvellaManagerPortFileName(static_cast<std::uint32_t>(mPid));
    mPortFile = zelcore::MemoryMappedFile::Create(mFileName, 4);
    if (mPortFile) *static_cast<std::uint32_t*>(mPortFile->GetAddress()) = port;
  }
  ~ChildBroker() {
    Kill();
    close(mHold[1]);
    mPortFile.reset();
    zelcore::MemoryMappedFile::Unlink(mFileName);
  }
  bool Ready() const { return mPid > 0 && mPortFile; }
  void Kill() {
    if (mPid <= 0) return;
    kill(mPid, SIGKILL);
    waitpid(mPid, nullptr, 0);
    mPid = -1;
  }

 private:
  pid_t mPid = -1;
  int mHold[2] = {-1, -1};
  std::string mFileName;
  std::unique_ptr<zelcore::MemoryMappedFile> mPortFile;
};

TEST(BrokerDiscoveryTest, APortFileThatOutlivedItsBrokerNamesNoBroker) {
  peers::ScriptedPeer stranger;
  ChildBroker dead(stranger.Port());
  ASSERT_TRUE(dead.Ready());
  // The first search finds the child and remembers it. It runs at the real pace, so that it ends
  // only once its probe is answered, and its session is closed, so that only what the search
  // remembered can lead the next one to the stranger.
  {
    const auto first = LaunchOrvellaManager(GetSharedTransport());
    ASSERT_TRUE(first);
    ASSERT_EQ(stranger.Calls(kProbe).size(), 1u);
    first->Close();
  }

  // The child is killed, its port file stays, and what listens on its port answers no probe.
  const orvella::testsupport::ScopedClockRate hurried(1000.0);  // a search's 60 s take 60 ms
  dead.Kill();
  stranger.Hang(kProbe);
  BrokerPeer broker;
  const auto session = LaunchOrvellaManager(GetSharedTransport());
  ASSERT_TRUE(session);
  EXPECT_TRUE(broker.peer.WaitForCalls(kProbe, 1));
  EXPECT_EQ(stranger.Calls(kProbe).size(), 1u);
  EXPECT_EQ(GetPortForOrvellaManager(), broker.peer.Port());
}

}  // namespace
}  // namespace orvella
