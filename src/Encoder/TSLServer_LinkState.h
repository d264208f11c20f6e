#pragma once

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <mutex>

#include "orvella/TSLServer.h"
#include "zelcore/Guid.h"
#include "zelmarshal/RPCClient.h"
#include "zelmarshal/RPCServer.h"

namespace orvella {

class TSLServer_LinkList;

/// One encoder link: the host's callback, this process's listener, where the link stands and what
/// can be cancelled.
///
/// Every step that may report first moves the link on under the lock (Advance, End), so that a
/// link reports its outcome once and, after a success, its end once, and nothing after Cancel
/// except what another thread was already delivering. What a cancel must undo is sent and stored
/// under the same lock (SendWhileConnecting, SetNamedConnectionRequest), so no id is stored after
/// its reply or its cancel. No host callback runs under the lock. Every member may be called from
/// any thread.
class TSLServer_LinkState {
 public:
  using Callback = TSLServer::LinkCallback;

  enum class Phase { kRequesting, kConnecting, kConnected, kEnded, kCancelled };

  /// `listener`, taken when the link started, is held for the link's life, so that the encoder
  /// server made once connected takes the same one and cannot fail to start one.
  TSLServer_LinkState(std::int32_t linkId, const Callback& callback,
                      const boost::shared_ptr<TSLServer_LinkList>& linkList,
                      boost::shared_ptr<zelmarshal::RPCServer> listener);
  TSLServer_LinkState(const TSLServer_LinkState&) = delete;
  TSLServer_LinkState& operator=(const TSLServer_LinkState&) = delete;
  /// Cancels what is still pending.
  virtual ~TSLServer_LinkState();

  std::int32_t GetLinkId() const { return mLinkId; }
  /// Set at construction, never changed.
  const Callback& GetCallback() const { return mCallback; }
  const boost::shared_ptr<TSLServer_LinkList>& GetLinkList() const { return mLinkList; }

  /// Keeps the broker request's id while the link still waits for it. False when the link was
  /// cancelled meanwhile: the caller then cancels the request itself.
  bool SetNamedConnectionRequest(std::int64_t requestId);

  /// Moves the link from `from` to `to`; false, changing nothing, when it stands elsewhere. Leaving
  /// kRequesting forgets the broker request, leaving kConnecting the handshake request.
  bool Advance(Phase from, Phase to);
  /// Ends a link that is connecting or connected, forgetting its requests and close handler; false
  /// when it had ended or was cancelled already.
  bool End();

  /// While connecting, runs `send` (which returns the request's id) and keeps the id, the client
  /// and the close handler's id for Cancel; false, without running it, otherwise.
  bool SendWhileConnecting(const boost::function<std::int64_t()>& send,
                           const boost::shared_ptr<zelmarshal::RPCClient>& client,
                           const zelcore::utility::Guid& closeHandlerId);
  /// Runs `send` only while the link is still connecting.
  void RunWhileConnecting(const boost::function<void()>& send);

  /// Whether Cancel has run.
  bool IsCancelled() const;

  /// Cancels the broker request, the handshake request and the close handler. Closes nothing and
  /// calls back nothing; later runs find nothing to cancel.
  void Cancel();

 private:
  const std::int32_t mLinkId;
  const Callback mCallback;
  const boost::shared_ptr<zelmarshal::RPCServer> mListener;

  mutable std::mutex mMutex;  // guards everything below
  bool mCancelled = false;
  Phase mPhase = Phase::kRequesting;
  std::int64_t mNamedConnectionRequestId = 0;
  boost::weak_ptr<zelmarshal::RPCClient> mRPCClient;
  std::int64_t mRequestId = 0;
  zelcore::utility::Guid mSessionCloseHandlerId;

  const boost::shared_ptr<TSLServer_LinkList> mLinkList;
};

}  // namespace orvella
