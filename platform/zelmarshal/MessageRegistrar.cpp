#include "zelmarshal/MessageRegistrar.h"

namespace zelmarshal {

MessageRegistrar* MessageRegistrar::Instance() {
  // Never destroyed: reader threads may dispatch while the process exits.
  static MessageRegistrar* instance = new MessageRegistrar;
  return instance;
}

void MessageRegistrar::Register(const std::string& name, const boost::shared_ptr<MessageHandler>& handler) {
  boost::shared_ptr<MessageHandler> replaced;  // released after the lock
  std::lock_guard<std::mutex> lock(mMutex);
  auto& slot = mHandlers[name];
  replaced.swap(slot);
  slot = handler;
}

void MessageRegistrar::UnRegister(const std::string& name) {
  boost::shared_ptr<MessageHandler> removed;  // released after the lock
  std::lock_guard<std::mutex> lock(mMutex);
  auto found = mHandlers.find(name);
  if (found == mHandlers.end()) return;
  removed.swap(found->second);
  mHandlers.erase(found);
}

boost::shared_ptr<MessageHandler> MessageRegistrar::Find(const std::string& name) const {
  return FindMethod(name);
}

boost::shared_ptr<MessageHandler> MessageRegistrar::FindMethod(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mMutex);
  auto found = mHandlers.find(name);
  return found == mHandlers.end() ? boost::shared_ptr<MessageHandler>() : found->second;
}

}  // namespace zelmarshal
