#pragma once

#include <cstdint>

namespace zeltransport {

/// The result of a transport operation or of a close handler. 0 is the normal result.
using TransportError = std::int32_t;

/// The one result that the transport names: close handlers return it.
enum TransportErrorCode : TransportError {
  kTransportNoError = 0,
};

}  // namespace zeltransport
