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
  // The links stay listed until they are cancelled, so that a caller racing another sees them and
  // cancels each itself (a second Cancel of a link returns at once): neither returns while a link
  // it could see may still call back.
  std::map<std::int32_t, boost::shared_ptr<TSLServer_LinkState>> seen;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    seen = mLinks;
  }
  for (const auto& [id, state] : seen) state->Cancel();
  std::vector<boost::shared_ptr<TSLServer_LinkState>> removed;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    for (const auto& [id, state] : seen) {
      const auto found = mLinks.find(id);
      if (found == mLinks.end()) continue;
      removed.push_back(std::move(found->second));
      mLinks.erase(found);
    }
  }
  // `seen` and `removed` may hold the last owners: their destruction happens here, outside the lock.
}

}  // namespace orvella
