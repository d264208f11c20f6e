#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <mutex>

namespace orvella {

class TSLServer_LinkState;

/// The links of one TSLServer and its copies. Each link state holds the list, and the list holds
/// its states until they end, are cancelled or lose their session, so a list with links outlives
/// its TSLServer. States leave the list outside its lock: their destruction cancels what they hold.
/// Every member may be called from any thread.
class TSLServer_LinkList {
 public:
  TSLServer_LinkList() = default;
  TSLServer_LinkList(const TSLServer_LinkList&) = delete;
  TSLServer_LinkList& operator=(const TSLServer_LinkList&) = delete;
  virtual ~TSLServer_LinkList();

  void AddLink(const boost::shared_ptr<TSLServer_LinkState>& state);
  /// An id that is not in the list is ignored.
  void RemoveLink(std::int32_t linkId);
  /// Cancels every state, in ascending id order, outside the lock, then takes them out. Returns
  /// once each state listed at the call is cancelled, also when another thread cancels the list at
  /// the same time.
  void CancelAllLinks();

 private:
  std::mutex mMutex;  // guards mLinks
  std::map<std::int32_t, boost::shared_ptr<TSLServer_LinkState>> mLinks;
};

}  // namespace orvella
