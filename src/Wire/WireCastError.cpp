#include "Wire/WireCastError.h"

namespace orvella {

WireCastError::WireCastError(const char* expected) : mMessage(std::string("wire value is not ") + expected) {}

const char* WireCastError::what() const noexcept { return mMessage.c_str(); }

}  // namespace orvella
