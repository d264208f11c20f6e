#pragma once

#include <boost/shared_ptr.hpp>

#include "orvella/Export.h"
#include "zelcore/AsyncThreadedExecutor.h"
#include "zelmarshal/RPCServer.h"
#include "zeltransport/SocketTransport.h"

/// The process-wide objects that carry all of the library's network work. Each is made on first use
/// and shared by every connection of the process; none is held by the library itself, so each lives
/// while somebody holds it and the next call after the last holder let go makes a new one (a new
/// listener then has a new port, and peers must be told the new callback endpoint).
///
/// Any thread may call these; one process-wide recursive lock makes each object once. The lock is
/// always the innermost lock of the library. Nothing is caught: an error of the platform layer
/// (for example a listener that cannot be started) reaches the caller, and the next call tries again.
/// A call for an object that somebody holds returns it and cannot fail: so each link of the library
/// takes the listener when it starts, before its first request, and holds it for its life.
namespace orvella {

/// The executor on which deferred callbacks and deliveries run: a sub-executor of the process's
/// worker pool, without a limit of its own.
ORVELLA_API boost::shared_ptr<zelcore::threads::AsyncThreadedExecutor> GetSharedExecutor();

/// The transport through which every TCP session of the library is opened (made over the shared
/// executor).
ORVELLA_API boost::shared_ptr<zeltransport::SocketTransport> GetSharedTransport();

/// The listener on 127.0.0.1 at a port the system chose; its address and port are the callback
/// endpoint that the library announces to peers.
ORVELLA_API boost::shared_ptr<zeltransport::SocketTransport::Server> GetSharedServer();

/// The RPC server "SharedServer" on the shared listener, through which peers reach the handlers
/// the library registers.
ORVELLA_API boost::shared_ptr<zelmarshal::RPCServer> GetSharedRPCServer();

}  // namespace orvella
