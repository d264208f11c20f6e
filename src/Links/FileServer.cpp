#include <utility>

#include "orvella/FileServer.h"

#include <boost/make_shared.hpp>
#include <mutex>

#include "Links/DirectConnection.h"
#include "Links/SourceOpenErrorText.h"
#include "Model/HostCallback.h"
#include "Records/RecordConverters.h"
#include "Utils/CallbackListener.h"
#include "Utils/WeakSelf.h"
#include "Wire/CallBuilders.h"
#include "Wire/MethodNames.h"
#include "Wire/ReplyStep.h"
#include "orvella/OrvellaManager.h"
#include "orvella/ServerConnection.h"
#include "orvella/ServerReconnect.h"
#include "orvella/SharedObjects.h"
#include "orvella/Source.h"
#include "zelcore/Guid.h"
#include "zelcore/StringConversions.h"
#include "zelcore/Trace.h"
#include "zelmarshal/ErrorCode.h"
#include "zelmarshal/FunctionRequestHandler.h"
#include "zelmarshal/MessageRegistrar.h"
#include "zelmarshal/RPCClient.h"
#include "zelmarshal/RPCServer.h"
#include "zelmarshal/Responder.h"

namespace orvella {

namespace {

using orvellamanager::serverregistrationprotocol::ServerConnection;
using zelcore::filesupport::File;
using zelcore::utility::Guid;
using Value = zelcore::serialization::Value;

constexpr char kTraceChannel[] = "orvella::FileServer";
constexpr char kReplyValueKey[] = "value";
constexpr char16_t kOffline[] = u"Offline";
// The server name that chooses the video-editing path; compared exactly.
constexpr char16_t kVideoEditingServerName[] = u"Valdren";

constexpr char kConnectingToServer[] =
    "$$$/orvella/orvella/ConnectingToServer=Connecting to Orvella server...";
constexpr char kConnectingToServerOK[] =
    "$$$/orvella/orvella/ConnectingToServerOK=Connected to Orvella server.";
constexpr char kConnectingToServerFailed[] =
    "$$$/orvella/orvella/ConnectingToServerFailed=Connecting to Orvella server failed.";
constexpr double kUnderWay = -1.0;
constexpr double kFailed = 0.0;
constexpr double kDone = 1.0;

// The code of an open's own success, and of every later report of its source.
constexpr std::int32_t kOpened = 0;
constexpr std::int32_t kLaterReportCode = 1;

using ProgressCallback = FileServer::ProgressCallback;
using OpenCallback = FileServer::OpenCallback;
using ConnectionCallback = FileServer::ConnectionCallback;
using Continuation = boost::function<void(const boost::shared_ptr<ServerReconnect>&)>;

// A progress report comes in the middle of a step: through HostCallback, so that what the host's
// progress callback throws does not cut the step short.

void Report(const ProgressCallback& progress, const char* key, double fraction) {
  HostCallback::Call(progress, key, fraction, std::vector<UTF16String>());
}

// ---- the steps of an open; each holds copies of what it needs, never the file server ----------

void CloseFile(const UTF16String& path, const boost::shared_ptr<ServerReconnect>& connection) {
  connection->SendDirectNotification(BuildCallWithUTF16String(methods::kCloseFile, path));
}

void OnSourceOpenedOK(const OpenCallback& callback, const SourceInfo& info,
                      const boost::shared_ptr<ServerReconnect>& connection, const UTF16String& path) {
  const Source::Ptr source = Source::CreateSource(
      connection, [callback, path](ConnectionStatus status, const boost::shared_ptr<Source>& reported) {
        callback(status, reported, path, kLaterReportCode, kOffline);
      });
  source->Init(info, [path, connection](const Guid&) { CloseFile(path, connection); });
  callback(kConnectionStatusSuccess, source, path, kOpened, UTF16String());
}

void OnSourceOpenFailed(const OpenCallback& callback, const UTF16String& path, std::int32_t code,
                        const UTF16String& message) {
  ZEL_TRACE(kTraceChannel, 0,
            "OnSourceOpenFailed - filepath = " << zelcore::utility::UTF16to8(path)
                                               << " , error code = " << code
                                               << " errorString = " << zelcore::utility::UTF16to8(message));
  callback(kConnectionStatusFailure, Source::Ptr(), path, code, GetSourceOpenErrorText(code));
}

/// Sends "OpenFile" [path] through `connection`, or on `client` itself when one is given.
void DoOpenFile(const boost::shared_ptr<ServerReconnect>& connection, const OpenCallback& callback,
                const File& file, const boost::shared_ptr<zelmarshal::RPCClient>& client = {}) {
  const UTF16String& path = file.FullPath();
  const ReplyStep opened([](const Value& reply) { return GetSourceInfoProperty(reply, kReplyValueKey); },
                         [callback, connection, path](const SourceInfo& info) {
                           OnSourceOpenedOK(callback, info, connection, path);
                         });
  const auto failed = [callback, path](std::int32_t code, const UTF16String& message, std::int64_t) {
    OnSourceOpenFailed(callback, path, code, message);
  };
  const Value call = BuildCallWithFile(methods::kOpenFile, file);
  if (client) {
    client->SendRequest(call, opened, failed, 0);
  } else {
    connection->SendDirectRequest(call, opened, failed, false, 0);
  }
}

void OnDirectConnectionFailed(const ConnectionCallback& connectionCallback) {
  connectionCallback(kConnectionStatusFailure, FileServer::Ptr());
}

void OnServerFailed(const ConnectionCallback& connectionCallback, const ProgressCallback& progress) {
  Report(progress, kConnectingToServerFailed, kFailed);
  connectionCallback(kConnectionStatusFailure, FileServer::Ptr());
}

void OnDirectConnectionOK(const boost::shared_ptr<ServerReconnect>& connection,
                          const ProgressCallback& progress, const Guid& progressId,
                          const ProgressCallback& forwarder, const Continuation& continuation) {
  // The connection has held this process's listener since the open started: this cannot fail.
  const ServerConnection endpoint = connection->GetCallbackEndpoint();
  Value registerCall =
      BuildCallWithGuidAndServerConnection(methods::kRegisterServerProgress, progressId, endpoint);
  Value unregisterCall =
      BuildCallWithGuidAndServerConnection(methods::kUnRegisterServerProgress, progressId, endpoint);
  Report(progress, kConnectingToServerOK, kDone);
  // Under the file server's own handler name and counted with it: the local handler stays while the
  // file server or any file's connection keeps the name, and forwards to the file server's progress
  // callback as it is when a notification arrives.
  connection->AddServerCallback(progressId.AsUTF8String(), forwarder, std::move(registerCall),
                                std::move(unregisterCall));
  continuation(connection);
}

void OnServerOK(const boost::shared_ptr<ServerReconnect>& brokerLink,
                const ConnectionCallback& connectionCallback, const ProgressCallback& progress,
                const Guid& progressId, const ProgressCallback& forwarder, const Continuation& continuation,
                const ServerConnection& endpoint) {
  const boost::shared_ptr<ServerReconnect> connection = ServerReconnect::Create(brokerLink);
  const links::DirectConnection direct = links::OpenDirectConnection(endpoint);
  if (!direct.session) {
    OnDirectConnectionFailed(connectionCallback);
    return;
  }
  connection->SetDirectSession(direct.session);
  connection->SetDirectRPCClient(direct.client);
  links::SendConnectHandshake(direct.client,
                              ReplyStep(IgnoreReply(),
                                        [connection, progress, progressId, forwarder, continuation] {
                                          OnDirectConnectionOK(connection, progress, progressId, forwarder,
                                                               continuation);
                                        }),
                              [connectionCallback](std::int32_t, const UTF16String&, std::int64_t) {
                                OnDirectConnectionFailed(connectionCallback);
                              });
}

void SendConformAudioRequest(const boost::shared_ptr<zelmarshal::RPCClient>& client, const Value& call,
                             const FileServer::ConformAudioCallback& callback) {
  client->SendRequest(
      call,
      ReplyStep([](const Value& reply) { return GetBoolProperty(reply, kReplyValueKey); },
                [callback](bool value) { callback(true, value); }),
      [callback](std::int32_t, const UTF16String&, std::int64_t) { callback(false, true); }, 0);
}

void SendMediaAcceleratorPathRequest(const boost::shared_ptr<zelmarshal::RPCClient>& client,
                                     const Value& call, const FileServer::PathCallback& callback) {
  client->SendRequest(
      call,
      ReplyStep([](const Value& reply) { return GetUTF16StringProperty(reply, kReplyValueKey); },
                [callback](const UTF16String& path) { callback(path); }),
      [callback](std::int32_t, const UTF16String&, std::int64_t) { callback(UTF16String()); }, 0);
}

}  // namespace

struct FileServer::State {
  boost::shared_ptr<zelmarshal::RPCClient> rpcClient;
  boost::shared_ptr<zeltransport::Session> directSession;
  boost::shared_ptr<zelmarshal::RPCClient> directRPCClient;
  // This process's listener, held from Init on, and the endpoint both announcements name.
  boost::shared_ptr<zelmarshal::RPCServer> sharedRPCServer;
  ServerConnection callbackEndpoint;
  ConnectionCallback connectionCallback;
  Guid progressNotificationID = Guid::CreateUnique();
  Guid codecInvocationID = Guid::CreateUnique();
  // Keeps the progress handler's name, counted with the connections of the files opened on the
  // video-editing path (which announce the same name), and sends its register and unregister
  // calls on the direct client. Made by Init.
  boost::shared_ptr<ServerReconnect> announcer;
  bool codecHandlerRegistered = false;
  // The client that announced the codec handler; its withdrawal goes there too, also after an
  // assignment has given this file server another server's clients.
  boost::shared_ptr<zelmarshal::RPCClient> codecAnnouncedOn;
  utils::WeakSelf<FileServer> self;

