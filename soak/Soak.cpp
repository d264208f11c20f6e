// orvella_soak: a host that renders for about a minute while the application it renders from, and
// now and then the broker, are killed under it.
//
//   orvella_soak [--requests=N] [--server-kills=N] [--broker-kills=N] [--patience=SECONDS]
//                [--bound=SECONDS]
//
// The program runs itself a second time as the host, in a shared-memory namespace of its own, and
// once the host has ended makes sure that no broker, no application and no shared memory of that
// namespace is left, whatever became of the host. The host uses only the exported headers, as any
// host would: four threads link to the stand-in video-editing application through the stand-in
// broker (which the library starts from this program's folder), ask for frames and audio under
// fresh Guids, cancel some, make and drop renderers, and check every answer, while a fifth thread
// kills the application, and a few times the broker, with SIGKILL. It prints what it counted and
// exits with 1 when a count is off.
//
// The host behaves as a careful one: it sets no reconnect limit, links again when its project or
// source reports status 1 or a frame of its link is answered -4 (the broker has gone), makes a new
// audio renderer once its audio fails (an audio renderer keeps the session of the application it
// was made with), and waits for its callbacks before it lets go of its renderers. Each time it
// links again, one thread keeps one of its old video renderers and still asks it for frames now
// and then, so that a renderer made before the broker's death is held across each broker kill
// while the renderers made afterwards must render right.

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "orvella/AudioRenderOptions.h"
#include "orvella/AudioRenderer.h"
#include "orvella/OrvellaManager.h"
#include "orvella/Project.h"
#include "orvella/Server.h"
#include "orvella/Source.h"
#include "orvella/VdrServer.h"
#include "orvella/VideoRenderOptions.h"
#include "orvella/VideoRenderer.h"
#include "processcoordination/MappedAudioData.h"
#include "processcoordination/ProcessCoordination.h"
#include "zelcore/StringConversions.h"

extern char** environ;

namespace {

using namespace orvella;
using zelcore::utility::Guid;
using Clock = std::chrono::steady_clock;
using Time = boost::rational<std::int64_t>;
using Block = boost::shared_ptr<processcoordination::BinaryReference>;
using processcoordination::CoordinationResult;

#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

constexpr char kHostMark[] = "ORVELLA_SOAK_HOST";
constexpr int kHosts = 4;
constexpr int kKeeper = 0;           // the host thread that keeps an old video renderer when it links again
constexpr int kWindow = 6;           // requests in flight per host thread
constexpr int kWarmUpRequests = 16;  // per host thread, before the levels are taken
constexpr std::size_t kMaxVideoRenderers = 3;
constexpr std::size_t kRecent = 16;  // the requests a host may still cancel
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr std::int64_t kFrames = 60 * 25;  // the source is 60 s at 25 frames a second
constexpr std::int64_t kSampleRate = 48000;
// Samples per channel in an audio block. The tone repeats every 48 samples; none of these is a
// multiple of that, so a block from the wrong place in the tone shows.
constexpr std::array<std::uint32_t, 3> kChunks{481, 1001, 2401};
constexpr std::int64_t kRssToleranceKiB = 10 * 1024;

const Guid kBarsAndTone = Guid::StringToGUID("5ad0b1e0-0000-4000-8000-000000000010", 36);
const zelcore::filesupport::File kProject(u"/projects/Orvella Demo.vdrproj");

struct Options {
  int requests = 20000;
  int serverKills = 50;
  int brokerKills = 5;
  int patience = 60;  // seconds a request, a link step or a kill's recovery may take
  int bound = 600;    // seconds the whole run may take
};

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  const std::map<std::string, int*> named{{"--requests", &options.requests},
                                          {"--server-kills", &options.serverKills},
                                          {"--broker-kills", &options.brokerKills},
                                          {"--patience", &options.patience},
                                          {"--bound", &options.bound}};
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const auto equals = argument.find('=');
    const auto found = named.find(argument.substr(0, equals));
    if (equals == std::string::npos || found == named.end()) return std::nullopt;
    char* end = nullptr;
    const long value = std::strtol(argument.c_str() + equals + 1, &end, 10);
    if (*end != '\0' || value < 0 || value > 10'000'000) return std::nullopt;
    *found->second = static_cast<int>(value);
  }
  if (options.requests < 1 || options.patience < 1 || options.bound < 1) return std::nullopt;
  return options;
}

// ---- The processes, shared memory and resources of this run -------------------------------------

std::string Namespace() {
  // The environment changes only before the host's threads start.
  const char* name = std::getenv("ZEL_IPC_NAMESPACE");  // NOLINT(concurrency-mt-unsafe)
  return name == nullptr ? std::string() : name;
}

std::string ReadFile(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return text;
}

std::vector<std::string> FolderEntries(const char* path) {
  std::vector<std::string> names;
  if (DIR* folder = ::opendir(path)) {
    // Safe here: no other thread reads this stream.
    while (const dirent* entry = ::readdir(folder)) {  // NOLINT(concurrency-mt-unsafe)
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(folder);
  }
  return names;
}

struct ProcessStat {
  std::string name;  // as the kernel keeps it: at most 15 characters
  char state = '?';
  pid_t parent = 0;
};

std::optional<ProcessStat> StatOf(pid_t pid) {
  const std::string text = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 4 >= text.size())
    return std::nullopt;
  ProcessStat stat;
  stat.name = text.substr(open + 1, close - open - 1);
  stat.state = text[close + 2];
  stat.parent = static_cast<pid_t>(std::strtol(text.c_str() + close + 4, nullptr, 10));
  return stat;
}

bool Running(pid_t pid) {
  const auto stat = StatOf(pid);
  return stat && stat->state != 'Z' && stat->state != 'X';
}

