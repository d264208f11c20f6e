#include "Utils/CallbackListener.h"

#include <exception>

#include "orvella/SharedObjects.h"
#include "zelcore/Trace.h"
#include "zelmarshal/RPCServer.h"

namespace orvella::utils {

boost::shared_ptr<zelmarshal::RPCServer> TakeCallbackListener(const boost::function<void()>& failed) {
  try {
    return GetSharedRPCServer();
  } catch (const std::exception& error) {
    ZEL_TRACE("Orvella", 5, "This process's listener cannot be started: " << error.what());
  } catch (...) {
    ZEL_TRACE("Orvella", 5, "This process's listener cannot be started");
  }
  GetSharedExecutor()->Post(failed);
  return {};
}

orvellamanager::serverregistrationprotocol::ServerConnection CallbackEndpointOf(
    const boost::shared_ptr<zelmarshal::RPCServer>& listener) {
  const auto server = listener->GetServer();
  return {server->GetAddress(), server->GetPort()};
}

}  // namespace orvella::utils
