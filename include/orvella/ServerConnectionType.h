#pragma once

#include <cstdint>

namespace orvella {

/// What kind of link a factory makes. For the encoder link, kRegularLink and kHeadedLink choose the
/// encoding application and every other value the media server's encoder.
enum ServerConnectionType : std::int32_t {
  /// The type the link object was made with (GenericServer::CreateLink only).
  kServerConnectionTypeDefault = -1,
  /// A link that reconnects when its server goes away.
  kServerConnectionTypeRegular = 0,
  /// A link without reconnection.
  kServerConnectionTypeNoReconnect = 1,
  /// A link to an application that shows its window.
  kServerConnectionTypeHeaded = 2,
};

}  // namespace orvella