bool InThisNamespace(pid_t pid) {
  const std::string environment = '\0' + ReadFile("/proc/" + std::to_string(pid) + "/environ");
  return environment.find('\0' + std::string("ZEL_IPC_NAMESPACE=") + Namespace() + '\0') != std::string::npos;
}

constexpr char kBrokerName[] = "orvellamanager.";  // orvellamanager.exe, cut to 15 characters
constexpr char kApplicationName[] = "VdrHeadless.exe";

// The brokers and applications of this namespace that still run.
std::vector<pid_t> ProcessesHere() {
  std::vector<pid_t> here;
  for (const std::string& entry : FolderEntries("/proc")) {
    if (entry.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(entry));
    const auto stat = StatOf(pid);
    if (!stat || (stat->name != kBrokerName && stat->name != kApplicationName)) continue;
    if (Running(pid) && InThisNamespace(pid)) here.push_back(pid);
  }
  return here;
}

std::vector<std::string> SharedMemoryHere() {
  std::vector<std::string> here;
  const std::string prefix = Namespace();
  for (const std::string& entry : FolderEntries("/dev/shm")) {
    if (entry.rfind(prefix, 0) == 0) here.push_back(entry);
  }
  return here;
}

// The broker of this namespace, by the port file it publishes ("orv" + pid + "10.0"), or 0.
pid_t BrokerPid() {
  const std::string prefix = Namespace() + "orv";
  for (const std::string& entry : SharedMemoryHere()) {
    if (entry.rfind(prefix, 0) != 0 || entry.size() <= prefix.size() + 4) continue;
    const std::string digits = entry.substr(prefix.size(), entry.size() - prefix.size() - 4);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(digits));
    const auto stat = StatOf(pid);
    if (stat && stat->name == kBrokerName && Running(pid) && InThisNamespace(pid)) return pid;
  }
  return 0;
}

