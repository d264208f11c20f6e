#pragma once

#include <boost/function.hpp>
#include <utility>

#include "Wire/ReplyStep.h"
#include "Wire/WireFormat.h"

// The library's own counterpart of the platform's zelmarshal::OKHandler, reading with the library's
// wire readers; it lives in its own namespace so that the two templates never meet.
namespace orvella {

/// Reads a reply's "value" as `T`, T's default when absent: the `read` part of a ReplyStep whose
/// step needs the result alone. `T` is any type with a WireFormat reader (include its converters);
/// a value of the wrong kind raises WireCastError.
template <typename T>
struct ValueOf {
  T operator()(const Value& reply) const { return PropertyGetterOf<T>{}(reply, "value"); }
};

/// Adapts a callback that takes a request's typed result to an RPC client's OK handler: a ReplyStep
/// that reads the reply's "value" as `T` and calls the callback with it. The request id is not
/// passed on. A value of the wrong kind fails the request with -10004; what the callback throws is
/// only traced, the request has succeeded by then.
template <typename T>
class OKHandler : public ReplyStep {
 public:
  using Function = boost::function<void(const T&)>;

  explicit OKHandler(Function function)
      : ReplyStep(ValueOf<T>(), [function = std::move(function)](const T& value) { function(value); }) {}
};

}  // namespace orvella
