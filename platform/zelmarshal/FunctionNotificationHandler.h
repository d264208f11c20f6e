#pragma once

#include <boost/function.hpp>
#include <functional>
#include <tuple>

#include "zelmarshal/ArgumentList.h"
#include "zelmarshal/NotificationHandler.h"

namespace zelmarshal {

template <typename Signature>
class FunctionNotificationHandler;

/// A notification handler that calls a function with the call's positional arguments converted to
/// its parameter types (see ArgumentReader). When an argument is missing or of another kind the
/// function is not called and ArgumentError leaves the handler (the registry traces it). The
/// function runs on the session's reader thread.
template <typename... Args>
class FunctionNotificationHandler<void(Args...)> : public NotificationHandler {
 public:
  using Function = boost::function<void(Args...)>;

  explicit FunctionNotificationHandler(const Function& function) : mFunction(function) {}

  void HandleNotification(const zelcore::serialization::Value& arguments) override {
    auto values = ArgumentList<Args...>::Convert(arguments, nullptr);
    std::apply([&](auto&... converted) { mFunction(converted...); }, values);
  }

 private:
  // Held as a std::function: invoking a boost::function here trips -Wnull-dereference in hosts.
  const std::function<void(Args...)> mFunction;
};

}  // namespace zelmarshal
