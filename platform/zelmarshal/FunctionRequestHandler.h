#pragma once

#include <boost/function.hpp>
#include <functional>
#include <tuple>

#include "zelmarshal/ArgumentList.h"
#include "zelmarshal/RequestHandler.h"

namespace zelmarshal {

template <typename Signature>
class FunctionRequestHandler;

/// A request handler that calls a function with the responder and the call's positional arguments
/// converted to its parameter types (see ArgumentReader). When an argument is missing or of another
/// kind, the request is answered kErrorBadArguments with "Argument N expected convertible to TYPE
/// found HELD", the function is not called and ArgumentError leaves the handler. Further arguments
/// are ignored. The function runs on the session's reader thread and answers now or later.
template <typename... Args>
class FunctionRequestHandler<void(Responder&, Args...)> : public RequestHandler {
 public:
  using Function = boost::function<void(Responder&, Args...)>;

  explicit FunctionRequestHandler(const Function& function) : mFunction(function) {}

  void HandleRequest(Responder& responder, const zelcore::serialization::Value& arguments) override {
    auto values = ArgumentList<Args...>::Convert(arguments, &responder);
    std::apply([&](auto&... converted) { mFunction(responder, converted...); }, values);
  }

 private:
  // Held as a std::function: invoking a boost::function here trips -Wnull-dereference in hosts.
  const std::function<void(Responder&, Args...)> mFunction;
};

}  // namespace zelmarshal
