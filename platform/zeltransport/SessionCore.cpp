#include "zeltransport/SessionCore.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <boost/make_shared.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "zelcore/PollBeforeSleeping.h"
#include "zelcore/Trace.h"
#include "zeltransport/Deferrer.h"
#include "zeltransport/SessionReceiver.h"

namespace zeltransport {

namespace {

// A peer that leaves this much of our output unread is taken for dead.
constexpr std::size_t kMaxUnread = std::size_t{256} << 20;
constexpr std::size_t kReadChunk = 64 * 1024;
// After the last owner let go, a peer that neither takes what is still queued nor hangs up within
// this time (in nanoseconds of HighPrecisionTime) is cut off, so the session's threads and
// descriptor do not stay forever.
constexpr std::int64_t kLingerAfterRelease = std::int64_t{10} * 1000 * 1000 * 1000;

// Whether readers look ahead at all; see Session::SetReadersLookAhead.
std::atomic<bool> gReadersLookAhead{true};

// Reads what has arrived, waiting for it. A reader whose last wait was short (`conversing`: the
// peer is in conversation) looks for input for a moment first, so that a quick answer wakes
// nobody; after a longer wait it sleeps at once, so a session whose peer is slow or silent costs
// nothing. It looks with poll, which unlike recv does not take the socket's lock and so never
// holds up, or waits for, a thread sending on the session meanwhile. `conversing` is updated for
// the next call. Returns what recv returns.
ssize_t Receive(int fd, char* buffer, std::size_t size, bool& conversing) {
  using zelcore::threads::kReaderLookAhead;
  if (!gReadersLookAhead.load(std::memory_order_relaxed)) return ::recv(fd, buffer, size, 0);
  const auto start = std::chrono::steady_clock::now();
  const bool arrived = conversing && zelcore::threads::PollFor(kReaderLookAhead, [fd] {
                         pollfd input{fd, POLLIN, 0};
                         const int ready = ::poll(&input, 1, 0);
                         return ready > 0 || (ready < 0 && errno != EINTR);
                       });
  const ssize_t count = ::recv(fd, buffer, size, 0);
  if (!arrived) conversing = std::chrono::steady_clock::now() - start < kReaderLookAhead;
  return count;
}

boost::shared_ptr<SessionReceiver> MakeReceiver() {
  SessionReceiverFactory factory = GetSessionReceiverFactory();
  return factory ? factory() : boost::shared_ptr<SessionReceiver>();
}

TransportError RunCloseHandler(const Session::CloseHandler& handler,
                               const boost::shared_ptr<Session>& session) {
  try {
    TransportError result = handler(session);
    if (result != kTransportNoError)
      ZEL_TRACE("zeltransport", 0, "close handler returned " + std::to_string(result));
    return result;
  } catch (const std::exception& error) {
    ZEL_TRACE("zeltransport", 0, std::string("close handler threw: ") + error.what());
  } catch (...) {
    ZEL_TRACE("zeltransport", 0, "close handler threw");
  }
  return kTransportNoError;
}

}  // namespace

thread_local const SessionCore* SessionCore::sReading = nullptr;

void SessionCore::SetReadersLookAhead(bool lookAhead) {
  gReadersLookAhead.store(lookAhead, std::memory_order_relaxed);
}

SessionCore::SessionCore(int fd) : mFd(fd), mReceiver(MakeReceiver()) {}

SessionCore::~SessionCore() {
  if (mFd >= 0) ::close(mFd);
}

void SessionCore::Start(const boost::weak_ptr<Session>& session) {
  mSession = session;
  std::thread([self = shared_from_this()] { self->ReadLoop(); }).detach();
}

void SessionCore::ReadLoop() {
  sReading = this;  // the thread serves this session alone until it ends
  try {
    // Not zeroed: an idle session leaves its pages untouched.
    std::unique_ptr<char[]> buffer(new char[kReadChunk]);
    bool conversing = false;
    for (;;) {
      const ssize_t count = Receive(mFd, buffer.get(), kReadChunk, conversing);
      if (count == 0) break;
      if (count < 0) {
        if (errno == EINTR) continue;
        break;
      }
      bool accepted = true;
      if (mReceiver) {
        boost::shared_ptr<Session> session = mSession.lock();
        accepted = mReceiver->OnBytes(buffer.get(), static_cast<std::size_t>(count), session);
      }
      if (!accepted) {
        std::lock_guard<std::mutex> lock(mMutex);
        ::shutdown(mFd, SHUT_RDWR);
        break;
      }
    }
  } catch (const std::exception& error) {
    ZEL_TRACE("zeltransport", 0, std::string("session reader failed: ") + error.what());
  } catch (...) {
    ZEL_TRACE("zeltransport", 0, "session reader failed");
  }
  FinishReading();
}

void SessionCore::FinishReading() {
  boost::shared_ptr<Session> session = mSession.lock();
  std::vector<zelcore::utility::Guid> handlers;
  std::map<zelcore::utility::Guid, Session::CloseHandler> dropped;  // released after the lock
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mClosed = true;
    mReaderDone = true;
    mWritesFailed = true;
    if (!mFlushing) CloseDescriptorLocked();
    mHandlersTaken = true;
    if (session) {
      for (const auto& entry : mCloseHandlers) handlers.push_back(entry.first);
    } else {
      dropped.swap(mCloseHandlers);
    }
  }
  // Each is taken only at its turn, so that one removed meanwhile, by another of them too, never runs.
  for (const auto& id : handlers) RunRegisteredCloseHandler(id, session);
  try {
    if (mReceiver) mReceiver->OnClosed();
  } catch (...) {
    ZEL_TRACE("zeltransport", 0, "closing the session's protocol failed");
  }
}

