// The frame path against a floor measured in the same run. Three processes on each side: this
// host, which uses only the exported headers; the stand-in broker; and the stand-in application
// in its number-only mode, which writes nothing into a frame but the frame's number. One frame is
// in flight; the host reads one byte of every page of each frame it gets.
//
// The floor sends messages of the same sizes along the same way between three processes of its
// own over bare blocking sockets, one message per system call, and maps as the library does:
// through the same platform mapping, writable, kept for the block the mapping cache holds and made
// afresh for the block it never holds. Rounds of the floor and of the library alternate, so that
// both see the same machine. Last come rounds of both while processes of the bench keep every CPU
// busy, as a build beside it would.
//
//   orvella_frame_bench           judges each figure and exits non-zero on a miss
//   orvella_frame_bench --brief   a short run that only reports
//   orvella_frame_bench --frames=N  only N 1080p frames through the library, no figures: for a
//                                   profiler, where the cost of a frame is the difference between
//                                   the counts of two runs with different N

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ProcessCounters.h"
#include "Verdict.h"
#include "orvella/Container.h"
#include "orvella/OrvellaManager.h"
#include "orvella/Project.h"
#include "orvella/Server.h"
#include "orvella/Source.h"
#include "orvella/VdrServer.h"
#include "orvella/VideoRenderOptions.h"
#include "orvella/VideoRenderer.h"
#include "processcoordination/ProcessCoordination.h"
#include "zelcore/MemoryMappedFile.h"
#include "zelcore/StringConversions.h"

namespace {

using Clock = std::chrono::steady_clock;
using zelcore::MemoryMappedFile;
using zelcore::utility::Guid;
using Block = boost::shared_ptr<processcoordination::BinaryReference>;

constexpr auto kPatience = std::chrono::seconds(60);
constexpr std::uint64_t kHdBytes = 1920ull * 1080ull * 4ull;   // held by the mapping cache
constexpr std::uint64_t kUhdBytes = 3840ull * 2160ull * 4ull;  // beyond what it ever holds
constexpr int kLoad = 1000;                                    // other waiters, and blocks held
constexpr std::uint64_t kLoadBlockBytes = 4096;

// The sizes of the library's messages for one frame, as they are on the wire with a 36-character
// Guid and the stand-in broker's block names, in the order they travel.
struct Sizes {
  static constexpr std::size_t kWait = 102;     // host -> broker: GetBinaryDataWhenAvailable
  static constexpr std::size_t kWaitOk = 12;    // broker -> host: its reply
  static constexpr std::size_t kRender = 207;   // host -> server: RenderSessionVideo
  static constexpr std::size_t kAllocate = 61;  // server -> broker: AllocateBinaryData
  static constexpr std::size_t kBlock = 53;     // broker -> server: the block's description
  static constexpr std::size_t kPublish = 107;  // server -> broker: PublishBinaryData2
  static constexpr std::size_t kArrived = 157;  // broker -> host: BinaryDataArrived
  static constexpr std::size_t kRenderOk = 12;  // server -> host: the render request's reply
  static constexpr std::size_t kDrop = 115;     // host -> broker: DropReferenceToBinaryData2
};

volatile std::uint8_t gPageSum;  // keeps the page reads

// Reads one byte of every page and gives the frame number at the block's start.
std::uint32_t ReadFrame(const void* data, std::uint64_t size) {
  static const auto kPage = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const auto* bytes = static_cast<const volatile std::uint8_t*>(data);
  std::uint8_t sum = 0;
  for (std::uint64_t offset = 0; offset < size; offset += kPage) sum = sum + bytes[offset];
  gPageSum = sum;
  std::uint32_t number;
  std::memcpy(&number, data, sizeof number);
  return number;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "orvella_frame_bench: %s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(3);  // from any thread, with the library's threads running
}

// ---- the floor: bare blocking sockets ------------------------------------------------------------

bool ReadFully(int fd, void* data, std::size_t size) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::recv(fd, at, size, 0);
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// One message of `size` bytes that starts with `head`; one system call.
void SendMessage(int fd, std::size_t size, const void* head = nullptr, std::size_t headSize = 0) {
  char message[256] = {};
  if (head != nullptr) std::memcpy(message, head, headSize);
  if (::send(fd, message, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) Fail("floor send");
}

void ReceiveMessage(int fd, std::size_t size, void* head = nullptr, std::size_t headSize = 0) {
  char message[256];
  if (!ReadFully(fd, message, size)) Fail("floor receive");
  if (head != nullptr) std::memcpy(head, message, headSize);
}

void NoDelay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int Listen(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0)
    Fail("floor listen");
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

int Accept(int listener) {
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) Fail("floor accept");
  NoDelay(fd);
  return fd;
}

int Connect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("floor connect");
  NoDelay(fd);
  return fd;
}

