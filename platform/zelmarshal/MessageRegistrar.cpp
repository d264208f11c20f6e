#include "zelmarshal/MessageRegistrar.h"

#include <utility>

#include "zeltransport/Session.h"

namespace zelmarshal {

MessageRegistrar* MessageRegistrar::Instance() {
  // Never destroyed: reader threads may dispatch while the process exits.
  static MessageRegistrar* instance = new MessageRegistrar;
  return instance;
}

void MessageRegistrar::Register(const std::string& name, const boost::shared_ptr<MessageHandler>& handler) {
  Store(name, Registration{handler, {}, false});
}

void MessageRegistrar::Register(const std::string& name, const boost::shared_ptr<MessageHandler>& handler,
                                const boost::weak_ptr<zeltransport::Session>& session) {
  Store(name, Registration{handler, session, true});
}

void MessageRegistrar::Store(const std::string& name, Registration registration) {
  Registration replaced;  // released after the lock
  std::lock_guard<std::mutex> lock(mMutex);
  auto& slot = mHandlers[name];
  replaced = std::exchange(slot, std::move(registration));
}

void MessageRegistrar::UnRegister(const std::string& name) {
  Registration removed;  // released after the lock
  std::lock_guard<std::mutex> lock(mMutex);
  auto found = mHandlers.find(name);
  if (found == mHandlers.end()) return;
  removed = std::move(found->second);
  mHandlers.erase(found);
}

boost::shared_ptr<MessageHandler> MessageRegistrar::Find(const std::string& name) const {
  return FindMethod(name);
}

boost::shared_ptr<MessageHandler> MessageRegistrar::FindMethod(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mMutex);
  auto found = mHandlers.find(name);
  return found == mHandlers.end() ? boost::shared_ptr<MessageHandler>() : found->second.handler;
}

boost::shared_ptr<MessageHandler> MessageRegistrar::FindMethod(
    std::string_view name, const boost::shared_ptr<zeltransport::Session>& from) const {
  std::lock_guard<std::mutex> lock(mMutex);
  auto found = mHandlers.find(name);
  if (found == mHandlers.end()) return {};
  const Registration& registration = found->second;
  // Compared by owner, never locked: a session that has gone matches no live one, even one made at
  // its address, and no session is released under the lock.
  const bool serves = !registration.bound || (from && !registration.session.owner_before(from) &&
                                              !from.owner_before(registration.session));
  return serves ? registration.handler : boost::shared_ptr<MessageHandler>();
}

}  // namespace zelmarshal
