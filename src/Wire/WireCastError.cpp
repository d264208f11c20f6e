#include "Wire/WireCastError.h"

#include <string>

namespace orvella {

WireCastError::WireCastError(const char* expected)
    : zelmarshal::BadValueCast(std::string("wire value is not ") + expected) {}

}  // namespace orvella