  // Guards the two host callbacks: the host sets them while the handlers read them.
  mutable std::mutex callbackMutex;
  ProgressCallback progressCallback;
  CodecInvocationCallback codecInvocationCallback;

  ProgressCallback Forwarder() const {
    return self.Bind(
        [](FileServer& server, const std::string& key, const double& fraction,
           const std::vector<UTF16String>& values) { server.OnServerProgress(key, fraction, values); });
  }
};

FileServer::FileServer(const boost::shared_ptr<zelmarshal::RPCClient>& rpcClient,
                       const ConnectionCallback& connectionCallback,
                       boost::shared_ptr<zeltransport::Session> session,
                       boost::shared_ptr<zelmarshal::RPCClient> directClient)
    : mState(std::make_unique<State>()) {
  mState->rpcClient = rpcClient;
  mState->connectionCallback = connectionCallback;
  mState->directSession = std::move(session);
  mState->directRPCClient = std::move(directClient);
}

void FileServer::Init(const UTF16String& name, std::int32_t apiVersion, const UTF16String& appVersion,
                      const SourceTypeMap& sourceTypes, bool supportsRemoteLinking) {
  ServerInfo::Init(name, apiVersion, appVersion, sourceTypes, supportsRemoteLinking);
  mState->self.Init(weak_from_this());
  // Held by the link that makes this file server, so this cannot fail.
  mState->sharedRPCServer = GetSharedRPCServer();
  mState->callbackEndpoint = utils::CallbackEndpointOf(mState->sharedRPCServer);
  const ServerConnection& endpoint = mState->callbackEndpoint;

  const Guid& progressId = mState->progressNotificationID;
  mState->announcer = ServerReconnect::Create(mState->rpcClient, false);
  mState->announcer->SetDirectRPCClient(mState->directRPCClient);
  mState->announcer->AddServerCallback(
      progressId.AsUTF8String(), mState->Forwarder(),
      BuildCallWithGuidAndServerConnection(methods::kRegisterServerProgress, progressId, endpoint),
      BuildCallWithGuidAndServerConnection(methods::kUnRegisterServerProgress, progressId, endpoint));

  const Guid& codecId = mState->codecInvocationID;
  using CodecHandler = zelmarshal::FunctionRequestHandler<void(zelmarshal::Responder&, UTF8String)>;
  const CodecHandler::Function onCodec =
      mState->self.Bind([](FileServer& server, zelmarshal::Responder& responder, const UTF8String& text) {
        server.OnCodecInvocation(responder, text);
      });
  zelmarshal::MessageRegistrar::Instance()->Register(codecId.AsUTF8String(),
                                                     boost::make_shared<CodecHandler>(onCodec));
  mState->codecHandlerRegistered = true;
  mState->codecAnnouncedOn = mState->directRPCClient;
  mState->codecAnnouncedOn->SendNotification(
      BuildCallWithGuidAndServerConnection(methods::kRegisterCodecInvocation, codecId, endpoint));
}

FileServer::~FileServer() {
  mState->self.Close();
  if (mState->announcer) {
    // Withdraws the local handler unless an opened file still keeps the name, and sends
    // "UnRegisterServerProgress".
    mState->announcer->RemoveServerCallback(mState->progressNotificationID.AsUTF8String());
  }
  if (mState->codecHandlerRegistered) {
    zelmarshal::MessageRegistrar::Instance()->UnRegister(mState->codecInvocationID.AsUTF8String());
    mState->codecAnnouncedOn->SendNotification(BuildCallWithGuidAndServerConnection(
        methods::kUnRegisterCodecInvocation, mState->codecInvocationID, mState->callbackEndpoint));
  }
}

FileServer& FileServer::operator=(const FileServer& other) {
  if (this == &other) {
    return *this;
  }
  ServerInfo::operator=(other);
  mState->rpcClient = other.mState->rpcClient;
  mState->directSession = other.mState->directSession;
  mState->directRPCClient = other.mState->directRPCClient;
  mState->sharedRPCServer = other.mState->sharedRPCServer;
  mState->connectionCallback = other.mState->connectionCallback;
  SetProgressCallback(other.CurrentProgress());
  SetCodecInvocationCallback(other.CurrentCodecInvocation());
  return *this;
}

// ---- opening -----------------------------------------------------------------------------------

void FileServer::OpenFile(OpenCallback callback, const File& file) {
  if (GetName() == kVideoEditingServerName) {
    OpenThroughBroker(callback, file);
  } else {
    OpenDirectly(callback, file);
  }
}

void FileServer::OpenThroughBroker(const OpenCallback& callback, const File& file) {
  const std::string address = GetAddressForOrvellaManager();
  const std::uint16_t port = GetPortForOrvellaManager();  // may block, and throws without a broker
  // Only the create-link method: a file opened this way cannot be reconnected. This is meant.
  const boost::shared_ptr<ServerReconnect> brokerLink =
      ServerReconnect::Create(mState->rpcClient, address, port, std::string(), std::string(),
                              methods::kCreateVdrOrvella, std::string(), true);
  const ServerConnection broker(brokerLink->GetHostAddress(), brokerLink->GetConnectionPort());
  const Continuation continuation = [callback, file](const boost::shared_ptr<ServerReconnect>& connection) {
    DoOpenFile(connection, callback, file);
  };
  const ProgressCallback progress = CurrentProgress();
  const ConnectionCallback connectionCallback = mState->connectionCallback;
  const Guid progressId = mState->progressNotificationID;
  const ProgressCallback forwarder = mState->Forwarder();

  Report(progress, kConnectingToServer, kUnderWay);
  const auto failed = [connectionCallback, progress](std::int32_t, const UTF16String&, std::int64_t) {
    OnServerFailed(connectionCallback, progress);
  };
  const boost::shared_ptr<zelmarshal::RPCClient> brokerClient = brokerLink->GetRPCClient();
  if (!brokerClient) {
    // Never on the caller's stack.
    GetSharedExecutor()->Post([failed] { failed(zelmarshal::kErrorNoSession, UTF16String(), 0); });
    return;
  }
  brokerClient->SendRequest(
      BuildCallWithFileServerConnectionAndBool(brokerLink->GetReconnect(), file, broker, false),
      ReplyStep([](const Value& reply) { return GetServerConnectionProperty(reply, kReplyValueKey); },
                [brokerLink, connectionCallback, progress, progressId, forwarder,
                 continuation](const ServerConnection& endpoint) {
                  OnServerOK(brokerLink, connectionCallback, progress, progressId, forwarder, continuation,
                             endpoint);
                }),
      failed, 0);
}

void FileServer::OpenDirectly(const OpenCallback& callback, const File& file) {
  // The file shares the file server's session: no broker methods, so no reconnection.
  const boost::shared_ptr<ServerReconnect> connection = ServerReconnect::Create(mState->rpcClient, false);
  if (mState->directSession) {
    connection->SetDirectSession(mState->directSession);
  }
  connection->SetDirectRPCClient(mState->directRPCClient);
  DoOpenFile(connection, callback, file, mState->directRPCClient);
}

// ---- settings ----------------------------------------------------------------------------------

void FileServer::GetConformAudio(const ConformAudioCallback& callback) const {
  SendConformAudioRequest(mState->directRPCClient, BuildCallWithNoArguments(methods::kGetConformAudio),
                          callback);
}

void FileServer::SetConformAudio(bool value, const ConformAudioCallback& callback) {
  SendConformAudioRequest(mState->directRPCClient, BuildCallWithBool(methods::kSetConformAudio, value),
                          callback);
}

void FileServer::GetMediaAcceleratorPath(const PathCallback& callback) const {
  SendMediaAcceleratorPathRequest(mState->directRPCClient,
                                  BuildCallWithNoArguments(methods::kGetMediaAcceleratorPath), callback);
}

void FileServer::SetMediaAcceleratorPath(const UTF16String& path, const PathCallback& callback) {
  SendMediaAcceleratorPathRequest(
      mState->directRPCClient, BuildCallWithUTF16String(methods::kSetMediaAcceleratorPath, path), callback);
}

// ---- the server's calls ------------------------------------------------------------------------

void FileServer::SetProgressCallback(const ProgressCallback& callback) {
  ProgressCallback replaced = callback;
  std::lock_guard lock(mState->callbackMutex);
  std::swap(mState->progressCallback, replaced);  // the old one is released after the lock
}

void FileServer::SetCodecInvocationCallback(const CodecInvocationCallback& callback) {
  CodecInvocationCallback replaced = callback;
  std::lock_guard lock(mState->callbackMutex);
  std::swap(mState->codecInvocationCallback, replaced);
}

FileServer::ProgressCallback FileServer::CurrentProgress() const {
  std::lock_guard lock(mState->callbackMutex);
  return mState->progressCallback;
}

FileServer::CodecInvocationCallback FileServer::CurrentCodecInvocation() const {
  std::lock_guard lock(mState->callbackMutex);
  return mState->codecInvocationCallback;
}

void FileServer::OnServerProgress(const std::string& key, const double& fraction,
                                  const std::vector<UTF16String>& values) {
  if (const ProgressCallback progress = CurrentProgress()) {
    progress(key, fraction, values);
  }
}

void FileServer::OnCodecInvocation(zelmarshal::Responder& responder, const UTF8String& text) {
  bool answer = true;
  if (const CodecInvocationCallback decide = CurrentCodecInvocation()) {
    answer = decide(text);
  }
  const Value reply = zelcore::serialization::MakeObject();
  zelcore::serialization::AddToObject(reply, kReplyValueKey, BoolToAny(answer));
  responder.SendGeneralResult(reply);
}

}  // namespace orvella
