#include "zelcore/ProcessLookup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using zelcore::threads::GetProcessIDsForName;
using zelcore::threads::IsProcessNamed;

namespace {

constexpr int kDeadlineMs = 10000;

// A child of this test that takes a name and then waits until the test closes its pipe.
class NamedChild {
 public:
  // Named with prctl when `executable` is empty, else by running that program with "60". With
  // `firstThreadEnds`, a child named with prctl goes on in a second thread and ends its first.
  explicit NamedChild(const std::string& name, const std::string& executable = "",
                      bool firstThreadEnds = false) {
    int ready[2];
    int hold[2];
    if (pipe(ready) != 0 || pipe(hold) != 0) {
      return;
    }
    mPid = fork();
    if (mPid == 0) {
      close(ready[0]);
      close(hold[1]);
      if (!executable.empty()) {
        // The write end closes on exec, which tells the test that the new program runs.
        fcntl(ready[1], F_SETFD, FD_CLOEXEC);
        execl(executable.c_str(), executable.c_str(), "60", static_cast<char*>(nullptr));
        _exit(127);
      }
      prctl(PR_SET_NAME, name.c_str());
      if (firstThreadEnds) {
        std::thread([waitFor = hold[0]] {
          char byte;
          [[maybe_unused]] auto count = read(waitFor, &byte, 1);
          _exit(0);
        }).detach();
        close(ready[1]);
        syscall(SYS_exit, 0);  // this thread alone, with no unwinding through the test
      }
      close(ready[1]);
      char byte;
      [[maybe_unused]] auto count = read(hold[0], &byte, 1);
      _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    mHold = hold[1];
    pollfd event{ready[0], POLLIN, 0};
    mReady = poll(&event, 1, kDeadlineMs) == 1;
    close(ready[0]);
  }
  ~NamedChild() {
    if (mPid > 0) {
      kill(mPid, SIGKILL);
      waitpid(mPid, nullptr, 0);
    }
    close(mHold);
  }
  bool Ready() const { return mReady && mPid > 0; }
  std::uint32_t Pid() const { return static_cast<std::uint32_t>(mPid); }

  // Ends the child and waits until it has exited, leaving it a zombie that is not yet reaped.
  bool EndAsZombie() {
    kill(mPid, SIGKILL);
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(mPid), &info, WEXITED | WNOWAIT) == 0;
  }

 private:
  pid_t mPid = -1;
  int mHold = -1;
  bool mReady = false;
};

std::string UniqueName(const std::string& stem) { return stem + std::to_string(getpid()); }

// The state letter of the first thread of process `pid`, or '?'.
char FirstThreadState(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(in, text);
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

}  // namespace

TEST(ProcessLookupTest, FindsAProcessNamedByPrctlAndNoOther) {
  const std::string name = UniqueName("orvlk");
  NamedChild child(name);
  NamedChild other(UniqueName("orvot"));
  ASSERT_TRUE(child.Ready() && other.Ready());
  EXPECT_EQ(GetProcessIDsForName(name), std::vector<std::uint32_t>{child.Pid()});
  EXPECT_EQ(GetProcessIDsForName(name.substr(0, 4)), std::vector<std::uint32_t>{});
  EXPECT_EQ(GetProcessIDsForName(""), std::vector<std::uint32_t>{});
  EXPECT_TRUE(IsProcessNamed(child.Pid(), name));
  EXPECT_FALSE(IsProcessNamed(other.Pid(), name));
  EXPECT_FALSE(IsProcessNamed(child.Pid(), ""));
  EXPECT_FALSE(IsProcessNamed(0, name));
}

TEST(ProcessLookupTest, FindsALongNameByTheFifteenCharactersTheKernelKeeps) {
  const std::string name = UniqueName("orvl") + "-and-a-long-tail";
  ASSERT_GT(name.size(), 15u);
  NamedChild child(name);
  ASSERT_TRUE(child.Ready());
  EXPECT_EQ(GetProcessIDsForName(name), std::vector<std::uint32_t>{child.Pid()});
}

TEST(ProcessLookupTest, FindsAProgramByItsFileNameLessExe) {
  // Its kernel name is the file name cut at 15 characters, which keeps the dot: only the
  // executable's name matches.
  const std::string name = UniqueName("orvexe");
  const auto folder = std::filesystem::temp_directory_path() / (name + ".dir");
  std::filesystem::create_directories(folder);
  const auto program = folder / (name + ".exe");
  std::filesystem::copy_file("/bin/sleep", program, std::filesystem::copy_options::overwrite_existing);
  {
    NamedChild child(name, program.string());
    ASSERT_TRUE(child.Ready());
    EXPECT_EQ(GetProcessIDsForName(name), std::vector<std::uint32_t>{child.Pid()});
  }
  std::filesystem::remove_all(folder);
}

TEST(ProcessLookupTest, FindsThisProcessButNoZombie) {
  const std::string name = UniqueName("orvself");
  prctl(PR_SET_NAME, name.c_str());
  EXPECT_EQ(GetProcessIDsForName(name), std::vector<std::uint32_t>{static_cast<std::uint32_t>(getpid())});

  const std::string childName = UniqueName("orvzomb");
  NamedChild child(childName);
  ASSERT_TRUE(child.Ready());
  ASSERT_EQ(GetProcessIDsForName(childName).size(), 1u);
  ASSERT_TRUE(child.EndAsZombie());
  EXPECT_EQ(GetProcessIDsForName(childName), std::vector<std::uint32_t>{});
  EXPECT_FALSE(IsProcessNamed(child.Pid(), childName));
}

// A process whose first thread ended shows that thread as a zombie in its own entry, and its
// executable only in those of its other threads; it runs on in them.
TEST(ProcessLookupTest, FindsAProcessWhoseFirstThreadEndedByItsNameAndItsExecutable) {
  const std::string name = UniqueName("orvfirst");
  NamedChild child(name, "", true);
  ASSERT_TRUE(child.Ready());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
  while (FirstThreadState(child.Pid()) != 'Z' && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(FirstThreadState(child.Pid()), 'Z');
  EXPECT_EQ(GetProcessIDsForName(name), std::vector<std::uint32_t>{child.Pid()});
  EXPECT_TRUE(IsProcessNamed(child.Pid(), name));
  // Its kernel name is the one it took, so only the executable's name matches.
  EXPECT_TRUE(IsProcessNamed(child.Pid(), "zelcore_tests"));
}
