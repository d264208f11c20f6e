#include <utility>

#include "orvella/OrvellaMediaServer.h"

#include <boost/make_shared.hpp>
#include <string>

#include "Links/BrokerClientOrNone.h"
#include "Links/NamedServerLink.h"
#include "Utils/LinkError.h"
#include "orvella/FileServer.h"
#include "orvella/OrvellaManager.h"
#include "zelcore/File.h"
#include "zelcore/StringConversions.h"

namespace orvella {

const UTF16String OrvellaMediaServer::kOrvellaMediaServerAppName = u"orvellamediaserver.exe";
const UTF16String OrvellaMediaServer::kOrvellaMediaServerName = u"orvellamediaserver";
const std::int32_t OrvellaMediaServer::kOrvellaMediaServerVersion = 1;
const UTF16String OrvellaMediaServer::kOrvellaMediaServerVersionStr = u"10.0";

OrvellaMediaServer::OrvellaMediaServer(const boost::shared_ptr<zelmarshal::RPCClient>& rpcClient,
                                       bool launchFlag, std::uint32_t launchValue)
    : mLink(boost::make_shared<links::NamedServerLink>(rpcClient)),
      mLaunchFlag(launchFlag),
      mLaunchValue(launchValue) {}

OrvellaMediaServer::OrvellaMediaServer(const OrvellaMediaServer& other)
    : boost::enable_shared_from_this<OrvellaMediaServer>(other),
      mLink(boost::make_shared<links::NamedServerLink>(other.mLink->GetRPCClient())),
      mLaunchFlag(other.mLaunchFlag),
      mLaunchValue(other.mLaunchValue) {}

OrvellaMediaServer& OrvellaMediaServer::operator=(const OrvellaMediaServer& other) {
  *mLink = *other.mLink;
  mLaunchFlag = other.mLaunchFlag;
  mLaunchValue = other.mLaunchValue;
  return *this;
}

OrvellaMediaServer::~OrvellaMediaServer() = default;

void OrvellaMediaServer::CreateOrvellaServer(const CreationCallback& callback, bool launchFlag,
                                             std::uint32_t launchValue) {
  const auto broker = links::BrokerClientOrNone();
  links::NamedServerLink::Report(
      callback,
      broker ? boost::shared_ptr<OrvellaMediaServer>(new OrvellaMediaServer(broker, launchFlag, launchValue))
             : boost::shared_ptr<OrvellaMediaServer>());
}

void OrvellaMediaServer::CreateLink(const LinkCallback& callback, const UTF16String& folder) {
  // Not caught: a missing executable is the caller's to hear, before anything is sent.
  const UTF16String path = GetSharedServerPath(kOrvellaMediaServerAppName, kOrvellaMediaServerName,
                                               kOrvellaMediaServerVersionStr, folder);
  const boost::shared_ptr<OrvellaMediaServer> link = weak_from_this().lock();
  if (!link) {
    GetSharedExecutor()->Post([callback] { OnDirectConnectionFailed(callback); });
    return;
  }
  const std::string launchText =
      "m" + std::string(mLaunchFlag ? "1" : "0") + "d" + std::to_string(mLaunchValue);
  links::NamedServerLink::Connect(
      mLink, {kOrvellaMediaServerName, path, zelcore::utility::UTF8to16(launchText)},
      [link, callback](const ServerInfoRecord& description, const links::DirectConnection& connection) {
        OnDirectConnectionOK(link, callback, description, connection);
      },
      [callback] { OnDirectConnectionFailed(callback); });
}

bool OrvellaMediaServer::IsInstalled() {
  try {
    return zelcore::filesupport::File(GetSharedServerPath(kOrvellaMediaServerAppName, kOrvellaMediaServerName,
                                                          kOrvellaMediaServerVersionStr, UTF16String()))
        .Exists();
  } catch (const LinkError&) {
    return false;
  }
}

void OrvellaMediaServer::OnDirectConnectionOK(const boost::shared_ptr<OrvellaMediaServer>& link,
                                              const LinkCallback& callback,
                                              const ServerInfoRecord& description,
                                              const links::DirectConnection& connection) {
  const boost::shared_ptr<FileServer> server = link->mLink->MakeFileServer(callback, description, connection);
  callback(kConnectionStatusSuccess, server);
}

void OrvellaMediaServer::OnDirectConnectionFailed(const LinkCallback& callback) {
  if (callback) callback(kConnectionStatusFailure, boost::shared_ptr<FileServer>());
}

}  // namespace orvella
