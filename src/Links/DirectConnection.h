#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "Wire/ReplyStep.h"
#include "orvella/ServerConnection.h"
#include "zelmarshal/RPCClient.h"

namespace zeltransport {
class Session;
}  // namespace zeltransport

namespace orvella::links {

/// A direct connection that a link opened to a server application.
struct DirectConnection {
  boost::shared_ptr<zeltransport::Session> session;
  boost::shared_ptr<zelmarshal::RPCClient> client;  // "DirectClient" on `session`
};

/// Opens a TCP session to `endpoint` on the shared transport, with an RPC client "DirectClient" on
/// it. Both are empty, and the reason is traced, when no session can be opened (a port of 0, an
/// address that cannot be resolved, nobody listening). Blocks for as long as the transport tries to
/// connect; throws nothing.
DirectConnection OpenDirectConnection(
    const orvellamanager::serverregistrationprotocol::ServerConnection& endpoint);

/// The connect handshake on a new direct connection: "com.quenlor.orvella.ConnectToServerWithVersion"
/// [client info] under `id` (0 for a new one), and once more as "com.quenlor.orvella.ConnectToServer"
/// [client name, a fresh Guid] under the same id when that fails. Exactly one of `ok` and `fail`
/// runs, as VersionedRequest says. Returns the id.
std::int64_t SendConnectHandshake(const boost::shared_ptr<zelmarshal::RPCClient>& client, const ReplyStep& ok,
                                  const zelmarshal::FailureHandlerFunction& fail, std::int64_t id = 0);

}  // namespace orvella::links
