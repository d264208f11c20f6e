#include <utility>

#include "orvella/KestrinServer.h"

#include <boost/make_shared.hpp>

#include "Links/BrokerClientOrNone.h"
#include "Links/NamedServerLink.h"
#include "orvella/FileServer.h"
#include "zelcore/CommonDirs.h"

namespace orvella {

namespace {

constexpr char16_t kKestrinServerName[] = u"kestrinserver";

}  // namespace

KestrinServer::KestrinServer(const boost::shared_ptr<zelmarshal::RPCClient>& rpcClient)
    : mLink(boost::make_shared<links::NamedServerLink>(rpcClient)) {}

KestrinServer::KestrinServer(const KestrinServer& other)
    : boost::enable_shared_from_this<KestrinServer>(other),
      mLink(boost::make_shared<links::NamedServerLink>(other.GetRPCClient())) {}

KestrinServer& KestrinServer::operator=(const KestrinServer& other) {
  *mLink = *other.mLink;
  return *this;
}

KestrinServer::~KestrinServer() = default;

void KestrinServer::CreateOrvellaServer(const CreationCallback& callback) {
  const auto broker = links::BrokerClientOrNone();
  links::NamedServerLink::Report(callback, broker
                                               ? boost::shared_ptr<KestrinServer>(new KestrinServer(broker))
                                               : boost::shared_ptr<KestrinServer>());
}

void KestrinServer::CreateLink(const LinkCallback& callback) {
  const boost::shared_ptr<KestrinServer> link = weak_from_this().lock();
  if (!link) {
    GetSharedExecutor()->Post([callback] { OnDirectConnectionFailed(callback); });
    return;
  }
  links::NamedServerLink::Connect(
      mLink,
      {kKestrinServerName, zelcore::filesupport::commondirs::MainExecutableFile().FullPath(), UTF16String()},
      [link, callback](const ServerInfoRecord& description, const links::DirectConnection& connection) {
        OnDirectConnectionOK(link, callback, description, connection);
      },
      [callback] { OnDirectConnectionFailed(callback); });
}

void KestrinServer::OnDirectConnectionOK(const boost::shared_ptr<KestrinServer>& link,
                                         const LinkCallback& callback, const ServerInfoRecord& description,
                                         const links::DirectConnection& connection) {
  const boost::shared_ptr<FileServer> server = link->mLink->MakeFileServer(callback, description, connection);
  callback(kConnectionStatusSuccess, server);
}

void KestrinServer::OnDirectConnectionFailed(const LinkCallback& callback) {
  if (callback) callback(kConnectionStatusFailure, boost::shared_ptr<FileServer>());
}

boost::shared_ptr<zelmarshal::RPCClient> KestrinServer::GetRPCClient() const { return mLink->GetRPCClient(); }

boost::shared_ptr<zeltransport::Session> KestrinServer::GetSession() const { return mLink->GetSession(); }

boost::shared_ptr<zeltransport::Transporter> KestrinServer::GetTransporter() const {
  return mLink->GetTransporter();
}

}  // namespace orvella
