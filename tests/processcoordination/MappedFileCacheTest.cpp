/*
 * Checks which mappings the cache hands back by comparing raw pointers from one get to the next.
 * Each test makes named blocks, gets mappings of them, returns these and asks again. A mapping
 * from GetCachedMemoryMappedFile belongs to the test until it goes back through
 * ReturnCachedMemoryMappedFile or is deleted. The pointers of evicted mappings serve for
 * comparison alone and are not followed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "processcoordination/MappedFileCache.h"
#include "zelcore/MemoryMappedFile.h"

namespace processcoordination {
namespace {

using zelcore::MemoryMappedFile;

// Blocks of the test's own namespace, removed again at the end.
class MappedFileCacheTest : public ::testing::Test {
 protected:
  ~MappedFileCacheTest() override {
    for (const auto& name : mNames) MemoryMappedFile::Unlink(name);
  }
  std::string Block(std::uint64_t size) {
    // Numbering by the count so far gives "cache0", "cache1" and so on, so two blocks of one test
    // cannot share a name.
    const std::string name = "cache" + std::to_string(mNames.size());
    MemoryMappedFile::Create(name, size);  // the name stays after the creator's mapping went
    mNames.push_back(name);
    return name;
  }
  // Gives a mapping back and asks for it again: whether the same mapping came back.
  static bool KeptInCache(const std::string& name, std::uint64_t size) {
    MemoryMappedFile* mapping = GetCachedMemoryMappedFile(name, size, false);
    ReturnCachedMemoryMappedFile(name, mapping);
    // Must stand between the return, which may evict and free the mapping, and the next get, which
    // may allocate one. The vector has to live until the pointers are compared.
    const auto blockers = Blockers();
    MemoryMappedFile* again = GetCachedMemoryMappedFile(name, size, false);
    const bool kept = again == mapping;
    // The second get took the mapping out of the cache or made a new one. Either way the test owns
    // it now, and `mapping` needs no delete of its own.
    delete again;
    return kept;
  }
  // Take the memory of the objects just evicted, so that a new mapping object cannot reuse an
  // evicted one's address and pass for it.
  static std::vector<std::unique_ptr<MemoryMappedFile>> Blockers() {
    std::vector<std::unique_ptr<MemoryMappedFile>> blockers;
    for (int i = 0; i < 8; ++i) blockers.push_back(std::make_unique<MemoryMappedFile>());
    return blockers;
  }
  std::vector<std::string> mNames;
};

TEST_F(MappedFileCacheTest, KeepsOnlySizesWithinTheWindow) {
  for (auto [size, kept] : {std::pair{std::uint64_t{99999}, false},
                            {std::uint64_t{100000}, true},
                            {std::uint64_t{33177600}, false},  // alone above the byte limit
                            {std::uint64_t{33177601}, false}}) {
    // Each row gets a block of exactly the size asked for, so a false result comes from the
    // cache's limits and not from a mapping that failed.
    EXPECT_EQ(KeptInCache(Block(size), size), kept) << size;
  }
}

TEST_F(MappedFileCacheTest, TheByteLimitEvictsOldestFirstEvenTheNewEntry) {
  const std::string small = Block(100000), large = Block(30000000);
  ReturnCachedMemoryMappedFile(small, GetCachedMemoryMappedFile(small, 100000, false));
  MemoryMappedFile* kept = GetCachedMemoryMappedFile(small, 100000, false);
  ReturnCachedMemoryMappedFile(small, kept);
  // Returning the large mapping brings the total to 30100000 bytes. The small one is the oldest
  // and goes first, but 30000000 are still too many, so the large one follows.
  ReturnCachedMemoryMappedFile(large, GetCachedMemoryMappedFile(large, 30000000, false));
  const auto blockers = Blockers();
  MemoryMappedFile* fresh = GetCachedMemoryMappedFile(small, 100000, false);
  EXPECT_NE(fresh, kept);  // evicted by the large one, which went too
  delete fresh;
  EXPECT_FALSE(KeptInCache(large, 30000000));
}

TEST_F(MappedFileCacheTest, The101stEntryEvictsTheOldest) {
  std::vector<std::string> names;
  std::vector<MemoryMappedFile*> mappings;
  for (int i = 0; i < 101; ++i) {
    names.push_back(Block(100000));
    mappings.push_back(GetCachedMemoryMappedFile(names.back(), 100000, false));
  }
  // 101 × 100000 bytes stay below the byte limit: only the entry limit acts.
  for (int i = 0; i < 101; ++i) ReturnCachedMemoryMappedFile(names[i], mappings[i]);
  const auto blockers = Blockers();
  MemoryMappedFile* newest = GetCachedMemoryMappedFile(names[100], 100000, false);
  EXPECT_EQ(newest, mappings[100]);
  delete newest;
  MemoryMappedFile* oldest = GetCachedMemoryMappedFile(names[0], 100000, false);
  EXPECT_NE(oldest, mappings[0]);
  delete oldest;
}

TEST_F(MappedFileCacheTest, AnUnusableEntryIsReplacedAndAWritableOneServesAReader) {
  const std::string name = Block(200000);
  MemoryMappedFile* readOnly = GetCachedMemoryMappedFile(name, 200000, false);
  ASSERT_FALSE(readOnly->MappedMemoryIsWritable());
  ReturnCachedMemoryMappedFile(name, readOnly);
  // The cached mapping is read-only and cannot serve a writer, so a new one has to be made.
  // `readOnly` is not used after this.
  MemoryMappedFile* writable = GetCachedMemoryMappedFile(name, 200000, true);
  EXPECT_TRUE(writable->MappedMemoryIsWritable());
  ReturnCachedMemoryMappedFile(name, writable);
  MemoryMappedFile* reader = GetCachedMemoryMappedFile(name, 200000, false);
  EXPECT_EQ(reader, writable);
  ReturnCachedMemoryMappedFile(name, reader);
  // The cached entry maps 200000 bytes. A request for 150000 must yield a mapping of that size,
  // not the larger one.
  MemoryMappedFile* smaller = GetCachedMemoryMappedFile(name, 150000, false);
  EXPECT_EQ(smaller->Size(), 150000u);
  delete smaller;
}

TEST_F(MappedFileCacheTest, TheNewerOfTwoEntriesOfANameComesFirst) {
  const std::string name = Block(100000);
  MemoryMappedFile* older = GetCachedMemoryMappedFile(name, 100000, false);
  // Nothing was returned in between, so this second get makes a separate mapping of the same
  // block.
  MemoryMappedFile* newer = GetCachedMemoryMappedFile(name, 100000, false);
  ReturnCachedMemoryMappedFile(name, older);
  ReturnCachedMemoryMappedFile(name, newer);
  MemoryMappedFile* first = GetCachedMemoryMappedFile(name, 100000, false);
  MemoryMappedFile* second = GetCachedMemoryMappedFile(name, 100000, false);
  EXPECT_EQ(first, newer);
  EXPECT_EQ(second, older);
  delete first;
  delete second;
}

TEST_F(MappedFileCacheTest, ABlockThatCannotBeMappedGivesNull) {
  EXPECT_EQ(GetCachedMemoryMappedFile("nosuchblock", 100000, false), nullptr);
  // The block exists but holds 1000 bytes, so a request for 2000 gives null, just as an unknown
  // name does.
  const std::string name = Block(1000);
  EXPECT_EQ(GetCachedMemoryMappedFile(name, 2000, true), nullptr);  // smaller than asked
}

}  // namespace
}  // namespace processcoordination
