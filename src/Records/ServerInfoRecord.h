#pragma once

#include <cstdint>

#include "orvella/ServerInfo.h"
#include "zelcore/Types.h"

namespace orvella {

/// A server's answer to a connect request, from which the connected object's ServerInfo is filled.
/// A plain value.
struct ServerInfoRecord {
  UTF16String serverName;
  std::int32_t serverApiVersion = 0;
  UTF16String serverAppVersion;
  /// Extension (".vdrproj") to description.
  SourceTypeMap sourceTypes;
  bool supportsRemoteLinking = false;
};

}  // namespace orvella
