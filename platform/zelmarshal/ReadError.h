#pragma once

#include <boost/any.hpp>
#include <string>

#include "zelcore/Export.h"

namespace zelmarshal {

/// Marks an exception that says a received value is not of the expected kind. The RPC layer tells
/// these apart from a host's own exceptions: thrown from a reply handler, the request fails with
/// kErrorBadArguments instead (the reply could not be read); thrown while converting a request's
/// arguments, the request is refused with kErrorBadArguments.
class ZEL_API ReadError {
 public:
  virtual ~ReadError();
};

/// The value held another kind than the one asked for.
class ZEL_API BadValueCast : public boost::bad_any_cast, public ReadError {
 public:
  BadValueCast() = default;
  explicit BadValueCast(std::string what) : mWhat(std::move(what)) {}
  const char* what() const noexcept override;

 private:
  std::string mWhat;
};

}  // namespace zelmarshal
