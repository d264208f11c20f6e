#pragma once

#include <boost/any.hpp>
#include <string>

namespace orvella {

/// Raised by every reader of the wire when a value is of another kind than the one it reads, is
/// nil where a value is required, or cannot be taken for what it claims to be (a text that is no
/// Guid, a pair with fewer than two elements).
///
/// It derives from boost::bad_any_cast, so callers that catch that still catch it; callers that
/// must tell a malformed peer message from a host's own cast failure catch this type.
class WireCastError : public boost::bad_any_cast {
 public:
  /// `expected` says what the reader looked for, for example "an object".
  explicit WireCastError(const char* expected);

  const char* what() const noexcept override;

 private:
  std::string mMessage;
};

}  // namespace orvella
