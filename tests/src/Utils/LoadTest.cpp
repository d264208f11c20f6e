#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The entries of `folder`, less "." and "..", and less the descriptor that reads it.
std::set<std::string> Entries(const char* folder) {
  std::set<std::string> names;
  DIR* directory = ::opendir(folder);
  if (directory == nullptr) return names;
  const std::string own = std::to_string(::dirfd(directory));
  while (const dirent* entry = ::readdir(directory)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && name != own) names.insert(name);
  }
  ::closedir(directory);
  return names;
}

// What came into being while the library loaded. Run whole, the program still has threads and
// descriptors of earlier tests, which may end meanwhile: only new ones count.
std::set<std::string> Added(const std::set<std::string>& before, const std::set<std::string>& after) {
  std::set<std::string> added;
  for (const auto& name : after) {
    if (!before.contains(name)) added.insert(name);
  }
  return added;
}

TEST(LoadTest, LoadingTheLibraryStartsNoThreadAndLeavesNoDescriptorOpen) {
  const auto threads = Entries("/proc/self/task");
  const auto descriptors = Entries("/proc/self/fd");
  void* library = ::dlopen(ORVELLA_TEST_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  EXPECT_NE(::dlsym(library, "_ZN7orvella23LaunchOrvellaManagerRPCEv"), nullptr);
  EXPECT_EQ(Added(threads, Entries("/proc/self/task")), std::set<std::string>{});
  EXPECT_EQ(Added(descriptors, Entries("/proc/self/fd")), std::set<std::string>{});
  ::dlclose(library);
}

}  // namespace