struct BlockName {
  char text[40];
};

std::string FloorBlockName(std::uint64_t size) { return "floor" + std::to_string(size); }

// The mappings of one floor process, made and kept as the library's references and its mapping
// cache make and keep them.
class FloorMappings {
 public:
  MemoryMappedFile& Map(const std::string& name, std::uint64_t size) {
    std::unique_ptr<MemoryMappedFile>& mapping = mMappings[name];
    if (mapping && !mapping->IsMappingOf(name)) mapping.reset();  // as a cache hit proves it
    if (!mapping) mapping = MemoryMappedFile::Open(name, size, MemoryMappedFile::kReadWrite);
    if (!mapping) Fail("floor map " + name);
    return *mapping;
  }
  // Only the block that the mapping cache holds keeps its mapping.
  void Unmap(const std::string& name) {
    if (mMappings.at(name)->Size() != kHdBytes) mMappings.erase(name);
  }

 private:
  std::map<std::string, std::unique_ptr<MemoryMappedFile>> mMappings;
};

// The floor's broker: answers waits and allocations, and passes a publication on to the host as
// its arrival. One thread for each of its two peers, as the library's sessions have.
[[noreturn]] void FloorBroker(int control) {
  // Kept mapped, as the stand-in broker keeps its blocks.
  std::vector<std::unique_ptr<MemoryMappedFile>> blocks;
  for (const std::uint64_t size : {kHdBytes, kUhdBytes})
    blocks.push_back(MemoryMappedFile::Create(FloorBlockName(size), size));
  std::uint16_t port = 0;
  const int listener = Listen(port);
  if (::write(control, &port, sizeof port) != sizeof port) std::_Exit(3);
  int peers[2] = {-1, -1};  // the server's, the host's
  for (int i = 0; i < 2; ++i) {
    const int fd = Accept(listener);
    char role = 0;
    if (!ReadFully(fd, &role, 1)) std::_Exit(3);
    peers[role == 'S' ? 0 : 1] = fd;
  }
  const int server = peers[0], host = peers[1];
  std::thread([host] {
    char message[256];
    while (ReadFully(host, message, Sizes::kWait)) {
      SendMessage(host, Sizes::kWaitOk);
      if (!ReadFully(host, message, Sizes::kDrop)) break;
    }
  }).detach();
  std::thread([server, host] {
    std::uint64_t size = 0;
    char message[256];
    while (ReadFully(server, message, Sizes::kAllocate)) {
      std::memcpy(&size, message, sizeof size);
      BlockName name{};
      std::snprintf(name.text, sizeof name.text, "%s", FloorBlockName(size).c_str());
      SendMessage(server, Sizes::kBlock, &name, sizeof name);
      ReceiveMessage(server, Sizes::kPublish);
      SendMessage(host, Sizes::kArrived, &name, sizeof name);
    }
  }).detach();
  char byte;
  while (::read(control, &byte, 1) > 0) {
  }
  for (const std::uint64_t size : {kHdBytes, kUhdBytes}) MemoryMappedFile::Unlink(FloorBlockName(size));
  std::_Exit(0);
}

