#include "orvella/OrvellaManager.h"

#include <atomic>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Utils/LinkError.h"
#include "Wire/CallBuilders.h"
#include "Wire/MethodNames.h"
#include "Wire/ProtocolVersion.h"
#include "Wire/ReplyStep.h"
#include "orvella/SharedObjects.h"
#include "windows/Windows.h"
#include "zelcore/Assertions.h"
#include "zelcore/HighPrecisionTime.h"
#include "zelcore/LaunchProcess.h"
#include "zelcore/MemoryMappedFile.h"
#include "zelcore/ProcessLookup.h"
#include "zelcore/RecursiveMutex.h"
#include "zelcore/StringConversions.h"
#include "zelcore/Trace.h"

namespace orvella {

namespace {

using zelcore::threads::RecursiveMutex;
using zeltransport::Session;

constexpr char kBrokerAddress[] = "127.0.0.1";
constexpr char kBrokerProcessName[] = "orvellamanager";
constexpr char kBrokerClientName[] = "OVMClient";
constexpr double kSearchSeconds = 60.0;
constexpr double kLaunchIntervalSeconds = 1.0;

// The state of the search, built on first use. Everything here but `searchesEnded` is guarded by
// `mutex`, which is held for a whole search and around the cached client. While it is held the
// shared objects' lock may be taken, never the reverse.
struct Discovery {
  RecursiveMutex mutex;
  boost::weak_ptr<Session> session;
  boost::weak_ptr<zelmarshal::RPCClient> client;
  std::uint16_t lastPort = 0;       // the port of the last search, kept across searches
  std::uint32_t lastProcessId = 0;  // the broker that published lastPort; forgotten once it is gone
  // How many searches have ended, read without the lock by callers about to wait for it, and the
  // failure of the last one, if it failed: a caller that waited while a search failed shares that
  // failure instead of starting a search of its own, so that it waits for one search, not for one
  // after another.
  std::atomic<std::uint64_t> searchesEnded{0};
  std::optional<std::string> lastFailure;
};

Discovery& GetDiscovery() {
  // Never destroyed: a search may still run on another thread while the process exits.
  static auto& discovery = *new Discovery;
  return discovery;
}

// The folder override has a lock of its own, so that setting it never waits for a search.
struct FolderOverride {
  std::mutex mutex;  // guards folder
  UTF16String folder;
};

FolderOverride& GetFolderOverride() {
  // Never destroyed, like the search state that reads it.
  static auto& folderOverride = *new FolderOverride;
  return folderOverride;
}

UTF16String GetOrvellaManagerFolderPath() {
  FolderOverride& folderOverride = GetFolderOverride();
  std::lock_guard<std::mutex> lock(folderOverride.mutex);
  return folderOverride.folder;
}

double NowSeconds() {
  using zelcore::utility::HighPrecisionTime;
  return HighPrecisionTime::ConvertTimeStampToSeconds(HighPrecisionTime::GetTickCount());
}

// Spins in doubling runs of 1 to 16 processor hints, then sleeps 1 ms and starts again.
class SpinThenSleepBackoff {
 public:
  void Step() {
    if (mCount > 16) {
      Sleep(1);
      mCount = 1;
      return;
    }
    for (int i = 0; i < mCount; ++i) SpinHint();
    mCount *= 2;
  }

 private:
  static void SpinHint() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
  }

