/*
 * Converts block descriptions to and from wire objects, and reads announcement entries, whose
 * nested description goes through the same description reader. Write and Read must agree on the
 * key names, because a misspelt key would read as a default instead of failing.
 */
#include "BinaryReferenceAvailable.h"

namespace orvella {

using orvellamanager::processcoordinationprotocol::BinaryReferenceAvailable;
using orvellamanager::processcoordinationprotocol::BinaryReferenceDescription;

Value WireFormat<BinaryReferenceDescription>::Write(const BinaryReferenceDescription& value) {
  Value object = zelcore::serialization::MakeObject();
  AddToObject(object, "result", value.result);
  AddToObject(object, "filename", value.filename);
  AddToObject(object, "size", value.size);
  return object;
}

BinaryReferenceDescription WireFormat<BinaryReferenceDescription>::Read(const Value& value) {
  const Object& members = wire::AsObject(value);
  BinaryReferenceDescription description;
  description.result = GetLongPropertyInMap(members, "result");
  description.filename = GetUTF8StringPropertyInMap(members, "filename");
  description.size = GetUInt64PropertyInMap(members, "size");
  return description;
}

BinaryReferenceAvailable WireFormat<BinaryReferenceAvailable>::Read(const Value& value) {
  const Object& members = wire::AsObject(value);
  BinaryReferenceAvailable entry;
  entry.identifier = GetGuidPropertyInMap(members, "identifier");
  // Looked up directly, because a getter's default for an absent key would make an entry without a
  // block look like one with an empty block.
  const Value reference = wire::Lookup(members, "reference");
  if (!reference) throw WireCastError("an entry with a reference");
  entry.reference = AnyToBinaryReferenceDescription(reference);
  return entry;
}

}  // namespace orvella