struct RenderHead {
  std::uint32_t number;
  std::uint64_t size;
};

// The floor's server: for each request it asks for a block, writes the frame's number into it,
// publishes it and answers.
[[noreturn]] void FloorServer(int control, std::uint16_t brokerPort) {
  const int broker = Connect(brokerPort);
  SendMessage(broker, 1, "S", 1);
  std::uint16_t port = 0;
  const int listener = Listen(port);
  if (::write(control, &port, sizeof port) != sizeof port) std::_Exit(3);
  const int host = Accept(listener);
  FloorMappings mappings;
  char message[256];
  while (ReadFully(host, message, Sizes::kRender)) {
    RenderHead head{};
    std::memcpy(&head, message, sizeof head);
    SendMessage(broker, Sizes::kAllocate, &head.size, sizeof head.size);
    BlockName name{};
    ReceiveMessage(broker, Sizes::kBlock, &name, sizeof name);
    std::memcpy(mappings.Map(name.text, head.size).GetAddress(), &head.number, sizeof head.number);
    mappings.Unmap(name.text);
    SendMessage(broker, Sizes::kPublish);
    SendMessage(host, Sizes::kRenderOk);
  }
  std::_Exit(0);
}

class FloorHost {
 public:
  FloorHost(std::uint16_t brokerPort, std::uint16_t serverPort)
      : mBroker(Connect(brokerPort)), mServer(Connect(serverPort)) {
    SendMessage(mBroker, 1, "H", 1);
  }
  ~FloorHost() {
    ::close(mBroker);
    ::close(mServer);
  }
  FloorHost(const FloorHost&) = delete;
  FloorHost& operator=(const FloorHost&) = delete;

  // Microseconds from the wait to the last page read.
  double Frame(std::uint32_t number, std::uint64_t size) {
    const auto start = Clock::now();
    SendMessage(mBroker, Sizes::kWait);
    ReceiveMessage(mBroker, Sizes::kWaitOk);
    const RenderHead head{number, size};
    SendMessage(mServer, Sizes::kRender, &head, sizeof head);
    BlockName name{};
    ReceiveMessage(mBroker, Sizes::kArrived, &name, sizeof name);
    const std::uint32_t shown = ReadFrame(mMappings.Map(name.text, size).GetAddress(), size);
    mMappings.Unmap(name.text);
    const double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (shown != number) Fail("the floor delivered the wrong frame");
    ReceiveMessage(mServer, Sizes::kRenderOk);
    SendMessage(mBroker, Sizes::kDrop);
    return micros;
  }

 private:
  const int mBroker;
  const int mServer;
  FloorMappings mMappings;
};

// ---- the library --------------------------------------------------------------------------------

// One status-and-result answer of the library, waited for under a deadline.
template <typename Result>
class Answer {
 public:
  auto Callback() const {
    return [state = mState](orvella::ConnectionStatus status, Result result) {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (state->done) return;  // a server's connect callback also hears of later failures
      state->ok = status == orvella::kConnectionStatusSuccess && result;
      state->result = result;
      state->done = true;
      state->changed.notify_all();
    };
  }

  Result Wait(const std::string& what) const {
    std::unique_lock<std::mutex> lock(mState->mutex);
    if (!mState->changed.wait_for(lock, kPatience, [&] { return mState->done; }) || !mState->ok)
      Fail(what + " failed");
    return mState->result;
  }

 private:
  struct State {
    std::mutex mutex;  // guards the rest
    std::condition_variable changed;
    bool done = false;
    bool ok = false;
    Result result;
  };
  boost::shared_ptr<State> mState = boost::make_shared<State>();
};

