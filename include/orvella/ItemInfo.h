#pragma once

#include <cstdint>
#include <utility>

#include "orvella/Export.h"
#include "zelcore/Guid.h"
#include "zelcore/Types.h"

namespace orvella {

/// One item of a project as a container lists it: its name, its id (which the project's source and
/// container requests take) and the server's type code for it. A plain value.
class ORVELLA_API ItemInfo {
 public:
  /// The type of an item that was never read from a server.
  static constexpr std::int32_t kUnreadType = 99;

  ItemInfo() = default;
  ItemInfo(UTF16String name, const zelcore::utility::Guid& id, std::int32_t type)
      : mName(std::move(name)), mID(id), mType(type) {}

  UTF16String GetName() const { return mName; }
  zelcore::utility::Guid GetID() const { return mID; }
  std::int32_t GetType() const { return mType; }

  bool operator==(const ItemInfo&) const = default;

 private:
  UTF16String mName;
  zelcore::utility::Guid mID;
  std::int32_t mType = kUnreadType;
};

}  // namespace orvella
