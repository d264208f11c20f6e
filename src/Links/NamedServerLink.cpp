#include <utility>

#include "Links/NamedServerLink.h"

#include <boost/make_shared.hpp>

#include "Records/RecordConverters.h"
#include "Utils/CallbackListener.h"
#include "orvella/FileServer.h"
#include "orvella/NamedServerConnection.h"
#include "zelmarshal/RPCClient.h"

namespace orvella::links {

namespace {

constexpr char kReplyValueKey[] = "value";

}  // namespace

NamedServerLink::NamedServerLink(const boost::shared_ptr<zelmarshal::RPCClient>& brokerClient)
    : mRPCClient(brokerClient) {}

NamedServerLink::NamedServerLink(const NamedServerLink& other) {
  const std::lock_guard lock(other.mMutex);
  mRPCClient = other.mRPCClient;
  mDirect = other.mDirect;
  mServerAddress = other.mServerAddress;
  mServerPort = other.mServerPort;
}

NamedServerLink& NamedServerLink::operator=(const NamedServerLink& other) {
  if (this == &other) return *this;
  const std::scoped_lock lock(mMutex, other.mMutex);
  mRPCClient = other.mRPCClient;
  mDirect = other.mDirect;
  mServerAddress = other.mServerAddress;
  mServerPort = other.mServerPort;
  return *this;
}

boost::shared_ptr<zelmarshal::RPCClient> NamedServerLink::GetRPCClient() const {
  const std::lock_guard lock(mMutex);
  return mRPCClient;
}

boost::shared_ptr<zeltransport::Session> NamedServerLink::GetSession() const {
  const auto client = GetRPCClient();
  return client ? client->GetSession() : boost::shared_ptr<zeltransport::Session>();
}

boost::shared_ptr<zeltransport::Transporter> NamedServerLink::GetTransporter() const {
  const auto client = GetRPCClient();
  return client ? client->GetTransporter() : boost::shared_ptr<zeltransport::Transporter>();
}

boost::shared_ptr<FileServer> NamedServerLink::MakeFileServer(const FileServerCallback& callback,
                                                              const ServerInfoRecord& record,
                                                              const DirectConnection& connection) const {
  boost::shared_ptr<FileServer> server =
      boost::make_shared<FileServer>(GetRPCClient(), callback, connection.session, connection.client);
  server->Init(record.serverName, record.serverApiVersion, record.serverAppVersion, record.sourceTypes,
               record.supportsRemoteLinking);
  return server;
}

void NamedServerLink::Connect(const boost::shared_ptr<NamedServerLink>& self,
                              const NamedServerDescription& description, const Connected& connected,
                              const Failed& failed) {
  const Listener listener = utils::TakeCallbackListener(failed);
  if (!listener) return;
  const std::int64_t id = CreateNamedServerConnection(
      description.serverName, description.executablePath, description.launchArguments,
      [self, listener, connected, failed](const Endpoint& endpoint) {
        CompleteServerConnection(self, listener, endpoint, connected, failed);
      });
  if (id == 0) {
    // Nothing was sent: report as a broker that named no server, from the shared executor.
    GetSharedExecutor()->Post([self, listener, connected, failed] {
      CompleteServerConnection(self, listener, Endpoint(), connected, failed);
    });
  }
}

void NamedServerLink::CompleteServerConnection(const boost::shared_ptr<NamedServerLink>& self,
                                               const Listener& listener, const Endpoint& endpoint,
                                               const Connected& connected, const Failed& failed) {
  if (endpoint.GetPort() == 0) {
    failed();
    return;
  }
  const DirectConnection connection = OpenDirectConnection(endpoint);
  if (!connection.session) {
    failed();
    return;
  }
  {
    const std::lock_guard lock(self->mMutex);
    self->mDirect = connection;
    self->mServerAddress = endpoint.GetAddress();
    self->mServerPort = endpoint.GetPort();
  }
  SendConnectHandshake(
      connection.client,
      ReplyStep([](const Value& reply) { return GetServerInfoRecordProperty(reply, kReplyValueKey); },
                [self, listener, connected, connection](const ServerInfoRecord& description) {
                  connected(description, connection);
                }),
      [self, failed](std::int32_t, const UTF16String&, std::int64_t) { failed(); });
}

}  // namespace orvella::links
