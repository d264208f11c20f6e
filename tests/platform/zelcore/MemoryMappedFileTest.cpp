/*
 * Checks named shared memory objects, which appear as files under /dev/shm with the
 * ZEL_IPC_NAMESPACE value before their name. The tests cover which names are refused, how sizes
 * and permissions are enforced, and how a mapping relates to its name after Unlink. Create throws
 * std::system_error, Open returns null and Init throws an integer, so refusals are checked in each
 * of these forms. The fixture unlinks the names it created, since the objects would otherwise
 * outlive the process.
 */
#include "zelcore/MemoryMappedFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "support/ProcessSettings.h"

using zelcore::MemoryMappedFile;

namespace {

// The variable must be set, because a std::string cannot be built from the null pointer that
// getenv gives otherwise. It is read on every call and so follows later changes.
std::string Namespace() { return std::getenv("ZEL_IPC_NAMESPACE"); }

// Where the system keeps the object of `name`.
std::filesystem::path ObjectPath(const std::string& name) { return "/dev/shm/" + Namespace() + name; }

// The permissions of the mapping that holds `address`, as /proc/self/maps shows them ("rw-s").
std::string Permissions(const void* address) {
  std::ifstream maps("/proc/self/maps");
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::string permissions;
    fields >> std::hex >> begin >> dash >> end >> permissions;
    // The end address is exclusive: it is the first byte after the mapping and may begin the next
    // one.
    if (at >= begin && at < end) {
      return permissions;
    }
  }
  return "unmapped";
}

class MemoryMappedFileTest : public testing::Test {
 protected:
  std::unique_ptr<MemoryMappedFile> Create(const std::string& name, std::uint64_t size) {
    // Recorded before the call, so TearDown covers the name however the test ends. Unlinking a
    // name that is already gone only returns false.
    created.push_back(name);
    return MemoryMappedFile::Create(name, size);
  }
  void TearDown() override {
    for (const auto& name : created) {
      MemoryMappedFile::Unlink(name);
    }
  }
  std::vector<std::string> created;
};

// Init reports failure by throwing a plain std::int32_t. The file must also be left without an
// address, so that a failed object does not look mapped.
bool InitThrowsMappedFileError(const std::string& name, std::uint64_t size, std::uint32_t flags) {
  MemoryMappedFile file;
  try {
    file.Init(name, size, flags);
  } catch (std::int32_t error) {
    return error == MemoryMappedFile::kErrorMappedFileException && file.GetAddress() == nullptr;
  }
  return false;
}

}  // namespace

