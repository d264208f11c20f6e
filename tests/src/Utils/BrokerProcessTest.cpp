#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BrokerPeer.h"
#include "orvella/NamedServerConnection.h"
#include "orvella/OrvellaManager.h"
#include "support/ProcessSettings.h"
#include "zelcore/LaunchProcess.h"
#include "zelcore/MemoryMappedFile.h"
#include "zelcore/ProcessLookup.h"
#include "zelcore/StringConversions.h"

namespace orvella {
namespace {

using testing::WaitUntil;

const std::string kBin = ORVELLA_TEST_BIN_DIR;

bool HasPortFile(std::uint32_t processId) {
  return zelcore::MemoryMappedFile::Open("orv" + std::to_string(processId) + "10.0", 4,
                                         zelcore::MemoryMappedFile::kReadOnly) != nullptr;
}

// The brokers of this test's namespace: processes of that name that publish a port file here.
std::vector<std::uint32_t> OurBrokers() {
  std::vector<std::uint32_t> ours;
  for (const std::uint32_t id : zelcore::threads::GetProcessIDsForName("orvellamanager")) {
    if (HasPortFile(id)) ours.push_back(id);
  }
  return ours;
}

std::uint16_t PortOf(std::uint32_t processId) {
  const auto file = zelcore::MemoryMappedFile::Open("orv" + std::to_string(processId) + "10.0", 4,
                                                    zelcore::MemoryMappedFile::kReadOnly);
  return file ? static_cast<std::uint16_t>(*static_cast<const std::uint32_t*>(file->GetAddress())) : 0;
}

bool IsRunning(std::uint32_t processId) {
  const auto all = zelcore::threads::GetProcessIDsForName("orvellamanager");
  return std::find(all.begin(), all.end(), processId) != all.end();
}

class BrokerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { SetOrvellaManagerFolderPath(zelcore::utility::UTF8to16(kBin)); }
  // Nothing of ours is left: every broker we saw has gone, and with it its port file.
  void TearDown() override {
    for (const std::uint32_t id : mSeen) {
      EXPECT_TRUE(WaitUntil([&] { return !IsRunning(id); })) << id;
      EXPECT_FALSE(HasPortFile(id)) << id;
    }
  }
  std::uint32_t TheBroker() {
    const auto brokers = OurBrokers();
    EXPECT_EQ(brokers.size(), 1u);
    if (brokers.empty()) return 0;
    mSeen.push_back(brokers[0]);
    return brokers[0];
  }

  std::vector<std::uint32_t> mSeen;
  // What the brokers that this test launches read; later tests of the program launch theirs without.
  testsupport::ScopedEnvironment grace{"ORVELLAMANAGER_GRACE_MS", "100"};
  testsupport::ScopedEnvironment idle{"ORVELLAMANAGER_IDLE_MS", "5000"};
  testsupport::ScopedEnvironment namedServer{"ORVELLAMANAGER_NAMED_SERVER", std::nullopt};
};

TEST_F(BrokerProcessTest, LaunchesTheBrokerSharesOneClientAndReplacesAKilledOne) {
  ASSERT_TRUE(OurBrokers().empty());
  std::vector<boost::shared_ptr<zelmarshal::RPCClient>> clients(8);
  std::vector<std::thread> threads;
  for (auto& client : clients) threads.emplace_back([&client] { client = LaunchOrvellaManagerRPC(); });
  for (auto& thread : threads) thread.join();
  for (const auto& client : clients) EXPECT_EQ(client, clients[0]);
  ASSERT_TRUE(clients[0]);
  EXPECT_TRUE(clients[0]->GetSession()->IsOpen());
  const std::uint32_t first = TheBroker();
  ASSERT_NE(first, 0u);

  ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGKILL), 0);
  ASSERT_TRUE(WaitUntil([&] { return clients[0]->GetSession()->IsClosed(); }));
  EXPECT_TRUE(HasPortFile(first));  // a killed broker leaves its port file behind

  const auto next = LaunchOrvellaManagerRPC();
  ASSERT_TRUE(next);
  EXPECT_NE(next, clients[0]);
  EXPECT_TRUE(next->GetSession()->IsOpen());
  const std::uint32_t second = TheBroker();
  EXPECT_NE(second, first);
  EXPECT_FALSE(HasPortFile(first));  // its successor cleared it away
  EXPECT_EQ(GetPortForOrvellaManager(), PortOf(second));
  // Once its last client lets go the broker exits (checked in TearDown).
}

// Run under TSan: the folder override and the last port are shared with the search.
TEST_F(BrokerProcessTest, TheFolderAndThePortMayBeUsedFromAnyThreadDuringASearch) {
  std::atomic<bool> searching{true};
  std::thread setter([&] {
    while (searching.load()) SetOrvellaManagerFolderPath(zelcore::utility::UTF8to16(kBin));
  });
  const auto client = LaunchOrvellaManagerRPC();  // keeps the broker while the ports are read
  std::vector<std::uint16_t> ports(4);
  std::vector<std::thread> readers;
  for (auto& port : ports) readers.emplace_back([&port] { port = GetPortForOrvellaManager(); });
  for (auto& reader : readers) reader.join();
  searching.store(false);
  setter.join();
  const std::uint32_t broker = TheBroker();
  for (const std::uint16_t port : ports) EXPECT_EQ(port, PortOf(broker));
}

TEST_F(BrokerProcessTest, AnswersTheNamedServerRequestWithTheConfiguredEndpoint) {
  namedServer.Set("127.0.0.1:4242");
  const auto client = LaunchOrvellaManagerRPC();  // keeps the broker while we look at it
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<orvellamanager::serverregistrationprotocol::ServerConnection> endpoints;
  const std::int64_t id =
      CreateNamedServerConnection(u"Dorvik", u"/opt/Dorvik.exe", u"", [&](const auto& endpoint) {
        std::lock_guard<std::mutex> lock(mutex);
        endpoints.push_back(endpoint);
        changed.notify_all();
      });
  ASSERT_NE(id, 0);
  std::unique_lock<std::mutex> lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return !endpoints.empty(); }));
  EXPECT_EQ(endpoints[0].GetAddress(), "127.0.0.1");
  EXPECT_EQ(endpoints[0].GetPort(), 4242);
  TheBroker();
}

TEST_F(BrokerProcessTest, OneBrokerServesANamespaceAndAnIdleOneExits) {
  idle.Set("2000");
  const auto path = zelcore::utility::UTF8to16(kBin + "/orvellamanager.exe");
  ASSERT_TRUE(zelcore::utility::LaunchProcess(path, {}, true));
  ASSERT_TRUE(WaitUntil([] { return OurBrokers().size() == 1; }));
  const std::uint32_t first = TheBroker();
  // A second one gives way at once, while the first stays until its idle time is over.
  pid_t second = 0;
  char* const arguments[] = {const_cast<char*>("orvellamanager.exe"), nullptr};
  const std::string file = kBin + "/orvellamanager.exe";
  ASSERT_EQ(::posix_spawn(&second, file.c_str(), nullptr, nullptr, arguments, environ), 0);
  int status = -1;
  ASSERT_TRUE(WaitUntil([&] { return ::waitpid(second, &status, WNOHANG) == second; }));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(OurBrokers(), std::vector<std::uint32_t>{first});
  EXPECT_TRUE(WaitUntil([&] { return !IsRunning(first); }));
}

}  // namespace
}  // namespace orvella