// The application that `broker` started, or 0.
pid_t ApplicationPid(pid_t broker) {
  for (const std::string& entry : FolderEntries("/proc")) {
    if (entry.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(entry));
    const auto stat = StatOf(pid);
    if (stat && stat->parent == broker && stat->name == kApplicationName && Running(pid)) return pid;
  }
  return 0;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

struct Levels {
  std::size_t descriptors = 0;
  std::size_t threads = 0;
  std::int64_t rssAnonKiB = 0;
};

Levels LevelsNow() {
  Levels levels;
  levels.descriptors = FolderEntries("/proc/self/fd").size() - 1;  // less the one that lists them
  levels.threads = FolderEntries("/proc/self/task").size();
  std::istringstream status(ReadFile("/proc/self/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("RssAnon:", 0) == 0) levels.rssAnonKiB = std::strtoll(line.c_str() + 8, nullptr, 10);
  }
  return levels;
}

// ---- What the stand-in application renders ---------------------------------------------------

// A frame carries its number in the top-left 32 cells of 16 x 16 pixels, most significant bit
// first, white for 1.
std::uint32_t FrameNumberOf(const std::uint8_t* bgra) {
  std::uint32_t number = 0;
  for (int bit = 0; bit < 32; ++bit)
    number = (number << 1) | (bgra[(8 * kWidth + bit * 16 + 8) * 4 + 1] > 128 ? 1U : 0U);
  return number;
}

// Its audio is a 1 kHz tone at 48 kHz, at 0.5 on the left channel and 0.25 on the right; sample n
// lies n / 48000 s into the source.
float ToneSample(std::uint32_t channel, std::int64_t sample) {
  const double amplitude = channel == 0 ? 0.5 : 0.25;
  const double phase = 2.0 * std::numbers::pi * 1000.0 * static_cast<double>(sample % kSampleRate) /
                       static_cast<double>(kSampleRate);
  return static_cast<float>(amplitude * std::sin(phase));
}

bool IsRightFrame(const Block& block, std::uint32_t frame) {
  if (!block || block->GetSize() != static_cast<std::uint64_t>(kWidth) * kHeight * 4) return false;
  const auto* pixels = static_cast<const std::uint8_t*>(block->MapIntoCurrentProcess());
  if (pixels == nullptr) return false;
  const bool right = FrameNumberOf(pixels) == frame;
  block->UnmapFromCurrentProcess(pixels);
  return right;
}

bool IsRightAudio(const Block& block, std::int64_t first, std::uint32_t samples) {
  processcoordination::MappedAudioData audio;
  if (!block || audio.Init(block) != 0 || audio.GetChannelCount() != 2 ||
      audio.GetSamplesPerChannel() != samples)
    return false;
  for (std::uint32_t channel = 0; channel < 2; ++channel) {
    const float* data = audio.GetAudioDataBuffer()[channel];
    for (std::uint32_t i = 0; i < samples; ++i) {
      if (std::abs(data[i] - ToneSample(channel, first + i)) > 1e-6F) return false;
    }
  }
  return true;
}

// ---- The ledger of requests ---------------------------------------------------------------------

enum class Kind : std::uint8_t { kVideo, kAudio };

struct Request {
  Guid id;
  Kind kind = Kind::kVideo;
  std::uint8_t host = 0;
  bool overdue = false;  // its deadline passed without a callback
  std::uint16_t callbacks = 0;
  std::uint32_t frame = 0;       // video: the frame's number
  std::uint32_t samples = 0;     // audio: samples per channel
  std::uint32_t renderer = 0;    // audio: the host's serial number of the renderer
  std::uint32_t link = 0;        // the host's serial number of the link it went to
  bool kept = false;             // video: asked of the renderer kept from an earlier link
  bool whileKept = false;        // asked of another renderer while one was kept
  std::int64_t firstSample = 0;  // audio: where in the tone the block starts
  int epoch = 0;                 // the kills made before it was asked for
  Clock::time_point deadline;
};

struct Counts {
  int video = 0;
  int audio = 0;
  int answered = 0;   // requests with at least one callback
  int again = 0;      // callbacks beyond a request's first
  int strangers = 0;  // callbacks naming another Guid than their request's
  int overdue = 0;    // requests without a callback by their deadline
  int late = 0;       // first callbacks that came after the deadline
  int rightFrames = 0;
  int wrongFrames = 0;
  int rightAudio = 0;
  int wrongAudio = 0;
  int cancelsAsked = 0;
  std::map<CoordinationResult, int> failures;  // callbacks without a block, by their result
  int videoRenderers = 0;
  int audioRenderers = 0;
  int links = 0;
  int linkFailures = 0;
  int relinksOnFailure = 0;  // status 1 from a project or source
  int relinksAfterLoss = 0;  // a frame or audio block of the link answered -4
  int keptRequests = 0;      // answered requests of a renderer kept from an earlier link
  int keptRight = 0;         // the right blocks among them
  int rightWhileKept = 0;    // right blocks of the other renderers while one was kept
};

/// Every request of the run, the kills' epochs, the pace of requests between kills, and which link
/// of each thread was last answered -4. All members may be called from any thread; callbacks
/// arrive on the library's delivery threads.
class Ledger {
 public:
  Ledger(const Options& options, int capacity)
      : mOptions(options), mRequests(static_cast<std::size_t>(capacity)) {
    mProgress.reserve(static_cast<std::size_t>(options.serverKills) +
                      static_cast<std::size_t>(options.brokerKills) + 1U);
    mProgress.emplace_back();
  }

  int Kills() const { return mOptions.serverKills + mOptions.brokerKills; }

  /// Records `request` and gives its number, or -1 when the ledger is full.
  int Add(Request request) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mUsed == mRequests.size()) return -1;
    request.epoch = Epoch();
    request.whileKept = !request.kept && mKeptHeld;
    request.deadline = Clock::now() + std::chrono::seconds(mOptions.patience);
    (request.kind == Kind::kVideo ? mCounts.video : mCounts.audio) += 1;
    ++mOutstanding[request.host];
    mRequests[mUsed] = request;
    return static_cast<int>(mUsed++);
  }

  processcoordination::BinaryAvailabilityCallback Callback(int number) {
    return [this, number](const Guid& id, Block block, CoordinationResult result) {
      OnCallback(number, id, block, result);
    };
  }

  /// Takes one of the requests of the run (not of the warm-up) when the pace allows it: no further
  /// than half a stretch past the next kill that has not happened yet.
  bool TakeTurn() {
    std::lock_guard<std::mutex> lock(mMutex);
    const int kills = Kills();
    const int stretch = mOptions.requests / (kills + 1);
    const int limit = Epoch() >= kills ? mOptions.requests
                                       : std::min(mOptions.requests, stretch * (Epoch() + 1) + stretch / 2);
    if (mTaken >= limit) return false;
    ++mTaken;
    mChanged.notify_all();
    return true;
  }
  int Taken() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mTaken;
  }
  bool AllTaken() { return Taken() >= mOptions.requests; }
  /// Waits until `count` turns have been taken.
  bool WaitForTurns(int count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, timeout, [&] { return mTaken >= count || mAborted; });
  }

  int Outstanding(int host) {
    std::lock_guard<std::mutex> lock(mMutex);
    return mOutstanding[static_cast<std::size_t>(host)];
  }
  /// Waits until fewer than `count` of `host`'s requests await their callback (overdue ones do not
  /// count); false on timeout.
  bool WaitForFewerThan(int host, int count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(
        lock, timeout, [&] { return mOutstanding[static_cast<std::size_t>(host)] < count || mAborted; });
  }

  /// Marks the requests whose deadline has passed; called now and then by the watchdog.
  void MarkOverdue() {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto now = Clock::now();
    for (std::size_t i = 0; i < mUsed; ++i) {
      Request& request = mRequests[i];
      if (request.callbacks == 0 && !request.overdue && now > request.deadline) {
        request.overdue = true;
        ++mCounts.overdue;
        --mOutstanding[request.host];
        mChanged.notify_all();
      }
    }
  }

  /// The serial number of `host`'s audio renderer whose audio failed last, or 0.
  std::uint32_t FailedAudioRenderer(int host) const {
    return mFailedAudio[static_cast<std::size_t>(host)].load();
  }
  /// The serial number of `host`'s link whose request was last answered -4, or 0.
  std::uint32_t LostLink(int host) const { return mLostLink[static_cast<std::size_t>(host)].load(); }

  /// Whether a renderer of an earlier link is held; requests made meanwhile are marked.
  void SetKeptHeld(bool held) {
    std::lock_guard<std::mutex> lock(mMutex);
    mKeptHeld = held;
  }

  // ---- Kills

  int Epoch() const { return static_cast<int>(mProgress.size()) - 1; }
  int CurrentEpoch() {
    std::lock_guard<std::mutex> lock(mMutex);
    return Epoch();
  }
  /// A kill has been made: what is asked for from now on belongs to the next epoch.
  void BeginEpoch() {
    std::lock_guard<std::mutex> lock(mMutex);
    mProgress.emplace_back();
    mChanged.notify_all();
  }
  /// Waits until the current epoch has seen a right frame and a right audio block.
  bool WaitForProgress(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, timeout,
                             [&] { return (mProgress.back().frame && mProgress.back().audio) || mAborted; });
  }
  /// The epochs without a right frame, and those without a right audio block.
  std::pair<int, int> EpochsWithout() {
    std::lock_guard<std::mutex> lock(mMutex);
    std::pair<int, int> without;
    for (const Progress& progress : mProgress) {
      without.first += progress.frame ? 0 : 1;
      without.second += progress.audio ? 0 : 1;
    }
    return without;
  }

  void Abort() {
    std::lock_guard<std::mutex> lock(mMutex);
    mAborted = true;
    mChanged.notify_all();
  }
  bool Aborted() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mAborted;
  }

  /// Runs `change` on the counts under the ledger's lock.
  void Count(const std::function<void(Counts&)>& change) {
    std::lock_guard<std::mutex> lock(mMutex);
    change(mCounts);
  }
  Counts Snapshot() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCounts;
  }
  /// The requests without any callback.
  int Unanswered() {
    std::lock_guard<std::mutex> lock(mMutex);
    return static_cast<int>(std::count_if(mRequests.begin(), mRequests.begin() + static_cast<long>(mUsed),
                                          [](const Request& r) { return r.callbacks == 0; }));
  }
  int Requests() {
    std::lock_guard<std::mutex> lock(mMutex);
    return static_cast<int>(mUsed);
  }

 private:
  struct Progress {
    bool frame = false;
    bool audio = false;
  };

  void OnCallback(int number, const Guid& id, const Block& block, CoordinationResult result) {
    Request request;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      request = mRequests[static_cast<std::size_t>(number)];
    }
    // The block is read outside the lock; a request is never changed but by its callbacks.
    bool right = false;
    if (result == processcoordination::kCoordinationSuccess) {
      right = request.kind == Kind::kVideo ? IsRightFrame(block, request.frame)
                                           : IsRightAudio(block, request.firstSample, request.samples);
    }
    std::lock_guard<std::mutex> lock(mMutex);
    Request& recorded = mRequests[static_cast<std::size_t>(number)];
    if (id != recorded.id) ++mCounts.strangers;
    if (++recorded.callbacks > 1) {
      ++mCounts.again;
      return;
    }
    ++mCounts.answered;
    if (recorded.overdue) {
      ++mCounts.late;
    } else {
      --mOutstanding[recorded.host];
    }
    if (recorded.kept) {
      ++mCounts.keptRequests;
      mCounts.keptRight += right ? 1 : 0;
    } else if (recorded.whileKept && right) {
      ++mCounts.rightWhileKept;
    }
    if (result == processcoordination::kCoordinationSuccess) {
      const bool video = recorded.kind == Kind::kVideo;
      (video ? (right ? mCounts.rightFrames : mCounts.wrongFrames)
             : (right ? mCounts.rightAudio : mCounts.wrongAudio)) += 1;
      if (right && recorded.epoch == Epoch() && !recorded.kept)
        (video ? mProgress.back().frame : mProgress.back().audio) = true;
    } else {
      ++mCounts.failures[result];
      if (result == processcoordination::kCoordinationRemoteObjectGone && !recorded.kept)
        mLostLink[recorded.host] = recorded.link;
      if (recorded.kind == Kind::kAudio && result != processcoordination::kCoordinationCancelled)
        mFailedAudio[recorded.host] = recorded.renderer;
    }
    mChanged.notify_all();
  }

  const Options mOptions;
  std::mutex mMutex;  // guards every member below
  std::condition_variable mChanged;
  std::vector<Request> mRequests;  // made whole at the start, so that the run allocates nothing here
  std::size_t mUsed = 0;
  std::array<int, kHosts> mOutstanding{};
  std::array<std::atomic<std::uint32_t>, kHosts> mFailedAudio{};
  std::array<std::atomic<std::uint32_t>, kHosts> mLostLink{};
  std::vector<Progress> mProgress;  // one per epoch
  int mTaken = 0;
  bool mKeptHeld = false;
  bool mAborted = false;
  Counts mCounts;
};

