#pragma once

#include <boost/shared_ptr.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "zelcore/MemoryMappedFile.h"
#include "zeltransport/Session.h"

namespace orvellamanager {

/// The life of the stand-in broker process in one namespace ($ZEL_IPC_NAMESPACE):
/// - at most one broker serves a namespace; a second one gives way at once;
/// - it removes the port files that brokers which died without cleaning up left in its namespace;
/// - it listens on 127.0.0.1 and publishes its port in its port file "orv" + pid + "10.0";
/// - it serves every accepted session through the process's handler registry;
/// - it starts the video-editing application when a host asks for it (Applications.h); the
///   sessions of that application are not clients, and the broker stops it when it exits;
/// - it removes its port file and exits once its last client has gone (after a short grace, so a
///   client that reconnects at once still finds it), or when no client came for an idle time.
class Broker {
 public:
  struct Timing {
    std::chrono::milliseconds idle{10000};  ///< with no client ever: $ORVELLAMANAGER_IDLE_MS
    std::chrono::milliseconds grace{250};   ///< after the last client left: $ORVELLAMANAGER_GRACE_MS
  };

  explicit Broker(Timing timing) : mTiming(timing) {}

  /// Runs the broker until it should exit; returns the process's exit status.
  int Run();

 private:
  bool TakeNamespace();
  void RemoveStalePortFiles() const;
  void Listen();
  void PublishPort();
  void AcceptLoop();
  void OnAccepted(int fd);
  void OnClosed(const boost::shared_ptr<zeltransport::Session>& session);
  bool ShouldExit(std::chrono::steady_clock::time_point now);

  const Timing mTiming;
  const std::chrono::steady_clock::time_point mStart = std::chrono::steady_clock::now();
  int mNamespaceLock = -1;
  int mListener = -1;
  std::uint16_t mPort = 0;
  std::string mPortFileName;
  std::unique_ptr<zelcore::MemoryMappedFile> mPortFile;

  std::mutex mMutex;  // guards the three members below
  std::set<boost::shared_ptr<zeltransport::Session>> mClients;
  bool mHadClient = false;
  std::chrono::steady_clock::time_point mLastLeft;
};

/// "orv" + decimal process id + "10.0", the name every client looks for.
std::string PortFileName(std::uint32_t processId);

}  // namespace orvellamanager
