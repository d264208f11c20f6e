#pragma once

#include "Wire/BasicConverters.h"
#include "orvella/ServerConnection.h"

namespace orvella {

using orvellamanager::serverregistrationprotocol::ServerConnection;

/// {"address": UTF-8 text copied byte for byte, "port": unsigned}; the port reads as its low 16
/// bits, so 65536 reads as 0. Absent members read as empty and 0.
template <>
struct WireFormat<ServerConnection> {
  static Value Write(const ServerConnection& value);
  static ServerConnection Read(const Value& value);
};

inline constexpr WriterOf<ServerConnection> ServerConnectionToAny;
inline constexpr ReaderOf<ServerConnection> AnyToServerConnection;
inline constexpr PropertyGetterOf<ServerConnection> GetServerConnectionProperty;

}  // namespace orvella
