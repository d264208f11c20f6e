#include "Wire/MemoryBalancerConverters.h"

namespace orvella {

MemoryUser WireFormat<MemoryUser>::Read(const Value& value) {
  const Object& members = wire::AsObject(value);
  return MemoryUser(GetUTF16StringPropertyInMap(members, "servername"),
                    GetULongPropertyInMap(members, "processid"),
                    GetUInt64PropertyInMap(members, "maximumallowedmemory"),
                    GetUInt64PropertyInMap(members, "mimimummemoryneeded"),
                    GetUInt64PropertyInMap(members, "maximumusablememory"),
                    GetUInt64PropertyInMap(members, "currentmemoryusage"),
                    static_cast<MemoryPriority>(GetLongPropertyInMap(members, "memoryprioirty")));
}

}  // namespace orvella
