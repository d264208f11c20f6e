#pragma once

#include <boost/function.hpp>
#include <cstdint>
#include <utility>

#include "Wire/WireFormat.h"

namespace zelmarshal {

/// Adapts a callback that takes a request's typed result to an RPC client's OK handler
/// (reply, request id): it reads the reply's "value" as `T`, T's default when absent, and calls
/// the callback with it. The request id is not passed on.
///
/// `T` is any type with a WireFormat reader, for example bool, UTF8String, UTF16String,
/// std::uint32_t or ServerConnection (include its converters). A value of the wrong kind raises
/// orvella::WireCastError out of the call, which fails the request with -10004.
template <typename T>
class OKHandler {
 public:
  using Function = boost::function<void(const T&)>;

  explicit OKHandler(Function function) : mFunction(std::move(function)) {}

  void operator()(const orvella::Value& reply, std::int64_t /*id*/) const {
    mFunction(orvella::PropertyGetterOf<T>{}(reply, "value"));
  }

 private:
  Function mFunction;
};

}  // namespace zelmarshal
