/*
 * Keeps the phase of one link and the ids that a cancel needs, all under one mutex. A link goes
 * from kRequesting through kConnecting to kConnected or kEnded, and Cancel can stop it at any
 * point. The methods that send or store check the phase under the same lock as those that change
 * it, so a late step sees that it is late and does nothing.
 */
#include "Encoder/TSLServer_LinkState.h"

#include "Encoder/TSLServer_LinkList.h"
#include "orvella/NamedServerConnection.h"

namespace orvella {

TSLServer_LinkState::TSLServer_LinkState(std::int32_t linkId, const Callback& callback,
                                         const boost::shared_ptr<TSLServer_LinkList>& linkList,
                                         boost::shared_ptr<zelmarshal::RPCServer> listener)
    : mLinkId(linkId), mCallback(callback), mListener(std::move(listener)), mLinkList(linkList) {}

// Weak pointers to the link have expired by now, so a handler that runs or is destroyed during
// this cancel finds no link.
TSLServer_LinkState::~TSLServer_LinkState() { Cancel(); }

bool TSLServer_LinkState::SetNamedConnectionRequest(std::int64_t requestId) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mCancelled) return false;
  // The answer may have come already; then there is nothing left to cancel.
  if (mPhase == Phase::kRequesting) mNamedConnectionRequestId = requestId;
  // Also true when the answer came first and the id was not stored, so the caller does not cancel
  // a finished request.
  return true;
}

bool TSLServer_LinkState::Advance(Phase from, Phase to) {
  std::lock_guard<std::mutex> lock(mMutex);
  // When reply and failure both try to leave kConnecting, the first gets true and the second finds
  // the phase changed.
  if (mCancelled || mPhase != from) return false;
  if (from == Phase::kRequesting) mNamedConnectionRequestId = 0;
  // The close handler's id stays, so after a failed handshake the destructor's Cancel can still
  // take the handler off the session.
  if (from == Phase::kConnecting) mRequestId = 0;
  mPhase = to;
  return true;
}

bool TSLServer_LinkState::End() {
  std::lock_guard<std::mutex> lock(mMutex);
  // A link in kRequesting has no session yet, so there is no close to report.
  if (mCancelled || (mPhase != Phase::kConnecting && mPhase != Phase::kConnected)) return false;
  mPhase = Phase::kEnded;
  mRequestId = 0;
  mSessionCloseHandlerId = zelcore::utility::Guid();
  return true;
}

bool TSLServer_LinkState::SendWhileConnecting(const boost::function<std::int64_t()>& send,
                                              const boost::shared_ptr<zelmarshal::RPCClient>& client,
                                              const zelcore::utility::Guid& closeHandlerId) {
  // Sending never waits and never calls back, so it may run under the lock.
  std::lock_guard<std::mutex> lock(mMutex);
  if (mCancelled || mPhase != Phase::kConnecting) return false;
  mRPCClient = client;
  mSessionCloseHandlerId = closeHandlerId;
  // A reply on another thread waits in Advance until the id is stored, and then clears it. Stored
  // after the unlock, the id could outlive its request.
  mRequestId = send();
  return true;
}

void TSLServer_LinkState::RunWhileConnecting(const boost::function<void()>& send) {
  std::lock_guard<std::mutex> lock(mMutex);
  // No id is stored, because the repeated call goes out under the one that mRequestId already
  // holds.
  if (!mCancelled && mPhase == Phase::kConnecting) send();
}

bool TSLServer_LinkState::IsCancelled() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mCancelled;
}

void TSLServer_LinkState::Cancel() {
  std::int64_t namedRequestId = 0;
  std::int64_t requestId = 0;
  zelcore::utility::Guid closeHandlerId;
  boost::shared_ptr<zelmarshal::RPCClient> client;
  {
    // Takes the ids out under the lock and acts on them after it: a handler that ran meanwhile and
    // entered Advance would otherwise block on this mutex. A second run finds zeros and an empty
    // client.
    std::lock_guard<std::mutex> lock(mMutex);
    mCancelled = true;
    mPhase = Phase::kCancelled;
    namedRequestId = std::exchange(mNamedConnectionRequestId, 0);
    requestId = std::exchange(mRequestId, 0);
    closeHandlerId = std::exchange(mSessionCloseHandlerId, zelcore::utility::Guid());
    client = mRPCClient.lock();
    mRPCClient.reset();
  }
  if (namedRequestId != 0) CancelNamedServerConnection(namedRequestId);
  if (!client) return;
  if (requestId != 0) client->CancelRequest(requestId, true);
  if (!closeHandlerId.IsNull()) {
    if (const boost::shared_ptr<zeltransport::Session> session = client->GetSession()) {
      session->RemoveCloseHandler(closeHandlerId);
    }
  }
  // `client` may be the last owner of the session; it is released here, outside the lock.
}

}  // namespace orvella
