#pragma once

#include <dirent.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

/// What the processes of a benchmark spend on each operation, beside its time: CPU (user and
/// system), context switches (voluntary and involuntary, over all threads) and system calls, for
/// this process and for any other watched by pid.
///
///   bench::ProcessCounters counters;
///   counters.Watch("asker", 0);          // 0: this process
///   counters.Watch("answerer", child);
///   counters.Begin();  ...run 5000 round trips of the floor...  counters.End("floor", 5000);
///   counters.Begin();  ...run 5000 of the library...            counters.End("library", 5000);
///   counters.Print("round trip");
///
/// Intervals of one path add up, so interleaved rounds can be tallied. Sources:
/// - CPU: the process's CPU clock (exact, nanoseconds); its user/system split follows the clock
///   ticks of /proc/<pid>/stat, which are coarse (1/100 s), so the split is shown as shares, and
///   only once a tally holds enough ticks.
/// - Context switches: /proc/<pid>/task/*/status, thread by thread; a thread that exits within an
///   interval takes its switches of that interval with it (Print says how many did).
/// - System calls: every entry into the kernel through a system call, counted by a perf
///   tracepoint counter on each thread, inherited by the threads it starts. It needs tracefs and
///   the permission to count kernel events; without them the column reads "n/a", never a guess.
///   While it counts, each system call costs a little more, for the floor and the library alike.
/// Nothing here throws or exits; a process that is gone reads as spending nothing more.
namespace bench {

class ProcessCounters {
 public:
  ProcessCounters() = default;
  ProcessCounters(const ProcessCounters&) = delete;
  ProcessCounters& operator=(const ProcessCounters&) = delete;
  ~ProcessCounters() {
    for (auto& process : processes_)
      for (int fd : process.syscallCounters) ::close(fd);
  }

  /// Watches `pid` (0: this process) from now on, under `name`. Call it before the intervals that
  /// should count the process; for the system calls, the earlier the better (threads started
  /// later are counted through their parent thread). Watch this process only after forking a
  /// child that does not exec at once: the child would inherit its system-call counters.
  void Watch(const std::string& name, pid_t pid) {
    Process process;
    process.name = name;
    process.pid = pid == 0 ? ::getpid() : pid;
    const int tracepoint = SyscallTracepointId();
    for (pid_t tid : Threads(process.pid)) {
      if (tracepoint < 0) break;
      perf_event_attr attr{};
      attr.type = PERF_TYPE_TRACEPOINT;
      attr.size = sizeof attr;
      attr.config = static_cast<std::uint64_t>(tracepoint);
      attr.inherit = 1;
      attr.remove_on_exec = 1;  // a launched program is not this process
      long fd = ::syscall(SYS_perf_event_open, &attr, tid, -1, -1, 0);
      if (fd < 0 && errno == EINVAL) {  // a kernel older than the flag
        attr.remove_on_exec = 0;
        fd = ::syscall(SYS_perf_event_open, &attr, tid, -1, -1, 0);
      }
      if (fd >= 0) process.syscallCounters.push_back(static_cast<int>(fd));
    }
    process.syscallsCounted = tracepoint >= 0 && !process.syscallCounters.empty();
    processes_.push_back(std::move(process));
  }

  /// Starts an interval: samples every watched process.
  void Begin() {
    // This process last, so that reading the others' counters is not counted as its own work.
    for (auto& process : processes_)
      if (process.pid != ::getpid()) process.begin = Sample(process);
    for (auto& process : processes_)
      if (process.pid == ::getpid()) process.begin = Sample(process);
  }

  /// Ends the interval begun last and adds what it used to `path`, as `operations` operations.
  void End(const std::string& path, std::uint64_t operations) {
    auto& tally = tallies_[path];
    if (tally.empty()) order_.push_back(path);
    tally.resize(processes_.size());
    std::vector<std::size_t> order;  // this process first, for the same reason as in Begin
    for (std::size_t i = 0; i < processes_.size(); ++i)
      if (processes_[i].pid == ::getpid()) order.push_back(i);
    for (std::size_t i = 0; i < processes_.size(); ++i)
      if (processes_[i].pid != ::getpid()) order.push_back(i);
    for (std::size_t i : order) {
      const Snapshot end = Sample(processes_[i]);
      const Snapshot& begin = processes_[i].begin;
      Totals& totals = tally[i];
      totals.operations += operations;
      totals.cpuNs += end.cpuNs - begin.cpuNs;
      totals.userTicks += end.userTicks - begin.userTicks;
      totals.systemTicks += end.systemTicks - begin.systemTicks;
      totals.syscalls += end.syscalls - begin.syscalls;
      for (const auto& [tid, switches] : end.switches) {
        const auto before = begin.switches.find(tid);
        const Switches from = before == begin.switches.end() ? Switches{} : before->second;
        totals.voluntary += switches.voluntary - from.voluntary;
        totals.involuntary += switches.involuntary - from.involuntary;
      }
      for (const auto& [tid, switches] : begin.switches)
        if (!end.switches.count(tid)) ++totals.threadsGone;
    }
  }

  /// Prints, per `perWhat` (e.g. "round trip", "frame"), each path's use by each process, and
  /// each path's sum over the processes.
  void Print(const char* perWhat) const {
    std::printf("per %s, by path and process (system calls: all kinds, from a perf tracepoint):\n", perWhat);
    for (const auto& path : order_) {
      const auto& tally = tallies_.at(path);
      Totals sum;
      for (std::size_t i = 0; i < tally.size(); ++i) {
        PrintLine(path, processes_[i].name, tally[i], processes_[i].syscallsCounted);
        Add(sum, tally[i]);
      }
      if (tally.size() > 1) {
        sum.operations = tally.front().operations;
        PrintLine(path, "all", sum, AllSyscallsCounted());
      }
    }
    std::fflush(stdout);
  }

