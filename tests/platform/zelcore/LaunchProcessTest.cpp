/*
 * Checks that LaunchProcess starts a program detached from its caller, with exact arguments and no
 * stray descriptors. The launched shell script writes a report into a FIFO and then turns into a
 * sleep, so the test can inspect the live process through /proc. A test launches with
 * ReporterArguments and then calls ReadReport, which also records the pid for TearDown to kill.
 */
#include "zelcore/LaunchProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zelcore/StringConversions.h"

using zelcore::utility::LaunchProcess;
using zelcore::utility::UTF8to16;

namespace {

constexpr int kDeadlineMs = 10000;
namespace fs = std::filesystem;

// The shell is only the program under test here: it reports its pid, its first argument and which
// of the descriptors named after it are open, then stays alive as `sleep`.
constexpr const char* kReporter =
    "out=$1; word=$2; shift 2; open=''; for fd in \"$@\"; do [ -e /proc/$$/fd/$fd ] && open=\"$open $fd\"; "
    "done; "
    "printf '%s\\n%s\\n%s\\n' $$ \"$word\" \"$open\" > \"$out\"; exec sleep 60";

struct Report {
  pid_t pid = -1;
  std::string word;
  std::string open;
};

struct ProcessStat {
  char state = '?';
  pid_t parent = -1;
  pid_t session = -1;
};

// The program name stands in parentheses and may itself contain spaces or a ')', so the fields are
// counted from the last one. If the entry cannot be read, the defaults '?' and -1 remain.
ProcessStat StatOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(in, text);
  ProcessStat stat;
  const auto close = text.rfind(')');
  if (close != std::string::npos) {
    std::istringstream fields(text.substr(close + 2));
    pid_t group = -1;
    fields >> stat.state >> stat.parent >> group >> stat.session;
  }
  return stat;
}

class LaunchProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("orvlaunch" + std::to_string(getpid()));
    fs::create_directories(folder);
    fifo = folder / "report";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The read end must be open before a launch, since the shell blocks on opening the FIFO for
    // writing until there is a reader. O_NONBLOCK lets this open succeed without a writer.
    OpenReader();
    ASSERT_GE(reader, 0);
  }
  void TearDown() override {
    for (pid_t pid : launched) {
      EndProcess(pid);
    }
    close(reader);
    fs::remove_all(folder);
  }

  std::vector<std::u16string> ReporterArguments(const std::string& word, const std::vector<int>& fds) {
    // With -c, the word after the script becomes $0. So "reporter" fills that place, the FIFO path
    // is $1, the word is $2, and the descriptor numbers follow.
    std::vector<std::u16string> arguments{u"-c", UTF8to16(kReporter), u"reporter", UTF8to16(fifo.string()),
                                          UTF8to16(word)};
    for (int fd : fds) {
      arguments.push_back(UTF8to16(std::to_string(fd)));
    }
    return arguments;
  }

  // A fresh reader sees no end of file until a writer has come and gone.
  void OpenReader() {
    if (reader >= 0) {
      close(reader);
    }
    reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }

  // Reads what the launched reporter wrote, waiting for it under the deadline.
  bool ReadReport(Report& report) {
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd event{reader, POLLIN, 0};
      // The time left is worked out afresh in each round, so several partial reads still share a
      // single deadline.
      if (left.count() <= 0 || poll(&event, 1, static_cast<int>(left.count())) != 1) {
        return false;
      }
      char buffer[256];
      const ssize_t count = read(reader, buffer, sizeof buffer);
      // End of file means the shell has closed its output. The sleep that replaces it does not
      // hold the FIFO, so the report ends although the process lives on.
      if (count == 0) {
        break;
      }
      if (count > 0) {
        text.append(buffer, static_cast<std::size_t>(count));
      }
    }
    OpenReader();
    std::istringstream lines(text);
    std::string pid;
    std::getline(lines, pid);
    std::getline(lines, report.word);
    std::getline(lines, report.open);
    if (pid.empty()) {
      return false;
    }
    report.pid = std::stoi(pid);
    launched.push_back(report.pid);
    return true;
  }

  // Kills a launched process, which is not our child, and waits until it has gone.
  static void EndProcess(pid_t pid) {
    // The handle is taken before the kill, so it stays tied to this process even if the pid is
    // used again. It becomes readable when the process exits, which serves here because waitpid
    // works only for children.
    const int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    kill(pid, SIGKILL);
    if (handle >= 0) {
      pollfd event{handle, POLLIN, 0};
      poll(&event, 1, kDeadlineMs);
      close(handle);
    }
  }

  // waitpid fails with ECHILD only when there is no child at all. A running child gives 0 and a
  // zombie gives its pid, and both count as children.
  static bool HasChildren() {
    errno = 0;
    return !(waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD);
  }

  fs::path folder;
  fs::path fifo;
  int reader = -1;
  std::vector<pid_t> launched;
};

}  // namespace

