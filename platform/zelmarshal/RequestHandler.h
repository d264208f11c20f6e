#pragma once

#include "zelmarshal/MessageHandler.h"

namespace zelmarshal {

/// A handler for requests. Sent as a notification, the call is handled the same way and its answer
/// goes nowhere.
class ZEL_API RequestHandler : public MessageHandler {
 public:
  void HandleNotification(const zelcore::serialization::Value& arguments) override;
};

}  // namespace zelmarshal
