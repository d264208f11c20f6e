#include <utility>

#include "orvella/OXServer.h"

#include "Links/BrokerClientOrNone.h"
#include "Records/ServerInfoRecord.h"
#include "Utils/CallbackListener.h"
#include "Wire/MethodNames.h"
#include "orvella/OrvellaManager.h"
#include "orvella/ServerReconnect.h"
#include "orvella/SharedObjects.h"

namespace orvella {

OXServer::OXServer(const boost::shared_ptr<zelmarshal::RPCClient>& rpcClient, ServerConnectionType type,
                   const CreationCallback& callback)
    : GenericServer(rpcClient, type, methods::kConnectToOXServer, methods::kConnectToOXServerWithVersion,
                    methods::kCreateOXOrvella, methods::kCreateOXHeadedLink,
                    methods::kCreateOXOrvellaForCorvana),
      mCallback(callback) {}

OXServer::OXServer(const OXServer& other) : GenericServer(other) {}

OXServer& OXServer::operator=(const OXServer& other) = default;

OXServer::~OXServer() { mCallback.clear(); }

void OXServer::Init(const UTF16String& name, std::int32_t apiVersion, const UTF16String& appVersion,
                    const SourceTypeMap& sourceTypes, bool supportsRemoteLinking) {
  GenericServer::Init(name, apiVersion, appVersion, sourceTypes, supportsRemoteLinking);
}

void OXServer::CreateOrvellaServer(const CreationCallback& callback, ServerConnectionType type) {
  const boost::shared_ptr<OXServer> link(new OXServer(links::BrokerClientOrNone(), type, callback));
  link->AskBrokerForApplication(
      [link](const ServerInfoRecord& description) { OnOrvellaManagerConnectionOK(link, description); },
      [link](std::int32_t code, const UTF16String& message) {
        OnOrvellaManagerConnectionFailed(link, code, message);
      });
}

std::int64_t OXServer::CreateOXSelflink(OXSelfLinkServer::StatusCallback callback, const UTF16String& text) {
  // Held here until the self-link's connection, made next, holds it too.
  const auto listener = utils::TakeCallbackListener(
      [callback] { callback(kConnectionStatusFailure, OXSelfLinkServer::Ptr(), 0); });
  if (!listener) return 0;
  const auto reconnect = ServerReconnect::Create(GetRPCClient(), false);
  const boost::shared_ptr<OXSelfLinkServer> selfLink(new OXSelfLinkServer(*this, reconnect, callback));
  SourceTypeMap sourceTypes;
  GetSourceTypes(sourceTypes);
  selfLink->Init(GetName(), GetAPIVersion(), GetAppVersion(), sourceTypes, SupportsRemoteLinking());
  if (!GetRPCClient()) {
    // Only a copy of a link that never had a broker gets here; it may not throw what the port would.
    return OXSelfLinkServer::Connect(selfLink, callback, text, std::string(), 0);
  }
  const std::uint16_t port = GetPortForOrvellaManager();  // may block, and throws without a broker
  return OXSelfLinkServer::Connect(selfLink, callback, text, GetAddressForOrvellaManager(), port);
}

void OXServer::OnOrvellaManagerConnectionOK(const boost::shared_ptr<OXServer>& link,
                                            const ServerInfoRecord& description) {
  link->InitFromDescription(description);
  link->Settle(kConnectionStatusSuccess, link);
}

void OXServer::OnOrvellaManagerConnectionFailed(const boost::shared_ptr<OXServer>& link,
                                                std::int32_t /*code*/, const UTF16String& /*message*/) {
  link->Settle(kConnectionStatusFailure, boost::shared_ptr<OXServer>());
}

void OXServer::Settle(ConnectionStatus status, const boost::shared_ptr<OXServer>& link) {
  CreationCallback callback;
  callback.swap(mCallback);
  if (callback) {
    callback(status, link);
  }
}

}  // namespace orvella
