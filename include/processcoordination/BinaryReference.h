#pragma once

#include <cstdint>

#include "orvella/Export.h"

namespace processcoordination {

/// Read access to one shared-memory block that the broker handed to this process.
///
/// Held by boost::shared_ptr; every holder in the process shares the one object per block, and
/// the broker hears that the process no longer needs the block when the last holder lets go. The
/// reference stays usable after the shared-memory client has been uninitialised. Any thread may
/// call any member.
class ORVELLA_API BinaryReference {
 public:
  virtual ~BinaryReference();

  /// The block's size in bytes.
  virtual std::uint64_t GetSize() = 0;

  /// Maps the block and returns its base address, or null when it cannot be mapped. Calls nest:
  /// each successful one is matched by one UnmapFromCurrentProcess, and all return one address.
  /// A reference of this library maps every block writable, whatever its size, so a host may
  /// process received data in place (MappedAudioData's reader hands out `float*` for that); what
  /// it writes lands in the shared block, where every process that maps the block sees it.
  virtual void const* MapIntoCurrentProcess() = 0;

  /// Gives back one mapping. Throws zelcore::config::Error (an input contract violation) when
  /// nothing is mapped or `address` is not the mapping's; the mapping then stays as it was.
  virtual void UnmapFromCurrentProcess(void const* address) = 0;

 protected:
  BinaryReference() = default;
  // Copies share nothing: a reference is always used through its shared pointer.
  BinaryReference(const BinaryReference&) = default;
  BinaryReference& operator=(const BinaryReference&) = default;
};

/// Write access to a block that this process allocated (GetWritableBinaryData), with the same
/// contract as BinaryReference.
class ORVELLA_API WritableBinaryReference {
 public:
  virtual ~WritableBinaryReference();

  virtual std::uint64_t GetSize() = 0;
  virtual void* MapIntoCurrentProcess() = 0;
  virtual void UnmapFromCurrentProcess(void* address) = 0;

 protected:
  WritableBinaryReference() = default;
  WritableBinaryReference(const WritableBinaryReference&) = default;
  WritableBinaryReference& operator=(const WritableBinaryReference&) = default;
};

}  // namespace processcoordination
