#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zelcore/Export.h"

namespace zelcore {

/// A named block of POSIX shared memory mapped into this process.
///
/// The object behind a name is "/" + $ZEL_IPC_NAMESPACE + name (the variable is normally unset; a
/// test sets it to be alone with its own broker). Opening never creates an object: only `Create`
/// does, with mode 0600. A name that holds a slash or a NUL, or that would be "." or "..", never
/// names an object, and an object smaller than the size asked for is not opened, so touching any
/// byte of a mapping this class hands out cannot raise SIGBUS (peers never shrink an object).
///
/// The mapping and its size are fixed from `Init` (or `Open`, `Create`) until destruction, which
/// unmaps it. An object may be used from any thread; it has no lock, so one thread at a time.
class ZEL_API MemoryMappedFile {
 public:
  /// Mapping flags of `Init` and `Open`. Every mapping can be read; kWritable adds writing.
  static constexpr std::uint32_t kReadOnly = 0x08;
  static constexpr std::uint32_t kWritable = 0x20;
  static constexpr std::uint32_t kReadWrite = kReadOnly | kWritable;

  /// What `Init` throws (as this very `std::int32_t`) when the object cannot be opened.
  static constexpr std::int32_t kErrorMappedFileException = -2000;

  MemoryMappedFile() = default;
  ~MemoryMappedFile();
  MemoryMappedFile(const MemoryMappedFile&) = delete;
  MemoryMappedFile& operator=(const MemoryMappedFile&) = delete;

  /// Maps the first `size` bytes of the existing object `name`, with every page read in at once.
  /// Writable or not, that costs the same to a reader that touches the whole block.
  ///
  /// Throws `kErrorMappedFileException` when the name is not allowed, no such object exists, it
  /// is smaller than `size`, `size` is 0, or this object is already mapped.
  void Init(const std::string& name, std::uint64_t size, std::uint32_t flags);

  /// `Init` on a new object: the mapping, or null where `Init` would throw. Never throws.
  static std::unique_ptr<MemoryMappedFile> Open(const std::string& name, std::uint64_t size,
                                                std::uint32_t flags);

  /// Creates the object `name` of `size` zeroed bytes (mode 0600) and maps it writable. For the
  /// processes that hand out blocks; the library itself never creates one.
  ///
  /// Throws `std::system_error`: EEXIST when the name is taken (a new object never gets a used
  /// name), EINVAL for a name that is not allowed or a size of 0.
  static std::unique_ptr<MemoryMappedFile> Create(const std::string& name, std::uint64_t size);

  /// Removes the name `name`; mappings already made stay valid. False when there was none.
  static bool Unlink(const std::string& name);

  /// Whether `name` still names the object that this maps. Once a name was removed, a new object
  /// may be made under it, whose bytes this mapping does not show. One lookup of the name's
  /// device and inode (a single stat, well under a microsecond); false before a mapping is made
  /// or when nothing has the name now. Never throws.
  bool IsMappingOf(const std::string& name) const;

  /// Base address of the mapping; null before `Init`.
  void* GetAddress() const { return mAddress; }

  /// The mapped size in bytes, which is the size asked for; 0 before `Init`.
  std::uint64_t Size() const { return mSize; }

  bool MappedMemoryIsWritable() const { return mWritable; }

 private:
  void* mAddress = nullptr;
  std::uint64_t mSize = 0;
  bool mWritable = false;
  // The mapped object, as the name named it when the mapping was made.
  std::uint64_t mDevice = 0;
  std::uint64_t mInode = 0;
};

}  // namespace zelcore
