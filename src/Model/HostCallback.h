#pragma once

#include <exception>
#include <utility>

#include "zelcore/Trace.h"

namespace orvella {

/// Runs a host's callback so that nothing it throws reaches the library's caller: an exception of
/// any type is traced. A reply step that calls a host must not let a reader's error from the host
/// turn the delivered request into a failure, which would call the host a second time.
class HostCallback {
 public:
  template <typename Callback, typename... Args>
  static void Call(const Callback& callback, Args&&... args) {
    if (!callback) return;
    try {
      callback(std::forward<Args>(args)...);
    } catch (const std::exception& error) {
      ZEL_TRACE("Orvella", 5, "A host's callback threw: " << error.what());
    } catch (...) {
      ZEL_TRACE("Orvella", 5, "A host's callback threw");
    }
  }
};

}  // namespace orvella
