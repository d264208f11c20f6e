#include "zelmarshal/RPCServer.h"

namespace zelmarshal {

RPCServer::RPCServer(const boost::shared_ptr<zeltransport::SocketTransport::Server>& server,
                     const UTF16String& name)
    : mServer(server), mName(name) {}

RPCServer::~RPCServer() = default;

boost::shared_ptr<zeltransport::SocketTransport::Server> RPCServer::GetServer() const { return mServer; }

const UTF16String& RPCServer::GetName() const { return mName; }

}  // namespace zelmarshal
