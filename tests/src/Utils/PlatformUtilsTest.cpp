/*
 * Checks how an application's folder is found, using real files and a products file that stand in
 * for installed software. A lookup tries a shortcut, then an executable beside the program, the
 * installation service, the default folder and last the application registered for a file
 * extension; if all fail it still returns the default folder, which then does not exist. The
 * fixture builds these sources under names containing the process id, and the tests add or remove
 * them to see which one wins. Because a found and a missing default folder give the same path,
 * trace messages are counted to tell them apart.
 */
#include "orvella/PlatformUtils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "Utils/BrallowAppID.h"
#include "zelcore/ClientConfiguration.h"
#include "zelcore/CommonDirs.h"
#include "zelcore/StringConversions.h"
#include "zelcore/Trace.h"
#include "zelcore/TraceCapture.h"

namespace fs = std::filesystem;
using namespace orvella::platformutils;
using zelcore::filesupport::Dir;
using zelcore::utility::UTF16to8;
using zelcore::utility::UTF8to16;

namespace {

// Everything a lookup may find, made for this test process alone and removed afterwards: a
// products file named by $ZEL_PRODUCTS, folders under the temporary folder, files beside the test
// program, and default installation folders under the disk's "Program Files" (/opt).
class PlatformUtilsTest : public testing::Test {
 protected:
  // The products file exists, empty, before the variable names it, so a test starts with nothing
  // installed. Level 8 is needed because the lookup messages that tests count are not traced below
  // it.
  void SetUp() override {
    tag = "orvloc" + std::to_string(getpid());
    root = fs::temp_directory_path() / tag;
    fs::create_directories(root);
    products = root / "products.ini";
    WriteProducts("");
    setenv("ZEL_PRODUCTS", products.c_str(), 1);
    programDir = fs::path(UTF16to8(zelcore::filesupport::commondirs::ExecutableDir().FullPath()));
    zelcore::debug::Trace::SetLevel("Orvella", 8);
  }

  // Removal goes through an error code, so a path that a test has already taken away, or that
  // cannot be removed, does not throw here. Paths outside the root are removed only if they were
  // recorded in `created`.
  void TearDown() override {
    unsetenv("ZEL_PRODUCTS");
    std::error_code ignored;
    for (const fs::path& path : created) {
      fs::remove_all(path, ignored);
    }
    fs::remove_all(root, ignored);
  }

  // Replaces the whole file, so entries from an earlier call are gone. The temporary stream closes
  // at the end of the statement, which puts the text on disk before the next lookup reads it.
  void WriteProducts(const std::string& text) { std::ofstream(products, std::ios::binary) << text; }

  // Makes an empty file, with its folders, that TearDown removes.
  fs::path MakeFile(const fs::path& path) {
    // The path is not recorded here: a file goes away with the root folder, or because its path
    // came from BesideProgram.
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
    return path;
  }

  // Only records and returns the path; the caller creates the file or link. Recording comes first,
  // so cleanup covers it even if a later step fails.
  fs::path BesideProgram(const std::string& name) {
    created.push_back(programDir / name);
    return programDir / name;
  }

  // The disk folder of a default installation folder "C:\Program Files\Quenlor\<name>".
  fs::path DefaultFolderOnDisk(const std::string& name) {
    // Records the top folder, not the subfolder: for "X.3/Support Files" that is
    // "/opt/Quenlor/X.3", so no empty parent stays behind. A name without a slash is recorded
    // whole.
    created.push_back(fs::path("/opt/Quenlor") / name.substr(0, name.find('/')));
    return fs::path("/opt/Quenlor") / name;
  }

  static std::string Text(const Dir& dir) { return UTF16to8(dir.FullPath()); }

  std::string tag;
  fs::path root;
  fs::path products;
  fs::path programDir;
  std::vector<fs::path> created;
};

}  // namespace

TEST_F(PlatformUtilsTest, NamesEachProductByItsCode) {
  // 0 and 5 lie just outside the known products on either side and give an empty code rather than
  // an error.
  const std::tuple<std::int32_t, const char*> cases[] = {{0, ""},     {1, "TSL"},  {2, "OMBX"},
                                                         {3, "GSTR"}, {4, "VDRN"}, {5, ""}};
  for (const auto& [value, code] : cases) {
    EXPECT_EQ(GetQXCCodeFromEnum(static_cast<QXCCodeEnum>(value)), code) << value;
  }
  EXPECT_STREQ(kOXHeadedServerPath, "Ombrex.exe");
  EXPECT_STREQ(kOXHeadlessServerPath, "Ombrex.exe");
  EXPECT_STREQ(kOXSelflinkPath, "");
  EXPECT_STREQ(kVdrHeadedServerPath, "Quenlor Valdren.exe");
  EXPECT_STREQ(kVdrHeadlessServerPath, "VdrHeadless.exe");
}

