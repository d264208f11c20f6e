#include "Records/ClientInfo.h"

#include "Wire/ProtocolVersion.h"
#include "Wire/TextUtilities.h"
#include "zelcore/ClientConfiguration.h"

namespace orvella {

ClientInfo::ClientInfo()
    : name(zelcore::config::GetClientName()),
      appVersion(zelcore::config::GetClientVersion()),
      protoVersion(AsciiCStringToUTF16(kProtocolVersion)) {}

}  // namespace orvella
