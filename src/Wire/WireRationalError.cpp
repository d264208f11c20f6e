/*
 * Both constructors leave the message to boost::bad_rational; ReadError is default-constructed.
 */
#include "Wire/WireRationalError.h"

namespace orvella {

WireRationalError::WireRationalError() = default;

WireRationalError::WireRationalError(const char* what) : boost::bad_rational(what) {}

}  // namespace orvella
