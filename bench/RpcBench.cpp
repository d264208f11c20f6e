// The RPC layer against a floor measured in the same run: a pair of bare blocking sockets, one
// message per system call. Two processes: this one asks, a forked child answers. Rounds of the
// floor and of the RPC layer alternate, so that both see the same machine.
//
//   orvella_bench           judges each figure and exits non-zero on a miss
//   orvella_bench --brief   a short run that only reports
//   orvella_bench --requests=N  only N round trips of the RPC layer, no figures: for a profiler,
//                               where the cost of a request is the difference between the counts
//                               of two runs with different N

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <boost/make_shared.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zelcore/Serialization.h"
#include "zelmarshal/FunctionRequestHandler.h"
#include "zelmarshal/MessageRegistrar.h"
#include "zelmarshal/RPCClient.h"
#include "zelmarshal/RPCServer.h"
#include "zeltransport/SocketTransport.h"

#include "ProcessCounters.h"
#include "Verdict.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::Median;
using zelcore::serialization::MakeValue;
using zelcore::serialization::Value;

// The floor's two ends both work from these sizes: each side reads exactly that many bytes before
// it goes on, so a mismatch between sender and reader would leave one of them blocked in recv.
constexpr std::size_t kRequestBytes = 200;
constexpr std::size_t kReplyBytes = 60;
constexpr const char* kMethod = "bench.Echo";

// ---- the answering process -------------------------------------------------------------------

