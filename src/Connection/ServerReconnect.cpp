#include <utility>

#include "orvella/ServerReconnect.h"

#include <boost/make_shared.hpp>
#include <deque>
#include <exception>
#include <list>
#include <map>
#include <mutex>

#include "Records/RecordConverters.h"
#include "Utils/CallbackListener.h"
#include "Utils/LinkError.h"
#include "Utils/WeakSelf.h"
#include "Wire/CallBuilders.h"
#include "Wire/ItemConverters.h"
#include "Wire/MethodNames.h"
#include "Wire/NotificationHandlers.h"
#include "Wire/ServerConnectionConverters.h"
#include "Wire/SourceInfoConverters.h"
#include "Wire/TextUtilities.h"
#include "Wire/VersionedRequest.h"
#include "orvella/OrvellaManager.h"
#include "orvella/SharedObjects.h"
#include "zelcore/ClientConfiguration.h"
#include "zelcore/DebugDatabase.h"
#include "zelcore/StringConversions.h"
#include "zelcore/Trace.h"
#include "zelmarshal/ErrorCode.h"
#include "zelmarshal/MessageRegistrar.h"
#include "zelmarshal/RPCClient.h"
#include "zeltransport/Session.h"
#include "zeltransport/SocketTransport.h"

namespace orvella {

namespace {

using orvellamanager::serverregistrationprotocol::ServerConnection;
using zelcore::filesupport::File;
using zelcore::utility::Guid;
using Value = zelcore::serialization::Value;
using CloseHookId = decltype(std::declval<zeltransport::Session&>().AddCloseHandler({}));

constexpr char kTraceChannel[] = "Orvella";
/// Where a reply object holds its result.
constexpr char kReplyValueKey[] = "value";
constexpr char kMaxReconnectKey[] = "OrvellaClientMaxReconnectForDirect";
constexpr std::int32_t kDefaultMaxReconnect = 10;
constexpr char16_t kServerWentMissing[] = u"Server went missing";
constexpr char16_t kServerHasDisconnected[] = u"Server has disconnected";
constexpr char16_t kNoBrokerClient[] = u"No connection to OrvellaManager";
constexpr char16_t kNoDirectClient[] = u"No connection to the server";
constexpr char16_t kDroppedAtDestruction[] = u"The connection was closed before the request was sent";
constexpr char16_t kUnknownFailure[] = u"Reconnection failed";

/// One held-back send.
struct PendingMessage {
  bool isRequest = false;
  Value call;
  ServerReconnect::ReplyHandler ok;
  ServerReconnect::FailureHandler failure;
};

UTF16String TextOf(const std::exception& error) {
  const std::string what = error.what();
  return what.empty() ? UTF16String(kUnknownFailure) : zelcore::utility::UTF8to16(what);
}

/// How many connection objects keep a server callback under each handler name. Several may share
/// one name (a Server registers its progress handler under one name on the connection of every
/// project it opens), and the local handler stays registered until the last of them lets go.
/// The registry is changed under the same lock as the count, so a release and a new registration
/// under one name cannot overtake each other.
///
/// A handler that leaves the registry is released only after that lock: it may hold a host's
/// function, and with it the last reference to another connection, whose destruction removes its
/// own names here.
class LocalHandlerUsers {
 public:
  static LocalHandlerUsers& Instance() {
    // Never destroyed: reader threads release connections, and with them names, while the
    // process exits.
    static auto& users = *new LocalHandlerUsers;
    return users;
  }

  /// Registers through `registerLocally` and, when `keep` says the name is new to its object,
  /// counts one more user.
  template <typename Register, typename Keep>
  void Add(const std::string& name, Register registerLocally, Keep keep) {
    Handler replaced;
    std::lock_guard lock(mMutex);
    replaced = Registry()->Find(name);
    registerLocally();
    if (keep()) {
      ++mUsers[name];
    }
  }

  /// One user fewer when `forget` says its object kept the name; the local handler goes with the
  /// last user, or at once when nobody counted the name.
  template <typename Forget>
  void Remove(const std::string& name, Forget forget) {
    Handler removed;
    std::lock_guard lock(mMutex);
    const bool kept = forget();
    const auto found = mUsers.find(name);
    if (found != mUsers.end()) {
      if (!kept || --found->second > 0) {
        return;
      }
      mUsers.erase(found);
    }
    removed = Registry()->Find(name);
    Registry()->UnRegister(name);
  }

