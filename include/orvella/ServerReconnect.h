#pragma once

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvella/AssetInfo.h"
#include "orvella/ConnectionStatus.h"
#include "orvella/Export.h"
#include "orvella/ServerConnection.h"
#include "zelcore/File.h"
#include "zelcore/Guid.h"
#include "zelcore/Serialization.h"
#include "zelcore/Types.h"

namespace zeltransport {
class Session;
class Transporter;
}  // namespace zeltransport

namespace zelmarshal {
class RPCClient;
}  // namespace zelmarshal

namespace orvella {

/// The connection of one link to a server application: the direct session and its RPC client, how
/// the link was obtained from the broker, and what to reopen when the server has to be found again.
///
/// Always held by a boost::shared_ptr made by Create. When the direct session closes (or the server
/// reports that it is going away) the object reconnects by itself: it reports
/// kConnectionStatusReconnecting, holds back direct traffic, asks the broker for the server again,
/// opens a new direct session, shakes hands, reopens the project or asset, reports
/// kConnectionStatusSuccess and then sends what it held back, in order. A reconnection always ends:
/// when a step fails it reports kConnectionStatusFailure with the failure's text and still sends
/// the held-back traffic, on whatever direct client it holds then.
///
/// The losses of the direct session are counted over the whole life of the object and never reset:
/// once they pass the debug-database value "OrvellaClientMaxReconnectForDirect" (10 when unset,
/// negative for no limit) a loss reports kConnectionStatusFailure, "Server went missing".
///
/// Every member may be called from any thread. No lock is held while a callback runs. Status
/// callbacks run on the threads that deliver the broker's and the server's replies, on the thread
/// that reports the closed session, or on the shared executor; never inside a call of this class.
/// Handlers given to other libraries hold the object only weakly: a reply that arrives once the
/// object is gone is dropped, and the object may be released from inside any of its callbacks.
/// Requests still held back when the object is destroyed fail later with -10001 on the shared
/// executor. Nothing here throws of its own.
class ORVELLA_API ServerReconnect {
 public:
  using Ptr = boost::shared_ptr<ServerReconnect>;
  using Value = zelcore::serialization::Value;
  /// A request's answer: the reply object (its "value" holds the result) and the request's id.
  using ReplyHandler = boost::function<void(const Value& reply, std::int64_t requestId)>;
  using FailureHandler =
      boost::function<void(std::int32_t code, const UTF16String& message, std::int64_t requestId)>;
  /// (status, message, reopened asset); see AddGenericStatusCallback.
  using GenericStatusCallback = boost::function<void(ConnectionStatus status, const UTF16String& message,
                                                     const GenericAssetInfo& asset)>;
  using StatusCallback = boost::function<void(ConnectionStatus status, const UTF16String& message,
                                              const zelcore::filesupport::File& file)>;
  /// A server's progress notification: key text, fraction, replacement values.
  using ProgressFunction = boost::function<void(const std::string& key, const double& fraction,
                                                const std::vector<UTF16String>& values)>;
  /// A server's status-change notification; its first argument.
  using StatusFunction = boost::function<void(const std::int32_t& status)>;

  /// Each Create but the copy takes this process's listener (orvella/SharedObjects.h) and holds it for
  /// the object's life; it throws what GetSharedRPCServer throws when nobody holds the listener and
  /// it cannot be started. The links take the listener before they make a connection, so that this
  /// cannot happen to them.
  ///
  /// A link made through the broker. `rpcClient` is the broker client, on which the broker requests
  /// of a reconnection go; `ovmReconnectWithVersion` and `ovmReconnect` are the application's
  /// versioned and plain broker connect methods, `reconnect` its create-link method,
  /// `headedConnect` its headed-link method and `corvanaReconnect` its create-link method for an
  /// asset. `supportsReconnect` false only leaves out the server-status registration.
  static Ptr Create(const boost::shared_ptr<zelmarshal::RPCClient>& rpcClient, const std::string& hostAddress,
                    std::uint16_t port, const std::string& ovmReconnect,
                    const std::string& ovmReconnectWithVersion, const std::string& reconnect,
                    const std::string& headedConnect, const std::string& corvanaReconnect,
                    bool supportsReconnect);
  /// As above, with no create-link method for an asset.
  static Ptr Create(const boost::shared_ptr<zelmarshal::RPCClient>& rpcClient, const std::string& hostAddress,
                    std::uint16_t port, const std::string& ovmReconnect,
                    const std::string& ovmReconnectWithVersion, const std::string& reconnect,
                    const std::string& headedConnect, bool supportsReconnect);
  /// A direct link: no broker methods, so a lost session is reported as kConnectionStatusFailure,
  /// "Server has disconnected", from the shared executor.
  static Ptr Create(const boost::shared_ptr<zelmarshal::RPCClient>& rpcClient, bool supportsReconnect);
  /// A fresh object with `other`'s settings, reopen target, listener and (until replaced) its session
  /// and clients; no status callbacks, no server callbacks, an empty queue and its own loss count.
  static Ptr Create(const Ptr& other);

