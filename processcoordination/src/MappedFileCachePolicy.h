#pragma once

#include <cstdint>

namespace processcoordination {

/// Whether the mapping cache could still hold a mapping of `size` bytes after it is given back. A reader
/// maps a block writable only then, so that the cached mapping also serves the block's writer; a
/// block the cache never keeps is mapped read-only, which saves making every page writable.
bool MappingCouldBeCached(std::uint64_t size);

}  // namespace processcoordination
