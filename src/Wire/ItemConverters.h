#pragma once

#include <vector>

#include "Wire/BasicConverters.h"
#include "orvella/ItemInfo.h"
#include "orvella/ProjectInfo.h"

/// The forms of the project items and projects that servers answer with. The library only reads
/// them.
namespace orvella {

using ItemInfoList = std::vector<ItemInfo>;

/// {"name", "id", "type"}. An object without "type" reads as type 0; an absent item as a whole
/// reads as ItemInfo{}, of type 99.
template <>
struct WireFormat<ItemInfo> {
  static ItemInfo Read(const Value& value);
};

/// {"name", "file": the project file's full path}.
template <>
struct WireFormat<projectprotocol::ProjectInfo> {
  static projectprotocol::ProjectInfo Read(const Value& value);
};

inline constexpr ReaderOf<ItemInfo> AnyToItemInfo;
inline constexpr ReaderOf<ItemInfoList> AnyToItemInfoList;
inline constexpr ReaderOf<projectprotocol::ProjectInfo> AnyToProjectInfo;

inline constexpr PropertyInMapGetterOf<ItemInfo> GetItemInfoPropertyInMap;
inline constexpr PropertyInMapGetterOf<ItemInfoList> GetItemInfoListPropertyInMap;
inline constexpr PropertyInMapGetterOf<projectprotocol::ProjectInfo> GetProjectInfoPropertyInMap;
inline constexpr PropertyGetterOf<projectprotocol::ProjectInfo> GetProjectInfoProperty;

/// Appends the items of an array to `items`, in order.
void AppendAnyToItemInfoList(const Value& value, ItemInfoList& items);

}  // namespace orvella
