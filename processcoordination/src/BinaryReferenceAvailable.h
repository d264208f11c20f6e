#pragma once

#include <vector>

#include "Wire/BasicConverters.h"
#include "processcoordination/BinaryReferenceDescription.h"

/// The broker's announcement of blocks that have arrived.
namespace orvellamanager::processcoordinationprotocol {

/// One entry of "BinaryDataArrived": {"identifier": Guid text, "reference": description}.
struct BinaryReferenceAvailable {
  zelcore::utility::Guid identifier;
  BinaryReferenceDescription reference;
};

/// The payload of "BinaryDataArrived": an array of entries, in order.
using BinaryReferencesAvailable = std::vector<BinaryReferenceAvailable>;

}  // namespace orvellamanager::processcoordinationprotocol

namespace orvella {

/// A block is {"result": signed, "filename": text, "size": unsigned}; an absent key reads as 0 or
/// empty.
template <>
struct WireFormat<orvellamanager::processcoordinationprotocol::BinaryReferenceDescription> {
  static Value Write(const orvellamanager::processcoordinationprotocol::BinaryReferenceDescription& value);
  static orvellamanager::processcoordinationprotocol::BinaryReferenceDescription Read(const Value& value);
};

/// A missing "identifier" reads as the all-zero Guid; a missing "reference" raises WireCastError,
/// since an entry without a block says nothing.
template <>
struct WireFormat<orvellamanager::processcoordinationprotocol::BinaryReferenceAvailable> {
  static orvellamanager::processcoordinationprotocol::BinaryReferenceAvailable Read(const Value& value);
};

inline constexpr WriterOf<orvellamanager::processcoordinationprotocol::BinaryReferenceDescription>
    BinaryReferenceDescriptionToAny;
inline constexpr ReaderOf<orvellamanager::processcoordinationprotocol::BinaryReferenceDescription>
    AnyToBinaryReferenceDescription;
inline constexpr ReaderOf<orvellamanager::processcoordinationprotocol::BinaryReferencesAvailable>
    AnyToBinaryReferencesAvailable;
inline constexpr PropertyGetterOf<orvellamanager::processcoordinationprotocol::BinaryReferenceDescription>
    GetBinaryReferenceDescriptionProperty;

}  // namespace orvella