TEST_F(MemoryMappedFileTest, RefusesNamesThatCouldLeaveTheirFolderOrNameAnotherObject) {
  // "a" exists, so a name that is cut at its NUL would wrongly open it.
  ASSERT_NE(Create("a", 4096), nullptr);
  // The explicit length 3 keeps the NUL inside the string; built from the literal alone it would
  // be just "a".
  const std::string names[] = {"", "a/b", "../../tmp/orvella-escape", "/a", std::string("a\0b", 3)};
  for (const auto& name : names) {
    EXPECT_EQ(MemoryMappedFile::Open(name, 16, MemoryMappedFile::kReadOnly), nullptr) << name;
    EXPECT_TRUE(InitThrowsMappedFileError(name, 16, MemoryMappedFile::kReadWrite)) << name;
    EXPECT_THROW(MemoryMappedFile::Create(name, 16), std::system_error) << name;
    EXPECT_FALSE(MemoryMappedFile::Unlink(name)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists("/tmp/orvella-escape"));
  // Still opens, which shows that unlinking the name with the NUL did not remove "a" instead.
  EXPECT_NE(MemoryMappedFile::Open("a", 16, MemoryMappedFile::kReadOnly), nullptr);
}

TEST_F(MemoryMappedFileTest, WithoutANamespaceRefusesTheFolderAndItsParent) {
  // Copied before the variable is emptied, because it is needed below to build the next namespace.
  const std::string own = Namespace();
  // The test's own namespace comes back when the test ends, however it ends.
  orvella::testsupport::ScopedEnvironment ns("ZEL_IPC_NAMESPACE", "");
  for (const char* name : {".", ".."}) {
    EXPECT_EQ(MemoryMappedFile::Open(name, 16, MemoryMappedFile::kReadOnly), nullptr) << name;
    EXPECT_THROW(MemoryMappedFile::Create(name, 16), std::system_error) << name;
  }
  // The name "x" is acceptable by itself, so here it is the namespace that must be refused.
  ns.Set(own + "/..");
  EXPECT_THROW(MemoryMappedFile::Create("x", 16), std::system_error);
}

TEST_F(MemoryMappedFileTest, NeverOpensMoreThanTheObjectHolds) {
  // 5000 is not a whole number of pages. With 4096-byte pages the mapping reaches to 8192, so a
  // size of 5001 would be readable in memory, yet it must be refused because the object's own size
  // decides.
  ASSERT_NE(Create("odd", 5000), nullptr);
  for (auto [size, opens] :
       {std::pair<std::uint64_t, bool>{1, true}, {5000, true}, {5001, false}, {8192, false}, {0, false}}) {
    for (auto flags : {MemoryMappedFile::kReadOnly, MemoryMappedFile::kReadWrite}) {
      const auto file = MemoryMappedFile::Open("odd", size, flags);
      EXPECT_EQ(file != nullptr, opens) << size;
      EXPECT_EQ(InitThrowsMappedFileError("odd", size, flags), !opens) << size;
      if (file) {
        EXPECT_EQ(file->Size(), size);
        // Touch the last byte: past the object's end this would raise SIGBUS.
        EXPECT_EQ(static_cast<const char*>(file->GetAddress())[size - 1], 0);
      }
    }
  }
}

TEST_F(MemoryMappedFileTest, OpeningNeverCreates) {
  EXPECT_EQ(MemoryMappedFile::Open("missing", 4, MemoryMappedFile::kReadWrite), nullptr);
  EXPECT_TRUE(InitThrowsMappedFileError("missing", 4, MemoryMappedFile::kReadOnly));
  EXPECT_FALSE(std::filesystem::exists(ObjectPath("missing")));
}

TEST_F(MemoryMappedFileTest, CreatesOnlyNewObjectsOfThisUserAlone) {
  // If the mask were applied, the requested 0600 would become 0400 and the check of the mode below
  // would fail.
  const mode_t mask = umask(0277);  // the mode must not depend on the umask
  const auto block = Create("block", 4096);
  // Put back before the first assertion, which could leave the test and let the mask affect later
  // ones.
  umask(mask);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(block->MappedMemoryIsWritable());
  struct stat info {};
  ASSERT_EQ(stat(ObjectPath("block").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_size, 4096);

  try {
    MemoryMappedFile::Create("block", 4096);
    ADD_FAILURE() << "a used name was given to a new object";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::file_exists);
  }
}

TEST_F(MemoryMappedFileTest, ReadOnlyAndWritableMappingsShareTheBytes) {
  const auto block = Create("shared", 8192);
  ASSERT_NE(block, nullptr);
  // Six bytes include the terminating NUL, which the string comparison through the reader relies
  // on.
  std::memcpy(block->GetAddress(), "frame", 6);

  const auto reader = MemoryMappedFile::Open("shared", 8192, MemoryMappedFile::kReadOnly);
  const auto writer = MemoryMappedFile::Open("shared", 8192, MemoryMappedFile::kReadWrite);
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(writer, nullptr);
  EXPECT_FALSE(reader->MappedMemoryIsWritable());
  EXPECT_TRUE(writer->MappedMemoryIsWritable());
  // The kernel's own listing is checked as well as the flag: a reader must lack write permission
  // in the page tables, and 's' marks a shared mapping.
  EXPECT_EQ(Permissions(reader->GetAddress()), "r--s");
  EXPECT_EQ(Permissions(writer->GetAddress()), "rw-s");
  EXPECT_STREQ(static_cast<const char*>(reader->GetAddress()), "frame");

  // The last byte lies beyond the first 4096, so this shows that the whole length is shared.
  std::memcpy(static_cast<char*>(writer->GetAddress()) + 8191, "!", 1);
  EXPECT_EQ(static_cast<const char*>(reader->GetAddress())[8191], '!');
}

TEST_F(MemoryMappedFileTest, KnowsWhetherItsNameStillNamesTheObjectItMaps) {
  const auto block = Create("named", 4096);
  ASSERT_NE(Create("other", 4096), nullptr);
  const auto reader = MemoryMappedFile::Open("named", 4096, MemoryMappedFile::kReadOnly);
  ASSERT_NE(reader, nullptr);
  for (const MemoryMappedFile* mapping : {block.get(), reader.get()}) {
    EXPECT_TRUE(mapping->IsMappingOf("named"));
    EXPECT_FALSE(mapping->IsMappingOf("other"));
    EXPECT_FALSE(mapping->IsMappingOf("missing"));
  }
  ASSERT_TRUE(MemoryMappedFile::Unlink("named"));
  EXPECT_FALSE(reader->IsMappingOf("named"));
  // The old object still exists because block and reader map it. Comparing name or size would take
  // the new one for it, so the identity of the object has to be compared.
  const auto anew = Create("named", 4096);  // the same name and size, another object
  EXPECT_FALSE(block->IsMappingOf("named"));
  EXPECT_FALSE(reader->IsMappingOf("named"));
  EXPECT_TRUE(anew->IsMappingOf("named"));
  // An object that maps nothing matches no name, even one that exists.
  EXPECT_FALSE(MemoryMappedFile().IsMappingOf("named"));
}

TEST_F(MemoryMappedFileTest, AMappingOutlivesItsNameAndGoesWithItsObject) {
  auto block = Create("gone", 4096);
  ASSERT_NE(block, nullptr);
  auto reader = MemoryMappedFile::Open("gone", 4096, MemoryMappedFile::kReadOnly);
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(MemoryMappedFile::Unlink("gone"));
  EXPECT_FALSE(MemoryMappedFile::Unlink("gone"));
  EXPECT_EQ(MemoryMappedFile::Open("gone", 4096, MemoryMappedFile::kReadOnly), nullptr);

  // Unlink removes only the name. The memory lives until the last mapping goes, so both mappings
  // still see the same byte.
  static_cast<char*>(block->GetAddress())[0] = 7;
  EXPECT_EQ(static_cast<const char*>(reader->GetAddress())[0], 7);
  // Kept as a plain number to look up after the mapping is gone. Reading through it then would
  // crash, so the listing in /proc is searched instead.
  const void* address = reader->GetAddress();
  reader.reset();
  EXPECT_EQ(Permissions(address), "unmapped");
}