// ---- One host thread ------------------------------------------------------------------------------

// The callbacks of one link. The first call of each step answers it; a later failure from any of
// them means the link is lost for good and must be made again.
struct LinkWatch {
  std::mutex mutex;  // guards `lost` and the steps' slots
  std::condition_variable changed;
  bool lost = false;
};

template <typename Result>
class Step {
 public:
  explicit Step(std::shared_ptr<LinkWatch> watch) : mWatch(std::move(watch)) {}

  auto Callback() const {
    return [watch = mWatch, slot = mSlot](ConnectionStatus status, Result result) {
      std::unique_lock<std::mutex> lock(watch->mutex);
      if (!slot->done && !slot->abandoned) {
        slot->done = true;
        slot->status = status;
        std::swap(slot->result, result);
      } else if (slot->done && status == kConnectionStatusFailure) {
        watch->lost = true;
      }
      watch->changed.notify_all();
      lock.unlock();
      // `result`, when not kept, goes here, outside the lock.
    };
  }

  /// The step's result once it succeeded, or empty. Keeps nothing: the library keeps the callback
  /// of some steps, and it must not keep what it made in turn.
  Result Wait(std::chrono::seconds patience) const {
    std::unique_lock<std::mutex> lock(mWatch->mutex);
    mWatch->changed.wait_for(lock, patience, [&] { return mSlot->done || mWatch->lost; });
    mSlot->abandoned = true;
    Result result;
    std::swap(result, mSlot->result);
    if (!mSlot->done || mSlot->status != kConnectionStatusSuccess) {
      lock.unlock();
      return Result();
    }
    return result;
  }

 private:
  struct Slot {
    bool done = false;
    bool abandoned = false;
    ConnectionStatus status = kConnectionStatusFailure;
    Result result;
  };
  std::shared_ptr<LinkWatch> mWatch;
  std::shared_ptr<Slot> mSlot = std::make_shared<Slot>();
};

