/*
 * Connects a host to an Orvella server and opens, fetches or creates projects and assets there.
 * Each operation packs its own request into a continuation and hands it to Connect, which either
 * goes straight to the handshake or first asks a broker for the endpoint to talk to. After the
 * handshake the progress registration is set up and the continuation sends the request, whose
 * reply becomes a Project or Source for the host's callback. The steps after Connect use captured
 * copies instead of the Server, so an operation can finish after its Server is gone. Init must run
 * before any operation, because Connect binds its progress handler through the self handle set
 * there.
 */
#include <utility>

#include "orvella/Server.h"

#include <boost/make_shared.hpp>
#include <exception>
#include <mutex>

#include "HostCallback.h"
#include "Records/RecordConverters.h"
#include "Utils/WeakSelf.h"
#include "Wire/CallBuilders.h"
#include "Wire/ItemConverters.h"
#include "Wire/MethodNames.h"
#include "Wire/ReplyStep.h"
#include "orvella/Project.h"
#include "orvella/ServerConnection.h"
#include "orvella/ServerReconnect.h"
#include "orvella/SharedObjects.h"
#include "orvella/Source.h"
#include "zelcore/ClientConfiguration.h"
#include "zelcore/Trace.h"
#include "zelmarshal/ErrorCode.h"
#include "zelmarshal/RPCClient.h"
#include "zelmarshal/RPCServer.h"
#include "zeltransport/SocketTransport.h"

namespace orvella {

namespace {

using orvellamanager::serverregistrationprotocol::ServerConnection;
using zelcore::filesupport::Dir;
using zelcore::filesupport::File;
using zelcore::utility::Guid;

constexpr char kTraceChannel[] = "Orvella";
// The replies read here, whether an endpoint, a project or a source, are looked up under this one
// key.
constexpr char kReplyValueKey[] = "value";

constexpr char kConnectingToServer[] =
    "$$$/orvella/orvella/ConnectingToServer=Connecting to Orvella server...";
constexpr char kConnectingToServerOK[] =
    "$$$/orvella/orvella/ConnectingToServerOK=Connected to Orvella server.";
constexpr char kConnectingToServerFailed[] =
    "$$$/orvella/orvella/ConnectingToServerFailed=Connecting to Orvella server failed.";
// Sent with one value, the project's name, which the text refers to as @0.
constexpr char kConnectingToProjectOK[] = "$$$/orvella/orvella/ConnectingToProjectOK=Connected to @0";
constexpr char kOpenProjectFailed[] =
    "$$$/orvella/orvella/OpenProjectFailed=The project could not be opened.";

// Negative, so that it cannot be mistaken for a real fraction between 0 and 1. A connection that
// works out reports -1 and then 1; one that the broker refuses reports -1 and then 0.
constexpr double kUnderWay = -1.0;
constexpr double kFailed = 0.0;
constexpr double kDone = 1.0;

// A progress report comes in the middle of a step: through HostCallback, so that what the host's
// progress callback throws does not cut the step short. The key passes whole: a server's own key
// may hold a NUL.
void Report(const Server::ProgressCallback& progress, const std::string& key, double fraction,
            const std::vector<UTF16String>& values = {}) {
  HostCallback::Call(progress, key, fraction, values);
}

}  // namespace

// What an operation needs from its Server. Connect copies these fields into locals and captures
// the copies, so pending steps do not read this struct after the Server is destroyed.
struct Server::State {
  boost::shared_ptr<ServerReconnect> serverReconnect;
  ConnectCallback connectCallback;
  boost::shared_ptr<zelmarshal::RPCServer> sharedRPCServer;
  ServerConnectionType connectionType = kServerConnectionTypeRegular;
  // Made once per Server and used again for each connection it opens: progress is registered,
  // unregistered and filed under this same id.
  Guid progressGuid;
  // When true, serverReconnect can be used for the handshake as it stands, and OpenProject and
  // GetOpenProject may skip the broker.
  bool direct = false;
  utils::WeakSelf<Server> self;

