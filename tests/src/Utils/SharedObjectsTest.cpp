/*
 * Checks that the shared server, transport and executor are created on demand, handed out as one
 * instance while somebody holds them, and created anew once nobody does.
 */
#include <gtest/gtest.h>

#include <boost/weak_ptr.hpp>
#include <thread>
#include <vector>

#include "orvella/SharedObjects.h"

namespace orvella {
namespace {

TEST(SharedObjectsTest, EightThreadsAtOnceGetOneRPCServerOnOneListener) {
  // Each thread writes only its own slot and the slots are read after the joins, so no lock is
  // needed. The vector also keeps the server alive for the comparisons below.
  std::vector<boost::shared_ptr<zelmarshal::RPCServer>> servers(8);
  std::vector<std::thread> threads;
  for (auto& server : servers) threads.emplace_back([&server] { server = GetSharedRPCServer(); });
  for (auto& thread : threads) thread.join();
  for (const auto& server : servers) EXPECT_EQ(server, servers[0]);
  EXPECT_EQ(servers[0]->GetServer(), GetSharedServer());
  EXPECT_NE(GetSharedServer()->GetPort(), 0);
  EXPECT_EQ(GetSharedServer()->GetAddress(), "127.0.0.1");
}

TEST(SharedObjectsTest, TheTransportIsMadeOverTheSharedExecutor) {
  const auto transport = GetSharedTransport();
  EXPECT_EQ(transport->GetExecutor(), GetSharedExecutor());
  EXPECT_EQ(GetSharedTransport(), transport);
}

TEST(SharedObjectsTest, AnObjectNobodyHoldsIsMadeAgain) {
  // The returned pointer is a temporary that dies at the end of this statement, leaving only the
  // weak one.
  boost::weak_ptr<zeltransport::SocketTransport::Server> old = GetSharedServer();
  EXPECT_TRUE(old.expired());  // the cache holds nothing
  const auto server = GetSharedServer();
  ASSERT_TRUE(server);
  EXPECT_NE(server->GetPort(), 0);
}

}  // namespace
}  // namespace orvella
