/*
 * Connects a host to a Dorvik server in two steps. CreateOrvellaServer obtains the broker client
 * and reports an object built on it; CreateLink on that object then has NamedServerLink open a
 * direct connection, from which OnDirectConnectionOK builds the Server that the host receives.
 */
#include <utility>

#include "orvella/DorvikServer.h"

#include <boost/make_shared.hpp>

#include "Links/BrokerClientOrNone.h"
#include "Links/NamedServerLink.h"
#include "Records/RecordConverters.h"
#include "orvella/Server.h"
#include "orvella/ServerConnectionType.h"
#include "orvella/ServerReconnect.h"
#include "zelcore/CommonDirs.h"

namespace orvella {

namespace {}  // namespace

// Fills in a fixed description: API version 1, one source type and no remote linking. The Server
// made by a link gets its description from the server's reply instead.
DorvikServer::DorvikServer(const boost::shared_ptr<zelmarshal::RPCClient>& rpcClient)
    : mLink(boost::make_shared<links::NamedServerLink>(rpcClient)) {
  ServerInfo::Init(u"Dorvik", 1, u"1.0", SourceTypeMap{{u".dvkcat", u"Dorvik Catalog"}}, false);
}

// A copy's description is empty, as meant.
// NOLINTNEXTLINE(bugprone-copy-constructor-init)
DorvikServer::DorvikServer(const DorvikServer& other)
    : ServerInfo(),
      boost::enable_shared_from_this<DorvikServer>(other),
      mLink(boost::make_shared<links::NamedServerLink>(other.GetRPCClient())) {}

// Unlike the copy constructor, this takes over the description. It assigns into the existing link
// object, so a connect that already holds mLink keeps a valid one.
DorvikServer& DorvikServer::operator=(const DorvikServer& other) {
  ServerInfo::operator=(other);
  *mLink = *other.mLink;
  return *this;
}

DorvikServer::~DorvikServer() = default;

void DorvikServer::CreateOrvellaServer(const CreationCallback& callback) {
  // May block the calling thread while the broker is launched; no broker leads to an empty object
  // in the report.
  const auto broker = links::BrokerClientOrNone();
  links::NamedServerLink::Report(callback, broker ? boost::shared_ptr<DorvikServer>(new DorvikServer(broker))
                                                  : boost::shared_ptr<DorvikServer>());
}

void DorvikServer::CreateLink(LinkCallback callback) {
  // Empty when no shared_ptr owns this object, for example one on the stack; that becomes a posted
  // failure, not an exception.
  const boost::shared_ptr<DorvikServer> link = weak_from_this().lock();
  if (!link) {
    GetSharedExecutor()->Post([callback] { OnDirectConnectionFailed(callback); });
    return;
  }
  links::NamedServerLink::Connect(
      mLink, {u"Dorvik", zelcore::filesupport::commondirs::MainExecutableFile().FullPath(), UTF16String()},
      [link, callback](const ServerInfoRecord& description, const links::DirectConnection& connection) {
        OnDirectConnectionOK(link, callback, description, connection);
      },
      [callback] { OnDirectConnectionFailed(callback); });
}

void DorvikServer::OnDirectConnectionOK(const boost::shared_ptr<DorvikServer>& link,
                                        const LinkCallback& callback, const ServerInfoRecord& record,
                                        const links::DirectConnection& connection) {
  // The session and client are set before the Server is built on `reconnect`, and Init runs before
  // the callback, so the host receives a server that is already described.
  const auto reconnect = ServerReconnect::Create(link->GetRPCClient(), false);
  reconnect->SetDirectSession(connection.session);
  reconnect->SetDirectRPCClient(connection.client);
  const boost::shared_ptr<Server> server(
      new Server(*link, reconnect, kServerConnectionTypeRegular, callback, true));
  server->Init(server, record.serverName, record.serverApiVersion, record.serverAppVersion,
               record.sourceTypes, record.supportsRemoteLinking);
  callback(kConnectionStatusSuccess, server);
}

void DorvikServer::OnDirectConnectionFailed(const LinkCallback& callback) {
  if (callback) callback(kConnectionStatusFailure, boost::shared_ptr<Server>());
}

// This is the client mLink was built on, not the direct one, which OnDirectConnectionOK hands to
// the reconnect object separately.
boost::shared_ptr<zelmarshal::RPCClient> DorvikServer::GetRPCClient() const { return mLink->GetRPCClient(); }

boost::shared_ptr<zeltransport::Session> DorvikServer::GetSession() const { return mLink->GetSession(); }

boost::shared_ptr<zeltransport::Transporter> DorvikServer::GetTransporter() const {
  return mLink->GetTransporter();
}

}  // namespace orvella