TEST_F(LaunchProcessTest, PassesEachArgumentUnchangedAndNoOtherDescriptor) {
  // Inheritable, as a careless host would leave them, and above 2 even if a standard one is closed.
  const auto above2 = [](int fd) {
    // F_DUPFD picks the lowest free number from 10 up and leaves close-on-exec off, so the copy
    // would pass through an exec unless LaunchProcess prevents it.
    const int moved = fcntl(fd, F_DUPFD, 10);
    close(fd);
    return moved;
  };
  const int socketFd = above2(socket(AF_INET, SOCK_STREAM, 0));
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  pipeFds[0] = above2(pipeFds[0]);
  pipeFds[1] = above2(pipeFds[1]);
  const int fileFd = above2(open((folder / "held").c_str(), O_CREAT | O_RDWR, 0600));
  ASSERT_GE(socketFd, 0);
  ASSERT_GE(fileFd, 0);
  const std::string word = "two words; $(echo a shell would run this) *";

  // Descriptor 2 is asked about as well, to show that the script does report an open one. Its
  // leading space comes from the way the script joins the numbers.
  ASSERT_TRUE(LaunchProcess(u"/bin/sh",
                            ReporterArguments(word, {socketFd, pipeFds[0], pipeFds[1], fileFd, 2}), false));
  Report report;
  ASSERT_TRUE(ReadReport(report));
  EXPECT_EQ(report.word, word);
  EXPECT_EQ(report.open, " 2") << "only standard input, output and error are inherited";
  close(socketFd);
  close(pipeFds[0]);
  close(pipeFds[1]);
  close(fileFd);
}

TEST_F(LaunchProcessTest, LeavesNoChildAndNoZombieBehind) {
  ASSERT_TRUE(LaunchProcess(u"/bin/sh", ReporterArguments("x", {}), false));
  EXPECT_FALSE(HasChildren());
  Report report;
  ASSERT_TRUE(ReadReport(report));
  const ProcessStat stat = StatOf(report.pid);
  // The report comes from the running program itself, so its parent is read after the launch has
  // finished and must be someone other than this test.
  EXPECT_NE(stat.parent, getpid());
  EXPECT_NE(stat.state, 'Z');
  EXPECT_FALSE(HasChildren());
}

TEST_F(LaunchProcessTest, TheProgramOutlivesTheProcessThatLaunchedIt) {
  for (bool ownSession : {false, true}) {
    const pid_t host = fork();
    if (host == 0) {
      // _exit ends the forked host without running the test framework's exit work or flushing its
      // copied buffers a second time.
      _exit(LaunchProcess(u"/bin/sh", ReporterArguments("x", {}), ownSession) ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(host, &status, 0), host);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    Report report;
    ASSERT_TRUE(ReadReport(report));
    const ProcessStat stat = StatOf(report.pid);
    EXPECT_EQ(kill(report.pid, 0), 0) << ownSession;
    EXPECT_NE(stat.state, 'Z') << ownSession;
    // Without its own session the program stays in the one this test belongs to; with ownSession
    // it must be in a different one.
    EXPECT_EQ(stat.session == getsid(0), !ownSession) << ownSession;
  }
}

TEST_F(LaunchProcessTest, ReportsAFileThatCannotBeRun) {
  const fs::path text = folder / "text.exe";
  std::ofstream(text) << "echo a shell would run this\n";
  fs::permissions(text, fs::perms::owner_all);  // executable, but no program: only a shell would run it
  const fs::path plain = folder / "plain";
  std::ofstream(plain) << "data";

  // In turn: no such file, a file without execute permission, an executable file in no known
  // format, a folder and an empty path. The failure must reach the caller, though it may only
  // appear at exec.
  for (const fs::path& path : {folder / "missing.exe", plain, text, folder, fs::path()}) {
    EXPECT_FALSE(LaunchProcess(UTF8to16(path.string()), {}, true)) << path;
  }
  EXPECT_FALSE(HasChildren());
}
