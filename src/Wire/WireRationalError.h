#pragma once

#include <boost/rational.hpp>

namespace orvella {

/// Raised while a time {"value", "scale"} is read, when its scale is 0 ("bad rational: zero
/// denominator") or when it cannot be brought to lowest terms with a positive scale in 64 bits.
///
/// It derives from boost::bad_rational, so callers that catch that still catch it.
class WireRationalError : public boost::bad_rational {
 public:
  WireRationalError();
  explicit WireRationalError(const char* what);
};

}  // namespace orvella
