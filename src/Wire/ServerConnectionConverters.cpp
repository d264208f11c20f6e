#include "Wire/ServerConnectionConverters.h"

namespace orvella {

Value WireFormat<ServerConnection>::Write(const ServerConnection& value) {
  Value object = zelcore::serialization::MakeObject();
  AddToObject(object, "address", value.GetAddress());
  AddToObject(object, "port", value.GetPort());
  return object;
}

ServerConnection WireFormat<ServerConnection>::Read(const Value& value) {
  const Object& members = wire::AsObject(value);
  return ServerConnection(GetUTF8StringPropertyInMap(members, "address"),
                          GetUShortPropertyInMap(members, "port"));
}

}  // namespace orvella