  // Guards progressCallback only: the host sets it on its thread while reply threads read it.
  mutable std::mutex progressMutex;
  ProgressCallback progressCallback;
};

// ---- life --------------------------------------------------------------------------------------

Server::Server(const ServerInfo& info, boost::shared_ptr<ServerReconnect> reconnect,
               ServerConnectionType type, const ConnectCallback& connectCallback, bool direct)
    : ServerInfo(info), mState(std::make_unique<State>()) {
  mState->serverReconnect = std::move(reconnect);
  mState->connectCallback = connectCallback;
  mState->connectionType = type;
  mState->progressGuid = Guid::CreateUnique();
  mState->direct = direct;
}

// Separate from the constructor because a weak pointer to the Server exists only once a shared
// pointer owns it.
void Server::Init(const boost::weak_ptr<Server>& self, const UTF16String& name, std::int32_t apiVersion,
                  const UTF16String& appVersion, const SourceTypeMap& sourceTypes,
                  bool supportsRemoteLinking) {
  mState->self.Init(self);
  ServerInfo::Init(name, apiVersion, appVersion, sourceTypes, supportsRemoteLinking);
  mState->sharedRPCServer = GetSharedRPCServer();
}

// Closed while mState still exists, since progress handlers bound in Connect may outlive this
// object on their connections.
Server::~Server() { mState->self.Close(); }

// Copies the connection settings but not the self handle: handlers already bound to this Server
// must go on reaching this Server and not the one assigned from.
Server& Server::operator=(const Server& other) {
  if (this == &other) {
    return *this;
  }
  ServerInfo::operator=(other);
  // Read under the other Server's lock and stored below under this one's. The two mutexes are
  // never held together, so a = b on one thread and b = a on another cannot deadlock.
  const ProgressCallback progress = other.CurrentProgress();
  mState->serverReconnect = other.mState->serverReconnect;
  mState->connectCallback = other.mState->connectCallback;
  mState->sharedRPCServer = other.mState->sharedRPCServer;
  mState->connectionType = other.mState->connectionType;
  mState->progressGuid = other.mState->progressGuid;
  mState->direct = other.mState->direct;
  SetProgressCallback(progress);
  return *this;
}

// Releasing the old callback may run the destructors of whatever the host captured. If one of
// those called back into this Server under the lock, it would block on a mutex its own thread
// holds.
void Server::SetProgressCallback(ProgressCallback callback) {
  std::lock_guard lock(mState->progressMutex);
  std::swap(mState->progressCallback, callback);  // the old one is released after the lock
}

// Returns a copy so that the callback runs with the lock released; a host may then set a new
// callback from inside the old one.
Server::ProgressCallback Server::CurrentProgress() const {
  std::lock_guard lock(mState->progressMutex);
  return mState->progressCallback;
}

// Looks the callback up for each report, so a callback set after the connection was made gets the
// reports that follow.
void Server::OnServerProgress(const std::string& key, const double& fraction,
                              const std::vector<UTF16String>& values) {
  Report(CurrentProgress(), key, fraction, values);
}

// ---- the operations ----------------------------------------------------------------------------

void Server::OpenProject(ProjectCallback callback, const File& file) {
  // Taken when the operation starts, so the project's own result is reported to this callback even
  // if the host sets another in the meantime. Reports pushed by the server go to the current one
  // instead.
  const ProgressCallback progress = CurrentProgress();
  OpenProjectImpl(
      [callback, progress, file](const boost::shared_ptr<ServerReconnect>& reconnect) {
        // Uses the connection handed to the continuation, not mState's: on the broker paths it is
        // a new one made for this operation.
        DoOpenProject(reconnect, callback, progress, file);
      },
      file);
}

void Server::OpenProjectWithJSON(ProjectCallback callback, const File& file, const UTF8String& text) {
  const ProgressCallback progress = CurrentProgress();
  OpenProjectImpl(
      [callback, progress, file, text](const boost::shared_ptr<ServerReconnect>& reconnect) {
        DoOpenProjectWithJSON(reconnect, callback, progress, file, text);
      },
      file);
}

// Unlike OpenProject, this does not look at the connection type. A direct Server shakes hands on
// its own connection, and any other asks the broker for a headed one.
void Server::GetOpenProject(ProjectCallback callback) {
  const ProgressCallback progress = CurrentProgress();
  Connect(
      mState->direct ? ConnectPath::kHandshake : ConnectPath::kHeaded,
      [callback, progress](const boost::shared_ptr<ServerReconnect>& reconnect) {
        DoGetOpenProject(reconnect, callback, progress);
      },
      File(), CorvanaAssetInfo());
}

void Server::CreateProject(ProjectCallback callback, const Dir& folder, const UTF16String& name) {
  const ProgressCallback progress = CurrentProgress();
  // Takes the headed broker path even when the Server is direct. No file is passed, since that
  // path's call does not carry one.
  Connect(
      ConnectPath::kHeaded,
      [callback, progress, folder, name](const boost::shared_ptr<ServerReconnect>& reconnect) {
        DoCreateProject(reconnect, callback, progress, folder, name);
      },
      File(), CorvanaAssetInfo());
}

void Server::OpenCorvanaAsset(AssetCallback callback, const CorvanaAssetRequestInfo& request) {
  // The asset info goes to the broker to find a server; the full request is sent only after the
  // handshake. No progress callback is captured, as the asset steps report none of their own.
  Connect(
      ConnectPath::kAssetLink,
      [callback, request](const boost::shared_ptr<ServerReconnect>& reconnect) {
        DoOpenCorvanaAsset(reconnect, callback, request);
      },
      File(), request.mAssetInfo);
}

void Server::OpenProjectImpl(const Continuation& continuation, const File& file) {
  // The type is looked at before the flag: a headed link goes through the broker even when direct.
  ConnectPath path = ConnectPath::kLink;
  // For example, a headed type with direct set gives kHeaded, a regular type with direct set gives
  // kHandshake, and a regular type without it gives kLink.
  if (mState->connectionType == kServerConnectionTypeHeaded) {
    path = ConnectPath::kHeaded;
  } else if (mState->direct) {
    path = ConnectPath::kHandshake;
  }
  Connect(path, continuation, file, CorvanaAssetInfo());
}

// ---- connecting --------------------------------------------------------------------------------

void Server::Connect(ConnectPath path, const Continuation& continuation, const File& file,
                     const CorvanaAssetInfo& asset) {
  const boost::shared_ptr<ServerReconnect> reconnect = mState->serverReconnect;
  const ConnectCallback connectCallback = mState->connectCallback;
  const Guid progressId = mState->progressGuid;
  const ServerConnection broker(reconnect->GetHostAddress(), reconnect->GetConnectionPort());
  // Two progress routes leave this method. This copy takes the first report and a broker failure,
  // while the trampoline below takes the connected report and what the server pushes later.
  const ProgressCallback progressNow = CurrentProgress();
  Report(progressNow, kConnectingToServer, kUnderWay);

  // Reaches whatever progress callback the Server has when the report comes, while it lives.
  const ProgressCallback trampoline = mState->self.Bind(
      [](Server& self, const std::string& key, const double& fraction,
         const std::vector<UTF16String>& values) { self.OnServerProgress(key, fraction, values); });

  // No new connection is made here: the handshake and the operation run on the Server's own
  // ServerReconnect, which later direct operations share.
  if (path == ConnectPath::kHandshake) {
    Handshake(reconnect, connectCallback, trampoline, progressId, continuation);
    return;
  }

  // Sent with the link and asset calls only; the headed call has no place for it.
  const bool noReconnect = mState->connectionType == kServerConnectionTypeNoReconnect;
  Value call;
  switch (path) {
    case ConnectPath::kHeaded:
      call = BuildCallWithServerConnection(reconnect->GetHeadedConnect(), broker);
      break;
    case ConnectPath::kLink:
      call = BuildCallWithFileServerConnectionAndBool(reconnect->GetReconnect(), file, broker, noReconnect);
      break;
    // This is kAssetLink: kHandshake returned above and the other two paths have their own cases.
    default:
      call = BuildCallWithCorvanaAssetInfoServerConnectionAndBool(reconnect->GetCorvanaReconnect(), asset,
                                                                  broker, noReconnect);
      break;
  }
  // One ending for both a missing client and a failed request. It ignores the error details and
  // captures copies, so it can run after the Server is gone.
  const auto failed = [connectCallback, progressNow](std::int32_t, const UTF16String&, std::int64_t) {
    OnServerFailed(connectCallback, progressNow);
  };
  const boost::shared_ptr<zelmarshal::RPCClient> brokerClient = reconnect->GetRPCClient();
  if (!brokerClient) {
    // Never on the caller's stack.
    GetSharedExecutor()->Post([failed] { failed(zelmarshal::kErrorNoSession, UTF16String(), 0); });
    return;
  }
  // The reply is read in two stages: the first lambda extracts the endpoint and the second gets it
  // as a typed value, so OnServerOK never handles the raw reply.
  brokerClient->SendRequest(
      call,
      ReplyStep([](const Value& reply) { return GetServerConnectionProperty(reply, kReplyValueKey); },
                [reconnect, connectCallback, trampoline, progressId,
                 continuation](const ServerConnection& endpoint) {
                  OnServerOK(reconnect, connectCallback, trampoline, progressId, continuation, endpoint);
                }),
      failed, 0);
}

// Second half of the broker paths: starts a session to the endpoint that the broker named, puts it
// on a new connection and goes on with the same handshake that a direct Server uses.
void Server::OnServerOK(const boost::shared_ptr<ServerReconnect>& reconnect,
                        const ConnectCallback& connectCallback, const ProgressCallback& progress,
                        const Guid& progressId, const Continuation& continuation,
                        const ServerConnection& endpoint) {
  // Each broker path gives the operation a connection of its own.
  const boost::shared_ptr<ServerReconnect> connection = ServerReconnect::Create(reconnect);
  boost::shared_ptr<zeltransport::Session> session;
  // An exception and a null session end the same way. Catching here leaves session null, so the
  // test below tells the host about both; without the catch, a throw would skip the connect
  // callback.
  try {
    session = GetSharedTransport()->ClientStart(endpoint.GetAddress(), endpoint.GetPort());
  } catch (const std::exception& error) {
    ZEL_TRACE(kTraceChannel, 5, "No session to the server: " << error.what());
  }
  if (!session) {
    ZEL_TRACE(kTraceChannel, 5,
              "No session to the server at " << endpoint.GetAddress() << ":" << endpoint.GetPort());
    OnDirectConnectionFailed(connectCallback);
    return;
  }
  // Session and client are put in place before the handshake, which is the first request sent on
  // this connection.
  connection->SetDirectSession(session);
  connection->SetDirectRPCClient(boost::make_shared<zelmarshal::RPCClient>(session, u"DirectClient"));
  Handshake(connection, connectCallback, progress, progressId, continuation);
}

// Tries the versioned connect call first. If it fails, the older form without client info is tried
// once, and only the failure of that one ends the connection attempt.
void Server::Handshake(const boost::shared_ptr<ServerReconnect>& reconnect,
                       const ConnectCallback& connectCallback, const ProgressCallback& progress,
                       const Guid& progressId, const Continuation& continuation) {
  reconnect->SendDirectRequest(
      BuildCallWithClientInfo(methods::kConnectToServerWithVersion, ClientInfo()),
      ReplyStep(IgnoreReply(),
                [reconnect, connectCallback, progress, progressId, continuation] {
                  OnDirectConnectionOK(reconnect, connectCallback, progress, progressId, continuation);
                }),
      [reconnect, connectCallback, progress, progressId, continuation](std::int32_t, const UTF16String&,
                                                                       std::int64_t requestId) {
        OnDirectConnectionWithVersionFailed(reconnect, connectCallback, progress, progressId, continuation,
                                            requestId);
      },
      false, 0);
}

// The fallback for a server that does not answer the versioned call with success. It sends the
// client's name and a fresh Guid, not the progress id, and passes on the id of the failed request
// where the first attempt passed 0.
void Server::OnDirectConnectionWithVersionFailed(const boost::shared_ptr<ServerReconnect>& reconnect,
                                                 const ConnectCallback& connectCallback,
                                                 const ProgressCallback& progress, const Guid& progressId,
                                                 const Continuation& continuation, std::int64_t requestId) {
  reconnect->SendDirectRequest(
      BuildCallWithUTF16StringAndGuid(methods::kConnectToServer, zelcore::config::GetClientName(),
                                      Guid::CreateUnique()),
      ReplyStep(IgnoreReply(),
                [reconnect, connectCallback, progress, progressId, continuation] {
                  OnDirectConnectionOK(reconnect, connectCallback, progress, progressId, continuation);
                }),
      [connectCallback](std::int32_t, const UTF16String&, std::int64_t) {
        // No third attempt. The host hears of this through the connect callback; the operation's
        // own callback is not called, because the continuation never ran.
        OnDirectConnectionFailed(connectCallback);
      },
      false, requestId);
}

// Cannot fail: the connection holds this process's listener since it was made.
void Server::OnDirectConnectionOK(const boost::shared_ptr<ServerReconnect>& reconnect,
                                  const ConnectCallback& /*connectCallback*/,
                                  const ProgressCallback& progress, const Guid& progressId,
                                  const Continuation& continuation) {
  // On the route from Connect this is the trampoline, so the report reaches the callback the
  // Server has now, or none if the Server is gone.
  Report(progress, kConnectingToServerOK, kDone);
  const ServerConnection callbackEndpoint = reconnect->GetCallbackEndpoint();
  // Both calls carry the same id and endpoint and differ only in method name, so that what is
  // unregistered is exactly what was registered.
  Value unregisterCall =
      BuildCallWithGuidAndServerConnection(methods::kUnRegisterServerProgress, progressId, callbackEndpoint);
  Value registerCall =
      BuildCallWithGuidAndServerConnection(methods::kRegisterServerProgress, progressId, callbackEndpoint);
  // Done before the continuation, so that the progress callback is already in place when the
  // operation's own request is made.
  reconnect->AddServerCallback(progressId.AsUTF8String(), progress, std::move(registerCall),
                               std::move(unregisterCall));
  continuation(reconnect);
}

// Ends an attempt that got no endpoint from the broker: progress goes from -1 to 0 and the connect
// callback gets a null Server.
void Server::OnServerFailed(const ConnectCallback& connectCallback, const ProgressCallback& progress) {
  Report(progress, kConnectingToServerFailed, kFailed);
  HostCallback::Call(connectCallback, kConnectionStatusFailure, boost::shared_ptr<Server>());
}

// Ends an attempt that had an endpoint or a direct connection but got no session or no accepted
// handshake. It calls the connect callback alone, with a null Server.
void Server::OnDirectConnectionFailed(const ConnectCallback& connectCallback) {
  HostCallback::Call(connectCallback, kConnectionStatusFailure, boost::shared_ptr<Server>());
}

// ---- once connected ----------------------------------------------------------------------------

void Server::SendProjectRequest(const boost::shared_ptr<ServerReconnect>& reconnect,
                                const ProjectCallback& callback, const ProgressCallback& progress,
                                Value call) {
  reconnect->SendDirectRequest(
      std::move(call),
      ReplyStep([](const Value& reply) { return GetProjectInfoProperty(reply, kReplyValueKey); },
                [reconnect, callback, progress](const projectprotocol::ProjectInfo& info) {
                  OnProjectOpenedOK(reconnect, callback, progress, info);
                }),
      [callback, progress](std::int32_t, const UTF16String&, std::int64_t) {
        OnProjectOpenFailed(callback, progress);
      },
      false, 0);
}

void Server::DoOpenProject(const boost::shared_ptr<ServerReconnect>& reconnect,
                           const ProjectCallback& callback, const ProgressCallback& progress,
                           const File& file) {
  SendProjectRequest(reconnect, callback, progress, BuildCallWithFile(methods::kOpenProject, file));
}

void Server::DoOpenProjectWithJSON(const boost::shared_ptr<ServerReconnect>& reconnect,
                                   const ProjectCallback& callback, const ProgressCallback& progress,
                                   const File& file, const UTF8String& text) {
  SendProjectRequest(reconnect, callback, progress,
                     BuildCallWithFileAndUTF8String(methods::kOpenProjectWithJSON, file, text));
}

// Sends no arguments: the server decides which project it has open, and the reply's info names it.
void Server::DoGetOpenProject(const boost::shared_ptr<ServerReconnect>& reconnect,
                              const ProjectCallback& callback, const ProgressCallback& progress) {
  SendProjectRequest(reconnect, callback, progress, BuildCallWithNoArguments(methods::kGetOpenProject));
}

void Server::DoCreateProject(const boost::shared_ptr<ServerReconnect>& reconnect,
                             const ProjectCallback& callback, const ProgressCallback& progress,
                             const Dir& folder, const UTF16String& name) {
  SendProjectRequest(reconnect, callback, progress,
                     BuildCallWithDirAndUTF16String(methods::kCreateProject, folder, name));
}

void Server::DoOpenCorvanaAsset(const boost::shared_ptr<ServerReconnect>& reconnect,
                                const AssetCallback& callback, const CorvanaAssetRequestInfo& request) {
  // Does not use SendProjectRequest, because the reply holds a SourceInfo and the host gets a
  // Source in place of a Project.
  reconnect->SendDirectRequest(
      BuildCallWithCorvanaAssetRequestInfo(methods::kOpenCorvanaAsset, request),
      ReplyStep(
          [](const Value& reply) { return GetSourceInfoProperty(reply, kReplyValueKey); },
          [reconnect, callback](const SourceInfo& info) { OnOpenCorvanaAssetOK(reconnect, callback, info); }),
      [callback](std::int32_t, const UTF16String&, std::int64_t) { OnOpenCorvanaAssetFailed(callback); },
      false, 0);
}

void Server::OnProjectOpenedOK(const boost::shared_ptr<ServerReconnect>& reconnect,
                               const ProjectCallback& callback, const ProgressCallback& progress,
                               const projectprotocol::ProjectInfo& info) {
  // Set before the host sees the project, so that a reconnection from here on knows what to
  // reopen. The file is the one the server reported, which need not be spelled like the one the
  // host asked for.
  reconnect->SetReconnectProject(info.file);
  const boost::shared_ptr<Project> project = boost::make_shared<Project>(reconnect, callback);
  project->Init(info.name, info.file);
  // The name fills @0. The report comes before the project callback, so a host that shows progress
  // sees the end of it before it starts using the project.
  Report(progress, kConnectingToProjectOK, kDone, {info.name});
  callback(kConnectionStatusSuccess, project);
}

// Reached when the connection works but the project request fails, so the failure goes to the
// project callback and not to the connect callback.
void Server::OnProjectOpenFailed(const ProjectCallback& callback, const ProgressCallback& progress) {
  Report(progress, kOpenProjectFailed, kFailed);
  HostCallback::Call(callback, kConnectionStatusFailure, boost::shared_ptr<Project>());
}

void Server::OnOpenCorvanaAssetOK(const boost::shared_ptr<ServerReconnect>& reconnect,
                                  const AssetCallback& callback, const SourceInfo& info) {
  // A reconnection reopens the asset as the server describes it, not as the host asked for it.
  reconnect->SetReconnectCorvanaAsset(info.corvanaAssetRequestInfo);
  // CreateSource already listens for reconnections, but the Source ignores them until Init has
  // stored its description. Init must therefore come before the Source is handed over. The empty
  // ReleaseCallback means that nobody asks to hear of its end.
  const boost::shared_ptr<Source> source = Source::CreateSource(reconnect, callback);
  source->Init(info, Source::ReleaseCallback());
  callback(kConnectionStatusSuccess, source);
}

// Gives the asset callback a null Source; there is no progress report to close.
void Server::OnOpenCorvanaAssetFailed(const AssetCallback& callback) {
  HostCallback::Call(callback, kConnectionStatusFailure, boost::shared_ptr<Source>());
}

}  // namespace orvella
