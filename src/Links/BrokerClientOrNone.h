#pragma once

#include <boost/shared_ptr.hpp>

namespace zelmarshal {
class RPCClient;
}  // namespace zelmarshal

namespace orvella::links {

/// The process's broker client for a link's factory, or an empty one (traced) when the broker can
/// be neither found nor launched: only that error is caught, so that the factory reports it through
/// its callback. Blocks up to 60 s while the broker is searched or launched.
boost::shared_ptr<zelmarshal::RPCClient> BrokerClientOrNone();

}  // namespace orvella::links
