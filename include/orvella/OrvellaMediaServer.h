#pragma once

#include <cstdint>

#include "orvella/Export.h"
#include "zelcore/Types.h"

namespace orvella {

/// The headless media server: the names and versions under which the library locates its
/// executable and asks the broker for it (also for the media server's encoder).
class ORVELLA_API OrvellaMediaServer {
 public:
  /// "orvellamediaserver.exe", the server name followed by ".exe".
  static const UTF16String kOrvellaMediaServerAppName;
  /// "orvellamediaserver".
  static const UTF16String kOrvellaMediaServerName;
  /// 1.
  static const std::int32_t kOrvellaMediaServerVersion;
  /// "10.0".
  static const UTF16String kOrvellaMediaServerVersionStr;
};

}  // namespace orvella