class Host {
 public:
  Host(int index, Ledger& ledger, const Options& options)
      : mIndex(index),
        mLedger(ledger),
        mPatience(options.patience),
        mRandom(static_cast<unsigned>(index) * 7919U + 17U) {}

  /// Links, makes renderers and renders a few frames and audio blocks, then lets go of everything.
  void WarmUp() {
    for (int made = 0; made < kWarmUpRequests && !mLedger.Aborted();) {
      if (!Ready()) continue;
      if (!mLedger.WaitForFewerThan(mIndex, kWindow, std::chrono::milliseconds(200))) continue;
      made += 1;
      if (made % 2 == 0) {
        RequestVideo();
      } else {
        RequestAudio(false);
      }
    }
    DropAll();
  }

  /// Requests until the run's requests have all been taken, then lets go of everything.
  void Run() {
    while (!mLedger.AllTaken() && !mLedger.Aborted()) {
      if (!Ready()) continue;
      if (!mLedger.WaitForFewerThan(mIndex, kWindow, std::chrono::milliseconds(200))) continue;
      const int dice = Roll(100);
      if (dice < 4) {
        CancelOne();
      } else if (dice < 6) {
        ChangeVideoRenderers();
      } else if (dice < 7) {
        mAudio.reset();  // made again below, with another chunk size
      } else if (mLedger.TakeTurn()) {
        if (dice < 53) {
          RequestVideo();
        } else {
          RequestAudio(dice >= 90);
        }
      } else {
        mLedger.WaitForTurns(mLedger.Taken() + 1, std::chrono::milliseconds(50));
      }
    }
    DropAll();
  }

 private:
  struct Audio {
    AudioRenderer::Ptr renderer;
    std::uint32_t serial = 0;
    std::uint32_t chunk = 0;
    std::int64_t next = 0;  // where the next block of RenderAudio starts
  };
  struct Recent {
    Guid id;
    boost::weak_ptr<VideoRenderer> video;
    boost::weak_ptr<AudioRenderer> audio;
  };

  int Roll(int sides) { return std::uniform_int_distribution<int>(0, sides - 1)(mRandom); }
  std::chrono::seconds Patience() const { return std::chrono::seconds(mPatience); }