TEST_F(PlatformUtilsTest, BuildsApplicationIdsOfThirtyEightCharacters) {
  // The padding repeats "QNLR" and is cut to whatever length brings the id to 38. For OMBX 13.8.0
  // the text up to the last dash takes 16 characters and the closing brace one, which leaves 21:
  // five repeats and a single "Q". A minus sign counts like any other character.
  const std::tuple<const char*, int, int, int, std::string> cases[] = {
      {"OMBX", 13, 8, 0, "{OMBX-13.8.0-64-QNLRQNLRQNLRQNLRQNLRQ}"},
      {"GSTR", 1, 0, 4, "{GSTR-1.0.4-64-QNLRQNLRQNLRQNLRQNLRQN}"},
      {"TSL", 10, 0, 0, "{TSL-10.0.0-64-QNLRQNLRQNLRQNLRQNLRQN}"},
      {"VDRN", -1, 2, 3, "{VDRN--1.2.3-64-QNLRQNLRQNLRQNLRQNLRQ}"},
      // The longest version that fits leaves no room for padding.
      {"OMBX", INT_MAX, INT_MAX, 12345, "{OMBX-2147483647.2147483647.12345-64-}"},
      // One character more, or the widest numbers, fit no id of the form.
      {"OMBX", INT_MAX, INT_MAX, 123456, ""},
      {"VDRN", INT_MIN, INT_MIN, INT_MIN, ""},
  };
  for (const auto& [code, major, minor, patch, id] : cases) {
    const std::string built = BuildBrallowAppID(code, major, minor, patch);
    EXPECT_EQ(built, id) << code << " " << major << "." << minor << "." << patch;
    if (!id.empty()) {
      EXPECT_EQ(built.size(), 38u);
    }
  }
}

TEST_F(PlatformUtilsTest, AsksTheInstallationServiceByEntitlementAndByVersion) {
  const fs::path gestra = MakeFile(root / "Gestra" / "Gestra.exe");
  const fs::path ombrex = MakeFile(root / "Ombrex 13.8" / "Ombrex.exe");
  // Two routes lead to a file here. Gestra and Valdren go from an entitlement to a payload code
  // and from there to a path; Ombrex has no entitlement, only an id built from its version.
  WriteProducts(
      "[product V7{}Gestra-104-Win-GM]\nPayloadCode = {gestra-app}\n"
      "[product V7{}Valdren-10-Win-GM]\nPayloadCode = {valdren-app}\n"
      "[applications]\n{gestra-app} = " +
      gestra.string() + "\n" + "{valdren-app} = " + (root / "missing" / "Valdren.exe").string() + "\n" +
      "{OMBX-13.8.0-64-QNLRQNLRQNLRQNLRQNLRQ} = " + ombrex.string() + "\n");

  EXPECT_EQ(GetAppIDFromKRONInKVD("V7{}Gestra-104-Win-GM"), "{gestra-app}");
  EXPECT_EQ(GetAppIDFromKRONInKVD("V7{}Ombrex-138-Win-GM"), "");
  EXPECT_EQ(GetAppIDFromKRONInKVD(""), "");
  EXPECT_EQ(UTF16to8(GetBrallowInstalledFile("{gestra-app}").FullPath()), gestra.string());
  EXPECT_TRUE(GetBrallowInstalledFile("{unknown}").IsEmpty());
  EXPECT_TRUE(GetBrallowInstalledFile("").IsEmpty());

  EXPECT_EQ(Text(GetBrallowInstalledAppDirectory(kQXCCodeGSTR)), gestra.parent_path().string());
  EXPECT_EQ(Text(GetBrallowInstalledAppDirectory(kQXCCodeOMBX, 13, 8, 0)), ombrex.parent_path().string());
  // A recorded launch file that is not on disk is no installation.
  EXPECT_TRUE(GetBrallowInstalledAppDirectory(kQXCCodeVDRN).IsEmpty());
  // Ombrex is recorded under its 13.8.0 id alone, so asking without a version finds nothing
  // although the file exists.
  EXPECT_TRUE(GetBrallowInstalledAppDirectory(kQXCCodeOMBX).IsEmpty());
  EXPECT_TRUE(GetBrallowInstalledAppDirectory(static_cast<QXCCodeEnum>(5)).IsEmpty());
}

