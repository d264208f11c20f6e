#include "Encoder/TSLServer_LinkList.h"

#include <vector>

#include "Encoder/TSLServer_LinkState.h"

namespace orvella {

TSLServer_LinkList::~TSLServer_LinkList() = default;

void TSLServer_LinkList::AddLink(const boost::shared_ptr<TSLServer_LinkState>& state) {
  std::lock_guard<std::mutex> lock(mMutex);
  mLinks.emplace(state->GetLinkId(), state);
}

void TSLServer_LinkList::RemoveLink(std::int32_t linkId) {
  boost::shared_ptr<TSLServer_LinkState> removed;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mLinks.find(linkId);
    if (found == mLinks.end()) return;
    removed = std::move(found->second);
    mLinks.erase(found);
  }
  // `removed` may be the last owner: its destruction cancels, outside the lock.
}

void TSLServer_LinkList::CancelAllLinks() {
  std::map<std::int32_t, boost::shared_ptr<TSLServer_LinkState>> taken;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    taken.swap(mLinks);
  }
  for (const auto& [id, state] : taken) state->Cancel();
}

}  // namespace orvella