  /// Unregisters every server callback (sending each unregister call on the direct client), removes
  /// the close hook and fails the held-back requests (later, with -10001). Does not wait for a
  /// callback running on another thread.
  virtual ~ServerReconnect();

  ServerReconnect& operator=(const ServerReconnect&) = delete;

  /// Takes `session` (not empty) as the direct session and watches it: its close starts a
  /// reconnection. Once a later session has replaced it, its close is no loss.
  void SetDirectSession(boost::shared_ptr<zeltransport::Session> session);
  /// Takes `client` as the target of all direct traffic.
  void SetDirectRPCClient(boost::shared_ptr<zelmarshal::RPCClient> client);
  boost::shared_ptr<zeltransport::Session> GetDirectSession() const;
  boost::shared_ptr<zelmarshal::RPCClient> GetDirectRPCClient() const;
  /// The client given at creation.
  boost::shared_ptr<zelmarshal::RPCClient> GetRPCClient() const;
  /// The session and transporter of the client given at creation (not of the direct client).
  boost::shared_ptr<zeltransport::Session> GetSession() const;
  boost::shared_ptr<zeltransport::Transporter> GetTransporter() const;

  std::string GetHostAddress() const;
  std::uint16_t GetConnectionPort() const;
  std::string GetOVMReconnect() const;
  std::string GetOVMReconnectWithVersion() const;
  std::string GetReconnect() const;
  std::string GetHeadedConnect() const;
  std::string GetCorvanaReconnect() const;
  bool SupportsReconnect() const;

  /// This process's callback endpoint, to be named in register calls: the address and port of the
  /// listener that the object holds, the same for its whole life. Never throws.
  orvellamanager::serverregistrationprotocol::ServerConnection GetCallbackEndpoint() const;

  /// Kept and copied with the object; never called by it.
  void SetServerProgress(const ProgressFunction& progress);

  /// A reconnection reopens `file` (unless an asset is set, which wins). Renews the server-status
  /// registration.
  void SetReconnectProject(const zelcore::filesupport::File& file);
  /// A reconnection reopens the asset of `request`. Renews the server-status registration.
  void SetReconnectCorvanaAsset(const CorvanaAssetRequestInfo& request);

  /// Sends `call` (built by the caller) on the direct client and returns the request's id. While a
  /// reconnection runs and `sendNow` is false the request is held back and 0 returned: it goes out
  /// with id 0 when the reconnection ends, and its handlers hear from the RPC layer then. Without a
  /// direct client the request is dropped, 0 is returned and no handler is ever called.
  /// `requestId` is handed to the RPC client unchanged (0 for a new request). Never blocks.
  std::int64_t SendDirectRequest(Value call, ReplyHandler ok, FailureHandler failure, bool sendNow,
                                 std::int64_t requestId);
  /// Sends `call` as a notification; held back during a reconnection, dropped without a direct
  /// client. Never blocks.
  void SendDirectNotification(Value call);