Session::CloseHandler SessionCore::TakeCloseHandler(const zelcore::utility::Guid& id) {
  Session::CloseHandler handler;
  std::lock_guard<std::mutex> lock(mMutex);
  auto found = mCloseHandlers.find(id);
  if (found == mCloseHandlers.end()) return handler;
  handler.swap(found->second);
  mCloseHandlers.erase(found);
  return handler;
}

void SessionCore::RunRegisteredCloseHandler(const zelcore::utility::Guid& id,
                                            const boost::shared_ptr<Session>& session) {
  if (const Session::CloseHandler handler = TakeCloseHandler(id)) RunCloseHandler(handler, session);
}

zelcore::utility::Guid SessionCore::AddCloseHandler(const Session::CloseHandler& handler) {
  const zelcore::utility::Guid id = zelcore::utility::Guid::CreateUnique();
  bool late = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mCloseHandlers.emplace(id, handler);
    late = mHandlersTaken;
  }
  // Too late for the reader: it runs on the deferrer's thread instead, unless removed before then.
  // With the session gone there is nothing to run it for, and it is not kept.
  if (late) {
    if (boost::shared_ptr<Session> session = mSession.lock()) {
      Deferrer::Post(
          [self = shared_from_this(), id, session] { self->RunRegisteredCloseHandler(id, session); });
    } else {
      TakeCloseHandler(id);
    }
  }
  return id;
}

void SessionCore::RemoveCloseHandler(const zelcore::utility::Guid& id) {
  // Released here, after the lock.
  TakeCloseHandler(id);
}

bool SessionCore::Send(const char* data, std::size_t size) {
  std::string failure;
  bool sent = false;
  {
    // Another sender holds the lock only for its own system call.
    zelcore::threads::LockPolitely(mMutex);
    const std::lock_guard<std::mutex> lock(mMutex, std::adopt_lock);
    sent = SendLocked(data, size, failure);
  }
  if (!failure.empty()) ZEL_TRACE("zeltransport", 0, failure);
  return sent;
}

