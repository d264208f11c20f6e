/*
 * Checks the lookup of an application by file extension in an ini file that the ZEL_PRODUCTS
 * variable names. SetUp writes the file and sets the variable, and TearDown undoes both. The tests
 * then ask FindAppFromExtension for registered and unregistered extensions and look at both its
 * result and the File it fills.
 */
#include "zelcore/FindAppFromExtension.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using zelcore::filesupport::File;
using zelcore::utility::FindAppFromExtension;
namespace fs = std::filesystem;

namespace {

class FindAppFromExtensionTest : public testing::Test {
 protected:
  void SetUp() override {
    products = fs::temp_directory_path() / ("orvextensions" + std::to_string(getpid()) + ".ini");
    // One key has a dot and the other is upper case without one, so both sides of the comparison
    // need normalising. The .tslproj entry has an empty value, which must count as not registered.
    std::ofstream(products) << "[product .oxp]\nPayloadCode = /not/an/extension\n"
                               "[extensions]\n"
                               ".oxp = /opt/Quenlor/Ombrex/Support Files/Ombrex.exe\n"
                               "VDRPROJ = C:\\Program Files\\Quenlor\\Valdren\\Quenlor Valdren.exe\n"
                               ".tslproj =\n";
    setenv("ZEL_PRODUCTS", products.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZEL_PRODUCTS");
    fs::remove(products);
  }
  fs::path products;
};

}  // namespace

TEST_F(FindAppFromExtensionTest, FindsTheRegisteredApplicationWhateverTheDotOrCase) {
  const File ombrex(u"/opt/Quenlor/Ombrex/Support Files/Ombrex.exe");
  const File valdren(u"C:\\Program Files\\Quenlor\\Valdren\\Quenlor Valdren.exe");
  const std::pair<std::u16string, File> cases[] = {
      {u".oxp", ombrex}, {u"OXP", ombrex}, {u".vdrproj", valdren}, {u"vdrproj", valdren}};
  for (const auto& [extension, expected] : cases) {
    File found;
    EXPECT_TRUE(FindAppFromExtension(extension, found));
    EXPECT_EQ(found, expected);
  }
}

TEST_F(FindAppFromExtensionTest, LeavesTheFileAloneWhenNothingIsRegistered) {
  const File before(u"/before");
  for (const std::u16string extension : {u".tslproj", u".none", u".", u""}) {
    File found = before;
    EXPECT_FALSE(FindAppFromExtension(extension, found));
    EXPECT_EQ(found, before);
  }
  // The variable still names the file that is now gone, so this covers an unreadable list rather
  // than a missing entry.
  fs::remove(products);
  File found = before;
  EXPECT_FALSE(FindAppFromExtension(u".oxp", found));
  EXPECT_EQ(found, before);
}