bool ReadFully(int fd, char* data, std::size_t size) {
  // TCP may hand over a message in pieces: if 200 bytes arrive as 150 and 50, the second pass
  // reads the remaining 50 behind the first. A closed connection (0) and an error (-1) both end in
  // false.
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The port field stays zero, so the kernel picks a free port at bind, and getsockname then reads
// back which one it was. A failed bind or listen ends the process with code 3.
int FloorListener(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0)
    std::exit(3);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// Runs in the forked child and never returns. It serves the floor from detached threads and the
// RPC method through the server, reports both ports over `control`, then waits there for the
// asker's end to close.
[[noreturn]] void Answerer(int control) {
  std::uint16_t floorPort = 0;
  const int floor = FloorListener(floorPort);
  std::thread([floor] {
    for (;;) {
      const int fd = ::accept4(floor, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      // Each connection gets its own blocking thread, which ends when the client closes its socket
      // and ReadFully returns false.
      std::thread([fd] {
        char request[kRequestBytes];
        const std::string reply(kReplyBytes, 'r');
        while (ReadFully(fd, request, sizeof request)) ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(fd);
      }).detach();
    }
  }).detach();

  auto transport = zeltransport::SocketTransport::Create(zelcore::threads::ExecutorPtr());
  auto server = boost::make_shared<zelmarshal::RPCServer>(transport->ServerStart(0, true), u"BenchServer");
  // Built once and captured by the handler, so that assembling the reply object is not part of
  // every measured round trip.
  const Value reply = [] {
    Value object = zelcore::serialization::MakeObject();
    zelcore::serialization::AddToObject(object, "value", MakeValue(std::string(kReplyBytes - 24, 'r')));
    return object;
  }();
  // Registration has to come before the ports are written below, because the asker may send its
  // first call as soon as it has read them.
  zelmarshal::MessageRegistrar::Instance()->Register(
      kMethod, boost::make_shared<
                   zelmarshal::FunctionRequestHandler<void(zelmarshal::Responder&, const std::string&)>>(
                   [reply](zelmarshal::Responder& responder, const std::string&) {
                     responder.SendGeneralResult(reply);
                   }));
  // The order is a contract with main, which connects the floor to ports[0] and the RPC client to
  // ports[1]. The raw array needs no byte-order conversion, since both ends are the same program
  // on the same machine.
  const std::uint16_t ports[2] = {floorPort, server->GetServer()->GetPort()};
  if (::write(control, ports, sizeof ports) != sizeof ports) std::exit(3);
  char byte;
  while (::read(control, &byte, 1) > 0) {
  }
  // _Exit skips static destructors, which could otherwise pull objects away from detached threads
  // that are still running.
  std::_Exit(0);  // the asking process is gone
}

// ---- the asking process ----------------------------------------------------------------------

struct FloorClient {
  int fd;
  explicit FloorClient(std::uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::exit(3);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~FloorClient() { ::close(fd); }

  // Round-trip times in microseconds.
  std::vector<double> Run(int count) {
    const std::string request(kRequestBytes, 'q');
    char reply[kReplyBytes];
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(count));
    // Strictly one request at a time: the next one is sent only after all 60 reply bytes are in,
    // so floor.Run never has more than one message under way.
    for (int i = 0; i < count; ++i) {
      const auto start = Clock::now();
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      if (!ReadFully(fd, reply, sizeof reply)) std::exit(3);
      times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return times;
  }
};

// Sends `total` requests, keeping `inFlight` of them outstanding; each next request goes out from
// the reply handler of the one before. Returns the round-trip times in microseconds.
std::vector<double> RunRpc(zelmarshal::RPCClient& client, int total, int inFlight) {
  // The call is built before any clock starts and reused for every request, which keeps its
  // construction out of the times.
  const Value call = zelcore::serialization::BuildCall(kMethod, [] {
    Value arguments = zelcore::serialization::MakeArray();
    zelcore::serialization::AppendToArray(arguments, MakeValue(std::string(kRequestBytes - 20, 'q')));
    return arguments;
  }());
  // The handlers hold this state through a shared_ptr, so the last one can still release the mutex
  // after the waiting thread has woken and returned.
  struct Run {
    std::mutex mutex;  // guards times, sent and the condition
    std::condition_variable done;
    std::vector<double> times;
    // Counts requests claimed rather than answered. With total 5000 and 64 in flight it starts at
    // 64, the first 4936 replies each claim one more, and the last 64 find it at 5000 and send
    // nothing.
    int sent = 0;
    int total = 0;
  };
  auto run = std::make_shared<Run>();
  run->total = total;
  std::function<void()> sendOne;
  sendOne = [&client, &call, run, &sendOne] {
    const auto start = Clock::now();
    client.SendRequest(
        call,
        [run, start, &sendOne](const Value&, std::int64_t) {
          bool more = false;
          {
            std::lock_guard<std::mutex> lock(run->mutex);
            run->times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            // Test and increment happen under one lock, so two replies handled at the same time
            // cannot both claim the last request.
            if (run->sent < run->total) {
              ++run->sent;
              more = true;
            }
            if (static_cast<int>(run->times.size()) == run->total) run->done.notify_all();
          }
          // Sends after the lock is released, so that handlers of other replies need not wait for
          // this send to finish.
          if (more) sendOne();
        },
        [](std::int32_t code, const UTF16String&, std::int64_t) {
          std::fprintf(stderr, "request failed: %d\n", code);
          std::exit(3);
        });
  };
  {
    // Must be set before the first send: a reply can arrive while the loop below is still sending,
    // and a handler that saw too low a count would launch more than `total` requests.
    std::lock_guard<std::mutex> lock(run->mutex);
    run->sent = std::min(inFlight, total);
  }
  for (int i = 0; i < std::min(inFlight, total); ++i) sendOne();
  std::unique_lock<std::mutex> lock(run->mutex);
  // The predicate also covers a last reply that came before this wait began. With a total of 0
  // nothing is sent and it holds at once, giving an empty result.
  run->done.wait(lock, [&] { return static_cast<int>(run->times.size()) == run->total; });
  return run->times;
}

// Sends `count` requests one after another, each from this thread, which waits for its reply.
std::vector<double> RunWaiting(zelmarshal::RPCClient& client, int count) {
  const Value call = zelcore::serialization::BuildCall(kMethod, [] {
    Value arguments = zelcore::serialization::MakeArray();
    zelcore::serialization::AppendToArray(arguments, MakeValue(std::string(kRequestBytes - 20, 'q')));
    return arguments;
  }());
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    // A local captured by reference, so the success handler has to run before SendRequestAndWait
    // returns; a return without an answer ends the bench below instead of recording a false time.
    bool answered = false;
    client.SendRequestAndWait(
        call, [&answered](const Value&, std::int64_t) { answered = true; },
        [](std::int32_t code, const UTF16String&, std::int64_t) {
          std::fprintf(stderr, "request failed: %d\n", code);
          std::exit(3);
        });
    if (!answered) std::exit(3);
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return times;
}

// Confines every thread of process `pid` (0: this one) to `cpus`; false when one could not be.
bool Confine(pid_t pid, const cpu_set_t& cpus) {
  const std::string folder = "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/task";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  bool all = true;
  // Linux keeps CPU affinity per thread, and setting it for a process id alone reaches only the
  // main thread. Hence the walk over the task folder, whose entries are named by thread id.
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    // The system call stands before `&& all`, so the remaining threads are still tried after one
    // has failed.
    all = ::sched_setaffinity(static_cast<pid_t>(std::atol(entry->d_name)), sizeof cpus, &cpus) == 0 && all;
  }
  ::closedir(dir);
  return all;
}

// The total includes ".", ".." and the descriptor opendir itself holds. That constant surplus of
// three cancels out because callers use only the difference of two counts.
int CountDescriptors() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (::readdir(dir)) ++count;
  ::closedir(dir);
  return count;
}

// The second field of statm is the resident size in pages: 1000 pages of 4096 bytes give 4000 KiB.
double ResidentKiB() {
  long size = 0, resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2) resident = 0;
  std::fclose(statm);
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024.0;
}

