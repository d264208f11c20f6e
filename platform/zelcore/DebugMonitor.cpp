#include "zelcore/DebugMonitor.h"

#include <map>
#include <mutex>

namespace zelcore::debug {
namespace {

struct Registry {
  std::mutex mutex;  // guards callbacks
  std::map<UTF8String, DebugMonitorCallback> callbacks;
};

// Never destroyed, so a registration removed by a static destructor at exit still finds it.
Registry& GetRegistry() {
  static Registry* const registry = new Registry;
  return *registry;
}

}  // namespace

void RegisterDebugMonitorCallback(const UTF8String& name, const DebugMonitorCallback& callback) {
  DebugMonitorCallback replaced = callback;  // holds the replaced one once swapped; released after the lock
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  replaced.swap(registry.callbacks[name]);
}

void UnregisterDebugMonitorCallback(const UTF8String& name) {
  DebugMonitorCallback removed;  // released after the lock
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  if (auto found = registry.callbacks.find(name); found != registry.callbacks.end()) {
    removed.swap(found->second);
    registry.callbacks.erase(found);
  }
}

UTF16String DumpDebugMonitor(const UTF8String& name) {
  DebugMonitorCallback callback;
  {
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    if (auto found = registry.callbacks.find(name); found != registry.callbacks.end()) {
      callback = found->second;
    }
  }
  oUTF16StringStream out;
  if (!callback.empty()) {
    try {
      callback(out);
    } catch (...) {
      out << u"(description failed)\r\n";
    }
  }
  return out.str();
}

}  // namespace zelcore::debug
