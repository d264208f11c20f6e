#pragma once

#include <array>
#include <cstdint>

#include "zelcore/Export.h"

namespace zeltransport {

/// A 16-byte id under which a close handler is registered. The all-zero id names no handler.
struct ZEL_API HandlerId {
  std::array<std::uint8_t, 16> bytes{};

  /// A fresh id, unique in the process and never all zero.
  static HandlerId CreateUnique();

  bool IsNull() const;
  friend bool operator==(const HandlerId&, const HandlerId&) = default;
  friend auto operator<=>(const HandlerId&, const HandlerId&) = default;
};

}  // namespace zeltransport
