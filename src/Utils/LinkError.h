#pragma once

#include <exception>
#include <string>

namespace orvella {

/// Thrown when the broker cannot be found or launched, and when a server executable shipped with
/// the library cannot be found. Internal: hosts see it as a std::exception. The link factories,
/// the named-server request, the encoder link's broker lookup, the memory balancer and the set-up of
/// the shared-memory client catch it and report a failure instead; it reaches the caller of
/// GenericServer::CreateLink, OXServer::CreateOXSelflink and FileServer::OpenFile on the
/// video-editing application (the broker's port), and of OrvellaMediaServer::CreateLink and the
/// media-server branch of TSLServer::CreateLink (the executable), as their headers say.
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