orvella::Source::Ptr FindSource(const orvella::Project::Ptr& project, const Guid& bin,
                                const std::u16string& name) {
  Answer<orvella::Container::Ptr> container;
  project->GetContainer(container.Callback(), bin);
  for (const orvella::ItemInfo& item : container.Wait("list a bin")->GetContainedItems()) {
    if (item.GetName() == name) {
      Answer<orvella::Source::Ptr> source;
      project->GetSource(source.Callback(), item.GetID());
      return source.Wait("get a source");
    }
    if (item.GetType() == 1) {  // a bin
      if (auto inside = FindSource(project, item.GetID(), name)) return inside;
    }
  }
  return {};
}

orvella::VideoRenderer::Ptr MakeRenderer(const orvella::Project::Ptr& project, const std::u16string& name) {
  const orvella::Source::Ptr source = FindSource(project, Guid(), name);
  if (!source) Fail("no source " + zelcore::utility::UTF16to8(name));
  Answer<orvella::VideoRenderer::Ptr> renderer;
  source->GetVideoRenderer(renderer.Callback(), orvella::VideoRenderOptions());
  return renderer.Wait("make a renderer");
}

// Renders one frame at a time; the callback reads the frame on the delivery executor.
class FrameWaiter {
 public:
  // Microseconds from the request to the last page read.
  double Frame(orvella::VideoRenderer& renderer, std::uint32_t number, std::uint64_t size) {
    const Guid frame = Guid::CreateUnique();
    const boost::shared_ptr<State> state = mState;
    const auto start = Clock::now();
    renderer.RenderVideo(
        [state, number, size](const Guid&, Block block, processcoordination::CoordinationResult result) {
          bool right = false;
          if (result == processcoordination::kCoordinationSuccess && block && block->GetSize() == size) {
            if (const void* address = block->MapIntoCurrentProcess()) {
              right = ReadFrame(address, size) == number;
              block->UnmapFromCurrentProcess(address);
            }
          }
          const auto end = Clock::now();
          std::lock_guard<std::mutex> lock(state->mutex);
          state->end = end;
          state->right = right;
          state->done = true;
          state->changed.notify_all();
        },
        frame, orvella::VideoRenderer::Time(number, 25));
    std::unique_lock<std::mutex> lock(state->mutex);
    if (!state->changed.wait_for(lock, kPatience, [&] { return state->done; }))
      Fail("a frame did not arrive");
    state->done = false;
    if (!state->right) Fail("the library delivered a wrong frame, or none");
    return std::chrono::duration<double, std::micro>(state->end - start).count();
  }

 private:
  struct State {
    std::mutex mutex;  // guards the rest
    std::condition_variable changed;
    bool done = false;
    bool right = false;
    Clock::time_point end;
  };
  const boost::shared_ptr<State> mState = boost::make_shared<State>();
};

// kLoad blocks held by this process and kLoad waits that nothing answers, while they exist.
class Load {
 public:
  Load() {
    for (int i = 0; i < kLoad; ++i) {
      boost::shared_ptr<processcoordination::WritableBinaryReference> written;
      const Guid id = Guid::CreateUnique();
      Block held;
      using processcoordination::kCoordinationSuccess;
      if (processcoordination::GetWritableBinaryData(kLoadBlockBytes, written) != kCoordinationSuccess ||
          processcoordination::PutCompletedBinaryData(id, written, true) != kCoordinationSuccess ||
          processcoordination::GetBinaryDataIfAvailable(id, held) != kCoordinationSuccess || !held)
        Fail("hold a block");
      mHeld.push_back(held);
    }
    const boost::shared_ptr<Counts> counts = mCounts;
    for (int i = 0; i < kLoad; ++i) {
      mWaits.push_back(Guid::CreateUnique());
      processcoordination::GetBinaryDataWithAsyncNotification(
          mWaits.back(),
          [counts](const Guid&, const Block&, processcoordination::CoordinationResult) {
            counts->Add(counts->answered);
          },
          [counts] { counts->Add(counts->accepted); });
    }
    mCounts->WaitFor(mCounts->accepted, "the broker to accept the waits");
  }