 private:
  // Declared before the lock by each change, so that it is released after it.
  using Handler = boost::shared_ptr<zelmarshal::MessageHandler>;
  static zelmarshal::MessageRegistrar* Registry() { return zelmarshal::MessageRegistrar::Instance(); }

  std::mutex mMutex;  // guards mUsers and orders the registry changes made under it
  std::map<std::string, std::int32_t> mUsers;
};

}  // namespace

struct ServerReconnect::State {
  // Fixed at creation.
  boost::shared_ptr<zelmarshal::RPCClient> rpcClient;
  std::string hostAddress;
  std::uint16_t connectionPort = 0;
  std::string ovmReconnect;
  std::string ovmReconnectWithVersion;
  std::string reconnect;
  std::string headedConnect;
  std::string corvanaReconnect;
  bool supportsReconnect = false;
  // Keeps the listener that receives the server's notifications alive as long as this object, so
  // that the endpoint its registrations name stays the same. Never empty.
  boost::shared_ptr<zelmarshal::RPCServer> sharedRPCServer;
  utils::WeakSelf<ServerReconnect> self;

  // Guards every member below up to the status callbacks. Held only for short work that calls
  // nobody back: sends are made outside it, except while the held-back traffic drains, so that
  // nothing queued can be overtaken.
  mutable std::mutex mutex;
  boost::shared_ptr<zeltransport::Session> directSession;
  boost::shared_ptr<zelmarshal::RPCClient> directRPCClient;
  GenericAssetRequestInfo reopenTarget;
  Guid statusChangeHandlerId;
  CloseHookId sessionCloseHookId{};
  ProgressFunction serverProgress;
  std::deque<PendingMessage> pendingMessages;
  std::int32_t reconnectInProgress = 0;
  // Losses of the direct session over the object's whole life; never reset.
  std::int32_t reconnectAttempts = 0;

  // Guards statusCallbacks only; callbacks run outside it.
  mutable std::mutex statusCallbackMutex;
  std::list<std::pair<Guid, GenericStatusCallback>> statusCallbacks;

  // Makes each renewal of the server-status registration (unregister the old id, register a new
  // one) one step, so that two renewals on two threads cannot leave both ids registered with the
  // server. Recursive: a renewal unregisters through the virtual UnRegisterNotification. Taken
  // before every other lock of the object, and never while a host's callback runs.
  std::recursive_mutex registrationMutex;

  // Guards serverCallbacks only; the registry and the sends are used outside it.
  std::mutex serverCallbackMutex;
  // Handler name -> (register call, unregister call).
  std::map<std::string, std::pair<Value, Value>> serverCallbacks;

