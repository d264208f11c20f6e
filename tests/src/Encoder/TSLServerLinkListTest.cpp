#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "Encoder/TSLServer_LinkList.h"
#include "Encoder/TSLServer_LinkState.h"
#include "orvella/SharedObjects.h"
#include "peers/ScriptedPeer.h"
#include "zelmarshal/RPCClient.h"

namespace orvella {
namespace {

using namespace std::chrono_literals;
using Phase = TSLServer_LinkState::Phase;

// Opens once, for every thread that waits on it.
class Gate {
 public:
  void Open() {
    const std::lock_guard<std::mutex> lock(mMutex);
    mOpen = true;
    mChanged.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, 10s, [this] { return mOpen; });
  }

 private:
  std::mutex mMutex;  // guards mOpen
  std::condition_variable mChanged;
  bool mOpen = false;
};

// Kept by a pending request's handler: its release, when the request is cancelled, says so and
// waits, so that the cancel stands still there.
class HeldRelease {
 public:
  HeldRelease(Gate& reached, Gate& resume) : mReached(reached), mResume(resume) {}
  HeldRelease(const HeldRelease&) = delete;
  HeldRelease& operator=(const HeldRelease&) = delete;
  ~HeldRelease() {
    mReached.Open();
    mResume.Wait();
  }

 private:
  Gate& mReached;
  Gate& mResume;
};

// Two callers cancel one list at once. The first stands still inside its first link's cancel; the
// second must not return before the other link it saw is cancelled too, since a host takes that
// return to mean that no link of the list calls back any more.
TEST(TSLServerLinkListTest, ASecondCancelReturnsOnlyWithEveryLinkItSawCancelled) {
  peers::ScriptedPeer encoder;
  encoder.Hang("com.quenlor.orvella.ConnectToEncoderServerWithVersion");
  const auto transport = zeltransport::SocketTransport::Create(GetSharedExecutor());
  const auto client = boost::make_shared<zelmarshal::RPCClient>(
      transport->ClientStart("127.0.0.1", encoder.Port()), u"EncoderPeer");
  ASSERT_TRUE(client->GetSession());

  const auto list = boost::make_shared<TSLServer_LinkList>();
  const auto slow = boost::make_shared<TSLServer_LinkState>(1, TSLServer::LinkCallback(), list, nullptr);
  const auto other = boost::make_shared<TSLServer_LinkState>(2, TSLServer::LinkCallback(), list, nullptr);
  list->AddLink(slow);
  list->AddLink(other);
  Gate reached, resume;
  ASSERT_TRUE(slow->Advance(Phase::kRequesting, Phase::kConnecting));
  ASSERT_TRUE(slow->SendWhileConnecting(
      [&] {
        return client->SendRequest(
            zelcore::serialization::BuildCall("com.quenlor.orvella.ConnectToEncoderServerWithVersion",
                                              peers::List({})),
            [held = std::make_shared<HeldRelease>(reached, resume)](const auto&, std::int64_t) {},
            [](std::int32_t, const UTF16String&, std::int64_t) {});
      },
      client, zelcore::utility::Guid()));
  ASSERT_TRUE(encoder.WaitForCalls("com.quenlor.orvella.ConnectToEncoderServerWithVersion", 1));

  std::thread first([&] { list->CancelAllLinks(); });
  ASSERT_TRUE(reached.Wait());
  list->CancelAllLinks();
  EXPECT_TRUE(other->IsCancelled());
  resume.Open();
  first.join();
  EXPECT_TRUE(slow->IsCancelled());
}

}  // namespace
}  // namespace orvella