  // The waits end as withdrawn, and the blocks go.
  ~Load() {
    for (const Guid& id : mWaits)
      processcoordination::PutBinaryDataGenerationError(id, processcoordination::kCoordinationCancelled);
    mCounts->WaitFor(mCounts->answered, "the waits to end");
  }

  Load(const Load&) = delete;
  Load& operator=(const Load&) = delete;

 private:
  struct Counts {
    std::mutex mutex;  // guards the counts
    std::condition_variable changed;
    int accepted = 0;
    int answered = 0;
    void Add(int& count) {
      std::lock_guard<std::mutex> lock(mutex);
      ++count;
      changed.notify_all();
    }
    void WaitFor(int& count, const std::string& what) {
      std::unique_lock<std::mutex> lock(mutex);
      if (!changed.wait_for(lock, kPatience, [&] { return count == kLoad; })) Fail("waiting for " + what);
    }
  };
  std::vector<Block> mHeld;
  std::vector<Guid> mWaits;
  const boost::shared_ptr<Counts> mCounts = boost::make_shared<Counts>();
};

// Every CPU busy while it exists, as a build beside the bench keeps it: one process per CPU that
// computes and never sleeps. They are ended by their ids, and die with the bench.
class BusyCpus {
 public:
  BusyCpus() {
    const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    const pid_t bench = ::getpid();
    for (unsigned i = 0; i < count; ++i) {
      const pid_t child = ::fork();
      if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != bench) std::_Exit(0);  // the bench went before the line above
        volatile std::uint64_t spins = 0;
        for (;;) spins = spins + 1;
      }
      if (child > 0) mChildren.push_back(child);
    }
  }
  ~BusyCpus() {
    for (const pid_t child : mChildren) ::kill(child, SIGKILL);
    for (const pid_t child : mChildren) ::waitpid(child, nullptr, 0);
  }
  BusyCpus(const BusyCpus&) = delete;
  BusyCpus& operator=(const BusyCpus&) = delete;

 private:
  std::vector<pid_t> mChildren;
};

struct Figures {
  std::vector<double> floorHd, hd, floorUhd, uhd, loadedHd, floorBusyHd, busyHd;
};

template <typename Frame>
void Measure(std::vector<double>& into, int count, std::uint32_t& number, Frame frame) {
  for (int i = 0; i < count; ++i) {
    into.push_back(frame(number));
    number = (number + 1) % 1500;  // the clips last 60 s
  }
}

// The same, with what the processes spent on it tallied under `path`.
template <typename Frame>
void Measure(bench::ProcessCounters& counters, const char* path, std::vector<double>& into, int count,
             std::uint32_t& number, Frame frame) {
  counters.Begin();
  Measure(into, count, number, frame);
  counters.End(path, static_cast<std::uint64_t>(count));
}

// The stand-in broker of namespace `ns`, found by the port file it publishes ("orv" + pid +
// "10.0"), and the application it started; 0 for one not found.
std::pair<pid_t, pid_t> LibraryPeers(const std::string& ns) {
  pid_t broker = 0, application = 0;
  const std::string prefix = ns + "orv", suffix = "10.0";
  if (DIR* folder = ::opendir("/dev/shm")) {
    while (const dirent* entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      if (name.size() > prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        broker = static_cast<pid_t>(
            std::atol(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()).c_str()));
      }
    }
    ::closedir(folder);
  }
  if (broker == 0) return {0, 0};
  const std::string tasks = "/proc/" + std::to_string(broker) + "/task";
  if (DIR* folder = ::opendir(tasks.c_str())) {
    while (const dirent* entry = ::readdir(folder)) {
      if (entry->d_name[0] == '.') continue;
      if (FILE* children = std::fopen((tasks + "/" + entry->d_name + "/children").c_str(), "r")) {
        long child = 0;
        while (std::fscanf(children, "%ld", &child) == 1) {
          char comm[32] = {};
          if (FILE* file = std::fopen(("/proc/" + std::to_string(child) + "/comm").c_str(), "r")) {
            if (std::fgets(comm, sizeof comm, file) != nullptr && std::strncmp(comm, "VdrHeadless", 11) == 0)
              application = static_cast<pid_t>(child);
            std::fclose(file);
          }
        }
        std::fclose(children);
      }
    }
    ::closedir(folder);
  }
  return {broker, application};
}

}  // namespace

