#include "Wire/NotificationHandlers.h"

#include <boost/make_shared.hpp>

#include "zelmarshal/FunctionNotificationHandler.h"
#include "zelmarshal/MessageRegistrar.h"

namespace orvella {

namespace {

template <typename Signature>
void RegisterFunction(const std::string& name, const boost::function<Signature>& function) {
  zelmarshal::MessageRegistrar::Instance()->Register(
      name, boost::make_shared<zelmarshal::FunctionNotificationHandler<Signature>>(function));
}

}  // namespace

void RegisterProgressNotificationHandler(const std::string& name, const ProgressFunction& function) {
  RegisterFunction(name, function);
}

void RegisterStatusChangeNotificationHandler(const std::string& name, const StatusChangeFunction& function) {
  RegisterFunction(name, function);
}

}  // namespace orvella
