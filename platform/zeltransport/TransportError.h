#pragma once

#include <cstdint>

namespace zeltransport {

/// The result of a transport operation or of a close handler. 0 is the normal result.
using TransportError = std::int32_t;

/// Named transport results.
enum TransportErrorCode : TransportError {
  kTransportNoError = 0,
  /// The session is closed, or the operation failed because it closed.
  kTransportSessionClosed = 1,
};

}  // namespace zeltransport
