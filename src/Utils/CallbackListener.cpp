#include "Utils/CallbackListener.h"

#include "zelmarshal/RPCServer.h"

namespace orvella::utils {

orvellamanager::serverregistrationprotocol::ServerConnection CallbackEndpointOf(
    const boost::shared_ptr<zelmarshal::RPCServer>& listener) {
  const auto server = listener->GetServer();
  return {server->GetAddress(), server->GetPort()};
}

}  // namespace orvella::utils
