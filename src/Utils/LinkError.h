#pragma once

#include <exception>
#include <string>

namespace orvella {

/// Thrown when the broker cannot be found or launched, and when a server executable shipped with
/// the library cannot be found. Internal: hosts see it as a std::exception, and every library call
/// that a host makes catches it and reports a failure instead.
class LinkError : public std::exception {
 public:
  explicit LinkError(const std::string& message) : mMessage(message) {}
  LinkError(const LinkError&) = default;
  ~LinkError() override;

  const char* what() const noexcept override { return mMessage.c_str(); }

 private:
  std::string mMessage;
};

/// Its three messages.
inline constexpr char kUnableToConnectToOrvellaManager[] = "Unable to connect to OrvellaManager";
inline constexpr char kErrorLaunchingOrvellaManager[] = "Error launching OrvellaManager";
inline constexpr char kCannotFindOrvellaServer[] = "Cannot find Orvella Server";

}  // namespace orvella
