#include <utility>

#include "orvella/GestraServer.h"

#include <boost/make_shared.hpp>

#include "Links/BrokerClientOrNone.h"
#include "Links/NamedServerLink.h"
#include "Records/RecordConverters.h"
#include "orvella/GSServerInfo.h"
#include "orvella/PlatformUtils.h"
#include "orvella/Server.h"
#include "orvella/ServerConnectionType.h"
#include "orvella/ServerReconnect.h"

namespace orvella {

namespace {

constexpr char16_t kGestraShortcut[] = u"Gestra.lnk";
constexpr char16_t kGestraLaunchArguments[] = u"--orvella";

}  // namespace

const UTF16String GestraServer::kGestraServerName = u"Gestra";
const UTF16String GestraServer::kGestraServerAppName = u"Gestra.exe";
const std::int32_t GestraServer::kGestraServerVersion = 10;
const UTF16String GestraServer::kGestraServerVersionStr = u"10.0";
const UTF16String GestraServer::kGestraSourceTypeProject = u"Gestra Project";
const UTF16String GestraServer::kGestraSourceTypeProjectExtension = u".gsproj";
const char* const GestraServer::kGestraCommitOID = "commitoid";

GestraServer::GestraServer(const boost::shared_ptr<zelmarshal::RPCClient>& rpcClient)
    : mLink(boost::make_shared<links::NamedServerLink>(rpcClient)) {
  ServerInfo::Init(kGestraServerName, kGestraServerVersion, kGestraServerVersionStr,
                   SourceTypeMap{{kGestraSourceTypeProjectExtension, kGestraSourceTypeProject}}, false);
}

// A copy's description is empty, as meant.
// NOLINTNEXTLINE(bugprone-copy-constructor-init)
GestraServer::GestraServer(const GestraServer& other)
    : ServerInfo(),
      boost::enable_shared_from_this<GestraServer>(other),
      mLink(boost::make_shared<links::NamedServerLink>(other.mLink->GetRPCClient())) {}

GestraServer& GestraServer::operator=(const GestraServer& other) {
  if (this == &other) return *this;
  ServerInfo::operator=(other);
  *mLink = *other.mLink;
  boost::shared_ptr<Server> kept;
  {
    const std::lock_guard lock(other.mServerMutex);
    kept = other.mServer;
  }
  const std::lock_guard lock(mServerMutex);
  mServer.swap(kept);  // the old one is released below, outside the lock
  return *this;
}

GestraServer::~GestraServer() = default;

void GestraServer::CreateOrvellaServer(const CreationCallback& callback) {
  const auto broker = links::BrokerClientOrNone();
  links::NamedServerLink::Report(callback, broker ? boost::shared_ptr<GestraServer>(new GestraServer(broker))
                                                  : boost::shared_ptr<GestraServer>());
}

void GestraServer::CreateLink(const LinkCallback& callback) {
  const boost::shared_ptr<GestraServer> link = weak_from_this().lock();
  if (!link) {
    GetSharedExecutor()->Post([callback] { OnDirectConnectionFailed(callback); });
    return;
  }
  const zelcore::filesupport::Dir folder =
      platformutils::GetPathToServer(kGestraShortcut, kGestraServerName, platformutils::kQXCCodeGSTR,
                                     kGestraSourceTypeProjectExtension, kGestraServerAppName, UTF16String());
  links::NamedServerLink::Connect(
      mLink,
      {kGestraServerName, folder.GetChildFile(kGestraServerAppName).FullPath(), kGestraLaunchArguments},
      [link, callback](const ServerInfoRecord& description, const links::DirectConnection& connection) {
        OnDirectConnectionOK(link, callback, description, connection);
      },
      [callback] { OnDirectConnectionFailed(callback); });
}

void GestraServer::OnDirectConnectionOK(const boost::shared_ptr<GestraServer>& link,
                                        const LinkCallback& callback, const ServerInfoRecord& record,
                                        const links::DirectConnection& connection) {
  const auto reconnect = ServerReconnect::Create(link->mLink->GetRPCClient(), true);
  reconnect->SetDirectRPCClient(connection.client);  // the session stays unwatched, as meant
  GSServerInfo info;
  info.Init(record.serverName, record.serverApiVersion, record.serverAppVersion, record.sourceTypes,
            record.supportsRemoteLinking);
  const boost::shared_ptr<Server> server(
      new Server(info, reconnect, kServerConnectionTypeRegular, callback, true));
  server->Init(server, record.serverName, record.serverApiVersion, record.serverAppVersion,
               record.sourceTypes, record.supportsRemoteLinking);
  boost::shared_ptr<Server> earlier = server;
  {
    const std::lock_guard lock(link->mServerMutex);
    link->mServer.swap(earlier);
  }
  earlier.reset();  // released outside the lock
  callback(kConnectionStatusSuccess, server);
}

void GestraServer::OnDirectConnectionFailed(const LinkCallback& callback) {
  if (callback) callback(kConnectionStatusFailure, boost::shared_ptr<Server>());
}

}  // namespace orvella
