#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

std::size_t CountEntries(const char* folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

TEST(LoadTest, LoadingTheLibraryStartsNoThreadAndLeavesNoDescriptorOpen) {
  const std::size_t threads = CountEntries("/proc/self/task");
  const std::size_t descriptors = CountEntries("/proc/self/fd");
  void* library = ::dlopen(ORVELLA_TEST_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  EXPECT_NE(::dlsym(library, "_ZN7orvella23LaunchOrvellaManagerRPCEv"), nullptr);
  EXPECT_EQ(CountEntries("/proc/self/task"), threads);
  EXPECT_EQ(CountEntries("/proc/self/fd"), descriptors);
  ::dlclose(library);
}

}  // namespace