  boost::shared_ptr<zelmarshal::RPCClient> DirectClient() const {
    std::lock_guard lock(mutex);
    return directRPCClient;
  }
  GenericAssetRequestInfo ReopenTarget() const {
    std::lock_guard lock(mutex);
    return reopenTarget;
  }
};

// ---- creation ----------------------------------------------------------------------------------

ServerReconnect::ServerReconnect(const boost::shared_ptr<zelmarshal::RPCClient>& rpcClient,
                                 const std::string& hostAddress, std::uint16_t port,
                                 const std::string& ovmReconnect, const std::string& ovmReconnectWithVersion,
                                 const std::string& reconnect, const std::string& headedConnect,
                                 const std::string& corvanaReconnect, bool supportsReconnect)
    : mState(std::make_unique<State>()) {
  mState->rpcClient = rpcClient;
  mState->hostAddress = hostAddress;
  mState->connectionPort = port;
  mState->ovmReconnect = ovmReconnect;
  mState->ovmReconnectWithVersion = ovmReconnectWithVersion;
  mState->reconnect = reconnect;
  mState->headedConnect = headedConnect;
  mState->corvanaReconnect = corvanaReconnect;
  mState->supportsReconnect = supportsReconnect;
  mState->sharedRPCServer = GetSharedRPCServer();
}

ServerReconnect::ServerReconnect(const ServerReconnect& other) : mState(std::make_unique<State>()) {
  const State& from = *other.mState;
  mState->rpcClient = from.rpcClient;
  mState->hostAddress = from.hostAddress;
  mState->connectionPort = from.connectionPort;
  mState->ovmReconnect = from.ovmReconnect;
  mState->ovmReconnectWithVersion = from.ovmReconnectWithVersion;
  mState->reconnect = from.reconnect;
  mState->headedConnect = from.headedConnect;
  mState->corvanaReconnect = from.corvanaReconnect;
  mState->supportsReconnect = from.supportsReconnect;
  {
    std::lock_guard lock(from.mutex);
    mState->directSession = from.directSession;
    mState->directRPCClient = from.directRPCClient;
    mState->reopenTarget = from.reopenTarget;
    mState->serverProgress = from.serverProgress;
  }
  // The original's: a copy made in a reply step cannot fail to start a listener.
  mState->sharedRPCServer = from.sharedRPCServer;
}

ServerReconnect::Ptr ServerReconnect::Create(const boost::shared_ptr<zelmarshal::RPCClient>& rpcClient,
                                             const std::string& hostAddress, std::uint16_t port,
                                             const std::string& ovmReconnect,
                                             const std::string& ovmReconnectWithVersion,
                                             const std::string& reconnect, const std::string& headedConnect,
                                             const std::string& corvanaReconnect, bool supportsReconnect) {
  Ptr created(new ServerReconnect(rpcClient, hostAddress, port, ovmReconnect, ovmReconnectWithVersion,
                                  reconnect, headedConnect, corvanaReconnect, supportsReconnect));
  created->Init(created);
  return created;
}

ServerReconnect::Ptr ServerReconnect::Create(const boost::shared_ptr<zelmarshal::RPCClient>& rpcClient,
                                             const std::string& hostAddress, std::uint16_t port,
                                             const std::string& ovmReconnect,
                                             const std::string& ovmReconnectWithVersion,
                                             const std::string& reconnect, const std::string& headedConnect,
                                             bool supportsReconnect) {
  return Create(rpcClient, hostAddress, port, ovmReconnect, ovmReconnectWithVersion, reconnect, headedConnect,
                std::string(), supportsReconnect);
}

ServerReconnect::Ptr ServerReconnect::Create(const boost::shared_ptr<zelmarshal::RPCClient>& rpcClient,
                                             bool supportsReconnect) {
  return Create(rpcClient, std::string(), 0, std::string(), std::string(), std::string(), std::string(),
                std::string(), supportsReconnect);
}

ServerReconnect::Ptr ServerReconnect::Create(const Ptr& other) {
  Ptr created(new ServerReconnect(*other));
  created->Init(created);
  return created;
}

void ServerReconnect::Init(const boost::weak_ptr<ServerReconnect>& self) { mState->self.Init(self); }

ServerReconnect::~ServerReconnect() {
  RemoveServerCallbacks();

  boost::shared_ptr<zeltransport::Session> session;
  boost::shared_ptr<zelmarshal::RPCClient> directClient;
  CloseHookId hookId{};
  std::deque<PendingMessage> pending;
  {
    std::lock_guard lock(mState->mutex);
    session = std::move(mState->directSession);
    directClient = std::move(mState->directRPCClient);
    hookId = mState->sessionCloseHookId;
    pending.swap(mState->pendingMessages);
  }
  if (session && hookId != CloseHookId{}) {
    session->RemoveCloseHandler(hookId);
  }
  mState->self.Close();
  session.reset();
  mState->rpcClient.reset();
  directClient.reset();

  // Requests that never went out hear of it, later and on no thread of ours that holds a lock.
  std::erase_if(pending,
                [](const PendingMessage& message) { return !message.isRequest || !message.failure; });
  if (pending.empty()) {
    return;
  }
  try {
    GetSharedExecutor()->Post([pending = std::move(pending)]() {
      for (const PendingMessage& message : pending) {
        try {
          message.failure(zelmarshal::kErrorNoSession, kDroppedAtDestruction, 0);
        } catch (...) {
          ZEL_TRACE(kTraceChannel, 1, "A failure handler of a dropped request threw");
        }
      }
    });
  } catch (const std::exception& error) {
    ZEL_TRACE(kTraceChannel, 1, "Held-back requests could not be failed: " << error.what());
  }
}

// ---- session and clients -----------------------------------------------------------------------

void ServerReconnect::SetDirectSession(boost::shared_ptr<zeltransport::Session> session) {
  if (!session) {
    return;
  }
  // The hook stays on the session when a later one replaces it, so it names the session it watches:
  // only the close of the session that is direct then is a loss. The session is direct before the
  // hook is added, so that a close reported at once counts; and it lives while its hook runs, so
  // its address cannot have passed to another.
  const boost::shared_ptr<zeltransport::Session> watched = session;
  {
    std::lock_guard lock(mState->mutex);
    std::swap(mState->directSession, session);  // the replaced one is released at the end
  }
  auto onClose = mState->self.Bind(
      [](ServerReconnect& self, const zeltransport::Session* closed) { self.OnSessionClose(closed); });
  const CloseHookId hookId = watched->AddCloseHandler(
      [onClose, closed = watched.get()](
          const boost::shared_ptr<zeltransport::Session>&) -> zeltransport::TransportError {
        onClose(closed);
        return zeltransport::kTransportNoError;
      });
  std::lock_guard lock(mState->mutex);
  if (mState->directSession == watched) {
    mState->sessionCloseHookId = hookId;
  }
}

void ServerReconnect::SetDirectRPCClient(boost::shared_ptr<zelmarshal::RPCClient> client) {
  std::lock_guard lock(mState->mutex);
  std::swap(mState->directRPCClient, client);
}

boost::shared_ptr<zeltransport::Session> ServerReconnect::GetDirectSession() const {
  std::lock_guard lock(mState->mutex);
  return mState->directSession;
}

boost::shared_ptr<zelmarshal::RPCClient> ServerReconnect::GetDirectRPCClient() const {
  return mState->DirectClient();
}

boost::shared_ptr<zelmarshal::RPCClient> ServerReconnect::GetRPCClient() const { return mState->rpcClient; }

boost::shared_ptr<zeltransport::Session> ServerReconnect::GetSession() const {
  return mState->rpcClient ? mState->rpcClient->GetSession() : nullptr;
}

boost::shared_ptr<zeltransport::Transporter> ServerReconnect::GetTransporter() const {
  return mState->rpcClient ? mState->rpcClient->GetTransporter() : nullptr;
}

std::string ServerReconnect::GetHostAddress() const { return mState->hostAddress; }
std::uint16_t ServerReconnect::GetConnectionPort() const { return mState->connectionPort; }
std::string ServerReconnect::GetOVMReconnect() const { return mState->ovmReconnect; }
std::string ServerReconnect::GetOVMReconnectWithVersion() const { return mState->ovmReconnectWithVersion; }
std::string ServerReconnect::GetReconnect() const { return mState->reconnect; }
std::string ServerReconnect::GetHeadedConnect() const { return mState->headedConnect; }
std::string ServerReconnect::GetCorvanaReconnect() const { return mState->corvanaReconnect; }
bool ServerReconnect::SupportsReconnect() const { return mState->supportsReconnect; }

ServerConnection ServerReconnect::GetCallbackEndpoint() const {
  return utils::CallbackEndpointOf(mState->sharedRPCServer);
}

void ServerReconnect::SetServerProgress(const ProgressFunction& progress) {
  ProgressFunction replaced = progress;
  std::lock_guard lock(mState->mutex);
  std::swap(mState->serverProgress, replaced);
}

// ---- reopen target -----------------------------------------------------------------------------

void ServerReconnect::SetReconnectProject(const File& file) {
  {
    std::lock_guard lock(mState->mutex);
    mState->reopenTarget.mFile = file;
  }
  RegisterNotification();
}

void ServerReconnect::SetReconnectCorvanaAsset(const CorvanaAssetRequestInfo& request) {
  {
    std::lock_guard lock(mState->mutex);
    mState->reopenTarget.mAssetRequestInfo = request;
  }
  RegisterNotification();
}

// ---- sending -----------------------------------------------------------------------------------

std::int64_t ServerReconnect::SendDirectRequest(Value call, ReplyHandler ok, FailureHandler failure,
                                                bool sendNow, std::int64_t requestId) {
  boost::shared_ptr<zelmarshal::RPCClient> client;
  {
    std::lock_guard lock(mState->mutex);
    if (mState->reconnectInProgress != 0 && !sendNow) {
      mState->pendingMessages.push_back({true, std::move(call), std::move(ok), std::move(failure)});
      return 0;
    }
    client = mState->directRPCClient;
  }
  if (!client) {
    return 0;
  }
  return client->SendRequest(call, ok, failure, requestId);
}

void ServerReconnect::SendDirectNotification(Value call) {
  boost::shared_ptr<zelmarshal::RPCClient> client;
  {
    std::lock_guard lock(mState->mutex);
    if (mState->reconnectInProgress != 0) {
      mState->pendingMessages.push_back({false, std::move(call), {}, {}});
      return;
    }
    client = mState->directRPCClient;
  }
  if (client) {
    client->SendNotification(call);
  }
}

void ServerReconnect::FreePendingMessages() {
  std::deque<PendingMessage> sent;  // released after the lock: the handlers may hold anything
  std::lock_guard lock(mState->mutex);
  sent.swap(mState->pendingMessages);
  if (const auto& client = mState->directRPCClient) {
    // Sending never calls back, so holding the lock here cannot deadlock; it keeps new traffic
    // from overtaking the queue.
    for (const PendingMessage& message : sent) {
      if (message.isRequest) {
        client->SendRequest(message.call, message.ok, message.failure, 0);
      } else {
        client->SendNotification(message.call);
      }
    }
  }
  if (mState->reconnectInProgress > 0) {
    --mState->reconnectInProgress;
  }
}

// ---- status callbacks --------------------------------------------------------------------------

Guid ServerReconnect::AddGenericStatusCallback(GenericStatusCallback callback) {
  const Guid id = Guid::CreateUnique();
  std::lock_guard lock(mState->statusCallbackMutex);
  mState->statusCallbacks.emplace_back(id, std::move(callback));
  return id;
}

Guid ServerReconnect::AddStatusCallback(StatusCallback callback) {
  return AddGenericStatusCallback([callback = std::move(callback)](ConnectionStatus status,
                                                                   const UTF16String& message,
                                                                   const GenericAssetInfo& asset) {
    callback(status, message, asset.mFile);
  });
}

void ServerReconnect::RemoveStatusCallback(const Guid& id) {
  std::list<std::pair<Guid, GenericStatusCallback>> removed;  // released after the lock
  std::lock_guard lock(mState->statusCallbackMutex);
  auto& callbacks = mState->statusCallbacks;
  for (auto it = callbacks.begin(); it != callbacks.end();) {
    const auto next = std::next(it);
    if (it->first == id) {
      removed.splice(removed.end(), callbacks, it);
    }
    it = next;
  }
}

std::vector<ServerReconnect::GenericStatusCallback> ServerReconnect::GetReconnectStatusCallbacks() const {
  std::lock_guard lock(mState->statusCallbackMutex);
  std::vector<GenericStatusCallback> copies;
  copies.reserve(mState->statusCallbacks.size());
  for (const auto& entry : mState->statusCallbacks) {
    copies.push_back(entry.second);
  }
  return copies;
}

void ServerReconnect::ReportStatus(ConnectionStatus status, const UTF16String& message,
                                   const GenericAssetInfo& asset) const {
  for (const GenericStatusCallback& callback : GetReconnectStatusCallbacks()) {
    try {
      callback(status, message, asset);
    } catch (const std::exception& error) {
      ZEL_TRACE(kTraceChannel, 1, "A status callback threw: " << error.what());
    } catch (...) {
      ZEL_TRACE(kTraceChannel, 1, "A status callback threw");
    }
  }
}

// ---- server callbacks --------------------------------------------------------------------------

bool ServerReconnect::KeepServerCallback(const std::string& name, Value registerCall, Value unregisterCall) {
  std::lock_guard lock(mState->serverCallbackMutex);
  return mState->serverCallbacks
      .insert_or_assign(name, std::pair{std::move(registerCall), std::move(unregisterCall)})
      .second;
}

void ServerReconnect::SendRegisterCall(const std::string& name) {
  Value registerCall;
  {
    std::lock_guard lock(mState->serverCallbackMutex);
    const auto found = mState->serverCallbacks.find(name);
    if (found == mState->serverCallbacks.end()) {
      return;
    }
    registerCall = found->second.first;
  }
  if (const auto client = mState->DirectClient()) {
    client->SendNotification(registerCall);
  }
}

void ServerReconnect::AddServerCallback(const std::string& name, const ProgressFunction& fn,
                                        Value registerCall, Value unregisterCall) {
  LocalHandlerUsers::Instance().Add(
      name, [&] { RegisterProgressNotificationHandler(name, fn); },
      [&] { return KeepServerCallback(name, std::move(registerCall), std::move(unregisterCall)); });
  SendRegisterCall(name);
}

void ServerReconnect::AddServerCallback(const std::string& name, const StatusFunction& fn, Value registerCall,
                                        Value unregisterCall) {
  LocalHandlerUsers::Instance().Add(
      name, [&] { RegisterStatusChangeNotificationHandler(name, fn); },
      [&] { return KeepServerCallback(name, std::move(registerCall), std::move(unregisterCall)); });
  SendRegisterCall(name);
}

void ServerReconnect::RemoveServerCallback(const std::string& name) {
  Value unregisterCall;
  LocalHandlerUsers::Instance().Remove(name, [&] {
    std::lock_guard lock(mState->serverCallbackMutex);
    const auto found = mState->serverCallbacks.find(name);
    if (found == mState->serverCallbacks.end()) {
      return false;
    }
    unregisterCall = found->second.second;
    mState->serverCallbacks.erase(found);
    return true;
  });
  if (!unregisterCall) {
    return;
  }
  if (const auto client = mState->DirectClient()) {
    client->SendNotification(unregisterCall);
  }
}

void ServerReconnect::RemoveServerCallbacks() {
  std::map<std::string, std::pair<Value, Value>> removed;
  {
    std::lock_guard lock(mState->serverCallbackMutex);
    removed.swap(mState->serverCallbacks);
  }
  const auto client = mState->DirectClient();
  for (const auto& [name, calls] : removed) {
    LocalHandlerUsers::Instance().Remove(name, [] { return true; });
    if (client) {
      client->SendNotification(calls.second);
    }
  }
}

void ServerReconnect::RegisterNotification() {
  std::lock_guard registration(mState->registrationMutex);
  UnRegisterNotification();
  if (!mState->supportsReconnect) {
    return;
  }
  const Guid id = Guid::CreateUnique();
  GenericAssetRequestInfo target;
  {
    std::lock_guard lock(mState->mutex);
    mState->statusChangeHandlerId = id;
    target = mState->reopenTarget;
  }
  const ServerConnection endpoint = GetCallbackEndpoint();
  const StatusFunction onStatus = mState->self.Bind(
      [](ServerReconnect& self, const std::int32_t& status) { self.OnStatusChange(status); });
  Value registerCall;
  Value unregisterCall;
  if (target.IsProjectFileBased()) {
    unregisterCall = BuildCallWithGuidServerConnectionAndFile(methods::kUnRegisterServerStatusChange, id,
                                                              endpoint, target.mFile);
    registerCall = BuildCallWithGuidServerConnectionAndFile(methods::kRegisterServerStatusChange, id,
                                                            endpoint, target.mFile);
  } else {
    const CorvanaAssetInfo& asset = target.mAssetRequestInfo.mAssetInfo;
    unregisterCall = BuildCallWithGuidServerConnectionAndCorvanaAssetInfo(
        methods::kUnRegisterCorvanaServerStatusChange, id, endpoint, asset);
    registerCall = BuildCallWithGuidServerConnectionAndCorvanaAssetInfo(
        methods::kRegisterCorvanaServerStatusChange, id, endpoint, asset);
  }
  AddServerCallback(id.AsUTF8String(), onStatus, std::move(registerCall), std::move(unregisterCall));
}

void ServerReconnect::UnRegisterNotification() {
  std::lock_guard registration(mState->registrationMutex);
  Guid id;
  {
    std::lock_guard lock(mState->mutex);
    id = mState->statusChangeHandlerId;
  }
  if (!id.IsNull()) {
    RemoveServerCallback(id.AsUTF8String());
  }
}

// ---- the reconnection --------------------------------------------------------------------------
//
// Each step is the handler of the previous step's reply and runs only while the object lives. A
// step that cannot go on (an unreadable reply, no broker, no session to the new server) ends the
// reconnection with its failure's text, so that the held-back traffic is always released.

void ServerReconnect::OnSessionClose(const zeltransport::Session* closed) {
  const std::int32_t limit =
      GetDebugDatabaseLong(zelcore::debug::DebugDatabase::Instance(), kMaxReconnectKey, kDefaultMaxReconnect);
  std::int32_t attempts = 0;
  bool overLimit = false;
  {
    std::lock_guard lock(mState->mutex);
    if (closed != mState->directSession.get()) {
      return;  // a session that an earlier reconnection replaced; whoever still holds it hears of it
    }
    attempts = ++mState->reconnectAttempts;
    if (mState->reconnectInProgress != 0) {
      return;  // counted; the running reconnection carries on
    }
    // A loss beyond the limit ends at once, but as a reconnection that failed: it is counted as
    // running, so that a server's status 2 meanwhile starts none and its end releases only its own.
    overLimit = limit >= 0 && attempts > limit;
    if (overLimit) {
      ++mState->reconnectInProgress;
    }
  }
  ZEL_TRACE(kTraceChannel, 5, "Direct session lost (" << attempts << " of " << limit << ")");
  if (overLimit) {
    OnReconnectionFailed(kServerWentMissing);
  } else {
    OnStatusChange(kConnectionStatusReconnecting);
  }
}

void ServerReconnect::OnStatusChange(std::int32_t status) {
  if (status != kConnectionStatusReconnecting) {
    return;
  }
  {
    std::lock_guard lock(mState->mutex);
    // One reconnection at a time: a server that says it is going away while one runs (its session's
    // close came first) is the loss that the running one already handles.
    if (mState->reconnectInProgress != 0) {
      return;
    }
    ++mState->reconnectInProgress;
  }
  ReportStatus(kConnectionStatusReconnecting, UTF16String(), GenericAssetInfo());

  if (mState->ovmReconnectWithVersion.empty()) {
    try {
      GetSharedExecutor()->Post(mState->self.Bind(
          [](ServerReconnect& self) { self.OnReconnectionFailed(kServerHasDisconnected); }));
    } catch (const std::exception& error) {
      OnReconnectionFailed(TextOf(error));
    }
    return;
  }
  if (!mState->rpcClient) {
    OnReconnectionFailed(kNoBrokerClient);
    return;
  }
  VersionedRequest::Send(
      mState->rpcClient, BuildCallWithClientInfo(mState->ovmReconnectWithVersion, ClientInfo()),
      BuildCallWithUTF16String(mState->ovmReconnect, zelcore::config::GetClientName()),
      ReplyStep(IgnoreReply(),
                mState->self.Bind([](ServerReconnect& me) { me.OnReconnectOrvellaManagerConnectionOK(); })),
      EndsReconnection(), 0, FallBackWhileAlive());
}

ServerReconnect::FailureHandler ServerReconnect::EndsReconnection() const {
  return mState->self.Bind([](ServerReconnect& me, std::int32_t, const UTF16String& message, std::int64_t) {
    me.OnReconnectionFailed(message);
  });
}

boost::function<void(const boost::function<void()>&)> ServerReconnect::FallBackWhileAlive() const {
  // A plain request is not sent for an object that has gone since its versioned one went out.
  return mState->self.Bind(
      [](ServerReconnect&, const VersionedRequest::PlainSend& sendPlain) { sendPlain(); });
}

void ServerReconnect::OnReconnectOrvellaManagerConnectionOK() {
  Value call;
  try {
    // Asked afresh: the broker may have moved since the link was made.
    const ServerConnection broker(GetAddressForOrvellaManager(), GetPortForOrvellaManager());
    const GenericAssetRequestInfo target = mState->ReopenTarget();
    call = target.IsProjectFileBased()
               ? BuildCallWithFileServerConnectionAndBool(mState->reconnect, target.mFile, broker, false)
               : BuildCallWithCorvanaAssetInfoServerConnectionAndBool(
                     mState->corvanaReconnect, target.mAssetRequestInfo.mAssetInfo, broker, false);
  } catch (const std::exception& error) {
    OnReconnectionFailed(TextOf(error));
    return;
  }
  const auto& self = mState->self;
  mState->rpcClient->SendRequest(call, self.Bind([](ServerReconnect& me, const Value& reply, std::int64_t) {
    me.OnReconnectServerOK(reply);
  }),
                                 EndsReconnection(), 0);
}

void ServerReconnect::OnReconnectServerOK(const Value& reply) {
  boost::shared_ptr<zelmarshal::RPCClient> client;
  try {
    const ServerConnection server = GetServerConnectionProperty(reply, kReplyValueKey);
    auto session = GetSharedTransport()->ClientStart(server.GetAddress(), server.GetPort());
    if (!session) {
      OnReconnectionFailed(u"Cannot connect to the server at " +
                           zelcore::utility::UTF8to16(server.GetAddress()) + u":" +
                           zelcore::utility::UTF8to16(std::to_string(server.GetPort())));
      return;
    }
    SetDirectSession(session);
    client = boost::make_shared<zelmarshal::RPCClient>(session, u"DirectClient");
    SetDirectRPCClient(client);
  } catch (const std::exception& error) {
    OnReconnectionFailed(TextOf(error));
    return;
  }
  VersionedRequest::Send(
      client, BuildCallWithClientInfo(methods::kConnectToServerWithVersion, ClientInfo()),
      BuildCallWithUTF16StringAndGuid(methods::kConnectToServer, zelcore::config::GetClientName(),
                                      Guid::CreateUnique()),
      ReplyStep(IgnoreReply(),
                mState->self.Bind([](ServerReconnect& me) { me.OnReconnectDirectConnectionOK(); })),
      EndsReconnection(), 0, FallBackWhileAlive());
}

void ServerReconnect::OnReconnectDirectConnectionOK() {
  const GenericAssetRequestInfo target = mState->ReopenTarget();
  const auto client = mState->DirectClient();
  if (!client) {
    OnReconnectionFailed(kNoDirectClient);
    return;
  }
  const auto& self = mState->self;
  if (target.IsProjectFileBased()) {
    client->SendRequest(BuildCallWithFile(methods::kOpenProject, target.mFile),
                        self.Bind([](ServerReconnect& me, const Value& reply, std::int64_t) {
                          me.OnReconnectProjectOpenedOK(reply);
                        }),
                        EndsReconnection(), 0);
  } else {
    client->SendRequest(
        BuildCallWithCorvanaAssetRequestInfo(methods::kOpenCorvanaAsset, target.mAssetRequestInfo),
        self.Bind([](ServerReconnect& me, const Value& reply, std::int64_t) {
          me.OnReconnectCorvanaAssetOpenedOK(reply);
        }),
        EndsReconnection(), 0);
  }
}

void ServerReconnect::OnReconnectProjectOpenedOK(const Value& reply) {
  projectprotocol::ProjectInfo project;
  try {
    project = GetProjectInfoProperty(reply, kReplyValueKey);
  } catch (const std::exception& error) {
    OnReconnectionFailed(TextOf(error));
    return;
  }
  FinishReconnection(kConnectionStatusSuccess, project.name, GenericAssetInfo(project.file));
}

void ServerReconnect::OnReconnectCorvanaAssetOpenedOK(const Value& reply) {
  SourceInfo source;
  try {
    source = GetSourceInfoProperty(reply, kReplyValueKey);
  } catch (const std::exception& error) {
    OnReconnectionFailed(TextOf(error));
    return;
  }
  FinishReconnection(kConnectionStatusSuccess, source.name,
                     GenericAssetInfo(source.corvanaAssetRequestInfo.mAssetInfo));
}

void ServerReconnect::OnReconnectionFailed(const UTF16String& message) {
  FinishReconnection(kConnectionStatusFailure, message, GenericAssetInfo());
}

void ServerReconnect::FinishReconnection(ConnectionStatus status, const UTF16String& message,
                                         const GenericAssetInfo& asset) {
  ReportStatus(status, message, asset);
  if (status == kConnectionStatusSuccess) {
    try {
      RegisterNotification();
    } catch (const std::exception& error) {
      ZEL_TRACE(kTraceChannel, 1, "The server-status registration failed: " << error.what());
    }
  }
  FreePendingMessages();
}

}  // namespace orvella
