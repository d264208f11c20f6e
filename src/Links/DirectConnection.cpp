/*
 * Opens the session and RPC client that a link uses to talk to a server application directly, and
 * sends the connect handshake on them. A caller first checks the result of OpenDirectConnection,
 * then passes its client to SendConnectHandshake.
 */
#include <utility>

#include "Links/DirectConnection.h"

#include <boost/make_shared.hpp>
#include <exception>

#include "Records/ClientInfo.h"
#include "Records/RecordConverters.h"
#include "Wire/CallBuilders.h"
#include "Wire/MethodNames.h"
#include "Wire/VersionedRequest.h"
#include "orvella/SharedObjects.h"
#include "zelcore/ClientConfiguration.h"
#include "zelcore/Guid.h"
#include "zelcore/Trace.h"
#include "zeltransport/SocketTransport.h"

namespace orvella::links {

namespace {

constexpr char kTraceChannel[] = "Orvella";
constexpr char16_t kDirectClientName[] = u"DirectClient";

}  // namespace

DirectConnection OpenDirectConnection(
    const orvellamanager::serverregistrationprotocol::ServerConnection& endpoint) {
  DirectConnection connection;
  try {
    connection.session = GetSharedTransport()->ClientStart(endpoint.GetAddress(), endpoint.GetPort());
  } catch (const std::exception& error) {
    ZEL_TRACE(kTraceChannel, 5, "No session to the server: " << error.what());
  }
  // Reached after an exception as well, so such a failure leaves two trace lines: the reason, then
  // the address and port.
  if (!connection.session) {
    ZEL_TRACE(kTraceChannel, 5,
              "No session to the server at " << endpoint.GetAddress() << ":" << endpoint.GetPort());
    return connection;
  }
  // Made only once a session exists, so testing either field tells whether the connection opened.
  connection.client = boost::make_shared<zelmarshal::RPCClient>(connection.session, kDirectClientName);
  return connection;
}

std::int64_t SendConnectHandshake(const boost::shared_ptr<zelmarshal::RPCClient>& client, const ReplyStep& ok,
                                  const zelmarshal::FailureHandlerFunction& fail, std::int64_t id) {
  // Both calls are built up front, so the Guid is created even when the versioned call succeeds
  // and the plain one is not needed.
  return VersionedRequest::Send(
      client, BuildCallWithClientInfo(methods::kConnectToServerWithVersion, ClientInfo()),
      BuildCallWithUTF16StringAndGuid(methods::kConnectToServer, zelcore::config::GetClientName(),
                                      zelcore::utility::Guid::CreateUnique()),
      ok, fail, id);
}

}  // namespace orvella::links
