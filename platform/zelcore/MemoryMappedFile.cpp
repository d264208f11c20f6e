#include "zelcore/MemoryMappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <optional>
#include <system_error>

namespace zelcore {
namespace {

// The object name of `name`, or nothing when the name could reach outside the shared-memory
// folder or name no object at all.
std::optional<std::string> ObjectName(const std::string& name) {
  // Hosts set the variable, if at all, before any thread looks at mappings.
  const char* ns = std::getenv("ZEL_IPC_NAMESPACE");  // NOLINT(concurrency-mt-unsafe)
  const std::string full = (ns != nullptr ? std::string(ns) : std::string()) + name;
  if (name.empty() || full == "." || full == ".." ||
      full.find_first_of(std::string("/\0", 2)) != std::string::npos) {
    return std::nullopt;
  }
  return "/" + full;
}

bool SizeFits(std::uint64_t size) {
  return size > 0 && size <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : mFd(fd) {}
  ~Descriptor() {
    if (mFd >= 0) {
      ::close(mFd);
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return mFd; }

 private:
  int mFd;
};

}  // namespace

MemoryMappedFile::~MemoryMappedFile() {
  if (mAddress != nullptr) {
    ::munmap(mAddress, static_cast<std::size_t>(mSize));
  }
}

void MemoryMappedFile::Init(const std::string& name, std::uint64_t size, std::uint32_t flags) {
  const auto objectName = ObjectName(name);
  if (mAddress != nullptr || !objectName || !SizeFits(size)) {
    throw kErrorMappedFileException;
  }
  const bool writable = (flags & kWritable) != 0;
  const Descriptor fd(::shm_open(objectName->c_str(), (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW, 0));
  struct stat info {};
  // Only an object of this user's is trusted; a smaller one would raise SIGBUS past its end.
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      static_cast<std::uint64_t>(info.st_size) < size) {
    throw kErrorMappedFileException;
  }
  const auto length = static_cast<std::size_t>(size);
  void* address = ::mmap(nullptr, length, writable ? PROT_READ | PROT_WRITE : PROT_READ,
                         MAP_SHARED | MAP_POPULATE, fd.get(), 0);
  if (address == MAP_FAILED) {
    throw kErrorMappedFileException;
  }
  mAddress = address;
  mSize = size;
  mWritable = writable;
  mDevice = info.st_dev;
  mInode = info.st_ino;
}

std::unique_ptr<MemoryMappedFile> MemoryMappedFile::Open(const std::string& name, std::uint64_t size,
                                                         std::uint32_t flags) {
  auto file = std::make_unique<MemoryMappedFile>();
  try {
    file->Init(name, size, flags);
  } catch (std::int32_t) {
    return nullptr;
  }
  return file;
}

std::unique_ptr<MemoryMappedFile> MemoryMappedFile::Create(const std::string& name, std::uint64_t size) {
  const auto objectName = ObjectName(name);
  if (!objectName || !SizeFits(size)) {
    throw std::system_error(EINVAL, std::generic_category(), "MemoryMappedFile::Create " + name);
  }
  const Descriptor fd(
      ::shm_open(objectName->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, S_IRUSR | S_IWUSR));
  if (fd.get() < 0) {
    throw std::system_error(errno, std::generic_category(), "MemoryMappedFile::Create " + name);
  }
  const auto length = static_cast<std::size_t>(size);
  void* address = MAP_FAILED;
  struct stat info {};
  // The umask may only take bits away; fchmod makes the mode exactly 0600 all the same.
  if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0 || ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0 ||
      ::fstat(fd.get(), &info) != 0 ||
      (address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0)) == MAP_FAILED) {
    const int error = errno;
    ::shm_unlink(objectName->c_str());
    throw std::system_error(error, std::generic_category(), "MemoryMappedFile::Create " + name);
  }
  auto file = std::make_unique<MemoryMappedFile>();
  file->mAddress = address;
  file->mSize = size;
  file->mWritable = true;
  file->mDevice = info.st_dev;
  file->mInode = info.st_ino;
  return file;
}

bool MemoryMappedFile::Unlink(const std::string& name) {
  const auto objectName = ObjectName(name);
  return objectName && ::shm_unlink(objectName->c_str()) == 0;
}

bool MemoryMappedFile::IsMappingOf(const std::string& name) const {
  const auto objectName = ObjectName(name);
  if (mAddress == nullptr || !objectName) {
    return false;
  }
  // One system call where shm_open and fstat take three: shm_open opens the object of that
  // name in this folder. The mapping keeps its object alive, so a new object has another inode.
  const std::string path = "/dev/shm" + *objectName;
  struct stat info {};
  return ::fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_dev == mDevice &&
         info.st_ino == mInode;
}

}  // namespace zelcore