int main(int argc, char** argv) {
  const bool brief = argc > 1 && std::strcmp(argv[1], "--brief") == 0;
  const int profiled = argc > 1 && std::strncmp(argv[1], "--frames=", 9) == 0 ? std::atoi(argv[1] + 9) : -1;
  // Alone with its own broker; the application it starts writes only the frame numbers.
  const std::string ns = "orvbench" + std::to_string(::getpid()) + "_";
  ::setenv("ZEL_IPC_NAMESPACE", ns.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): no thread runs yet
  ::setenv("VDRHEADLESS_NUMBER_ONLY", "1", 1);   // NOLINT(concurrency-mt-unsafe)

  // The floor's processes start before any thread of the library does.
  int brokerControl[2], serverControl[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, brokerControl) != 0 ||
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, serverControl) != 0)
    return 3;
  const pid_t floorBroker = ::fork();
  if (floorBroker == 0) {
    ::close(brokerControl[0]);
    FloorBroker(brokerControl[1]);
  }
  ::close(brokerControl[1]);
  std::uint16_t brokerPort = 0, serverPort = 0;
  if (::read(brokerControl[0], &brokerPort, sizeof brokerPort) != sizeof brokerPort) return 3;
  const pid_t floorServer = ::fork();
  if (floorServer == 0) {
    ::close(serverControl[0]);
    FloorServer(serverControl[1], brokerPort);
  }
  ::close(serverControl[1]);
  if (::read(serverControl[0], &serverPort, sizeof serverPort) != sizeof serverPort) return 3;
  int status = 0;
  {
    FloorHost floor(brokerPort, serverPort);

    orvella::SetOrvellaManagerFolderPath(
        zelcore::utility::UTF8to16(std::filesystem::canonical("/proc/self/exe").parent_path().string()));
    Answer<boost::shared_ptr<orvella::VdrServer>> link;
    orvella::VdrServer::CreateOrvellaServer(link.Callback(), orvella::kServerConnectionTypeRegular);
    const auto application = link.Wait("link to the application");
    Answer<boost::shared_ptr<orvella::Server>> linked;
    application->CreateLink(linked.Callback(), orvella::kServerConnectionTypeDefault);
    const auto server = linked.Wait("make a server");
    Answer<orvella::Project::Ptr> opened;
    server->OpenProject(opened.Callback(), zelcore::filesupport::File(u"/projects/Orvella Demo.vdrproj"));
    const auto project = opened.Wait("open the project");
    const auto hdRenderer = MakeRenderer(project, u"Bars and Tone 1080p25");
    const auto uhdRenderer = MakeRenderer(project, u"Bars 2160p25");

    const int rounds = brief ? 2 : 7;
    const int hdFrames = brief ? 200 : 2000;
    const int uhdFrames = brief ? 20 : 150;
    FrameWaiter waiter;
    std::uint32_t number = 0;
    auto floorHd = [&](std::uint32_t n) { return floor.Frame(n, kHdBytes); };
    auto floorUhd = [&](std::uint32_t n) { return floor.Frame(n, kUhdBytes); };
    auto hd = [&](std::uint32_t n) { return waiter.Frame(*hdRenderer, n, kHdBytes); };
    auto uhd = [&](std::uint32_t n) { return waiter.Frame(*uhdRenderer, n, kUhdBytes); };
    Figures warmUp, figures;
    if (profiled >= 0) {
      Measure(figures.hd, profiled, number, hd);
    } else {
      // Watched only now: the library's broker and application run once the link stands.
      bench::ProcessCounters floorCounters, libraryCounters;
      floorCounters.Watch("host", 0);
      floorCounters.Watch("broker", floorBroker);
      floorCounters.Watch("application", floorServer);
      const auto [libraryBroker, libraryApplication] = LibraryPeers(ns);
      libraryCounters.Watch("host", 0);
      if (libraryBroker != 0) libraryCounters.Watch("broker", libraryBroker);
      if (libraryApplication != 0) libraryCounters.Watch("application", libraryApplication);

      Measure(warmUp.floorHd, hdFrames / 10, number, floorHd);
      Measure(warmUp.hd, hdFrames / 10, number, hd);
      Measure(warmUp.floorUhd, uhdFrames / 10, number, floorUhd);
      Measure(warmUp.uhd, uhdFrames / 10, number, uhd);
      for (int round = 0; round < rounds; ++round) {
        Measure(floorCounters, "floor 1080p", figures.floorHd, hdFrames, number, floorHd);
        Measure(libraryCounters, "1080p", figures.hd, hdFrames, number, hd);
        Measure(floorCounters, "floor 4K", figures.floorUhd, uhdFrames, number, floorUhd);
        Measure(libraryCounters, "4K", figures.uhd, uhdFrames, number, uhd);
        const Load load;
        Measure(libraryCounters, "1080p loaded", figures.loadedHd, hdFrames, number, hd);
      }
      // Last, so that no other figure follows the busy processes.
      for (int round = 0; round < rounds; ++round) {
        const BusyCpus busy;
        Measure(floorCounters, "floor 1080p busy", figures.floorBusyHd, hdFrames / 4, number, floorHd);
        Measure(libraryCounters, "1080p busy", figures.busyHd, hdFrames / 4, number, hd);
      }

      bench::Verdict verdict{!brief};
      const double floorHdMedian = bench::Median(figures.floorHd), hdMedian = bench::Median(figures.hd);
      verdict.Report("1080p frame, cached mapping", hdMedian, "us", floorHdMedian, "bare sockets, kept map",
                     hdMedian / floorHdMedian, "<= 1.6", hdMedian <= 1.6 * floorHdMedian);
      const double floorUhdMedian = bench::Median(figures.floorUhd), uhdMedian = bench::Median(figures.uhd);
      verdict.Report("4K frame, fresh mapping", uhdMedian, "us", floorUhdMedian, "bare sockets, fresh map",
                     uhdMedian / floorUhdMedian, "<= 1.15", uhdMedian <= 1.15 * floorUhdMedian);
      const double loadedMedian = bench::Median(figures.loadedHd);
      verdict.Report("1080p, 1000 waits + 1000 blocks", loadedMedian, "us", hdMedian, "1080p frame, none",
                     loadedMedian / hdMedian, "<= 1.2", loadedMedian <= 1.2 * hdMedian);
      // Both sides wait for CPUs here, the floor's three threads and the library's more.
      const double floorBusyMedian = bench::Median(figures.floorBusyHd),
                   busyMedian = bench::Median(figures.busyHd);
      verdict.Report("1080p, every CPU busy beside it", busyMedian, "us", floorBusyMedian,
                     "bare sockets, CPUs busy", busyMedian / floorBusyMedian, "<= 3",
                     busyMedian <= 3 * floorBusyMedian);
      floorCounters.Print("frame (floor)");
      libraryCounters.Print("frame (library)");
      status = brief ? 0 : (verdict.missed ? 1 : 0);
    }
  }
  // The floor's processes leave when they see these close; the broker and the application leave
  // once the library has let go of them.
  ::close(brokerControl[0]);
  ::close(serverControl[0]);
  ::waitpid(floorServer, nullptr, 0);
  ::waitpid(floorBroker, nullptr, 0);
  return status;
}
