#pragma once

#include "zelcore/Types.h"

namespace orvella {

/// Who connects: sent with every versioned connect request. Each request builds a fresh one, so a
/// changed client name or version is seen by the next connect.
struct ClientInfo {
  /// The client's name and version as the core configuration gives them now, and the protocol
  /// version "10.0".
  ClientInfo();

  UTF16String name;
  UTF16String appVersion;
  UTF16String protoVersion;
};

}  // namespace orvella