  /// True when linked with a video and an audio renderer; otherwise takes one step towards that
  /// (or back, after a loss) and returns false.
  bool Ready() {
    const bool brokerGone = mSource && mLedger.LostLink(mIndex) == mLinkSerial;
    if (brokerGone || (mWatch && LinkLost())) {
      mLedger.Count([&](Counts& c) { ++(brokerGone ? c.relinksAfterLoss : c.relinksOnFailure); });
      DropAll(mIndex == kKeeper);
      return false;
    }
    if (!mSource) {
      if (!Link()) {
        mLedger.Count([](Counts& c) { ++c.linkFailures; });
        DropAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      return false;
    }
    if (mVideo.empty()) {
      MakeVideoRenderer();
      return false;
    }
    if (mAudio && mLedger.FailedAudioRenderer(mIndex) == mAudio->serial) mAudio.reset();
    if (!mAudio) {
      MakeAudioRenderer();
      return false;
    }
    return true;
  }

  bool LinkLost() {
    std::lock_guard<std::mutex> lock(mWatch->mutex);
    return mWatch->lost;
  }

  bool Link() {
    ++mLinkSerial;
    mWatch = std::make_shared<LinkWatch>();
    Step<boost::shared_ptr<VdrServer>> application(mWatch);
    VdrServer::CreateOrvellaServer(application.Callback(), kServerConnectionTypeRegular);
    mApplication = application.Wait(Patience());
    if (!mApplication) return false;
    Step<boost::shared_ptr<Server>> server(mWatch);
    try {
      mApplication->CreateLink(server.Callback(), kServerConnectionTypeDefault);
    } catch (const std::exception&) {
      return false;
    }
    mServer = server.Wait(Patience());
    if (!mServer) return false;
    Step<Project::Ptr> project(mWatch);
    mServer->OpenProject(project.Callback(), kProject);
    mProject = project.Wait(Patience());
    if (!mProject) return false;
    Step<Source::Ptr> source(mWatch);
    mProject->GetSource(source.Callback(), kBarsAndTone);
    mSource = source.Wait(Patience());
    if (!mSource) return false;
    mLedger.Count([](Counts& c) { ++c.links; });
    return true;
  }

  void MakeVideoRenderer() {
    Step<VideoRenderer::Ptr> made(mWatch);
    VideoRenderOptions options;
    mSource->GetVideoRenderer(made.Callback(), options);
    if (VideoRenderer::Ptr renderer = made.Wait(Patience())) {
      mVideo.push_back(renderer);
      mLedger.Count([](Counts& c) { ++c.videoRenderers; });
    }
  }

  void MakeAudioRenderer() {
    AudioRenderOptions options;
    options.SetSampleRate(mSource->GetAudioSampleRate());
    options.SetAudioChannelLayout(mSource->GetAudioChannelLayout());
    Audio audio;
    audio.chunk = kChunks[static_cast<std::size_t>(Roll(static_cast<int>(kChunks.size())))];
    audio.next = static_cast<std::int64_t>(Roll(50)) * kSampleRate + Roll(1000);
    audio.serial = ++mAudioSerial;
    Step<AudioRenderer::Ptr> made(mWatch);
    mSource->GetAudioRenderer(made.Callback(), options, Time(audio.next, kSampleRate), audio.chunk);
    audio.renderer = made.Wait(Patience());
    if (!audio.renderer) return;
    mAudio = audio;
    mLedger.Count([](Counts& c) { ++c.audioRenderers; });
  }

  void Remember(const Recent& recent) {
    if (mRecent.size() == kRecent) mRecent.erase(mRecent.begin());
    mRecent.push_back(recent);
  }

  void RequestVideo() {
    Request request;
    request.kept = mKept && Roll(4) == 0;
    const VideoRenderer::Ptr& renderer =
        request.kept ? mKept : mVideo[static_cast<std::size_t>(Roll(static_cast<int>(mVideo.size())))];
    request.id = Guid::CreateUnique();
    request.kind = Kind::kVideo;
    request.host = static_cast<std::uint8_t>(mIndex);
    request.link = mLinkSerial;
    request.frame = static_cast<std::uint32_t>(Roll(static_cast<int>(kFrames)));
    const int number = mLedger.Add(request);
    if (number < 0) return mLedger.Abort();
    renderer->RenderVideo(mLedger.Callback(number), request.id, Time(request.frame, 25));
    Remember({request.id, renderer, {}});
  }

  // The stand-in renders a session's blocks one after the other from its start, and one at a time
  // asked for resumes from there; the renderer sends them in the order they are asked for.
  void RequestAudio(bool atTime) {
    Request request;
    request.id = Guid::CreateUnique();
    request.kind = Kind::kAudio;
    request.host = static_cast<std::uint8_t>(mIndex);
    request.samples = mAudio->chunk;
    request.renderer = mAudio->serial;
    request.link = mLinkSerial;
    if (atTime) mAudio->next = static_cast<std::int64_t>(Roll(50)) * kSampleRate + Roll(1000);
    request.firstSample = mAudio->next;
    mAudio->next += mAudio->chunk;
    const int number = mLedger.Add(request);
    if (number < 0) return mLedger.Abort();
    if (atTime) {
      mAudio->renderer->RenderAudioAtTime(mLedger.Callback(number), request.id,
                                          Time(request.firstSample, kSampleRate));
    } else {
      mAudio->renderer->RenderAudio(mLedger.Callback(number), request.id);
    }
    Remember({request.id, {}, mAudio->renderer});
  }

  void CancelOne() {
    if (mRecent.empty()) return;
    const auto which = static_cast<std::size_t>(Roll(static_cast<int>(mRecent.size())));
    const Recent recent = mRecent[which];
    mRecent.erase(mRecent.begin() + static_cast<long>(which));
    if (const auto video = recent.video.lock()) {
      video->CancelVideoRender(recent.id);
    } else if (const auto audio = recent.audio.lock()) {
      audio->CancelAudioRender(recent.id);
    } else {
      return;
    }
    mLedger.Count([](Counts& c) { ++c.cancelsAsked; });
  }

  // Drops a renderer while another stays, or makes one more.
  void ChangeVideoRenderers() {
    if (mVideo.size() > 1 && (mVideo.size() == kMaxVideoRenderers || Roll(2) == 0)) {
      mVideo.erase(mVideo.begin() + Roll(static_cast<int>(mVideo.size())));
    } else if (mVideo.size() < kMaxVideoRenderers) {
      MakeVideoRenderer();
    }
  }

  /// Lets go of the renderers once their callbacks have come (the last renderer of the process
  /// takes the shared-memory client with it, and the waits still open with it), then of the link.
  /// With `keepOne`, one video renderer of the link stays, in place of the one kept before.
  void DropAll(bool keepOne = false) {
    const auto deadline = Clock::now() + Patience() * 2;
    while (mLedger.Outstanding(mIndex) > 0 && Clock::now() < deadline) {
      mLedger.WaitForFewerThan(mIndex, 1, std::chrono::milliseconds(200));
    }
    mRecent.clear();
    if (keepOne && !mVideo.empty()) mKept = mVideo.front();
    if (!keepOne) mKept.reset();
    if (mIndex == kKeeper) mLedger.SetKeptHeld(mKept != nullptr);
    mVideo.clear();
    mAudio.reset();
    mSource.reset();
    mProject.reset();
    mServer.reset();
    mApplication.reset();
    mWatch.reset();
  }

  const int mIndex;
  Ledger& mLedger;
  const int mPatience;
  std::mt19937 mRandom;
  std::shared_ptr<LinkWatch> mWatch;
  boost::shared_ptr<VdrServer> mApplication;
  boost::shared_ptr<Server> mServer;
  Project::Ptr mProject;
  Source::Ptr mSource;
  std::vector<VideoRenderer::Ptr> mVideo;
  VideoRenderer::Ptr mKept;  // the keeper's renderer of an earlier link
  std::uint32_t mLinkSerial = 0;
  std::optional<Audio> mAudio;
  std::uint32_t mAudioSerial = 0;
  std::vector<Recent> mRecent;
};

// ---- The killer ---------------------------------------------------------------------------------

struct KillCounts {
  int server = 0;
  int broker = 0;
  int missed = 0;  // kills that found nothing to kill in time
};

/// Spreads the kills over the run's requests. Before each it waits for a right frame and a right
/// audio block since the last; which kills take the broker is spread as well.
KillCounts KillAsTheRunGoes(Ledger& ledger, const Options& options) {
  KillCounts counts;
  const int kills = ledger.Kills();
  const int stretch = options.requests / (kills + 1);
  const auto patience = std::chrono::milliseconds(options.patience * 1000);
  for (int kill = 0; kill < kills && !ledger.Aborted(); ++kill) {
    ledger.WaitForTurns(stretch * (kill + 1), patience * 4);
    ledger.WaitForProgress(patience);
    const bool broker = options.brokerKills > 0 &&
                        (kill * options.brokerKills) / kills != ((kill + 1) * options.brokerKills) / kills;
    pid_t victim = 0;
    WaitUntil(
        [&] {
          const pid_t found = BrokerPid();
          victim = broker ? found : (found == 0 ? 0 : ApplicationPid(found));
          return victim != 0;
        },
        patience);
    if (victim == 0) {
      ++counts.missed;
    } else {
      ::kill(victim, SIGKILL);
      WaitUntil([&] { return !Running(victim); }, patience);
      (broker ? counts.broker : counts.server) += 1;
    }
    ledger.BeginEpoch();
  }
  ledger.WaitForProgress(patience);
  return counts;
}

// ---- The run ------------------------------------------------------------------------------------

// Waits until the process's descriptors and threads are at most at `levels` (or the timeout ends),
// and gives them with the anonymous memory, once the allocator has returned what it can.
Levels SettledLevels(const std::optional<Levels>& levels, std::chrono::seconds timeout) {
  WaitUntil(
      [&] {
        if (!ProcessesHere().empty()) return false;  // the broker leaves shortly after its last client
        if (!levels) return true;
        const Levels now = LevelsNow();
        return now.descriptors <= levels->descriptors && now.threads <= levels->threads;
      },
      timeout);
  ::malloc_trim(0);
  return LevelsNow();
}

std::string MiB(std::int64_t kib) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(1) << static_cast<double>(kib) / 1024.0 << " MiB";
  return text.str();
}

