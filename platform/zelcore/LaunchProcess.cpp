#include "zelcore/LaunchProcess.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "zelcore/File.h"
#include "zelcore/StringConversions.h"

namespace zelcore::utility {
namespace {

// Everything below runs between fork and exec, so it sticks to async-signal-safe calls.

void CloseInheritedDescriptors(int openMax) {
  // Marking them close-on-exec keeps the error pipe open until exec succeeds.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
    return;
  }
  for (int fd = 3; fd < openMax; ++fd) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

void ResetSignals() {
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
      action.sa_handler = SIG_DFL;
      ::sigaction(signal, &action, nullptr);
    }
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);  // NOLINT(concurrency-mt-unsafe): the child has one thread
}

[[noreturn]] void ReportAndExit(int errorPipe) {
  const int error = errno;
  [[maybe_unused]] const auto written = ::write(errorPipe, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

bool LaunchProcess(const UTF16String& path, const std::vector<UTF16String>& arguments, bool ownSession) {
  if (path.empty()) {
    return false;
  }
  std::vector<std::string> words{filesupport::File(path).OnDisk().string()};
  for (const auto& argument : arguments) {
    words.push_back(UTF16to8(argument));
  }
  std::vector<char*> argv;
  for (auto& word : words) {
    if (word.find('\0') != std::string::npos) {
      return false;  // exec would cut the word short
    }
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  const int openMax = static_cast<int>(::sysconf(_SC_OPEN_MAX));

  int errorPipe[2];
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
    return false;
  }
  // Fork twice: the middle process exits at once and is reaped here, so the program is handed to
  // the system's reaper instead of staying our child.
  const pid_t middle = ::fork();
  if (middle == 0) {
    ::close(errorPipe[0]);
    if (ownSession) {
      ::setsid();
    }
    const pid_t program = ::fork();
    if (program < 0) {
      ReportAndExit(errorPipe[1]);
    }
    if (program > 0) {
      ::_exit(0);
    }
    ResetSignals();
    CloseInheritedDescriptors(openMax);
    ::execv(argv.front(), argv.data());
    ReportAndExit(errorPipe[1]);
  }
  ::close(errorPipe[1]);
  bool started = middle > 0;
  if (started) {
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes on a successful exec; a failure arrives as its errno first.
    int error = 0;
    ssize_t count;
    while ((count = ::read(errorPipe[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    started = count == 0;
  }
  ::close(errorPipe[0]);
  return started;
}

}  // namespace zelcore::utility
