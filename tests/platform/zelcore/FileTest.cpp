/*
 * Checks how File and Dir split, join and climb paths, where a path with a drive letter lies on
 * disk, and how a program finds its own name and folder. FullPath() gives the path as text and
 * OnDisk() the place in the file system. Each test gets a small temporary tree from the fixture.
 * The last test also runs a copy of this program, which enters the same test, takes the branch
 * chosen by an environment variable and answers through a report file.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/ProcessSettings.h"
#include "zelcore/ClientConfiguration.h"
#include "zelcore/CommonDirs.h"
#include "zelcore/Dir.h"
#include "zelcore/File.h"
#include "zelcore/StringConversions.h"

using namespace zelcore::filesupport;
using zelcore::utility::UTF16to8;
using zelcore::utility::UTF8to16;

namespace {

// A fresh folder of this test's own, removed afterwards.
class FileTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps processes that run at the same time apart. The last test relies on
    // this: its child runs this fixture too, and its TearDown must not remove the parent's folder,
    // where the report lies.
    root = std::filesystem::temp_directory_path() / ("zelfile" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "sub");
    std::ofstream(root / "sub" / "App.exe") << "x";
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  UTF16String Text(const std::filesystem::path& path) { return UTF8to16(path.string()); }

  std::filesystem::path root;
};

}  // namespace

TEST_F(FileTest, SplitsNamesTitlesAndExtensions) {
  // Both kinds of slash separate names, and the extension starts at the last dot: archive.tar.gz
  // has the title archive.tar and the extension .gz.
  const std::tuple<std::u16string, std::u16string, std::u16string, std::u16string> cases[] = {
      {u"/opt/q/Quenlor Veskar Server.exe", u"Quenlor Veskar Server.exe", u"Quenlor Veskar Server", u".exe"},
      {u"C:\\Program Files\\Quenlor\\tool.com", u"tool.com", u"tool", u".com"},
      {u"/data/archive.tar.gz", u"archive.tar.gz", u"archive.tar", u".gz"},
      {u"/data/README", u"README", u"README", u""},
  };
  for (const auto& [path, name, title, extension] : cases) {
    const File file(path);
    EXPECT_EQ(file.GetName(), name);
    EXPECT_EQ(file.GetTitle(), title);
    EXPECT_EQ(file.GetExtension(true), extension);
    // The flag decides whether the dot is included. substr(1) would throw on an empty extension,
    // hence the test.
    EXPECT_EQ(file.GetExtension(false), extension.empty() ? u"" : extension.substr(1));
  }
}

TEST_F(FileTest, DriveLetterPathsKeepTheirTextAndLieUnderOpt) {
  const Dir folder(u"C:\\Program Files\\Quenlor\\");
  EXPECT_EQ(folder.FullPath(), u"C:\\Program Files\\Quenlor");
  const Dir support = folder.GetChildDir(u"Quenlor Ombrex 9.1.3").GetChildDir(u"Support Files");
  EXPECT_EQ(support.FullPath(), u"C:\\Program Files\\Quenlor\\Quenlor Ombrex 9.1.3\\Support Files");
  EXPECT_EQ(support.OnDisk(), "/opt/Quenlor/Quenlor Ombrex 9.1.3/Support Files");
  // Program Files maps to /opt whatever its case or slashes; elsewhere only the drive letter goes,
  // so D:\media\clip.mov lies at /media/clip.mov.
  EXPECT_EQ(File(u"c:/program files/x.exe").OnDisk(), "/opt/x.exe");
  EXPECT_EQ(File(u"D:\\media\\clip.mov").OnDisk(), "/media/clip.mov");
  EXPECT_EQ(File(u"C:\\a\\b.txt").Parent().FullPath(), u"C:\\a");
  // The root of a drive keeps its backslash and is its own parent, so climbing ends there.
  EXPECT_EQ(Dir(u"C:\\a").Parent().FullPath(), u"C:\\");
  EXPECT_EQ(Dir(u"C:\\").Parent().FullPath(), u"C:\\");
  // Not a name in the working directory, even though POSIX would read it as one.
  EXPECT_EQ(File(u"C:\\x").FullPath(), u"C:\\x");
  EXPECT_EQ(File(u"C:\\x").OnDisk(), "/x");
}

TEST_F(FileTest, TestsExistenceOnDiskAndWalksFolders) {
  const Dir dir(Text(root));
  EXPECT_TRUE(dir.Exists());
  const File app = dir.GetChildDir(u"sub").GetChildFile(u"App.exe");
  EXPECT_EQ(app.FullPath(), Text(root / "sub" / "App.exe"));
  EXPECT_TRUE(app.Exists());
  EXPECT_FALSE(dir.GetChildFile(u"sub").Exists());  // a folder is no file
  EXPECT_FALSE(dir.GetChildDir(u"sub").GetChildDir(u"App.exe").Exists());
  EXPECT_FALSE(dir.GetChildFile(u"missing").Exists());
  EXPECT_EQ(app.Parent().Parent(), dir);
  EXPECT_EQ(Dir(Text(root) + u"//").FullPath(), Text(root));
  EXPECT_EQ(Dir(u"/").Parent().FullPath(), u"/");
}

TEST_F(FileTest, EmptyPathsHoldNothingAndRelativeOnesStartAtTheWorkingDirectory) {
  EXPECT_FALSE(File().Exists());
  EXPECT_FALSE(Dir().Exists());
  // A child of an empty folder stays empty and is not looked up in the working directory.
  EXPECT_TRUE(Dir().GetChildFile(u"App.exe").IsEmpty());
  EXPECT_TRUE(File().Parent().IsEmpty());

  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(root);
  const File relative(u"sub/App.exe");
  // The working directory belongs to the whole process, so it is restored before anything is
  // checked. This also shows that a relative path is resolved on construction, not on use.
  std::filesystem::current_path(previous);
  EXPECT_EQ(relative.FullPath(), Text(root / "sub" / "App.exe"));
  EXPECT_TRUE(relative.Exists());
}

TEST_F(FileTest, NamesTheProgramAndTheLibraryFolders) {
  const File exe = commondirs::MainExecutableFile();
  EXPECT_EQ(exe.GetName(), u"zelcore_tests");
  EXPECT_TRUE(exe.Exists());
  EXPECT_EQ(commondirs::ExecutableDir(), exe.Parent());
  EXPECT_EQ(Dir::AppDir(), exe.Parent());
  // Called from the test program itself, the package is the program.
  EXPECT_EQ(Dir::PackageDir(), exe.Parent());
  // An address inside the platform library names the library's folder.
  const Dir library = Dir::PackageDirOf(reinterpret_cast<const void*>(&zelcore::utility::UTF8to16));
  EXPECT_NE(library, exe.Parent());
  EXPECT_TRUE(std::filesystem::exists(library.OnDisk() / "libzelplatform.so"));
}

// A program that is upgraded while it runs: its file is replaced by another at the same path. A copy
// of this test program, run with the variable set, replaces its own file and writes down what it
// takes itself for.
TEST_F(FileTest, AProgramWhoseFileWasReplacedWhileItRunsIsStillNamedByItsPath) {
  constexpr const char* kReplaced = "ZEL_TEST_REPLACED_PROGRAM";
  if (const char* program = std::getenv(kReplaced)) {
    // Linux refuses to write to a program file that is running, so the name is removed first; the
    // next line then creates a different file at the same path.
    std::filesystem::remove(program);
    std::ofstream(program) << "the new version";
    std::ofstream(std::string(program) + ".report")
        << UTF16to8(commondirs::MainExecutableFile().FullPath()) << "\n"
        << UTF16to8(zelcore::config::GetClientName()) << "\n";
    return;
  }
  const auto program = root / "orvhost";
  std::filesystem::copy_file("/proc/self/exe", program);
  const orvella::testsupport::ScopedEnvironment replaced(kReplaced, program.string());
  // The filter must repeat this test's name exactly: after a rename on one side the child would
  // select no test and write no report.
  std::string filter = "--gtest_filter=FileTest.AProgramWhoseFileWasReplacedWhileItRunsIsStillNamedByItsPath";
  std::string path = program.string();
  char* argv[] = {path.data(), filter.data(), nullptr};
  pid_t child = -1;
  ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ), 0);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // With WNOHANG, 0 means that the child still runs. Past the deadline it is killed and then
  // waited for, so that no zombie remains.
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      FAIL() << "the copy did not end";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream report(program.string() + ".report");
  std::string named, name;
  std::getline(report, named);
  std::getline(report, name);
  // For a removed program file Linux adds " (deleted)" to the target of /proc/self/exe; the
  // reported path must not contain it.
  EXPECT_EQ(named, path);
  EXPECT_EQ(name, "orvhost");
}
