#include "Broker.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <system_error>
#include <thread>
#include <vector>

#include "Applications.h"
#include "SharedMemory.h"
#include "zelcore/CurrentProcess.h"
#include "zelcore/ProcessLookup.h"

namespace orvellamanager {

namespace {

using Clock = std::chrono::steady_clock;
using zeltransport::Session;

constexpr char kVersion[] = "10.0";

std::string Namespace() {
  const char* ns = std::getenv("ZEL_IPC_NAMESPACE");
  return ns == nullptr ? std::string() : std::string(ns);
}

bool IsLiveBroker(std::uint32_t processId) {
  const auto brokers = zelcore::threads::GetProcessIDsForName("orvellamanager");
  return std::find(brokers.begin(), brokers.end(), processId) != brokers.end();
}

}  // namespace

std::string PortFileName(std::uint32_t processId) { return "orv" + std::to_string(processId) + kVersion; }

int Broker::Run() {
  if (!TakeNamespace()) return 0;  // another broker serves this namespace
  RemoveStalePortFiles();
  sharedmemory::RemoveStaleBlocks();
  Listen();
  std::thread([this] { AcceptLoop(); }).detach();
  PublishPort();

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  const timespec tick{0, 20 * 1000 * 1000};
  while (sigtimedwait(&stop, nullptr, &tick) < 0 && !ShouldExit(Clock::now())) {
  }

  // Nothing may find this broker from here on: the port file goes first.
  zelcore::MemoryMappedFile::Unlink(mPortFileName);
  ::shutdown(mListener, SHUT_RDWR);
  applications::StopAll();
  sharedmemory::RemoveAllBlocks();
  return 0;
}

// An abstract socket name per user and namespace: the kernel frees it when the holder dies, so no
// file is left behind and a killed broker never blocks its successor.
bool Broker::TakeNamespace() {
  mNamespaceLock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (mNamespaceLock < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "orvellamanager." + std::to_string(::getuid()) + "." + Namespace();
  const std::size_t length = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, name.data(), length);  // sun_path[0] == 0: abstract
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
  return ::bind(mNamespaceLock, reinterpret_cast<const sockaddr*>(&address), size) == 0;
}

// Port files in this namespace whose broker is no longer alive.
void Broker::RemoveStalePortFiles() const {
  const std::string prefix = Namespace() + "orv";
  DIR* folder = ::opendir("/dev/shm");
  if (folder == nullptr) return;
  std::vector<std::uint32_t> stale;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, kVersion) != 0) {
      continue;
    }
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const auto processId = static_cast<std::uint32_t>(std::strtoul(digits.c_str(), nullptr, 10));
    if (PortFileName(processId) == name.substr(Namespace().size()) && !IsLiveBroker(processId)) {
      stale.push_back(processId);
    }
  }
  ::closedir(folder);
  for (const std::uint32_t processId : stale) zelcore::MemoryMappedFile::Unlink(PortFileName(processId));
}

void Broker::Listen() {
  mListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (mListener < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (::bind(mListener, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
      ::listen(mListener, 64) != 0 ||
      ::getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::system_error(errno, std::generic_category(), "listen");
  }
  mPort = ntohs(address.sin_port);
}

void Broker::PublishPort() {
  mPortFileName = PortFileName(zelcore::threads::GetCurrentProcessID());
  zelcore::MemoryMappedFile::Unlink(mPortFileName);  // a dead process with our pid may have left it
  mPortFile = zelcore::MemoryMappedFile::Create(mPortFileName, 4);
  __atomic_store_n(static_cast<std::uint32_t*>(mPortFile->GetAddress()), std::uint32_t{mPort},
                   __ATOMIC_RELEASE);
}

void Broker::AcceptLoop() {
  for (;;) {
    const int fd = ::accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      OnAccepted(fd);
    } else if (errno != EINTR && errno != ECONNABORTED) {
      return;  // the listener was shut down
    }
  }
}

void Broker::OnAccepted(int fd) {
  // Sessions need no transport here: they only answer, through the process's registry.
  const boost::shared_ptr<Session> session = Session::Adopt(fd, {});
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mClients.insert(session);
    mHadClient = true;
  }
  session->AddCloseHandler([this](boost::shared_ptr<Session> closed) {
    sharedmemory::OnClosed(closed);
    applications::OnClosed();  // first: until it has run, the session still counts as a client
    OnClosed(closed);
    return zeltransport::TransportError(zeltransport::kTransportNoError);
  });
  sharedmemory::OnAccepted(session);
}

void Broker::OnClosed(const boost::shared_ptr<Session>& session) {
  boost::shared_ptr<Session> released;  // let go after the lock
  std::lock_guard<std::mutex> lock(mMutex);
  const auto found = mClients.find(session);
  if (found == mClients.end()) return;
  released = *found;
  mClients.erase(found);
  mLastLeft = Clock::now();
}

bool Broker::ShouldExit(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mMutex);
  // The sessions of the applications it started do not keep the broker running.
  if (static_cast<int>(mClients.size()) > applications::ApplicationSessions()) return false;
  return mHadClient ? now - mLastLeft >= mTiming.grace : now - mStart >= mTiming.idle;
}

}  // namespace orvellamanager
