#pragma once

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "peers/ScriptedPeer.h"
#include "zelcore/MemoryMappedFile.h"

namespace orvella::testing {

/// This test process plays the broker: it takes the broker's process name and publishes the port of
/// a scripted peer in its own port file, so that the library finds it as it finds the real one.
///
/// When it ends, it goes as a broker that exits: its port file first, then its peer, and the process
/// gets its own name back. It waits until the library has seen its sessions to the peer close, so
/// that the next test of the program does not find the library still holding one of them as the
/// process's broker session.
class BrokerPeer {
 public:
  explicit BrokerPeer(std::uint32_t highBits = 0) {
    ::prctl(PR_GET_NAME, mOwnName);
    ::prctl(PR_SET_NAME, "orvellamanager");
    zelcore::MemoryMappedFile::Unlink(PortFileName());  // a dead process with our pid may have left it
    mPortFile = zelcore::MemoryMappedFile::Create(PortFileName(), 4);
    *static_cast<std::uint32_t*>(mPortFile->GetAddress()) = (highBits << 16) | peer.Port();
  }
  ~BrokerPeer() {
    zelcore::MemoryMappedFile::Unlink(PortFileName());
    EXPECT_TRUE(peer.Leave()) << "a session to the broker that left is still open";
    ::prctl(PR_SET_NAME, mOwnName);
  }
  BrokerPeer(const BrokerPeer&) = delete;
  BrokerPeer& operator=(const BrokerPeer&) = delete;

  static std::string PortFileName() { return "orv" + std::to_string(::getpid()) + "10.0"; }

  peers::ScriptedPeer peer;

 private:
  char mOwnName[16] = {};  // what the process was called before; the kernel keeps 15 characters
  std::unique_ptr<zelcore::MemoryMappedFile> mPortFile;
};

/// Polls `condition` until it holds or `timeout` has passed; the result of its last evaluation.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline constexpr char kProbe[] = "com.quenlor.processcoordination.CancelPollForAvailableData";

}  // namespace orvella::testing
