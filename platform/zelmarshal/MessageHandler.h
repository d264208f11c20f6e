#pragma once

#include "zelcore/Export.h"
#include "zelcore/Serialization.h"
#include "zelmarshal/Responder.h"

namespace zelmarshal {

/// What the registry calls for a method. Handlers run on the reader thread of the session the call
/// arrived on, one at a time per session; a handler that blocks stalls only that session. An
/// exception that leaves a handler is traced (a request is then answered kErrorHandlerFailed,
/// unless it was answered already).
class ZEL_API MessageHandler {
 public:
  virtual ~MessageHandler();

  /// A request: answer through `responder`, now or later (a copy may be kept).
  virtual void HandleRequest(Responder& responder, const zelcore::serialization::Value& arguments) = 0;

  /// A notification: nothing is answered.
  virtual void HandleNotification(const zelcore::serialization::Value& arguments) = 0;
};

}  // namespace zelmarshal
