#include "orvella/OrvellaMediaServer.h"

namespace orvella {

const UTF16String OrvellaMediaServer::kOrvellaMediaServerAppName = u"orvellamediaserver.exe";
const UTF16String OrvellaMediaServer::kOrvellaMediaServerName = u"orvellamediaserver";
const std::int32_t OrvellaMediaServer::kOrvellaMediaServerVersion = 1;
const UTF16String OrvellaMediaServer::kOrvellaMediaServerVersionStr = u"10.0";

}  // namespace orvella
