#pragma once

#include <boost/function.hpp>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "Wire/WireFormat.h"
#include "zelmarshal/ReadError.h"

// The library's own counterpart of the platform's zelmarshal::OKHandler, reading with the library's
// wire readers; it lives in its own namespace so that the two templates never meet.
namespace orvella {

/// Adapts a callback that takes a request's typed result to an RPC client's OK handler
/// (reply, request id): it reads the reply's "value" as `T`, T's default when absent, and calls
/// the callback with it. The request id is not passed on.
///
/// `T` is any type with a WireFormat reader, for example bool, UTF8String, UTF16String,
/// std::uint32_t or ServerConnection (include its converters). A value of the wrong kind raises
/// WireCastError out of the call, which fails the request with -10004. What the callback throws,
/// a read error too, is only traced: the request has succeeded by then.
template <typename T>
class OKHandler {
 public:
  using Function = boost::function<void(const T&)>;

  explicit OKHandler(Function function) : mFunction(std::move(function)) {}

  void operator()(const Value& reply, std::int64_t /*id*/) const {
    const T value = PropertyGetterOf<T>{}(reply, "value");
    try {
      mFunction(value);
    } catch (const zelmarshal::ReadError&) {
      // Not the reply's fault: rethrown as another kind so that the request does not also fail.
      throw std::runtime_error("the OK handler's callback threw a read error");
    }
  }

 private:
  Function mFunction;
};

}  // namespace orvella
