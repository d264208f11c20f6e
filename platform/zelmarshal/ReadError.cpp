#include "zelmarshal/ReadError.h"

namespace zelmarshal {

ReadError::~ReadError() = default;

const char* BadValueCast::what() const noexcept {
  return mWhat.empty() ? "the value is of another kind" : mWhat.c_str();
}

}  // namespace zelmarshal
