/*
 * Checks the order in which the folders for a server executable are searched, by placing small
 * files and shortcuts in the real package folder and looking them up. Scratch removes them at the
 * end of a case, so that one case's files cannot answer the next one's search.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvella/OrvellaManager.h"
#include "zelcore/StringConversions.h"

namespace orvella {
namespace {

namespace fs = std::filesystem;

// The test program lies in the package folder and is the application, so both are its folder.
const fs::path kBin = ORVELLA_TEST_BIN_DIR;

// Files made for one case, removed again at its end.
class Scratch {
 public:
  ~Scratch() {
    // Newest first, because a folder is recorded before the files put in it and can be removed
    // only when empty.
    for (auto it = mMade.rbegin(); it != mMade.rend(); ++it) {
      std::error_code ignored;
      fs::remove(*it, ignored);  // a folder that other tests still use stays
    }
  }
  fs::path File(const fs::path& path) {
    Folder(path.parent_path());
    std::ofstream(path) << "x";
    mMade.push_back(path);
    return path;
  }
  // The target need not exist, which the shortcut cases rely on.
  fs::path Link(const fs::path& path, const fs::path& target) {
    fs::create_symlink(target, path);
    mMade.push_back(path);
    return path;
  }
  void Folder(const fs::path& path) {
    // A folder that was already there is not recorded, so the package folder itself is never up
    // for removal.
    if (!fs::exists(path)) {
      fs::create_directories(path);
      mMade.push_back(path);
    }
  }

 private:
  std::vector<fs::path> mMade;
};

std::string Find(const std::string& exe, const fs::path& extra) {
  return zelcore::utility::UTF16to8(GetSharedServerPath(zelcore::utility::UTF8to16(exe), u"orvella", u"10.0",
                                                        zelcore::utility::UTF8to16(extra.string())));
}

TEST(SharedServerPathTest, LooksInTheShortcutPackageApplicationAndExtraFoldersInOrder) {
  const std::string exe = "lookup" + std::to_string(::getpid()) + ".exe";
  // Drops the four characters of ".exe": "lookup12.exe" becomes "lookup12", the name its shortcut
  // has to carry.
  const std::string title = exe.substr(0, exe.size() - 4);
  const fs::path extra = fs::temp_directory_path() / ("orvextra" + std::to_string(::getpid()));
  const fs::path elsewhere = fs::temp_directory_path() / "somewhere" / exe;  // never made
  struct Case {
    const char* name;
    std::vector<fs::path> files;
    std::string expected;  // empty: the path found does not name the executable
  };
  // Apart from the last, a case also places the file in a folder searched later, so a wrong order
  // would return the wrong path.
  const Case cases[] = {
      {"package before 32NI", {kBin / exe, kBin / "32NI" / exe}, (kBin / exe).string()},
      {"32NI before 32",
       {kBin / "32NI" / exe, kBin / "32" / exe, extra / exe},
       (kBin / "32NI" / exe).string()},
      {"32 before the extra folder", {kBin / "32" / exe, extra / exe}, (kBin / "32" / exe).string()},
      {"the extra folder last", {extra / exe}, (extra / exe).string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    for (const fs::path& file : c.files) scratch.File(file);
    EXPECT_EQ(Find(exe, extra), c.expected);
  }
  {
    SCOPED_TRACE("a resolving shortcut wins, though its target does not exist");
    Scratch scratch;
    scratch.File(kBin / exe);
    scratch.Link(kBin / (title + ".lnk"), elsewhere);
    EXPECT_EQ(Find(exe, extra), elsewhere.string());
  }
  {
    SCOPED_TRACE("a shortcut to another name gives no path");
    Scratch scratch;
    scratch.File(kBin / exe);
    scratch.Link(kBin / (title + ".lnk"), fs::temp_directory_path() / "other.exe");
    // The shortcut ends the search: the matching file in the package folder is not used instead.
    EXPECT_EQ(Find(exe, extra), "");
  }
  {
    SCOPED_TRACE("a name without .exe has no shortcut");
    Scratch scratch;
    scratch.File(kBin / title);
    scratch.Link(kBin / (title + ".lnk"), elsewhere);
    // The shortcut is present and would lead elsewhere, so getting the package file shows that it
    // was not consulted.
    EXPECT_EQ(Find(title, extra), (kBin / title).string());
  }
}

TEST(SharedServerPathTest, ThrowsWhenNoFolderHasTheExecutable) {
  const std::string exe = "missing" + std::to_string(::getpid()) + ".exe";
  // Covers both no extra folder and one that exists but lacks the executable.
  for (const fs::path& extra : {fs::path(), fs::temp_directory_path()}) {
    try {
      Find(exe, extra);
      // Reached only if the lookup returns; it records the failure and the loop goes on to the
      // next folder.
      ADD_FAILURE() << "no error for " << extra;
    } catch (const std::exception& error) {
      EXPECT_STREQ(error.what(), "Cannot find Orvella Server");
    }
  }
}

}  // namespace
}  // namespace orvella
