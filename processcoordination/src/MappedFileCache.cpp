#include "processcoordination/MappedFileCache.h"

#include <deque>
#include <memory>
#include <utility>

#include "zelcore/MemoryMappedFile.h"
#include "zelcore/RecursiveMutex.h"

namespace processcoordination {

namespace {

using zelcore::MemoryMappedFile;

constexpr std::uint64_t kSmallestCachedSize = 100000;
constexpr std::uint64_t kLargestCachedSize = 3840ull * 2160ull * 4ull;
constexpr std::size_t kMostEntries = 100;
constexpr std::uint64_t kMostBytes = 25ull * 1024ull * 1024ull;

struct CachedMappedFile {
  std::string name;
  std::unique_ptr<MemoryMappedFile> mapping;
};

struct MappedFileCache {
  zelcore::threads::RecursiveMutex mutex;  // guards entries and total
  std::deque<CachedMappedFile> entries;    // newest first; a name may occur more than once
  std::uint64_t total = 0;                 // sum of the cached mappings' sizes
};

MappedFileCache& Cache() {
  // Never destroyed: references may give mappings back while the process exits.
  static MappedFileCache* const cache = new MappedFileCache;
  return *cache;
}

}  // namespace

MemoryMappedFile* GetCachedMemoryMappedFile(const std::string& name, std::uint64_t size, bool writable) {
  MappedFileCache& cache = Cache();
  zelcore::threads::RecursiveMutex::ScopedLock lock(cache.mutex, "GetCachedMemoryMappedFile");
  for (auto entry = cache.entries.begin(); entry != cache.entries.end(); ++entry) {
    if (entry->name != name) continue;
    std::unique_ptr<MemoryMappedFile> mapping = std::move(entry->mapping);
    cache.entries.erase(entry);
    cache.total -= mapping->Size();
    // The broker may have made a new object under a freed block's name: the old mapping would show
    // the old object's bytes under the new block.
    if (mapping->Size() == size && (!writable || mapping->MappedMemoryIsWritable()) &&
        mapping->IsMappingOf(name)) {
      return mapping.release();
    }
    break;  // unusable: destroyed, and a new mapping is made
  }
  auto mapping = std::make_unique<MemoryMappedFile>();
  try {
    mapping->Init(name, size, writable ? MemoryMappedFile::kReadWrite : MemoryMappedFile::kReadOnly);
  } catch (std::int32_t error) {
    if (error == MemoryMappedFile::kErrorMappedFileException) return nullptr;
    throw;
  }
  return mapping.release();
}

void ReturnCachedMemoryMappedFile(const std::string& name, MemoryMappedFile* mapping) {
  std::unique_ptr<MemoryMappedFile> owned(mapping);
  MappedFileCache& cache = Cache();
  zelcore::threads::RecursiveMutex::ScopedLock lock(cache.mutex, "ReturnCachedMemoryMappedFile");
  const std::uint64_t size = owned->Size();
  if (size < kSmallestCachedSize || size > kLargestCachedSize) return;
  cache.entries.push_front(CachedMappedFile{name, std::move(owned)});
  cache.total += size;
  while (!cache.entries.empty() && (cache.entries.size() > kMostEntries || cache.total > kMostBytes)) {
    cache.total -= cache.entries.back().mapping->Size();
    cache.entries.pop_back();
  }
}

}  // namespace processcoordination
