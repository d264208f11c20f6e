#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "orvella/Export.h"

namespace orvellamanager::serverregistrationprotocol {

/// Where a server listens: the broker's answer when asked for a server application, and the
/// endpoint at which this process takes calls from its peers. An empty address with port 0 stands
/// for no server. A plain value.
class ORVELLA_API ServerConnection {
 public:
  ServerConnection() = default;
  ServerConnection(std::string address, std::uint16_t port) : mAddress(std::move(address)), mPort(port) {}

  /// A host address such as "127.0.0.1".
  std::string GetAddress() const { return mAddress; }
  std::uint16_t GetPort() const { return mPort; }

  friend bool operator==(const ServerConnection&, const ServerConnection&) = default;

 private:
  std::string mAddress;
  std::uint16_t mPort = 0;
};

}  // namespace orvellamanager::serverregistrationprotocol