int RunHost(const Options& options) {
  // A careful host sets no limit to the reconnections of its links (read at first use). No other
  // thread runs yet.
  ::setenv("ZEL_DEBUG", "OrvellaClientMaxReconnectForDirect=-1", 1);  // NOLINT(concurrency-mt-unsafe)
  // The broker ships beside this program, and the application beside the broker.
  SetOrvellaManagerFolderPath(
      zelcore::utility::UTF8to16(std::filesystem::canonical("/proc/self/exe").parent_path().string()));

  const auto started = Clock::now();
  Ledger ledger(options, options.requests + kHosts * (kWarmUpRequests + 1));
  std::mutex watchdogMutex;
  std::condition_variable watchdogStop;
  bool finished = false;
  bool overBound = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(watchdogMutex);
    while (!watchdogStop.wait_for(lock, std::chrono::milliseconds(250), [&] { return finished; })) {
      ledger.MarkOverdue();
      if (Clock::now() - started > std::chrono::seconds(options.bound)) {
        overBound = true;
        std::cout << "soak: the run took longer than " << options.bound << " s; giving up" << std::endl;
        ::_exit(1);  // the first process removes what is left
      }
    }
  });

  // Warm-up: every thread links and renders; then all let go, and the levels are taken.
  std::vector<std::unique_ptr<Host>> hosts;
  hosts.reserve(kHosts);
  for (int i = 0; i < kHosts; ++i) hosts.push_back(std::make_unique<Host>(i, ledger, options));
  std::mutex phaseMutex;
  std::condition_variable phaseChanged;
  int warm = 0;
  int done = 0;
  bool go = false;
  bool release = false;
  std::vector<std::thread> threads;
  threads.reserve(kHosts);
  for (int i = 0; i < kHosts; ++i) {
    threads.emplace_back([&, i] {
      hosts[static_cast<std::size_t>(i)]->WarmUp();
      std::unique_lock<std::mutex> lock(phaseMutex);
      ++warm;
      phaseChanged.notify_all();
      phaseChanged.wait(lock, [&] { return go; });
      lock.unlock();
      hosts[static_cast<std::size_t>(i)]->Run();
      lock.lock();
      ++done;
      phaseChanged.notify_all();
      phaseChanged.wait(lock, [&] { return release; });  // so that the threads count at the end
    });
  }
  {
    std::unique_lock<std::mutex> lock(phaseMutex);
    phaseChanged.wait(lock, [&] { return warm == kHosts; });
  }
  const Levels before = SettledLevels(std::nullopt, std::chrono::seconds(options.patience));
  const auto runStarted = Clock::now();
  KillCounts kills;
  std::thread killer([&] { kills = KillAsTheRunGoes(ledger, options); });
  {
    std::lock_guard<std::mutex> lock(phaseMutex);
    go = true;
    phaseChanged.notify_all();
  }
  {
    std::unique_lock<std::mutex> lock(phaseMutex);
    phaseChanged.wait(lock, [&] { return done == kHosts; });
  }
  ledger.Abort();  // ends the killer's waits, should it still wait
  killer.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - runStarted).count();
  processcoordination::FlushAllNotifications();
  const Levels after = SettledLevels(before, std::chrono::seconds(options.patience));
  const bool processesGone = ProcessesHere().empty();
  {
    std::lock_guard<std::mutex> lock(phaseMutex);
    release = true;
    phaseChanged.notify_all();
  }
  for (std::thread& thread : threads) thread.join();
  {
    std::lock_guard<std::mutex> lock(watchdogMutex);
    finished = true;
    watchdogStop.notify_all();
  }
  watchdog.join();

  // What was counted.
  const Counts c = ledger.Snapshot();
  const int requests = ledger.Requests();
  const int unanswered = ledger.Unanswered();
  const auto [withoutFrame, withoutAudio] = ledger.EpochsWithout();
  const int epochs = ledger.CurrentEpoch() + 1;
  std::cout << "soak: " << requests << " requests (" << c.video << " frames, " << c.audio << " audio blocks; "
            << requests - options.requests << " of them in the warm-up) from " << kHosts << " threads in "
            << std::fixed << std::setprecision(1) << seconds << " s\n"
            << "  kills: " << kills.server << " of the application, " << kills.broker << " of the broker, "
            << kills.missed << " found nothing to kill\n"
            << "  callbacks: " << c.answered << " requests answered, " << unanswered << " never, " << c.again
            << " answered again, " << c.strangers << " with another Guid; " << c.overdue
            << " past the deadline of " << options.patience << " s, " << c.late << " of them late\n"
            << "  frames: " << c.rightFrames << " right, " << c.wrongFrames
            << " wrong; audio: " << c.rightAudio << " right, " << c.wrongAudio << " wrong\n"
            << "  between kills: " << epochs << " stretches, " << withoutFrame << " without a right frame, "
            << withoutAudio << " without a right audio block\n"
            << "  cancels asked: " << c.cancelsAsked << "; without a block:";
  for (const auto& [result, count] : c.failures) std::cout << " " << count << " x " << result;
  std::cout << "\n  made: " << c.links << " links (" << c.linkFailures << " attempts failed, "
            << c.relinksOnFailure << " made again after status 1), " << c.videoRenderers << " video and "
            << c.audioRenderers << " audio renderers; " << c.relinksAfterLoss
            << " links made again after a -4\n"
            << "  kept renderers: " << c.keptRequests << " frames asked of them, " << c.keptRight
            << " right; " << c.rightWhileKept << " right blocks of the others while one was kept\n"
            << "  descriptors: " << before.descriptors << " after the warm-up, " << after.descriptors
            << " at the end; threads: " << before.threads << ", " << after.threads
            << "; RssAnon: " << MiB(before.rssAnonKiB) << ", " << MiB(after.rssAnonKiB)
            << (kUnderThreadSanitizer ? " (not judged under TSan)" : "") << "\n"
            << "  broker and application gone at the end: " << (processesGone ? "yes" : "no") << std::endl;

  const int planned = options.serverKills + options.brokerKills;
  const bool good =
      !overBound && requests == options.requests + kHosts * kWarmUpRequests && unanswered == 0 &&
      c.again == 0 && c.strangers == 0 && c.overdue == 0 && c.wrongFrames == 0 && c.wrongAudio == 0 &&
      c.rightFrames > 0 && c.rightAudio > 0 && withoutFrame == 0 && withoutAudio == 0 &&
      kills.server == options.serverKills && kills.broker == options.brokerKills && kills.missed == 0 &&
      epochs == planned + 1 && (options.brokerKills == 0 || c.rightWhileKept > 0) &&
      after.descriptors <= before.descriptors && after.threads <= before.threads &&
      (kUnderThreadSanitizer || after.rssAnonKiB - before.rssAnonKiB <= kRssToleranceKiB) && processesGone;
  std::cout << (good ? "soak: every count is as it should be" : "soak: FAILED: a count is off") << std::endl;
  return good ? 0 : 1;
}

