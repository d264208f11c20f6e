#pragma once

#include <boost/rational.hpp>

#include "zelmarshal/ReadError.h"

namespace orvella {

/// Raised while a time {"value", "scale"} is read, when its scale is 0 ("bad rational: zero
/// denominator") or when it cannot be brought to lowest terms with a positive scale in 64 bits.
///
/// A boost::bad_rational, so callers that catch that still catch it, and a zelmarshal::ReadError,
/// so that the RPC layer treats the value as unreadable (-10004).
class WireRationalError : public boost::bad_rational, public zelmarshal::ReadError {
 public:
  WireRationalError();
  explicit WireRationalError(const char* what);
};

}  // namespace orvella
