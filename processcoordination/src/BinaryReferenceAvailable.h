#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Wire/BasicConverters.h"

/// The two records of the shared-memory protocol with the broker.
namespace orvellamanager::processcoordinationprotocol {

/// One block: {"result": signed, "filename": text, "size": unsigned}; an absent key reads as 0 or
/// empty. `result` is a CoordinationResult; `filename` names the block's shared memory.
struct BinaryReferenceDescription {
  std::int32_t result = 0;
  std::string filename;
  std::uint64_t size = 0;

  friend bool operator==(const BinaryReferenceDescription&, const BinaryReferenceDescription&) = default;
};

/// One entry of "BinaryDataArrived": {"identifier": Guid text, "reference": description}.
struct BinaryReferenceAvailable {
  zelcore::utility::Guid identifier;
  BinaryReferenceDescription reference;
};

/// The payload of "BinaryDataArrived": an array of entries, in order.
using BinaryReferencesAvailable = std::vector<BinaryReferenceAvailable>;

}  // namespace orvellamanager::processcoordinationprotocol

namespace orvella {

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
