#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Utils/WeakSelf.h"
#include "memorybalancer/MemoryBalancer.h"
#include "zelcore/AsyncThreadedExecutor.h"
#include "zelcore/Guid.h"
#include "zelcore/oUTF16StringStream.h"
#include "zelmarshal/RPCClient.h"
#include "zelmarshal/RPCServer.h"

namespace memorybalancer {

/// The state that the copies of one MemoryBalancer share; see MemoryBalancer for the contract.
///
/// Everything it gives away (the notification handler, the request handlers, the debug-monitor
/// callback) holds it only weakly, so a registration that outlives it neither keeps it alive nor
/// reaches it.
class MemoryBalancerImpl {
 public:
  /// Registers as described at MemoryBalancer's constructor; blocks while the broker is found.
  static boost::shared_ptr<MemoryBalancerImpl> Create(const UTF16String& applicationName,
                                                      const MemoryCallback& callback);
  /// Removes the debug-monitor callback and the notification handler. Sends nothing.
  virtual ~MemoryBalancerImpl();
  MemoryBalancerImpl(const MemoryBalancerImpl&) = delete;
  MemoryBalancerImpl& operator=(const MemoryBalancerImpl&) = delete;

  void SetApplicationState(const std::uint64_t& minimumNeeded, const std::uint64_t& maximumUsable,
                           const std::uint64_t& currentUsage, MemoryPriority priority);
  void SetMemoryToUseForOtherApplications(std::uint64_t memoryForOthers);
  std::uint64_t GetMemoryToUseForOtherApplications();
  std::uint64_t GetMinumumMemoryToUseForOtherApplications();
  void GetMemoryUsers(std::vector<MemoryUser>& users) const;

 private:
  MemoryBalancerImpl(const UTF16String& applicationName, const MemoryCallback& callback);
  void Init(const boost::weak_ptr<MemoryBalancerImpl>& self);

  /// The broker's notification; runs on the reader thread of the session it came on.
  void OnMemoryNotification(const std::uint64_t& memoryForThisApplication,
                            const std::vector<MemoryUser>& users, const std::uint64_t& minimumMemoryForOthers,
                            const std::uint64_t& memoryForOthers);
  void DumpDebugInfo(zelcore::oUTF16StringStream& out) const;

  const UTF16String mApplicationName;
  const MemoryCallback mMemoryCallback;
  /// The broker client; empty when the broker was not reachable or this process's listener could
  /// not be started. Set once, in Init.
  boost::shared_ptr<zelmarshal::RPCClient> mRPCClient;
  /// Held so that the process keeps serving the notification handler while this balancer lives;
  /// empty when it could not be started.
  boost::shared_ptr<zelmarshal::RPCServer> mRPCServer;
  /// Its text names the notification handler.
  zelcore::utility::Guid mNotificationID;
  /// These three are guarded by the process-wide balancer lock.
  std::uint64_t mMinimumMemoryForOthers = 0;
  std::uint64_t mMemoryForOthers = 0;
  std::vector<MemoryUser> mMemoryUsers;
  /// Held from a setter's change of the cache through the message that reports it, so that the
  /// broker hears concurrent setters in the order in which the cache took them. Sending never
  /// waits and calls nothing back, and the process-wide lock is taken inside this one only.
  std::mutex mReportMutex;
  /// Held for the balancer's life so that the shared executor outlives it; nothing is posted.
  zelcore::threads::ExecutorPtr mExecutor;
  orvella::utils::WeakSelf<MemoryBalancerImpl> mSelf;
};

}  // namespace memorybalancer