// Kills what is left of this namespace's processes and removes its shared memory; what it found.
std::pair<std::size_t, std::size_t> RemoveWhatIsLeft() {
  const auto processes = ProcessesHere();
  for (const pid_t pid : processes) ::kill(pid, SIGKILL);
  WaitUntil([] { return ProcessesHere().empty(); }, std::chrono::seconds(10));
  const auto blocks = SharedMemoryHere();
  for (const std::string& name : blocks) ::unlink(("/dev/shm/" + name).c_str());
  return {processes.size(), blocks.size()};
}

// Runs the host in a namespace of its own and leaves nothing of it behind.
int Supervise(char** argv) {
  const std::string space = "orvsoak" + std::to_string(::getpid()) + "_";
  // NOLINTBEGIN(concurrency-mt-unsafe): this process has one thread
  ::setenv("ZEL_IPC_NAMESPACE", space.c_str(), 1);
  ::setenv(kHostMark, "1", 1);
  // NOLINTEND(concurrency-mt-unsafe)
  // Interrupted or told to stop, it ends the host and still cleans up; the host starts with the
  // default signals.
  sigset_t stop;
  sigemptyset(&stop);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop, signal);
  sigset_t previous;
  ::sigprocmask(SIG_BLOCK, &stop, &previous);  // NOLINT(concurrency-mt-unsafe): one thread
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &previous);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t host = 0;
  const int failed = ::posix_spawn(&host, "/proc/self/exe", nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    std::cerr << "soak: cannot start the host" << std::endl;
    return 1;
  }
  int status = 0;
  const timespec tick{0, 100 * 1000 * 1000};
  while (::waitpid(host, &status, WNOHANG) == 0) {
    if (::sigtimedwait(&stop, nullptr, &tick) > 0) ::kill(host, SIGKILL);
  }
  const bool hostSucceeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!hostSucceeded) {
    std::cout << "soak: the host " << (WIFSIGNALED(status) ? "was killed by signal " : "exited with ")
              << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status)) << std::endl;
  }
  // The broker leaves shortly after its last client, and takes the application and its blocks
  // with it; whatever stays longer is removed.
  WaitUntil([] { return ProcessesHere().empty() && SharedMemoryHere().empty(); }, std::chrono::seconds(10));
  const auto [processes, blocks] = RemoveWhatIsLeft();
  std::cout << "soak: left behind: " << processes << " processes, " << blocks << " shared-memory objects"
            << std::endl;
  return hostSucceeded && processes == 0 && blocks == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) {
    std::cerr << "usage: orvella_soak [--requests=N] [--server-kills=N] [--broker-kills=N] "
                 "[--patience=SECONDS] [--bound=SECONDS]"
              << std::endl;
    return 2;
  }
  // No other thread runs yet.
  if (std::getenv(kHostMark) == nullptr) return Supervise(argv);  // NOLINT(concurrency-mt-unsafe)
  try {
    return RunHost(*options);
  } catch (const std::exception& error) {
    std::cout << "soak: " << error.what() << std::endl;
    return 1;
  }
}
