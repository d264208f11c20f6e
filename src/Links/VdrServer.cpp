/*
 * Asks the broker for a server application and gives the host one answer: an initialised link, or
 * a null one with kConnectionStatusFailure. CreateOrvellaServer builds the link first and starts
 * the request; the reply comes back through the two static handlers, which both end in Settle.
 * CreateFileServerLink takes an existing link and copies its name, versions and source types into
 * a new FileServer on the same RPC client.
 */
#include <utility>

#include "orvella/VdrServer.h"

#include "Links/BrokerClientOrNone.h"
#include "Records/ServerInfoRecord.h"
#include "Utils/CallbackListener.h"
#include "Wire/MethodNames.h"
#include "orvella/FileServer.h"
#include "orvella/SharedObjects.h"

namespace orvella {

VdrServer::VdrServer(const boost::shared_ptr<zelmarshal::RPCClient>& rpcClient, ServerConnectionType type,
                     const CreationCallback& callback)
    : GenericServer(rpcClient, type, methods::kConnectToVdrServer, methods::kConnectToVdrServerWithVersion,
                    methods::kCreateVdrOrvella, methods::kCreateVdrHeadedLink,
                    methods::kCreateVdrOrvellaForCorvana),
      mCallback(callback) {}

VdrServer::VdrServer(const VdrServer& other) : GenericServer(other) {}

VdrServer& VdrServer::operator=(const VdrServer& other) = default;

// Clearing does not call the callback, so a link destroyed before it settles reports nothing from
// here.
VdrServer::~VdrServer() { mCallback.clear(); }

void VdrServer::Init(const UTF16String& name, std::int32_t apiVersion, const UTF16String& appVersion,
                     const SourceTypeMap& sourceTypes, bool supportsRemoteLinking) {
  GenericServer::Init(name, apiVersion, appVersion, sourceTypes, supportsRemoteLinking);
}

void VdrServer::CreateOrvellaServer(const CreationCallback& callback, ServerConnectionType type) {
  // Both handlers capture the link by value, so it outlives this function for as long as either
  // handler is kept.
  const boost::shared_ptr<VdrServer> link(new VdrServer(links::BrokerClientOrNone(), type, callback));
  link->AskBrokerForApplication(
      [link](const ServerInfoRecord& description) { OnOrvellaManagerConnectionOK(link, description); },
      [link](std::int32_t code, const UTF16String& message) {
        OnOrvellaManagerConnectionFailed(link, code, message);
      });
}

void VdrServer::CreateFileServerLink(const boost::shared_ptr<VdrServer>& link,
                                     const FileServerCallback& callback) {
  // Held here until the file server, made next, holds it too.
  const auto listener = utils::TakeCallbackListener(
      [callback] { callback(kConnectionStatusFailure, boost::shared_ptr<FileServer>()); });
  if (!listener) return;
  SourceTypeMap sourceTypes;
  link->GetSourceTypes(sourceTypes);
  const boost::shared_ptr<zelmarshal::RPCClient> broker = link->GetRPCClient();
  const boost::shared_ptr<FileServer> server(new FileServer(broker, callback, link->GetSession(), broker));
  server->Init(link->GetName(), link->GetAPIVersion(), link->GetAppVersion(), sourceTypes,
               link->SupportsRemoteLinking());
  // Success is posted instead of called here, and the lambda's copy of server keeps the file
  // server alive until the callback has received it.
  GetSharedExecutor()->Post([callback, server] { callback(kConnectionStatusSuccess, server); });
}

void VdrServer::OnOrvellaManagerConnectionOK(const boost::shared_ptr<VdrServer>& link,
                                             const ServerInfoRecord& description) {
  link->InitFromDescription(description);
  link->Settle(kConnectionStatusSuccess, link);
}

void VdrServer::OnOrvellaManagerConnectionFailed(const boost::shared_ptr<VdrServer>& link,
                                                 std::int32_t /*code*/, const UTF16String& /*message*/) {
  // The code and message go no further: the host learns of the failure from the status and the
  // null link.
  link->Settle(kConnectionStatusFailure, boost::shared_ptr<VdrServer>());
}

void VdrServer::Settle(ConnectionStatus status, const boost::shared_ptr<VdrServer>& link) {
  CreationCallback callback;
  // Swapping into a local empties mCallback before the host runs, so a second Settle, even one
  // made from inside the callback, finds nothing to call.
  callback.swap(mCallback);
  if (callback) {
    callback(status, link);
  }
}

}  // namespace orvella
