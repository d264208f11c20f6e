#include <utility>

#include "orvella/VdrServer.h"

#include "Records/RecordConverters.h"
#include "Wire/CallBuilders.h"
#include "Wire/MethodNames.h"
#include "orvella/FileServer.h"
#include "orvella/OrvellaManager.h"
#include "orvella/SharedObjects.h"
#include "zelcore/ClientConfiguration.h"
#include "zelcore/Trace.h"
#include "zelmarshal/ErrorCode.h"
#include "zelmarshal/RPCClient.h"

namespace orvella {

namespace {

constexpr char kTraceChannel[] = "Orvella";
constexpr char kReplyValueKey[] = "value";
constexpr char16_t kUnableToLaunch[] = u"Unable to launch orvellamanager";

}  // namespace

VdrServer::VdrServer(const boost::shared_ptr<zelmarshal::RPCClient>& rpcClient, ServerConnectionType type,
                     const CreationCallback& callback)
    : GenericServer(rpcClient, type, methods::kConnectToVdrServer, methods::kConnectToVdrServerWithVersion,
                    methods::kCreateVdrOrvella, methods::kCreateVdrHeadedLink,
                    methods::kCreateVdrOrvellaForCorvana),
      mCallback(callback) {}

VdrServer::VdrServer(const VdrServer& other) : GenericServer(other) {}

VdrServer& VdrServer::operator=(const VdrServer& other) = default;

VdrServer::~VdrServer() { mCallback.clear(); }

void VdrServer::Init(const UTF16String& name, std::int32_t apiVersion, const UTF16String& appVersion,
                     const SourceTypeMap& sourceTypes, bool supportsRemoteLinking) {
  GenericServer::Init(name, apiVersion, appVersion, sourceTypes, supportsRemoteLinking);
}

void VdrServer::CreateOrvellaServer(const CreationCallback& callback, ServerConnectionType type) {
  boost::shared_ptr<zelmarshal::RPCClient> broker;
  try {
    broker = LaunchOrvellaManagerRPC();
  } catch (const std::exception& error) {
    ZEL_TRACE(kTraceChannel, 5, "No broker for the video-editing link: " << error.what());
  }
  const boost::shared_ptr<VdrServer> link(new VdrServer(broker, type, callback));
  if (!broker) {
    GetSharedExecutor()->Post(
        [link] { OnOrvellaManagerConnectionFailed(link, zelmarshal::kErrorNoSession, kUnableToLaunch); });
    return;
  }
  broker->SendRequest(
      BuildCallWithClientInfo(methods::kConnectToVdrServerWithVersion, ClientInfo()),
      [link](const Value& reply, std::int64_t) { OnOrvellaManagerConnectionOK(link, reply); },
      [link](std::int32_t code, const UTF16String& message, std::int64_t requestId) {
        OnOrvellaManagerConnectionWithVersionFailed(link, code, message, requestId);
      },
      0);
}

void VdrServer::CreateFileServerLink(const boost::shared_ptr<VdrServer>& link,
                                     const FileServerCallback& callback) {
  SourceTypeMap sourceTypes;
  link->GetSourceTypes(sourceTypes);
  const boost::shared_ptr<zelmarshal::RPCClient> broker = link->GetRPCClient();
  const boost::shared_ptr<FileServer> server(new FileServer(broker, callback, link->GetSession(), broker));
  server->Init(link->GetName(), link->GetAPIVersion(), link->GetAppVersion(), sourceTypes,
               link->SupportsRemoteLinking());
  GetSharedExecutor()->Post([callback, server] { callback(kConnectionStatusSuccess, server); });
}

void VdrServer::OnOrvellaManagerConnectionWithVersionFailed(const boost::shared_ptr<VdrServer>& link,
                                                            std::int32_t /*code*/,
                                                            const UTF16String& /*message*/,
                                                            std::int64_t requestId) {
  link->GetRPCClient()->SendRequest(
      BuildCallWithUTF16String(methods::kConnectToVdrServer, zelcore::config::GetClientName()),
      [link](const Value& reply, std::int64_t) { OnOrvellaManagerConnectionOK(link, reply); },
      [link](std::int32_t code, const UTF16String& message, std::int64_t) {
        OnOrvellaManagerConnectionFailed(link, code, message);
      },
      requestId);
}

void VdrServer::OnOrvellaManagerConnectionOK(const boost::shared_ptr<VdrServer>& link, const Value& reply) {
  // An unreadable answer throws here, before anything is done, and ends on the request's failure step.
  const ServerInfoRecord record = GetServerInfoRecordProperty(reply, kReplyValueKey);
  link->Init(record.serverName, record.serverApiVersion, record.serverAppVersion, record.sourceTypes,
             record.supportsRemoteLinking);
  link->Settle(kConnectionStatusSuccess, link);
}

void VdrServer::OnOrvellaManagerConnectionFailed(const boost::shared_ptr<VdrServer>& link,
                                                 std::int32_t /*code*/, const UTF16String& /*message*/) {
  link->Settle(kConnectionStatusFailure, boost::shared_ptr<VdrServer>());
}

void VdrServer::Settle(ConnectionStatus status, const boost::shared_ptr<VdrServer>& link) {
  CreationCallback callback;
  callback.swap(mCallback);
  if (callback) {
    callback(status, link);
  }
}

}  // namespace orvella
