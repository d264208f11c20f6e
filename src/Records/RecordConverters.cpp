#include "Records/RecordConverters.h"

namespace orvella {

Value WireFormat<ClientInfo>::Write(const ClientInfo& value) {
  Value object = zelcore::serialization::MakeObject();
  AddToObject(object, "name", value.name);
  AddToObject(object, "appVersion", value.appVersion);
  AddToObject(object, "protoVersion", value.protoVersion);
  return object;
}

ServerInfoRecord WireFormat<ServerInfoRecord>::Read(const Value& value) {
  const Object& members = wire::AsObject(value);
  ServerInfoRecord record;
  record.serverName = GetUTF16StringPropertyInMap(members, "servername");
  record.serverApiVersion = GetLongPropertyInMap(members, "serverapiversion");
  record.serverAppVersion = GetUTF16StringPropertyInMap(members, "serverappversion");
  const Value sourceTypes = wire::Lookup(members, "sourcetypes");
  // Required, and an object: a list of pairs is not accepted here.
  wire::AsObject(sourceTypes);
  record.sourceTypes = AnyToUTF16StringMap(sourceTypes);
  record.supportsRemoteLinking = GetBoolPropertyInMap(members, "supportsremotelinking");
  return record;
}

projectprotocol::ContainerInfo WireFormat<projectprotocol::ContainerInfo>::Read(const Value& value) {
  const Object& members = wire::AsObject(value);
  projectprotocol::ContainerInfo container;
  container.item = GetItemInfoPropertyInMap(members, "iteminfo");
  container.containedItems = GetItemInfoListPropertyInMap(members, "containeditems");
  return container;
}

projectprotocol::ProjectSnapshot WireFormat<projectprotocol::ProjectSnapshot>::Read(const Value& value) {
  const Object& members = wire::AsObject(value);
  projectprotocol::ProjectSnapshot snapshot;
  snapshot.project = GetProjectInfoPropertyInMap(members, "project");
  snapshot.source = GetSourceInfoPropertyInMap(members, "source");
  return snapshot;
}

}  // namespace orvella
