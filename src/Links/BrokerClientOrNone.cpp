/*
 * Turns a LinkError from the broker's launch into an empty client and a trace line, while other
 * exceptions pass through to the caller.
 */
#include "Links/BrokerClientOrNone.h"

#include "Utils/LinkError.h"
#include "orvella/OrvellaManager.h"
#include "zelcore/Trace.h"
#include "zelmarshal/RPCClient.h"

namespace orvella::links {

boost::shared_ptr<zelmarshal::RPCClient> BrokerClientOrNone() {
  try {
    return LaunchOrvellaManagerRPC();
  } catch (const LinkError& error) {
    ZEL_TRACE("Orvella", 5, "No broker for the link: " << error.what());
    return {};
  }
}

}  // namespace orvella::links