  int mCount = 1;
};

// The port published by broker `processId`, or 0 when it publishes none.
std::uint16_t GetPortGivenAProcessIDTryOnce(const std::uint32_t& processId) {
  const auto mapping = zelcore::MemoryMappedFile::Open(GetOrvellaManagerPortFileName(processId), 4,
                                                       zelcore::MemoryMappedFile::kReadOnly);
  if (!mapping) return 0;
  try {
    const auto* word = static_cast<const std::uint32_t*>(mapping->GetAddress());
    if (word == nullptr) return 0;
    // Only the low 16 bits are the port; the rest of the word is not looked at.
    return static_cast<std::uint16_t>(__atomic_load_n(word, __ATOMIC_ACQUIRE));
  } catch (...) {
    zelcore::debug::DebugAssert("Could not retrieve address of memory mapped file for orvella.", __FILE__,
                                __LINE__);
    return 0;
  }
}

std::vector<std::uint32_t> GetOrvellaManagerProcessIDs() {
  return zelcore::threads::GetProcessIDsForName(kBrokerProcessName);
}

// A killed broker's port file outlives it, and another program may listen on its port since: the
// port it published names a broker only while that process lives.
bool BrokerLives(std::uint32_t processId) {
  return zelcore::threads::IsProcessNamed(processId, kBrokerProcessName);
}

void LaunchOrvellaManagerProcess() {
  const UTF16String path = GetSharedServerPath(
      zelcore::utility::UTF8to16("orvellamanager.exe"), zelcore::utility::UTF8to16("orvella"),
      zelcore::utility::UTF8to16(kProtocolVersion), GetOrvellaManagerFolderPath());
  ZEL_TRACE("Orvella", 5, "Attempting to launch orvellamanager");
  ZEL_TRACE("Orvella", 5, zelcore::utility::UTF16to8(path));
  if (!zelcore::utility::LaunchProcess(path, {}, true)) throw LinkError(kErrorLaunchingOrvellaManager);
}

// Sends the probe on a client of its own; `answered` is set once the broker answers it. Both
// handlers keep the client, and the flag by shared ownership, until the probe completes, which may
// be after the search that sent it has ended.
void SendProbe(const boost::shared_ptr<Session>& session,
               const boost::shared_ptr<std::atomic<bool>>& answered) {
  auto client =
      boost::make_shared<zelmarshal::RPCClient>(session, zelcore::utility::UTF8to16(kBrokerClientName));
  client->SendRequest(
      BuildCallWithNoArguments(methods::coordination::kCancelPollForAvailableData),
      ReplyStep(IgnoreReply(), [client, answered] { answered->store(true); }),
      [client](std::int32_t, const UTF16String&, std::int64_t) {}, 0);
}

// The search itself, with `discovery.mutex` held.
boost::shared_ptr<Session> Search(Discovery& discovery,
                                  const boost::shared_ptr<zeltransport::SocketTransport>& transport) {
  if (discovery.lastPort != 0 && !BrokerLives(discovery.lastProcessId)) {
    discovery.lastPort = 0;
    discovery.lastProcessId = 0;
  }

  SpinThenSleepBackoff backoff;
  const double start = NowSeconds();
  double now = start;
  double lastLaunch = -1.0;
  boost::shared_ptr<Session> session;
  boost::shared_ptr<std::atomic<bool>> answered;  // the probe of `session`; one per session
  for (;;) {
    bool scan = false;
    if (session && (session->IsClosed() || !BrokerLives(discovery.lastProcessId) ||
                    GetPortGivenAProcessIDTryOnce(discovery.lastProcessId) != discovery.lastPort)) {
      // The broker went away or moved: find it again.
      session.reset();
      discovery.lastPort = 0;
      discovery.lastProcessId = 0;
      scan = true;
    } else if (!session) {
      scan = discovery.lastPort == 0;  // a port from an earlier search is tried first, without a scan
    }
    if (scan) {
      for (const std::uint32_t id : GetOrvellaManagerProcessIDs()) {
        discovery.lastPort = GetPortGivenAProcessIDTryOnce(id);
        if (discovery.lastPort != 0) {
          discovery.lastProcessId = id;
          break;
        }
      }
      if (discovery.lastPort == 0 && now - lastLaunch >= kLaunchIntervalSeconds) {
        lastLaunch = now;
        LaunchOrvellaManagerProcess();
      }
    }
    if (!session && discovery.lastPort != 0) {
      session = transport->ClientStart(kBrokerAddress, discovery.lastPort);
      if (session) {
        answered = boost::make_shared<std::atomic<bool>>(false);
        SendProbe(session, answered);
      } else {
        discovery.lastPort = 0;
      }
    }
    if ((session && answered->load()) || now - start >= kSearchSeconds) break;
    backoff.Step();
    now = NowSeconds();
  }
  // Kept as the broker's own behaviour: a session still open is returned though its probe was
  // never answered.
  if (session && session->IsClosed()) session.reset();
  discovery.session = session;
  if (!session) throw LinkError(kUnableToConnectToOrvellaManager);
  return session;
}

// The cached session, or the outcome of a search: the failure of one that ended since `ended` was
// read, before the caller waited for the lock, or else of a search of its own. With
// `discovery.mutex` held.
boost::shared_ptr<Session> FindOrLaunch(Discovery& discovery,
                                        const boost::shared_ptr<zeltransport::SocketTransport>& transport,
                                        std::uint64_t ended) {
  // A cached session that has closed is as good as gone: whoever holds it keeps it, we search anew.
  if (auto cached = discovery.session.lock(); cached && cached->IsOpen()) return cached;
  if (discovery.searchesEnded.load() != ended && discovery.lastFailure) {
    throw LinkError(*discovery.lastFailure);
  }
  try {
    boost::shared_ptr<Session> session = Search(discovery, transport);
    discovery.lastFailure.reset();
    ++discovery.searchesEnded;
    return session;
  } catch (const LinkError& error) {
    discovery.lastFailure = error.what();
    ++discovery.searchesEnded;
    throw;
  }
}

}  // namespace

boost::shared_ptr<Session> LaunchOrvellaManager(
    const boost::shared_ptr<zeltransport::SocketTransport>& transport) {
  if (!transport) return {};
  Discovery& discovery = GetDiscovery();
  const std::uint64_t ended = discovery.searchesEnded.load();
  RecursiveMutex::ScopedLock lock(discovery.mutex, "LaunchOrvellaManager");
  return FindOrLaunch(discovery, transport, ended);
}

boost::shared_ptr<zelmarshal::RPCClient> LaunchOrvellaManagerRPC() {
  Discovery& discovery = GetDiscovery();
  const std::uint64_t ended = discovery.searchesEnded.load();
  RecursiveMutex::ScopedLock lock(discovery.mutex, "LaunchOrvellaManagerRPC");
  if (auto cached = discovery.client.lock()) {
    const auto session = cached->GetSession();
    if (session && session->IsOpen()) return cached;
  }
  auto client = boost::make_shared<zelmarshal::RPCClient>(
      FindOrLaunch(discovery, GetSharedTransport(), ended), zelcore::utility::UTF8to16(kBrokerClientName));
  discovery.client = client;
  return client;
}

std::uint16_t GetPortForOrvellaManager() {
  Discovery& discovery = GetDiscovery();
  const std::uint64_t ended = discovery.searchesEnded.load();
  RecursiveMutex::ScopedLock lock(discovery.mutex, "GetPortForOrvellaManager");
  FindOrLaunch(discovery, GetSharedTransport(), ended);
  return discovery.lastPort;
}

std::string GetAddressForOrvellaManager() { return kBrokerAddress; }

std::string GetOrvellaManagerPortFileName(const std::uint32_t& processId) {
  return "orv" + std::to_string(processId) + kProtocolVersion;
}

std::string GetKeyFileName() { return std::string("com.quenlor.orvellamanager") + kProtocolVersion; }

void SetOrvellaManagerFolderPath(const UTF16String& folder) {
  FolderOverride& folderOverride = GetFolderOverride();
  std::lock_guard<std::mutex> lock(folderOverride.mutex);
  folderOverride.folder = folder;
}

}  // namespace orvella