// User and system time of all threads in this process together; the child's use is not included.
double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const bool brief = argc > 1 && std::strcmp(argv[1], "--brief") == 0;
  // 11 is the length of "--requests=". -1 means the option is absent, so "--requests=0" still
  // selects the profiling run, with no round trips.
  const int profiled =
      argc > 1 && std::strncmp(argv[1], "--requests=", 11) == 0 ? std::atoi(argv[1] + 11) : -1;
  // The pair serves twice: it carries the ports from the child, and its closing tells the child to
  // exit.
  int control[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0) return 3;
  // Forks before any transport or thread exists here, because fork copies only the calling thread
  // and the child would inherit library state without the threads behind it.
  const pid_t child = ::fork();
  if (child < 0) return 3;
  // The child drops its copy of the asker's end; while that stayed open, its read would never
  // report the end of the stream.
  if (child == 0) {
    ::close(control[0]);
    Answerer(control[1]);
  }
  ::close(control[1]);
  std::uint16_t ports[2];
  // Blocks until the child is ready to serve. If the child exits early, the read comes back short
  // and the bench stops with 3.
  if (::read(control[0], ports, sizeof ports) != sizeof ports) return 3;

  const int rounds = brief ? 2 : 7;
  const int perRound = brief ? 500 : 5000;
  auto transport = zeltransport::SocketTransport::Create(zelcore::threads::ExecutorPtr());
  zelmarshal::RPCClient client(transport->ClientStart("127.0.0.1", ports[1]), u"BenchClient");
  // The control end is closed before waitpid, since the child exits only on that signal and the
  // opposite order would wait forever.
  if (profiled >= 0) {
    RunRpc(client, profiled, 1);
    ::close(control[0]);
    ::waitpid(child, nullptr, 0);
    return 0;
  }
  bench::ProcessCounters counters;
  counters.Watch("asker", 0);
  counters.Watch("answerer", child);
  FloorClient floor(ports[0]);
  floor.Run(perRound / 5);  // warm both paths up
  RunRpc(client, perRound / 5, 1);

  RunWaiting(client, perRound / 5);

  std::vector<double> floorTimes, rpcTimes, waitingTimes, floorRates, flightRates;
  for (int round = 0; round < rounds; ++round) {
    counters.Begin();
    const auto floorStart = Clock::now();
    auto f = floor.Run(perRound);
    // One rate per round, from wall time: 5000 calls in 0.1 s make 50000 calls/s. The round-trip
    // times, by contrast, are pooled over all rounds before their median is taken.
    floorRates.push_back(perRound / std::chrono::duration<double>(Clock::now() - floorStart).count());
    counters.End("floor", perRound);
    floorTimes.insert(floorTimes.end(), f.begin(), f.end());
    counters.Begin();
    auto r = RunRpc(client, perRound, 1);
    counters.End("library", perRound);
    rpcTimes.insert(rpcTimes.end(), r.begin(), r.end());
    counters.Begin();
    const auto flightStart = Clock::now();
    // The individual times are dropped, as with 64 requests outstanding they include queueing
    // behind the others; only the throughput is kept.
    RunRpc(client, perRound, 64);
    flightRates.push_back(perRound / std::chrono::duration<double>(Clock::now() - flightStart).count());
    counters.End("64 in flight", perRound);
    counters.Begin();
    auto w = RunWaiting(client, perRound);
    counters.End("caller waits", perRound);
    waitingTimes.insert(waitingTimes.end(), w.begin(), w.end());
  }

  // With `judge` false the ok/MISS column stays blank, though `missed` is still recorded; the
  // return at the end is what ignores it in a brief run.
  bench::Verdict verdict{!brief};
  const double floorMedian = Median(floorTimes), rpcMedian = Median(rpcTimes);
  // With a floor of 10 us, a median of 12.5 us gives a ratio of 1.25 and passes, while 13.5 us
  // misses.
  verdict.Report("round trip, next from the reply", rpcMedian, "us", floorMedian, "bare socket round trip",
                 rpcMedian / floorMedian, "<= 1.3", rpcMedian <= 1.3 * floorMedian);
  const double waitingMedian = Median(waitingTimes);
  // Shown, not judged: the shape of the blocking calls to the broker.
  verdict.Report("round trip, the caller waits", waitingMedian, "us", floorMedian, "bare socket round trip",
                 waitingMedian / floorMedian, "(shown)", true);
  const double floorRate = Median(floorRates), flightRate = Median(flightRates);
  verdict.Report("64 requests in flight", flightRate, "calls/s", floorRate, "bare socket calls/s",
                 flightRate / floorRate, ">= 1.2", flightRate >= 1.2 * floorRate);
  counters.Print("call");

  // Both processes on one CPU, where a thread that looks for its answer instead of sleeping
  // would keep the answering thread from running: that took the 50 us of a look, over 5 times the
  // floor's round trip. The limit leaves room for a machine busy beside the bench.
  {
    cpu_set_t all, one;
    CPU_ZERO(&one);
    CPU_SET(::sched_getcpu(), &one);
    // The current mask is saved in `all` before anything is narrowed. If some thread cannot be
    // confined, the figure is left out rather than judged on a mixed setup.
    if (::sched_getaffinity(0, sizeof all, &all) == 0 && Confine(0, one) && Confine(child, one)) {
      const int count = perRound / 5;
      std::vector<double> floorOne, rpcOne;
      for (int round = 0; round < rounds; ++round) {
        auto f = floor.Run(count);
        floorOne.insert(floorOne.end(), f.begin(), f.end());
        auto r = RunRpc(client, count, 1);
        rpcOne.insert(rpcOne.end(), r.begin(), r.end());
      }
      const double floorOneMedian = Median(floorOne), rpcOneMedian = Median(rpcOne);
      verdict.Report("round trip, both on one CPU", rpcOneMedian, "us", floorOneMedian,
                     "bare socket, one CPU", rpcOneMedian / floorOneMedian, "<= 3",
                     rpcOneMedian <= 3 * floorOneMedian);
    }
    // Stands outside the condition so that threads already narrowed get their CPUs back even when
    // a later one failed, and before the idle sessions are measured.
    Confine(0, all);
    Confine(child, all);
  }

  // 500 idle sessions: what each costs while nothing happens.
  constexpr int kIdle = 500;
  // Both baselines are taken before the first session opens. Only this process is counted, so the
  // answerer's end of each connection does not appear in the figures.
  const int fdsBefore = CountDescriptors();
  const double residentBefore = ResidentKiB();
  std::vector<boost::shared_ptr<zelmarshal::RPCClient>> idle;
  for (int i = 0; i < kIdle; ++i) {
    // The vector keeps every client alive until the end of main, so all 500 sessions remain open
    // during the measurement.
    idle.push_back(
        boost::make_shared<zelmarshal::RPCClient>(transport->ClientStart("127.0.0.1", ports[1]), u"Idle"));
    if (!idle.back()->GetSession()) return 3;
  }
  RunRpc(*idle.back(), 10, 1);                                  // all connected and served
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the threads settle before measuring
  const double perSessionFds = static_cast<double>(CountDescriptors() - fdsBefore) / kIdle;
  const double perSessionKiB = (ResidentKiB() - residentBefore) / kIdle;
  const double cpuBefore = CpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(brief ? 1 : 3));
  // The CPU time of the whole process per second of sleep, not divided by the sessions: 6 ms used
  // over 3 s is 2 ms/s and passes the 5 ms/s limit, 30 ms is 10 ms/s and misses.
  const double cpuPerSecond = (CpuSeconds() - cpuBefore) / (brief ? 1 : 3);
  verdict.Report("500 idle sessions: descriptors", perSessionFds, "each", 1, "limit", perSessionFds, "<= 1",
                 perSessionFds <= 1.0);
  verdict.Report("500 idle sessions: resident", perSessionKiB, "KiB each", 256, "limit", perSessionKiB / 256,
                 "<= 1", perSessionKiB <= 256);
  // The ratio is passed as a plain 0 because the floor here is 0 and cannot be divided by.
  verdict.Report("500 idle sessions: CPU", cpuPerSecond * 1000, "ms/s", 0, "limit (none)", 0, "~ 0",
                 cpuPerSecond < 0.005);

  ::close(control[0]);  // the child exits when it sees this
  int status = 0;
  ::waitpid(child, &status, 0);
  // A brief run returns 0 whatever the figures were; a full one returns 1 on any miss, distinct
  // from the 3 used when the bench could not run.
  return brief ? 0 : (verdict.missed ? 1 : 0);
}
