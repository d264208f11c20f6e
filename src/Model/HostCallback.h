#pragma once

#include <exception>
#include <utility>

#include "zelcore/Trace.h"

namespace orvella {

/// Runs a host's callback so that nothing it throws reaches the library's caller: an exception of
/// any type is traced, and an empty callback is skipped. For a host's callback in the middle of a
/// step (a progress report), whose throw must not cut the step short; a reply step's own end needs
/// none, since ReplyStep already keeps what follows its reading from the RPC layer.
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
