#include <utility>

#include "orvella/GenericServer.h"

#include "Records/ClientInfo.h"
#include "Records/RecordConverters.h"
#include "Utils/CallbackListener.h"
#include "Wire/CallBuilders.h"
#include "Wire/VersionedRequest.h"
#include "orvella/OrvellaManager.h"
#include "orvella/Server.h"
#include "orvella/ServerReconnect.h"
#include "orvella/SharedObjects.h"
#include "zelcore/ClientConfiguration.h"
#include "zelmarshal/ErrorCode.h"
#include "zelmarshal/RPCClient.h"

namespace orvella {

namespace {

constexpr char kReplyValueKey[] = "value";
constexpr char16_t kUnableToLaunch[] = u"Unable to launch orvellamanager";

}  // namespace

GenericServer::GenericServer(const boost::shared_ptr<zelmarshal::RPCClient>& rpcClient,
                             ServerConnectionType type, const std::string& connectMethod,
                             const std::string& connectWithVersionMethod, const std::string& createLinkMethod,
                             const std::string& headedLinkMethod, const std::string& corvanaLinkMethod)
    : mRPCClient(rpcClient),
      mHeadedLinkMethod(headedLinkMethod),
      mConnectMethod(connectMethod),
      mConnectWithVersionMethod(connectWithVersionMethod),
      mCreateLinkMethod(createLinkMethod),
      mCorvanaLinkMethod(corvanaLinkMethod),
      mConnectionType(type) {}

GenericServer::GenericServer(const GenericServer& other)
    : ServerInfo(other), mRPCClient(other.mRPCClient), mHeadedLinkMethod(other.mHeadedLinkMethod) {}

GenericServer& GenericServer::operator=(const GenericServer& other) = default;

GenericServer::~GenericServer() = default;

void GenericServer::Init(const UTF16String& name, std::int32_t apiVersion, const UTF16String& appVersion,
                         const SourceTypeMap& sourceTypes, bool supportsRemoteLinking) {
  ServerInfo::Init(name, apiVersion, appVersion, sourceTypes, supportsRemoteLinking);
}

void GenericServer::AskBrokerForApplication(const ConnectReplied& replied,
                                            const ConnectFailed& failed) const {
  if (!mRPCClient) {
    GetSharedExecutor()->Post([failed] { failed(zelmarshal::kErrorNoSession, kUnableToLaunch); });
    return;
  }
  VersionedRequest::Send(
      mRPCClient, BuildCallWithClientInfo(mConnectWithVersionMethod, ClientInfo()),
      BuildCallWithUTF16String(mConnectMethod, zelcore::config::GetClientName()),
      ReplyStep([](const Value& reply) { return GetServerInfoRecordProperty(reply, kReplyValueKey); },
                [replied](const ServerInfoRecord& description) { replied(description); }),
      [failed](std::int32_t code, const UTF16String& message, std::int64_t) { failed(code, message); });
}

void GenericServer::InitFromDescription(const ServerInfoRecord& record) {
  Init(record.serverName, record.serverApiVersion, record.serverAppVersion, record.sourceTypes,
       record.supportsRemoteLinking);
}

void GenericServer::CreateLink(LinkCallback callback, ServerConnectionType type) {
  const ServerConnectionType resolved = type == kServerConnectionTypeDefault ? mConnectionType : type;
  const std::string address = GetAddressForOrvellaManager();
  const std::uint16_t port = GetPortForOrvellaManager();  // may block, and throws without a broker
  // Held here until the Server and its connection, made next, hold it too.
  const auto listener = utils::TakeCallbackListener(
      [callback] { callback(kConnectionStatusFailure, boost::shared_ptr<Server>()); });
  if (!listener) return;
  const auto reconnect = ServerReconnect::Create(
      GetRPCClient(), address, port, mConnectMethod, mConnectWithVersionMethod, mCreateLinkMethod,
      mHeadedLinkMethod, mCorvanaLinkMethod, resolved != kServerConnectionTypeNoReconnect);
  const boost::shared_ptr<Server> server(new Server(*this, reconnect, resolved, callback, false));
  SourceTypeMap sourceTypes;
  GetSourceTypes(sourceTypes);
  server->Init(server, GetName(), GetAPIVersion(), GetAppVersion(), sourceTypes, SupportsRemoteLinking());
  GetSharedExecutor()->Post([callback, server] { callback(kConnectionStatusSuccess, server); });
}

boost::shared_ptr<zelmarshal::RPCClient> GenericServer::GetRPCClient() const { return mRPCClient; }

boost::shared_ptr<zeltransport::Session> GenericServer::GetSession() const {
  return mRPCClient->GetSession();
}

boost::shared_ptr<zeltransport::Transporter> GenericServer::GetTransporter() const {
  return mRPCClient->GetTransporter();
}

}  // namespace orvella
