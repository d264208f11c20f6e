#pragma once

#include <cstdint>
#include <string>

namespace orvellamanager::processcoordinationprotocol {

/// One block of shared memory as the broker and the servers describe it: `result` is a
/// processcoordination::CoordinationResult, `filename` names the block's shared memory and `size`
/// is its length in bytes. A host passes one to VideoRenderer::RenderVideoDirect to name the block it
/// supplies.
struct BinaryReferenceDescription {
  std::int32_t result = 0;
  std::string filename;
  std::uint64_t size = 0;

  friend bool operator==(const BinaryReferenceDescription&, const BinaryReferenceDescription&) = default;
};

}  // namespace orvellamanager::processcoordinationprotocol
