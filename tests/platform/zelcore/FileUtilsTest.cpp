/*
 * Checks how FileUtils::ResolveIT follows symbolic links that stand in for shortcuts. Each test
 * builds its links in a folder named after the process id, which SetUp fills with one small file
 * and TearDown removes. Both tests go through Resolve, which converts the path to UTF-16 and the
 * answer back to UTF-8, and compare the result code as well as the text.
 */
#include "zelcore/FileUtils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "zelcore/StringConversions.h"

using zelcore::utility::FileUtils;
using zelcore::utility::UTF16to8;
using zelcore::utility::UTF8to16;
namespace fs = std::filesystem;

namespace {

class FileUtilsTest : public testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("orvshortcut" + std::to_string(getpid()));
    fs::create_directories(folder / "app" / "bin");
    std::ofstream(folder / "app" / "bin" / "Server.exe") << "program";
  }
  void TearDown() override { fs::remove_all(folder); }

  // Seeds the output with "unchanged", so a caller can tell a call that failed without writing
  // from one that stored something, even an empty path.
  std::int32_t Resolve(const fs::path& shortcut, std::string& target) {
    std::u16string resolved = u"unchanged";
    const std::int32_t result = FileUtils::ResolveIT(UTF8to16(shortcut.string()), resolved);
    target = UTF16to8(resolved);
    return result;
  }

  fs::path folder;
};

}  // namespace

TEST_F(FileUtilsTest, ResolvesAShortcutToTheFullPathOfItsLastTarget) {
  const fs::path server = folder / "app" / "bin" / "Server.exe";
  fs::create_symlink(server, folder / "Absolute.lnk");
  // A relative target counts from the folder of the link, and the "bin/.." step must be gone from
  // the answer.
  fs::create_symlink("app/bin/../bin/Server.exe", folder / "Relative.lnk");
  fs::create_symlink("Relative.lnk", folder / "Chained.lnk");
  fs::create_symlink("app/Gone.exe", folder / "Dangling.lnk");
  fs::create_directory_symlink("app/bin", folder / "bin");
  // From app, "../bin" is the folder link made above. The expected path keeps folder/bin, so links
  // among the parent folders are not replaced by what they point to.
  fs::create_symlink("../bin/Server.exe", folder / "app" / "ThroughFolder.lnk");
  const std::pair<const char*, fs::path> cases[] = {
      {"Absolute.lnk", server},
      {"Relative.lnk", server},
      {"Chained.lnk", server},
      {"Dangling.lnk", folder / "app" / "Gone.exe"},
      {"app/ThroughFolder.lnk", folder / "bin" / "Server.exe"},
  };
  for (const auto& [shortcut, expected] : cases) {
    std::string target;
    EXPECT_EQ(Resolve(folder / shortcut, target), FileUtils::kResolveOK) << shortcut;
    EXPECT_EQ(target, expected.string()) << shortcut;
  }
}

TEST_F(FileUtilsTest, FailsWithoutTouchingTheTargetForWhatIsNoShortcut) {
  // The two links name each other, so following them never reaches a target. That gives
  // kResolveFailed, while a missing file or a folder is simply not a shortcut.
  fs::create_symlink("Loop2.lnk", folder / "Loop1.lnk");
  fs::create_symlink("Loop1.lnk", folder / "Loop2.lnk");
  const std::pair<fs::path, std::int32_t> cases[] = {
      {folder / "app" / "bin" / "Server.exe", FileUtils::kResolveNotAShortcut},
      {folder / "Missing.lnk", FileUtils::kResolveNotAShortcut},
      {folder / "app", FileUtils::kResolveNotAShortcut},
      {folder / "Loop1.lnk", FileUtils::kResolveFailed},
  };
  for (const auto& [shortcut, result] : cases) {
    std::string target;
    EXPECT_EQ(Resolve(shortcut, target), result) << shortcut;
    EXPECT_EQ(target, "unchanged") << shortcut;
  }
}