 private:
  // Below this many clock ticks in a tally the user/system split says nothing.
  static constexpr std::int64_t kTicksForSplit = 20;

  struct Switches {
    std::int64_t voluntary = 0, involuntary = 0;
  };
  struct Snapshot {
    std::int64_t cpuNs = 0, userTicks = 0, systemTicks = 0, syscalls = 0;
    std::map<pid_t, Switches> switches;
  };
  struct Process {
    std::string name;
    pid_t pid = 0;
    std::vector<int> syscallCounters;
    bool syscallsCounted = false;
    Snapshot begin;
  };
  struct Totals {
    std::uint64_t operations = 0;
    std::int64_t cpuNs = 0, userTicks = 0, systemTicks = 0, syscalls = 0, voluntary = 0, involuntary = 0;
    int threadsGone = 0;
  };

  static void Add(Totals& sum, const Totals& part) {
    sum.cpuNs += part.cpuNs;
    sum.userTicks += part.userTicks;
    sum.systemTicks += part.systemTicks;
    sum.syscalls += part.syscalls;
    sum.voluntary += part.voluntary;
    sum.involuntary += part.involuntary;
    sum.threadsGone += part.threadsGone;
  }

  bool AllSyscallsCounted() const {
    for (const auto& process : processes_)
      if (!process.syscallsCounted) return false;
    return true;
  }

  static void PrintLine(const std::string& path, const std::string& process, const Totals& totals,
                        bool syscallsCounted) {
    const double n = totals.operations == 0 ? 1.0 : static_cast<double>(totals.operations);
    const std::int64_t ticks = totals.userTicks + totals.systemTicks;
    char split[48] = "user/system: too few ticks";
    if (ticks >= kTicksForSplit)
      std::snprintf(split, sizeof split, "user %3.0f%% system %3.0f%%",
                    100.0 * static_cast<double>(totals.userTicks) / static_cast<double>(ticks),
                    100.0 * static_cast<double>(totals.systemTicks) / static_cast<double>(ticks));
    char calls[32] = "n/a";
    if (syscallsCounted) std::snprintf(calls, sizeof calls, "%.2f", static_cast<double>(totals.syscalls) / n);
    std::printf("  %-14s %-12s CPU %8.2f us, %-26s  switches %6.2f vol %6.2f invol  syscalls %7s%s\n",
                path.c_str(), process.c_str(), static_cast<double>(totals.cpuNs) / 1000.0 / n, split,
                static_cast<double>(totals.voluntary) / n, static_cast<double>(totals.involuntary) / n, calls,
                totals.threadsGone > 0 ? "  (a thread exited while counted: switches undercounted)" : "");
  }

  static int SyscallTracepointId() {
    for (const char* path : {"/sys/kernel/tracing/events/raw_syscalls/sys_enter/id",
                             "/sys/kernel/debug/tracing/events/raw_syscalls/sys_enter/id"}) {
      if (FILE* file = std::fopen(path, "r")) {
        int id = -1;
        if (std::fscanf(file, "%d", &id) != 1) id = -1;
        std::fclose(file);
        if (id >= 0) return id;
      }
    }
    return -1;
  }

  static std::vector<pid_t> Threads(pid_t pid) {
    std::vector<pid_t> threads;
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = ::opendir(folder.c_str())) {
      while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') threads.push_back(static_cast<pid_t>(std::atol(entry->d_name)));
      ::closedir(dir);
    }
    return threads;
  }

  static Snapshot Sample(const Process& process) {
    Snapshot snapshot;
    clockid_t clock;
    timespec cpu{};
    if (::clock_getcpuclockid(process.pid, &clock) == 0 && ::clock_gettime(clock, &cpu) == 0)
      snapshot.cpuNs = static_cast<std::int64_t>(cpu.tv_sec) * 1000000000 + cpu.tv_nsec;

    const std::string root = "/proc/" + std::to_string(process.pid);
    if (FILE* stat = std::fopen((root + "/stat").c_str(), "r")) {
      char line[1024];
      if (std::fgets(line, sizeof line, stat)) {
        // Fields after the command's closing parenthesis: state is the 3rd; utime, stime the 14th, 15th.
        if (const char* rest = std::strrchr(line, ')')) {
          long long user = 0, system = 0;
          if (std::sscanf(rest + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &user,
                          &system) == 2) {
            snapshot.userTicks = user;
            snapshot.systemTicks = system;
          }
        }
      }
      std::fclose(stat);
    }

    for (pid_t tid : Threads(process.pid)) {
      FILE* status = std::fopen((root + "/task/" + std::to_string(tid) + "/status").c_str(), "r");
      if (!status) continue;
      Switches switches;
      char line[256];
      while (std::fgets(line, sizeof line, status)) {
        long long value = 0;
        if (std::sscanf(line, "voluntary_ctxt_switches: %lld", &value) == 1) switches.voluntary = value;
        if (std::sscanf(line, "nonvoluntary_ctxt_switches: %lld", &value) == 1) switches.involuntary = value;
      }
      std::fclose(status);
      snapshot.switches[tid] = switches;
    }

    for (int fd : process.syscallCounters) {
      std::uint64_t count = 0;
      if (::read(fd, &count, sizeof count) == sizeof count)
        snapshot.syscalls += static_cast<std::int64_t>(count);
    }
    return snapshot;
  }

  std::vector<Process> processes_;
  std::map<std::string, std::vector<Totals>> tallies_;
  std::vector<std::string> order_;  // paths in the order first tallied
};

}  // namespace bench
