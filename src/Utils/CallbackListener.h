#pragma once

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "orvella/ServerConnection.h"

namespace zelmarshal {
class RPCServer;
}  // namespace zelmarshal

/// This process's callback listener as a link holds it: the shared RPC server and its listener,
/// whose address and port the link names to its servers so that their calls reach the process's
/// handlers.
///
/// The listener lives while somebody holds it, and starting it can fail (no descriptor left, say).
/// So a link takes it when it starts, before its first request, where that failure is still its own
/// to report through the host's callback, and holds it for its life; whatever the link makes
/// meanwhile gets the same listener, and its later steps read the endpoint from what it holds. A
/// step that runs after a reply was read could only have such a failure traced, and the host would
/// wait for ever.
namespace orvella::utils {

/// The shared RPC server, taken for a link that starts: started with its listener when nobody holds
/// them. When the listener cannot be started it returns an empty pointer, traces the reason and
/// posts `failed`, which reports the link's failure to the host, to the shared executor: it never
/// runs inside this call. Never throws.
boost::shared_ptr<zelmarshal::RPCServer> TakeCallbackListener(const boost::function<void()>& failed);

/// The endpoint of `listener` (not empty): the address and port that peers are told. Never throws.
orvellamanager::serverregistrationprotocol::ServerConnection CallbackEndpointOf(
    const boost::shared_ptr<zelmarshal::RPCServer>& listener);

}  // namespace orvella::utils
