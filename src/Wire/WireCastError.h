#pragma once

#include "zelmarshal/ReadError.h"

namespace orvella {

/// Raised by every reader of the wire when a value is of another kind than the one it reads, is
/// nil where a value is required, or cannot be taken for what it claims to be (a text that is no
/// Guid, a pair with fewer than two elements).
///
/// A boost::bad_any_cast, so callers that catch that still catch it, and a zelmarshal::ReadError,
/// so that a reply it leaves unread fails its request with -10004 and a request whose arguments it
/// rejects is refused with -10004. Callers that must tell a malformed peer message from a host's
/// own cast failure catch this type.
class WireCastError : public zelmarshal::BadValueCast {
 public:
  /// `expected` says what the reader looked for, for example "an object".
  explicit WireCastError(const char* expected);
};

}  // namespace orvella