bool SessionCore::SendLocked(const char* data, std::size_t size, std::string& failure) {
  if (mClosed || mWritesFailed || mFd < 0) return false;
  if (mBacklog.empty() && !mFlushing) {
    while (size > 0) {
      const ssize_t count = ::send(mFd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (count >= 0) {
        data += count;
        size -= static_cast<std::size_t>(count);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      failure = FailWritesLocked(std::system_category().message(errno).c_str());
      return false;
    }
    if (size == 0) return true;
  }
  if (mBacklogBytes + size > kMaxUnread) {
    failure = FailWritesLocked("the peer left 256 MiB unread");
    ::shutdown(mFd, SHUT_RDWR);
    return false;
  }
  mBacklog.emplace_back(data, size);
  mBacklogBytes += size;
  if (!mFlushing) {
    try {
      std::thread([self = shared_from_this()] { self->Flush(); }).detach();
      mFlushing = true;
    } catch (const std::exception& error) {
      failure = FailWritesLocked(error.what());
      ::shutdown(mFd, SHUT_RDWR);
      return false;
    }
  }
  return true;
}

void SessionCore::Flush() {
  try {
    FlushBacklog();
  } catch (const std::exception& error) {
    ZEL_TRACE("zeltransport", 0, std::string("session flush failed: ") + error.what());
    std::lock_guard<std::mutex> lock(mMutex);
    FailWritesLocked(error.what());  // traced just above
    mFlushing = false;
    if (mReaderDone) CloseDescriptorLocked();
  }
}

void SessionCore::FlushBacklog() {
  for (;;) {
    std::string chunk;
    int fd;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (mBacklog.empty() || mFd < 0) {
        mFlushing = false;
        if (mReleased && !mClosed && mFd >= 0) ::shutdown(mFd, SHUT_WR);
        if (mReaderDone) CloseDescriptorLocked();
        return;
      }
      chunk.swap(mBacklog.front());
      mBacklog.pop_front();
      fd = mFd;
    }
    std::size_t sent = 0;
    bool failed = false;
    while (sent < chunk.size()) {
      // Takes what the socket has room for and waits for more room apart, so that every byte the
      // peer takes counts at once: a blocking send returns only once a whole message is in, and a
      // peer that reads a large one slowly would look to the linger as if it took nothing.
      const ssize_t count = ::send(fd, chunk.data() + sent, chunk.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (count >= 0) {
        sent += static_cast<std::size_t>(count);
        mFlushed.fetch_add(static_cast<std::uint64_t>(count), std::memory_order_relaxed);
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Room, a failure or a shutdown ends the wait; the next send tells which.
        pollfd output{fd, POLLOUT, 0};
        ::poll(&output, 1, -1);
      } else if (errno != EINTR) {
        failed = true;
        break;
      }
    }
    const int error = errno;
    std::string failure;
    {
      const std::lock_guard<std::mutex> lock(mMutex);
      mBacklogBytes -= chunk.size();
      if (failed) failure = FailWritesLocked(std::system_category().message(error).c_str());
    }
    if (!failure.empty()) ZEL_TRACE("zeltransport", 0, failure);
  }
}

std::string SessionCore::FailWritesLocked(const char* why) {
  std::string failure = mWritesFailed ? std::string() : std::string("session write failed: ") + why;
  mWritesFailed = true;
  mBacklog.clear();
  mBacklogBytes = 0;
  if (mFd >= 0) ::shutdown(mFd, SHUT_WR);
  return failure;
}

bool SessionCore::IsOpen() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return !mClosed;
}

void SessionCore::Close() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mClosed) return;
  mClosed = true;
  mWritesFailed = true;
  mBacklog.clear();
  mBacklogBytes = 0;
  if (mFd >= 0) ::shutdown(mFd, SHUT_RDWR);
}

void SessionCore::Release() {
  std::map<zelcore::utility::Guid, Session::CloseHandler> dropped;
  std::lock_guard<std::mutex> lock(mMutex);
  mReleased = true;
  dropped.swap(mCloseHandlers);
  if (mFd < 0) return;
  // Half-close once everything queued has been written; the reader then waits for the peer's end.
  if (!mClosed && !mFlushing && !mWritesFailed) ::shutdown(mFd, SHUT_WR);
  ArmLingerLocked();
}

void SessionCore::ArmLingerLocked() {
  const std::uint64_t taken = TakenLocked();
  // The weak pointer sits behind a shared one only because clang's analyzer misreads a weak pointer
  // copied into a boost::function.
  Deferrer::PostAfter(
      kLingerAfterRelease,
      [weak = boost::make_shared<const boost::weak_ptr<SessionCore>>(weak_from_this()), taken] {
        if (const boost::shared_ptr<SessionCore> core = weak->lock()) core->Linger(taken);
      });
}

std::uint64_t SessionCore::TakenLocked() const {
  // The kernel holds bytes for the peer until it acknowledges them, several MiB on loopback: what
  // the flush handed on is not yet what the peer took. The count may wrap; only changes matter.
  int held = 0;
  if (mFd < 0 || ::ioctl(mFd, SIOCOUTQ, &held) != 0) held = 0;
  return mFlushed.load(std::memory_order_relaxed) - static_cast<std::uint64_t>(held);
}

void SessionCore::Linger(std::uint64_t takenBefore) {
  {
    const std::lock_guard<std::mutex> lock(mMutex);
    if (mFd < 0) return;  // both threads have ended
    // A peer that still takes our bytes, however slowly, gets another period, also once the flush
    // has handed the last of them to the kernel.
    if (TakenLocked() != takenBefore) {
      ArmLingerLocked();
      return;
    }
    ::shutdown(mFd, SHUT_RDWR);  // wakes the reader and a blocked flush; they close the descriptor
  }
  ZEL_TRACE("zeltransport", 1, "cut off a released session whose peer did not hang up");
}

void SessionCore::CloseDescriptorLocked() {
  if (mFd < 0) return;
  ::close(mFd);
  mFd = -1;
}

}  // namespace zeltransport
