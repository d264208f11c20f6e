#pragma once

namespace orvella {

/// The version of the protocol this library speaks. It ends the broker's port-file name and is the
/// protocol version of every client-info record, so the two always agree.
inline constexpr char kProtocolVersion[] = "10.0";

}  // namespace orvella