TEST_F(PlatformUtilsTest, FindsAServerInLookupOrder) {
  const std::string appName = tag + " Ombrex 9.1";
  const fs::path aliased = MakeFile(root / "aliased" / "Ombrex.exe");
  fs::create_symlink(aliased, BesideProgram(tag + ".lnk"));
  MakeFile(BesideProgram(tag + ".exe"));
  const fs::path installed = MakeFile(root / "installed" / "Ombrex.exe");
  const fs::path defaultFolder = DefaultFolderOnDisk(appName + ".3/Support Files");
  fs::create_directories(defaultFolder);
  // The folder name contains the application name because a registered application is accepted
  // only from such a folder.
  const fs::path registered = MakeFile(root / (appName + " registered") / "Ombrex.exe");
  const std::string extension = "." + tag;
  WriteProducts(
      "[product V7{}Ombrex-138-Win-GM]\nPayloadCode = {ombrex-app}\n"
      "[applications]\n{ombrex-app} = " +
      installed.string() + "\n" + "[extensions]\n" + extension + " = " + registered.string() + "\n");

  // The arguments stay the same for all steps, so a change in the result can come only from the
  // source that was just removed.
  const auto find = [&] {
    return Text(GetPathToServer(UTF8to16(tag + ".lnk"), UTF8to16(appName), kQXCCodeOMBX, UTF8to16(extension),
                                UTF8to16(tag + ".exe"), u"\\Support Files"));
  };
  const std::string defaultText = "C:\\Program Files\\Quenlor\\" + appName + ".3\\Support Files";
  // Each source in turn wins, then is taken away.
  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {aliased.parent_path().string(), [&] { fs::remove(programDir / (tag + ".lnk")); }},
      {programDir.string(), [&] { fs::remove(programDir / (tag + ".exe")); }},
      {installed.parent_path().string(), [&] { fs::remove(installed); }},
      {defaultText, [&] { fs::remove_all(defaultFolder.parent_path()); }},
      {registered.parent_path().string(), [&] { fs::remove(registered); }},
  };
  for (const auto& [expected, takeAway] : steps) {
    // A new capture for each step, so the count of 1 belongs to this lookup alone.
    zelcore::debug::TraceCapture trace;
    EXPECT_EQ(find(), expected);
    EXPECT_EQ(trace.Count(" APP FOUND! " + expected), 1u) << expected;
    takeAway();
  }
  zelcore::debug::TraceCapture trace;
  // Same path as in the fourth step, but now as the fallback: the folder is gone, and the absence
  // of the "found" message is what shows it.
  EXPECT_EQ(find(), defaultText);
  EXPECT_EQ(trace.Count(" APP FOUND! "), 0u);
}

TEST_F(PlatformUtilsTest, TakesARegisteredApplicationOnlyInAFolderNamedForTheServer) {
  // The executable exists and has the right name; only its folder does not match, so the lookup
  // has to fall through to the default.
  const fs::path registered = MakeFile(root / "Some Other App" / "Ombrex.exe");
  WriteProducts("[extensions]\n.oxp = " + registered.string() + "\n");
  const Dir found =
      GetPathToServer(u"none.lnk", u"Quenlor Ombrex 9.1", kQXCCodeOMBX, u".oxp", u"none.exe", u"");
  EXPECT_EQ(Text(found), "C:\\Program Files\\Quenlor\\Quenlor Ombrex 9.1.3");
  EXPECT_FALSE(found.Exists());
}

TEST_F(PlatformUtilsTest, ReturnsTheMissingDefaultFolderWhenEveryLookupFails) {
  // No products file at all, as on a machine with nothing installed.
  setenv("ZEL_PRODUCTS", (root / "absent.ini").c_str(), 1);
  // The table also fixes the suffix of the default folder. "Gestra" and "Quenlor Gestra 2" get
  // none, yet "gestra" with the same product code gets ".3", so the spelling of the name decides
  // and not the code alone. "Brevin" gets ".4" where "Brevin 2" gets ".3".
  const std::tuple<std::int32_t, std::u16string, std::u16string, std::string> cases[] = {
      {2, u"Quenlor Ombrex 9.1", u"\\Support Files",
       "C:\\Program Files\\Quenlor\\Quenlor Ombrex 9.1.3\\Support Files"},
      {0, u"Brevin", u"", "C:\\Program Files\\Quenlor\\Brevin.4"},
      {5, u"Brevin 2", u"", "C:\\Program Files\\Quenlor\\Brevin 2.3"},
      {3, u"Gestra", u"", "C:\\Program Files\\Quenlor\\Gestra"},
      {3, u"Quenlor Gestra 2", u"\\Bin", "C:\\Program Files\\Quenlor\\Quenlor Gestra 2\\Bin"},
      {3, u"gestra", u"", "C:\\Program Files\\Quenlor\\gestra.3"},
  };
  for (const auto& [code, appName, subPath, expected] : cases) {
    zelcore::debug::TraceCapture trace;
    const Dir found =
        GetPathToServer(u"none.lnk", appName, static_cast<QXCCodeEnum>(code), u".none", u"none.exe", subPath);
    EXPECT_EQ(Text(found), expected);
    EXPECT_FALSE(found.Exists());
    EXPECT_EQ(trace.Count(" APP FOUND! "), 0u) << expected;
    // Only products 1 to 4 are asked of the installation service.
    EXPECT_EQ(trace.Count("Checking Brallow"), code >= 1 && code <= 4 ? 1u : 0u) << expected;
  }
}

