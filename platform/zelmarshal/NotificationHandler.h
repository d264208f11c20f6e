#pragma once

#include "zelmarshal/MessageHandler.h"

namespace zelmarshal {

/// A handler for notifications. Sent as a request, the call is handled the same way and answered
/// with a nil result.
class ZEL_API NotificationHandler : public MessageHandler {
 public:
  void HandleRequest(Responder& responder, const zelcore::serialization::Value& arguments) override;
};

}  // namespace zelmarshal
