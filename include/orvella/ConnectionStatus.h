#pragma once

#include <cstdint>

namespace orvella {

/// The state that connect, open and status callbacks report. Values travel unchanged to hosts.
enum ConnectionStatus : std::int32_t {
  kConnectionStatusSuccess = 0,
  kConnectionStatusFailure = 1,
  kConnectionStatusReconnecting = 2,
};

}  // namespace orvella