TEST_F(PlatformUtilsTest, SkipsTheInstallationServiceForAVersionTooLongForAnId) {
  const fs::path installed = MakeFile(root / "installed" / "Ombrex.exe");
  // The second entry is what a cut id would name.
  WriteProducts(
      "[product V7{}Ombrex-138-Win-GM]\nPayloadCode = {ombrex-app}\n"
      "[applications]\n{ombrex-app} = " +
      installed.string() +
      "\n"
      "{OMBX-2147483647.2147483647.214748364} = " +
      installed.string() + "\n");
  zelcore::debug::TraceCapture trace;
  const Dir found = GetPathToServer(u"none.lnk", u"Quenlor Ombrex 9.1", kQXCCodeOMBX, INT_MAX, INT_MAX,
                                    INT_MAX, u".none", u"none.exe", u"");
  EXPECT_EQ(Text(found), "C:\\Program Files\\Quenlor\\Quenlor Ombrex 9.1.3");
  // The empty id in the message shows that nothing was cut to fit: three numbers of ten digits
  // cannot go into 38 characters, so no id is built.
  EXPECT_EQ(trace.Count("Asking Brallow for install path for appID: \r\n"), 1u);
  // The same version, read as "any version", does find the installation.
  EXPECT_EQ(Text(GetPathToServer(u"none.lnk", u"Quenlor Ombrex 9.1", kQXCCodeOMBX, 0, 0, 0, u".none",
                                 u"none.exe", u"")),
            installed.parent_path().string());
}

TEST_F(PlatformUtilsTest, LocatesEachApplicationUnderItsOwnNames) {
  // Only 9.1 goes into the names looked for; the 7 appears in none of the expected paths.
  zelcore::config::SetSuiteClientVersion(9, 1, 7);
  const fs::path ombrex = MakeFile(root / "Quenlor Ombrex 9.1" / "Ombrex.exe");
  const fs::path valdren = MakeFile(root / "Quenlor Valdren 9.1" / "Quenlor Valdren.exe");
  WriteProducts("[extensions]\n.oxp = " + ombrex.string() + "\n.vdrproj = " + valdren.string() + "\n");
  EXPECT_EQ(Text(GetPathToOXServer()), ombrex.parent_path().string());
  EXPECT_EQ(Text(GetPathToVdrServer()), valdren.parent_path().string());

  // With the registrations gone both lookups fall back to their defaults, and only the Ombrex one
  // ends in "Support Files".
  WriteProducts("");
  EXPECT_EQ(Text(GetPathToOXServer()), "C:\\Program Files\\Quenlor\\Quenlor Ombrex 9.1.3\\Support Files");
  EXPECT_EQ(Text(GetPathToVdrServer()), "C:\\Program Files\\Quenlor\\Quenlor Valdren 9.1.3");

  // Executables beside the program win.
  MakeFile(BesideProgram("Ombrex.exe"));
  EXPECT_EQ(Text(GetPathToOXServer()), programDir.string());
}

TEST_F(PlatformUtilsTest, GivesTheEncoderPathFromARegularOrPreReleaseInstallation) {
  zelcore::config::SetSuiteClientVersion(9, 1, 7);
  // The family becomes part of the pre-release name, which keeps the folder made below apart from
  // those of other runs.
  zelcore::config::SetSuiteClientFamily(UTF8to16(tag));
  zelcore::debug::Trace::SetLevel("Orvella", 5);
  {
    // Nothing is installed yet, so the result is the pre-release default with the executable's
    // name added, although no such file exists.
    zelcore::debug::TraceCapture trace;
    EXPECT_EQ(UTF16to8(orvella::GetTSLLaunchPath()),
              "C:\\Program Files\\Quenlor\\Quenlor Tessal " + tag + " Pre-Release.3\\Quenlor Tessal.exe");
    EXPECT_EQ(trace.Count("<5>  TSL app path:  C:\\Program Files\\Quenlor\\Quenlor Tessal "), 1u);
    EXPECT_EQ(trace.Count("Installed App Name"), 0u);  // the lookups trace at level 8 only
  }

  // A regular installation wins over a pre-release one.
  fs::create_directories(DefaultFolderOnDisk("Quenlor Tessal " + tag + " Pre-Release.3"));
  // The pre-release folder now exists and could be found as well, so this result shows that the
  // regular name is tried first.
  const fs::path regular = MakeFile(root / "Quenlor Tessal 9.1" / "Quenlor Tessal.exe");
  WriteProducts("[extensions]\n.tslproj = " + regular.string() + "\n");
  EXPECT_EQ(UTF16to8(orvella::GetTSLLaunchPath()), regular.string());
}
