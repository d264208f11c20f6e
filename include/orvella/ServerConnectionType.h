#pragma once

#include <cstdint>

namespace orvella {

/// How a link to a server application behaves. Values travel unchanged; a value outside this list
/// is passed on as it is and behaves as kServerConnectionTypeRegular.
enum ServerConnectionType : std::int32_t {
  /// Only as an argument of GenericServer::CreateLink: the link's own default type.
  kServerConnectionTypeDefault = -1,
  /// The broker makes a link to the application; the connection reconnects when it is lost.
  kServerConnectionTypeRegular = 0,
  /// As regular, but the application is asked not to watch the link and no server-status
  /// registration is made.
  kServerConnectionTypeNoReconnect = 1,
  /// The broker connects to the application's running, visible instance.
  kServerConnectionTypeHeaded = 2,
};

}  // namespace orvella
