#include "zelcore/ProcessLookup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "zelcore/CommonDirs.h"

namespace zelcore::threads {
namespace {

constexpr std::size_t kCommLength = 15;  // TASK_COMM_LEN less its NUL

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  char buffer[512];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  return text;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A zombie or dead thread keeps its comm but is no longer running anything.
bool IsLive(const std::string& dir) {
  const std::string stat = ReadFile(dir + "/stat");
  const auto close = stat.rfind(')');  // comm may itself hold ") "
  if (close == std::string::npos || close + 2 >= stat.size()) {
    return false;
  }
  const char state = stat[close + 2];
  return state != 'Z' && state != 'X' && state != 'x';
}

// The /proc entry of a thread of the process at `dir` that still runs, or nothing. Mostly the
// process's own entry, which shows its first thread: a process whose first thread ended runs on in
// the others, while that entry shows a zombie with no executable.
std::optional<std::string> LiveThread(const std::string& dir) {
  if (IsLive(dir)) {
    return dir;
  }
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir + "/task", error), end; !error && it != end;
       it.increment(error)) {
    std::string thread = it->path().string();
    if (IsLive(thread)) {
      return thread;
    }
  }
  return std::nullopt;
}

bool ExecutableIs(const std::filesystem::path& executable, const std::string& name) {
  std::string exe = executable.filename().string();
  if (EndsWith(exe, ".exe")) {
    exe.resize(exe.size() - 4);
  }
  return exe == name;
}

bool CommIs(const std::string& dir, const std::string& name) {
  std::string comm = ReadFile(dir + "/comm");
  if (!comm.empty() && comm.back() == '\n') {
    comm.pop_back();
  }
  return !comm.empty() && comm == name.substr(0, kCommLength);
}

// Whether the process of /proc entry `dir` is this user's, goes by `name` and is live.
bool Matches(const std::string& dir, const std::string& name) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0 || info.st_uid != ::geteuid()) {
    return false;
  }
  std::filesystem::path executable = filesupport::commondirs::ExecutableOfProcess(dir);
  std::optional<std::string> live;
  if (executable.empty()) {  // a zombie, or a process whose first thread ended
    live = LiveThread(dir);
    if (!live) {
      return false;
    }
    executable = filesupport::commondirs::ExecutableOfProcess(*live);
  }
  return (CommIs(dir, name) || ExecutableIs(executable, name)) && (live || LiveThread(dir));
}

}  // namespace

bool IsProcessNamed(std::uint32_t processId, const std::string& name) {
  return processId != 0 && !name.empty() && Matches("/proc/" + std::to_string(processId), name);
}

std::vector<std::uint32_t> GetProcessIDsForName(const std::string& name) {
  std::vector<std::uint32_t> ids;
  if (name.empty()) {
    return ids;
  }
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
       it.increment(error)) {
    const std::string entry = it->path().filename().string();
    std::uint32_t pid = 0;
    const auto [last, parsed] = std::from_chars(entry.data(), entry.data() + entry.size(), pid);
    if (parsed != std::errc() || last != entry.data() + entry.size()) {
      continue;
    }
    if (Matches(it->path().string(), name)) {
      ids.push_back(pid);
    }
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace zelcore::threads
