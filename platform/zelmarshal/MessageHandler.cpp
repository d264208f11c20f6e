#include "zelmarshal/MessageHandler.h"

#include "zelmarshal/NotificationHandler.h"
#include "zelmarshal/RequestHandler.h"

namespace zelmarshal {

MessageHandler::~MessageHandler() = default;

void RequestHandler::HandleNotification(const zelcore::serialization::Value& arguments) {
  Responder nobody;
  HandleRequest(nobody, arguments);
}

void NotificationHandler::HandleRequest(Responder& responder,
                                        const zelcore::serialization::Value& arguments) {
  HandleNotification(arguments);
  responder.SendGeneralResult(zelcore::serialization::Value());
}

}  // namespace zelmarshal
