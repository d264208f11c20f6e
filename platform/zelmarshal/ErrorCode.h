#pragma once

#include <cstdint>

namespace zelmarshal {

/// The failure codes of the RPC layer, as they travel in a reply's error.
enum ErrorCode : std::int32_t {
  /// No session, or it closed before the reply came.
  kErrorNoSession = -10001,
  /// The peer has no handler under the method's name.
  kErrorNoSuchMethod = -10002,
  /// The peer's handler threw, or let go of its responder without answering.
  kErrorHandlerFailed = -10003,
  /// An argument is missing or of the wrong kind, or the reply cannot be read.
  kErrorBadArguments = -10004,
  /// The peer cancelled the work. This layer never reports it itself.
  kErrorCancelled = -10005,
};

}  // namespace zelmarshal
