#pragma once

#include <boost/shared_ptr.hpp>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "zelcore/Export.h"
#include "zelmarshal/MessageHandler.h"

namespace zelmarshal {

/// The process's handlers by method name. Calls arriving on any session of the process are
/// dispatched through it, once each. Every member may be called from any thread, also from inside a
/// handler; none waits for a running handler.
class ZEL_API MessageRegistrar {
 public:
  /// The process's registry; it lives as long as the process.
  static MessageRegistrar* Instance();

  /// Registers `handler` under `name`, replacing the one there.
  void Register(const std::string& name, const boost::shared_ptr<MessageHandler>& handler);

  /// Removes the handler under `name`. A call already running in it runs to its end; a handler may
  /// remove itself.
  void UnRegister(const std::string& name);

  /// The handler under `name`, or an empty pointer.
  boost::shared_ptr<MessageHandler> Find(const std::string& name) const;

  /// The same, for a name that is only viewed: a method read where it lies in a message.
  boost::shared_ptr<MessageHandler> FindMethod(std::string_view name) const;

 private:
  MessageRegistrar() = default;

  mutable std::mutex mMutex;  // guards mHandlers
  std::map<std::string, boost::shared_ptr<MessageHandler>, std::less<>> mHandlers;
};

}  // namespace zelmarshal
