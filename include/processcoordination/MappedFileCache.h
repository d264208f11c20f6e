#pragma once

#include <cstdint>
#include <string>

#include "orvella/Export.h"

namespace zelcore {
class MemoryMappedFile;
}

/// The process's cache of block mappings that references gave back, so that a block mapped again
/// soon reuses its open mapping. Only mappings of 100000 to 33177600 bytes are kept, at most 100
/// of them and at most 26214400 bytes in all, the oldest going first. Any thread may call these;
/// they take the cache's own lock, which is always taken after the block tables' lock.
namespace processcoordination {

/// A mapping of the block `name` of exactly `size` bytes, writable if asked (a writable mapping also
/// serves a read-only request): a cached one when there is one and `name` still names the object
/// it maps, else a new one. A cached mapping whose name now names another object (the broker
/// removed a freed block's name and made a new object under it) is destroyed, never handed out.
/// Each call looks the name up once, to map it or to prove that the cached mapping still maps
/// it (one stat, well under a microsecond). Null when the block cannot be mapped. The caller
/// owns the mapping until it gives it back.
ORVELLA_API zelcore::MemoryMappedFile* GetCachedMemoryMappedFile(const std::string& name, std::uint64_t size,
                                                                 bool writable);

/// Takes `mapping` (not null) of the block `name` over, keeping or destroying it.
ORVELLA_API void ReturnCachedMemoryMappedFile(const std::string& name, zelcore::MemoryMappedFile* mapping);

}  // namespace processcoordination
