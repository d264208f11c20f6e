#pragma once

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <vector>

#include "memorybalancer/MemoryUser.h"
#include "orvella/Export.h"
#include "zelcore/Types.h"

namespace memorybalancer {

class MemoryBalancerImpl;

/// Receives the amount of memory, in bytes, that the broker's memory balancer gives this
/// application.
using MemoryCallback = boost::function<void(const std::uint64_t& memoryForThisApplication)>;

/// Takes part in the memory budget that the broker shares out among the running applications.
///
/// The constructor registers the application with the broker and announces a notification handler
/// of its own; through it the broker sends this application's share, the list of all memory users
/// and two figures for the other applications. The balancer keeps the last of these for the getters
/// and passes only the share on to the host's callback. It has no timer and polls nothing.
///
/// Without a broker (none found and none could be launched), or when this process's listener cannot
/// be started (no descriptor is left, say) so that there is no endpoint to name, the balancer works
/// locally: nothing is sent and no notification arrives, the setters change only the cached figures
/// and the getters return them. It reports no failure; failed requests to the broker are not
/// retried.
///
/// A copy shares its original's registration, which ends when the last copy is destroyed; nothing
/// is sent to the broker then. Notifications that come after that are dropped. Destroying the last
/// copy does not wait for a notification that another thread is delivering: its callback may still
/// run, and the registration ends when it returns. It leaves the process's shared listener and
/// broker session to their other users.
///
/// Every member may be called from any thread. All balancers of the process share one lock around
/// their cached figures; it is never held while a message is sent or a callback runs. Setters called
/// at once on several threads reach the broker in the order in which they changed the cache.
class ORVELLA_API MemoryBalancer {
 public:
  /// Registers `applicationName` with the broker, announcing this process's id and callback
  /// endpoint. Blocks the caller while the broker is found or launched, up to 60 s. `callback`
  /// must not be empty; it runs on a reader thread of the RPC layer, once for each notification
  /// from the broker, and may destroy the balancer.
  MemoryBalancer(const UTF16String& applicationName, const MemoryCallback& callback);
  MemoryBalancer(const MemoryBalancer&);
  MemoryBalancer& operator=(const MemoryBalancer&);
  virtual ~MemoryBalancer();

  /// Reports this application's needs to the broker and records them in the cached list: every
  /// entry named as this application takes the four values (its process id and maximum allowed
  /// memory stay); when there is none, one is appended with this process's id and
  /// `minimumNeeded` as its maximum allowed memory. Does not block.
  void SetApplicationState(const std::uint64_t& minimumNeeded, const std::uint64_t& maximumUsable,
                           const std::uint64_t& currentUsage, MemoryPriority priority);

  /// Tells the broker how much memory this application leaves to the others, and caches it until
  /// the broker's next notification. Does not block.
  void SetMemoryToUseForOtherApplications(std::uint64_t memoryForOthers);

  /// The last memory for the other applications, set here or sent by the broker; 0 at first.
  std::uint64_t GetMemoryToUseForOtherApplications();

  /// The minimum memory for the other applications that the broker last sent; 0 at first. The
  /// name is spelt so on purpose: hosts call it by that name.
  std::uint64_t GetMinumumMemoryToUseForOtherApplications();

  /// Replaces `users` with the cached list: the broker's last, with this application's entries as
  /// last set here. Empty at first.
  void GetMemoryUsers(std::vector<MemoryUser>& users) const;

 private:
  boost::shared_ptr<MemoryBalancerImpl> mImpl;
};

}  // namespace memorybalancer
