#pragma once

#include <boost/shared_ptr.hpp>

#include "orvella/ServerConnection.h"

namespace zelmarshal {
class RPCServer;
}  // namespace zelmarshal

/// This process's callback listener as a link holds it: the shared RPC server and its listener,
/// whose address and port the link names to its servers so that their calls reach the process's
/// handlers.
namespace orvella::utils {

/// The endpoint of `listener` (not empty): the address and port that peers are told. Never throws.
orvellamanager::serverregistrationprotocol::ServerConnection CallbackEndpointOf(
    const boost::shared_ptr<zelmarshal::RPCServer>& listener);

}  // namespace orvella::utils
