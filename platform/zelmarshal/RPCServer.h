#pragma once

#include <boost/shared_ptr.hpp>

#include "zelcore/Export.h"
#include "zelcore/Types.h"
#include "zeltransport/SocketTransport.h"

namespace zelmarshal {

/// Serves calls that arrive on the sessions of a listener: each goes to the process's registry
/// (MessageRegistrar) and runs on the reader thread of its session. Holding an RPCServer keeps the
/// listener, and with it its accepted sessions, alive.
class ZEL_API RPCServer {
 public:
  RPCServer(const boost::shared_ptr<zeltransport::SocketTransport::Server>& server, const UTF16String& name);
  ~RPCServer();
  RPCServer(const RPCServer&) = delete;
  RPCServer& operator=(const RPCServer&) = delete;

  boost::shared_ptr<zeltransport::SocketTransport::Server> GetServer() const;
  const UTF16String& GetName() const;

 private:
  const boost::shared_ptr<zeltransport::SocketTransport::Server> mServer;
  const UTF16String mName;
};

}  // namespace zelmarshal
