#pragma once

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

namespace zeltransport {
class SocketTransport;
}  // namespace zeltransport

namespace orvella::utils {

/// Makes the shared transport when nobody holds one.
using SharedTransportMaker = boost::function<boost::shared_ptr<zeltransport::SocketTransport>()>;

/// Replaces how GetSharedTransport makes the transport when nobody holds one, so that a test can
/// have the making fail as it may in a process short of memory or threads; an empty function
/// restores the usual making. A transport somebody holds is returned as before. Not exported.
void SetSharedTransportMaker(SharedTransportMaker make);

}  // namespace orvella::utils