  /// Adds a status callback and returns its id. Callbacks run in the order they were added; each
  /// report works on a copy of the list, so a callback may add or remove callbacks (a removed one
  /// may still get the report under way). A callback that throws is traced; the others still run.
  /// kConnectionStatusReconnecting: empty message and asset. kConnectionStatusSuccess: the reopened
  /// project's name and file, or the reopened source's name and its asset with an empty file.
  /// kConnectionStatusFailure: the failure's text, empty asset.
  zelcore::utility::Guid AddGenericStatusCallback(GenericStatusCallback callback);
  /// As above; the callback receives the file part of the reported asset.
  zelcore::utility::Guid AddStatusCallback(StatusCallback callback);
  /// Removes the callbacks added under `id`; an unknown id changes nothing.
  void RemoveStatusCallback(const zelcore::utility::Guid& id);

  /// Registers `fn` in the process's handler registry under `name`, keeps the two calls (replacing
  /// a pair kept under that name, whose unregister call is then never sent), and sends
  /// `registerCall` as a notification on the direct client at once, if there is one. The register
  /// call is sent only here, never again after a reconnection.
  ///
  /// Several connection objects may keep a callback under one name (a Server registers its progress
  /// handler under one name on the connection of every project it opens): each sends its own
  /// register and unregister calls, while the local handler, the one added last, stays registered
  /// until the last of them has removed the name.
  ///
  /// A function that a later registration replaces, or that leaves with the name, is released
  /// outside every lock of the library, so it may own connections, even the last reference to one.
  void AddServerCallback(const std::string& name, const ProgressFunction& fn, Value registerCall,
                         Value unregisterCall);
  void AddServerCallback(const std::string& name, const StatusFunction& fn, Value registerCall,
                         Value unregisterCall);
  /// Sends the unregister call kept under `name` on the direct client, and unregisters the handler
  /// `name` locally unless another connection object still keeps it.
  void RemoveServerCallback(const std::string& name);

 protected:
  ServerReconnect(const boost::shared_ptr<zelmarshal::RPCClient>& rpcClient, const std::string& hostAddress,
                  std::uint16_t port, const std::string& ovmReconnect,
                  const std::string& ovmReconnectWithVersion, const std::string& reconnect,
                  const std::string& headedConnect, const std::string& corvanaReconnect,
                  bool supportsReconnect);
  ServerReconnect(const ServerReconnect& other);

  void Init(const boost::weak_ptr<ServerReconnect>& self);

  /// Renews the server-status registration for the current reopen target (only when
  /// SupportsReconnect): unregisters the previous one, then registers under a fresh id.
  virtual void RegisterNotification();
  virtual void UnRegisterNotification();

  /// Sends the held-back traffic, oldest first, on the direct client held now (dropping it when
  /// there is none) and ends one reconnection.
  void FreePendingMessages();
  std::vector<GenericStatusCallback> GetReconnectStatusCallbacks() const;
  void RemoveServerCallbacks();

 private:
  struct ORVELLA_HIDDEN State;

  /// Keeps the pair under `name`; true when the name was not kept before.
  bool KeepServerCallback(const std::string& name, Value registerCall, Value unregisterCall);
  void SendRegisterCall(const std::string& name);
  /// The failure handler of a reconnection request that has no fallback.
  FailureHandler EndsReconnection() const;
  /// Lets the plain form of a versioned reconnection request go out only while the object lives.
  boost::function<void(const boost::function<void()>& sendPlain)> FallBackWhileAlive() const;

  // The reconnection, one step per reply; each runs only while the object lives.
  /// `closed` is the session whose close was reported; only the current direct one counts.
  void OnSessionClose(const zeltransport::Session* closed);
  void OnStatusChange(std::int32_t status);
  void OnReconnectOrvellaManagerConnectionOK();
  void OnReconnectServerOK(const Value& reply);
  void OnReconnectDirectConnectionOK();
  void OnReconnectProjectOpenedOK(const Value& reply);
  void OnReconnectCorvanaAssetOpenedOK(const Value& reply);
  void OnReconnectionFailed(const UTF16String& message);
  void ReportStatus(ConnectionStatus status, const UTF16String& message, const GenericAssetInfo& asset) const;
  void FinishReconnection(ConnectionStatus status, const UTF16String& message, const GenericAssetInfo& asset);

  std::unique_ptr<State> mState;
};

}  // namespace orvella
