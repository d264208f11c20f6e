#include <utility>

#include "orvella/OXSelfLinkServer.h"

#include <boost/make_shared.hpp>

#include "Links/DirectConnection.h"
#include "Links/SelfLinkExecutable.h"
#include "Records/RecordConverters.h"
#include "Wire/CallBuilders.h"
#include "Wire/ItemConverters.h"
#include "Wire/MethodNames.h"
#include "Wire/ReplyStep.h"
#include "orvella/Project.h"
#include "orvella/ServerReconnect.h"
#include "orvella/SharedObjects.h"
#include "zelcore/CommonDirs.h"
#include "zelcore/StringConversions.h"
#include "zelcore/Trace.h"
#include "zelmarshal/ErrorCode.h"
#include "zelmarshal/RPCClient.h"

namespace orvella {

namespace {

constexpr char kReplyValueKey[] = "value";

/// The failure's message; a text of its own when the peer sent none, so that a failure never reads
/// as the empty text of a success.
UTF16String FailureText(const char16_t* what, std::int32_t code, const UTF16String& message) {
  if (!message.empty()) {
    return message;
  }
  return what + zelcore::utility::UTF8to16(" failed (error " + std::to_string(code) + ")");
}

}  // namespace

OXSelfLinkServer::OXSelfLinkServer(const ServerInfo& description,
                                   boost::shared_ptr<ServerReconnect> reconnect,
                                   const StatusCallback& callback)
    : ServerInfo(description),
      mServerReconnect(std::move(reconnect)),
      mCallback(callback),
      mConnected(boost::make_shared<std::atomic<bool>>(false)) {
  // Holds a copy of the callback, not the self-link, so that the connection never keeps it alive.
  mStatusCallbackId = mServerReconnect->AddStatusCallback(
      [callback, connected = mConnected](ConnectionStatus status, const UTF16String& message,
                                         const zelcore::filesupport::File& file) {
        if (connected->load(std::memory_order_acquire)) {
          ReconnectStatus(status, message, file, callback);
        }
      });
}

OXSelfLinkServer::~OXSelfLinkServer() { mServerReconnect->RemoveStatusCallback(mStatusCallbackId); }

void OXSelfLinkServer::Init(const UTF16String& name, std::int32_t apiVersion, const UTF16String& appVersion,
                            const SourceTypeMap& sourceTypes, bool supportsRemoteLinking) {
  ServerInfo::Init(name, apiVersion, appVersion, sourceTypes, supportsRemoteLinking);
}

// ---- the connect sequence ----------------------------------------------------------------------

std::int64_t OXSelfLinkServer::Connect(Ptr link, StatusCallback callback, const UTF16String& text,
                                       const std::string& address, std::uint16_t port) {
  const boost::shared_ptr<zelmarshal::RPCClient> broker = link->mServerReconnect->GetRPCClient();
  if (!broker) {
    GetSharedExecutor()->Post(
        [callback] { OnServerFailed(callback, zelmarshal::kErrorNoSession, u"no broker", 0); });
    return 0;
  }
  const zelcore::filesupport::File executable =
      SelfLinkExecutable(zelcore::filesupport::commondirs::MainExecutableFile());
  return broker->SendRequest(
      BuildCallWithFileServerConnectionAndUTF16String(methods::kCreateOXSelflink, executable,
                                                      ServerConnection(address, port), text),
      ReplyStep([](const Value& reply) { return GetServerConnectionProperty(reply, kReplyValueKey); },
                [link, callback](const ServerConnection& endpoint, std::int64_t requestId) {
                  OnServerOK(link, callback, endpoint, requestId);
                }),
      [callback](std::int32_t code, const UTF16String& message, std::int64_t requestId) {
        OnServerFailed(callback, code, message, requestId);
      },
      0);
}

void OXSelfLinkServer::OnServerOK(const Ptr& link, const StatusCallback& callback,
                                  const ServerConnection& endpoint, std::int64_t requestId) {
  const boost::shared_ptr<ServerReconnect>& connection = link->mServerReconnect;
  const links::DirectConnection direct = links::OpenDirectConnection(endpoint);
  if (!direct.session) {
    OnDirectConnectionFailed(callback, zelmarshal::kErrorNoSession, u"no session", requestId);
    return;
  }
  connection->SetDirectSession(direct.session);
  connection->SetDirectRPCClient(direct.client);
  // The handshake and its fallback go out under the broker request's id: one id for the sequence.
  links::SendConnectHandshake(
      direct.client,
      ReplyStep(IgnoreReply(),
                [link, callback](std::int64_t id) { OnDirectConnectionOK(link, callback, id); }),
      [callback](std::int32_t code, const UTF16String& message, std::int64_t id) {
        OnDirectConnectionFailed(callback, code, message, id);
      },
      requestId);
}

void OXSelfLinkServer::OnServerFailed(const StatusCallback& callback, std::int32_t /*code*/,
                                      const UTF16String& /*message*/, std::int64_t requestId) {
  callback(kConnectionStatusFailure, Ptr(), requestId);
}

void OXSelfLinkServer::OnDirectConnectionOK(const Ptr& link, const StatusCallback& callback,
                                            std::int64_t requestId) {
  // A loss reported before this point fails the handshake itself; one reported later is passed on.
  link->mConnected->store(true, std::memory_order_release);
  callback(kConnectionStatusSuccess, link, requestId);
}

void OXSelfLinkServer::OnDirectConnectionFailed(const StatusCallback& callback, std::int32_t /*code*/,
                                                const UTF16String& /*message*/, std::int64_t requestId) {
  callback(kConnectionStatusFailure, Ptr(), requestId);
}

void OXSelfLinkServer::ReconnectStatus(ConnectionStatus status, const UTF16String& /*message*/,
                                       const zelcore::filesupport::File& /*file*/,
                                       const StatusCallback& callback) {
  if (status == kConnectionStatusFailure) {
    callback(kConnectionStatusFailure, Ptr(), 0);
  }
}

// ---- requests and notifications ----------------------------------------------------------------

void OXSelfLinkServer::Request(
    Value call, const ReplyStep& ok,
    const boost::function<void(std::int32_t code, const UTF16String& message)>& failed) {
  mServerReconnect->SendDirectRequest(
      std::move(call), ok,
      [failed](std::int32_t code, const UTF16String& message, std::int64_t) { failed(code, message); }, false,
      0);
}

void OXSelfLinkServer::CacheFramesToDisk(TextCallback callback, const zelcore::filesupport::File& file,
                                         const std::int32_t& value, const zelcore::utility::Guid& id,
                                         const Time& first, const Time& second,
                                         const VideoRenderOptions& options) {
  const Connection connection = mServerReconnect;
  Request(BuildCallWithFileLongGuidTwoRationalsAndVideoRenderOptions(methods::kCacheFramesToDisk, file, value,
                                                                     id, first, second, options),
          ReplyStep(IgnoreReply(), [connection, callback] { OnCacheFramesToDiskOK(connection, callback); }),
          [callback](std::int32_t code, const UTF16String& message) {
            OnCacheFramesToDiskFailed(callback, code, message);
          });
}

void OXSelfLinkServer::CancelAllCacheFramesToDisk(TextCallback callback) {
  const Connection connection = mServerReconnect;
  Request(BuildCallWithNoArguments(methods::kCancelAllCacheFramesToDisk),
          ReplyStep(IgnoreReply(),
                    [connection, callback] { OnCancelAllCacheFramesToDiskOK(connection, callback); }),
          [callback](std::int32_t code, const UTF16String& message) {
            OnCancelAllCacheFramesToDiskFailed(callback, code, message);
          });
}

void OXSelfLinkServer::PauseCacheFramesToDisk(bool pause) {
  mServerReconnect->SendDirectNotification(BuildCallWithBool(methods::kPauseCacheFramesToDisk, pause));
}

void OXSelfLinkServer::OpenProject(ProjectCallback callback, const zelcore::filesupport::File& file) {
  const Connection connection = mServerReconnect;
  Request(BuildCallWithFile(methods::kOpenProject, file),
          ReplyStep([](const Value& reply) { return GetProjectInfoProperty(reply, kReplyValueKey); },
                    [connection, callback](const projectprotocol::ProjectInfo& info) {
                      OnProjectOpenedOK(connection, callback, info);
                    }),
          [callback](std::int32_t code, const UTF16String& message) {
            OnProjectOpenFailed(callback, code, message);
          });
}

void OXSelfLinkServer::CloseProject(const zelcore::filesupport::File& file) {
  mServerReconnect->SendDirectNotification(BuildCallWithFileAndBool(methods::kCloseProject, file, true));
}

void OXSelfLinkServer::PurgeMemory() {
  mServerReconnect->SendDirectNotification(BuildCallWithNoArguments(methods::kPurgeMemory));
}

void OXSelfLinkServer::PurgeMemoryEx(BoolCallback callback) {
  Request(BuildCallWithNoArguments(methods::kPurgeMemoryEx),
          ReplyStep(IgnoreReply(), [callback] { OnPurgeMemoryExOK(callback); }),
          [callback](std::int32_t code, const UTF16String& message) {
            OnPurgeMemoryExFailed(callback, code, message);
          });
}

void OXSelfLinkServer::SetMaximumMemoryLimit(std::uint64_t limit) {
  mServerReconnect->SendDirectNotification(BuildCallWithUInt64(methods::kSetMaximumMemoryLimit, limit));
}

void OXSelfLinkServer::OnCacheFramesToDiskOK(const Connection& /*connection*/, const TextCallback& callback) {
  callback(UTF16String());
}

void OXSelfLinkServer::OnCacheFramesToDiskFailed(const TextCallback& callback, std::int32_t code,
                                                 const UTF16String& message) {
  callback(FailureText(u"Caching frames to disk", code, message));
}

void OXSelfLinkServer::OnCancelAllCacheFramesToDiskOK(const Connection& /*connection*/,
                                                      const TextCallback& callback) {
  callback(UTF16String());
}

void OXSelfLinkServer::OnCancelAllCacheFramesToDiskFailed(const TextCallback& callback, std::int32_t code,
                                                          const UTF16String& message) {
  callback(FailureText(u"Cancelling the caching of frames to disk", code, message));
}

void OXSelfLinkServer::OnProjectOpenedOK(const Connection& connection, const ProjectCallback& callback,
                                         const projectprotocol::ProjectInfo& info) {
  const boost::shared_ptr<Project> project = boost::make_shared<Project>(connection, callback);
  project->Init(info.name, info.file);
  callback(kConnectionStatusSuccess, project);
}

void OXSelfLinkServer::OnProjectOpenFailed(const ProjectCallback& callback, std::int32_t /*code*/,
                                           const UTF16String& /*message*/) {
  callback(kConnectionStatusFailure, boost::shared_ptr<Project>());
}

void OXSelfLinkServer::OnPurgeMemoryExOK(const BoolCallback& callback) { callback(true); }

void OXSelfLinkServer::OnPurgeMemoryExFailed(const BoolCallback& callback, std::int32_t /*code*/,
                                             const UTF16String& /*message*/) {
  callback(false);
}

}  // namespace orvella
