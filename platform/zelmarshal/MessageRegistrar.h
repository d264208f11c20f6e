#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "zelcore/Export.h"
#include "zelmarshal/MessageHandler.h"

namespace zeltransport {
class Session;
}

namespace zelmarshal {

/// The process's handlers by method name. Calls arriving on any session of the process are
/// dispatched through it, once each. A handler registered for one session sees only the calls that
/// arrive on that session; to every other session its method is one that nobody registered. Every
/// member may be called from any thread, also from inside a handler; none waits for a running
/// handler.
class ZEL_API MessageRegistrar {
 public:
  /// The process's registry; it lives as long as the process.
  static MessageRegistrar* Instance();

  /// Registers `handler` under `name`, replacing the one there.
  void Register(const std::string& name, const boost::shared_ptr<MessageHandler>& handler);

  /// Registers `handler` under `name` for the calls that arrive on `session` alone, replacing the
  /// one there. The session is not kept alive: once it has gone, or when it is empty, the handler
  /// serves no session until it is replaced or removed. Use it for a method that only one peer may
  /// call, so that another process connecting to this one cannot pass for that peer.
  void Register(const std::string& name, const boost::shared_ptr<MessageHandler>& handler,
                const boost::weak_ptr<zeltransport::Session>& session);

  /// Removes the handler under `name`. A call already running in it runs to its end; a handler may
  /// remove itself.
  void UnRegister(const std::string& name);

  /// The handler under `name`, whichever sessions it serves, or an empty pointer.
  boost::shared_ptr<MessageHandler> Find(const std::string& name) const;

  /// The same, for a name that is only viewed: a method read where it lies in a message.
  boost::shared_ptr<MessageHandler> FindMethod(std::string_view name) const;

  /// The handler under `name` if it serves a call that arrived on `from`, or an empty pointer. A
  /// handler registered for one session serves no call from an empty `from`.
  boost::shared_ptr<MessageHandler> FindMethod(std::string_view name,
                                               const boost::shared_ptr<zeltransport::Session>& from) const;

 private:
  struct Registration {
    boost::shared_ptr<MessageHandler> handler;
    boost::weak_ptr<zeltransport::Session> session;  // the one session served, when bound
    bool bound = false;
  };

  MessageRegistrar() = default;
  void Store(const std::string& name, Registration registration);

  mutable std::mutex mMutex;  // guards mHandlers
  std::map<std::string, Registration, std::less<>> mHandlers;
};

}  // namespace zelmarshal
