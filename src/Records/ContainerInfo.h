#pragma once

#include <vector>

#include "orvella/ItemInfo.h"

namespace orvella::projectprotocol {

/// A container as a server describes it: its own item and the items directly inside it.
struct ContainerInfo {
  ItemInfo item;
  std::vector<ItemInfo> containedItems;
};

}  // namespace orvella::projectprotocol
