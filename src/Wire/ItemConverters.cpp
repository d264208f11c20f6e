#include "Wire/ItemConverters.h"

namespace orvella {

ItemInfo WireFormat<ItemInfo>::Read(const Value& value) {
  const Object& members = wire::AsObject(value);
  return ItemInfo(GetUTF16StringPropertyInMap(members, "name"), GetGuidPropertyInMap(members, "id"),
                  GetLongPropertyInMap(members, "type"));
}

projectprotocol::ProjectInfo WireFormat<projectprotocol::ProjectInfo>::Read(const Value& value) {
  const Object& members = wire::AsObject(value);
  return projectprotocol::ProjectInfo{GetUTF16StringPropertyInMap(members, "name"),
                                      GetFilePropertyInMap(members, "file")};
}

void AppendAnyToItemInfoList(const Value& value, ItemInfoList& items) {
  const Array& array = wire::AsArray(value);
  if (items.capacity() < items.size() + array.size()) items.reserve(items.size() + array.size());
  for (const Value& element : array) items.push_back(AnyToItemInfo(element));
}

}  // namespace orvella
