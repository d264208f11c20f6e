#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "peers/ScriptedPeer.h"
#include "support/ProcessSettings.h"
#include "zelcore/Trace.h"
#include "zeltransport/SocketTransport.h"

namespace {

using namespace std::chrono_literals;
using zeltransport::Session;
using zeltransport::SocketTransport;
using zeltransport::TransportError;

class Counter {
 public:
  void Add() {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mCount;
    mChanged.notify_all();
  }
  bool WaitFor(int count, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, timeout, [&] { return mCount >= count; });
  }
  int Count() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCount;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  int mCount = 0;
};

Session::CloseHandler Counting(Counter& counter) {
  return [&counter](boost::shared_ptr<Session>) {
    counter.Add();
    return TransportError(zeltransport::kTransportNoError);
  };
}

/// A peer on a plain socket that does only what a test tells it: it accepts one connection.
class SilentPeer {
 public:
  SilentPeer() : mListener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(mListener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(mListener, 1);
    ::getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &length);
    mPort = ntohs(address.sin_port);
  }
  ~SilentPeer() {
    if (mConnection >= 0) ::close(mConnection);
    ::close(mListener);
  }
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;

  std::uint16_t Port() const { return mPort; }
  int Accept() { return mConnection = ::accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC); }

  /// Reads until the other side has shut its writing down; false at the deadline.
  bool ReadToEnd(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{mConnection, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      const ssize_t count = ::recv(mConnection, buffer, sizeof buffer, MSG_DONTWAIT);
      if (count == 0) return true;
      if (count < 0 && errno != EAGAIN && errno != EINTR) return false;
    }
    return false;
  }

  /// Reads `piece` bytes at a time with `pause` between reads until the other side has shut its
  /// writing down; returns how much came, or -1 on a reset or at the deadline. A `chatty` peer sends
  /// a harmless notification after each read, as a server that reports progress meanwhile does.
  std::int64_t ReadSlowlyToEnd(std::size_t piece, std::chrono::milliseconds pause,
                               std::chrono::milliseconds timeout, bool chatty = false) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string buffer(piece, '\0');
    std::int64_t total = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{mConnection, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      const ssize_t count = ::recv(mConnection, buffer.data(), piece, MSG_DONTWAIT);
      if (count == 0) return total;
      if (count < 0 && errno != EAGAIN && errno != EINTR) return -1;
      if (count > 0) total += count;
      if (chatty) ::send(mConnection, kNotification, sizeof kNotification, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(pause);
    }
    return -1;
  }

  /// Sends a harmless notification now and then until the other side answers with a reset, which
  /// it does only once it has closed its descriptor; false at the deadline.
  bool ResetWithin(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::send(mConnection, kNotification, sizeof kNotification, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
          errno != EAGAIN)
        return true;
      pollfd ready{mConnection, 0, 0};
      ::poll(&ready, 1, 20);
      if ((ready.revents & POLLERR) != 0) return true;
    }
    return false;
  }

 private:
  static constexpr char kNotification[] = {'\x93', '\x02', '\xa1', 'x', '\x90'};  // [2, "x", []]

  int mListener;
  int mConnection = -1;
  std::uint16_t mPort = 0;
};

class SessionTest : public ::testing::Test {
 protected:
  orvella::peers::ScriptedPeer peer;
  boost::shared_ptr<SocketTransport> transport = SocketTransport::Create(zelcore::threads::ExecutorPtr());
};

TEST_F(SessionTest, ClientStartGivesNoSessionWhenNobodyListens) {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);  // a port that nobody listens on
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(transport->ClientStart("127.0.0.1", ntohs(address.sin_port)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
}

TEST_F(SessionTest, TheListenerBindsTheLoopbackAddressOnly) {
  auto server = transport->ServerStart(0, false);
  EXPECT_EQ(server->GetAddress(), "127.0.0.1");
  ASSERT_NE(server->GetPort(), 0);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::ostringstream port;
  port << std::uppercase << std::hex;
  port.width(4);
  port.fill('0');
  port << server->GetPort();
  // Only listening sockets count: a connection of another test may hold the same local port,
  // for example one in TIME_WAIT under a port the listener was then given. Sockets count by inode:
  // the table is not read in one piece, and while other tests open and close sockets a line may
  // come twice.
  std::set<std::string> loopback, other;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (state != "0A" || local.size() < 5 || local.substr(local.size() - 4) != port.str()) continue;
    (local.rfind("0100007F:", 0) == 0 ? loopback : other).insert(inode);
  }
  EXPECT_EQ(loopback.size(), 1u);
  EXPECT_EQ(other.size(), 0u);
  // An accepted session lives until it closes.
  auto client = transport->ClientStart(server->GetAddress(), server->GetPort());
  ASSERT_TRUE(client);
  EXPECT_TRUE(client->IsOpen());
  EXPECT_EQ(client->GetTransporter(), transport);
}

TEST_F(SessionTest, SocketsAreCloseOnExecWithoutDelayAndNeverRaiseSigpipe) {
  auto server = transport->ServerStart(0, true);
  auto own = transport->ClientStart("127.0.0.1", server->GetPort());
  auto toPeer = transport->ClientStart("127.0.0.1", peer.Port());
  ASSERT_TRUE(own && toPeer);
  ASSERT_TRUE(peer.WaitForConnections(1));
  int sockets = 0;
  DIR* fds = ::opendir("/proc/self/fd");
  while (dirent* entry = ::readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    char target[64] = {};
    const std::string path = std::string("/proc/self/fd/") + entry->d_name;
    if (::readlink(path.c_str(), target, sizeof target - 1) <= 0 ||
        std::string(target).rfind("socket:", 0) != 0)
      continue;
    ++sockets;
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
    sockaddr_in peerAddress{};
    socklen_t length = sizeof peerAddress;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peerAddress), &length) != 0) continue;  // a listener
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size);
    EXPECT_TRUE(noDelay) << fd;
  }
  ::closedir(fds);
  EXPECT_GE(sockets, 5);  // two listeners, our two clients, one accepted here (and the peer's)
  // Writing into a connection the peer has closed fails quietly: the default SIGPIPE would end us.
  Counter closed;
  toPeer->AddCloseHandler(Counting(closed));
  peer.HangUpConnection(0);
  ASSERT_TRUE(closed.WaitFor(1));
  const std::string bytes(1 << 16, 'x');
  EXPECT_FALSE(toPeer->Send(bytes.data(), bytes.size()));
}

TEST_F(SessionTest, CloseHandlersRunOnceUnlessRemovedAndLateOnesStillRun) {
  auto session = transport->ClientStart("127.0.0.1", peer.Port());
  ASSERT_TRUE(session);
  Counter kept, removed, late;
  session->AddCloseHandler(Counting(kept));
  const auto id = session->AddCloseHandler(Counting(removed));
  EXPECT_FALSE(id.IsNull());
  session->RemoveCloseHandler(id);
  session->RemoveCloseHandler(zelcore::utility::Guid::CreateUnique());  // unknown: ignored
  ASSERT_TRUE(peer.WaitForConnections(1));
  peer.HangUpConnection(0);
  ASSERT_TRUE(kept.WaitFor(1));
  EXPECT_FALSE(session->IsOpen());
  session->AddCloseHandler(Counting(late));
  ASSERT_TRUE(late.WaitFor(1));
  EXPECT_EQ(kept.Count(), 1);
  EXPECT_EQ(removed.Count(), 0);
}

TEST_F(SessionTest, CloseEndsTheSessionAtOnceAndRunsItsCloseHandlers) {
  auto session = transport->ClientStart("127.0.0.1", peer.Port());
  ASSERT_TRUE(session);
  Counter closed;
  session->AddCloseHandler(Counting(closed));
  session->Close();
  EXPECT_FALSE(session->IsOpen());
  EXPECT_FALSE(session->Send("x", 1));
  EXPECT_TRUE(closed.WaitFor(1));
  EXPECT_TRUE(peer.WaitForDisconnect(0));
}

TEST_F(SessionTest, AReleasedSessionCutsOffAPeerThatNeverHangsUp) {
  // The 10 s that such a peer is given pass in 10 ms.
  const orvella::testsupport::ScopedClockRate hurried(1000);
  struct Case {
    const char* peer;
    std::size_t sent;  // what our side sends before it lets go
    bool peerReads;
  };
  for (const Case& c : {Case{"reads to the end", std::size_t{1} << 10, true},
                        Case{"never reads", std::size_t{64} << 20, false}}) {
    SilentPeer silent;
    auto session = transport->ClientStart("127.0.0.1", silent.Port());
    ASSERT_TRUE(session) << c.peer;
    ASSERT_GE(silent.Accept(), 0) << c.peer;
    const std::string block(std::size_t{1} << 20, 'x');
    for (std::size_t sent = 0; sent < c.sent; sent += block.size()) {
      ASSERT_TRUE(session->Send(block.data(), std::min(block.size(), c.sent))) << c.peer;
    }
    session.reset();
    if (c.peerReads) {
      EXPECT_TRUE(silent.ReadToEnd(5s)) << c.peer;
    }
    EXPECT_TRUE(silent.ResetWithin(5s)) << c.peer;
  }
}

TEST_F(SessionTest, AReleasedSessionKeepsAPeerThatTakesItsBytesSlowly) {
  // 10 s pass in 500 ms. The first peer takes a piece every 2 ms, so that bytes leave the session
  // well within each such period (the kernel hands them on in bursts of a few MiB), though the one
  // message that is left takes it about a second. The second takes the last few MiB, which the
  // kernel holds once the session has handed on everything, in more than a period, and talks
  // meanwhile: a descriptor closed under it would answer with a reset and lose them.
  const orvella::testsupport::ScopedClockRate hurried(20);
  struct Case {
    const char* peer;
    std::size_t message;
    std::size_t piece;
    bool chatty;
  };
  for (const Case& c : {Case{"quiet", std::size_t{32} << 20, std::size_t{64} << 10, false},
                        Case{"chatty", std::size_t{8} << 20, std::size_t{16} << 10, true}}) {
    SilentPeer slow;
    auto session = transport->ClientStart("127.0.0.1", slow.Port());
    ASSERT_TRUE(session) << c.peer;
    ASSERT_GE(slow.Accept(), 0) << c.peer;
    const std::string message(c.message, 'x');
    ASSERT_TRUE(session->Send(message.data(), message.size())) << c.peer;
    session.reset();
    EXPECT_EQ(slow.ReadSlowlyToEnd(c.piece, 2ms, 60s, c.chatty), static_cast<std::int64_t>(message.size()))
        << c.peer;
  }
}

TEST_F(SessionTest, TracesAFailedWriteOutsideTheSessionsLock) {
  zelcore::debug::Trace::SetLevel("zeltransport", 0);
  SilentPeer silent;  // never reads, so the session gives up once 256 MiB wait
  // Leaked should the failure hold the session's lock for good: releasing it would then hang too.
  auto* session = new boost::shared_ptr<Session>(transport->ClientStart("127.0.0.1", silent.Port()));
  ASSERT_TRUE(*session);
  ASSERT_GE(silent.Accept(), 0);
  // A trace sink is a host's callback: it may call into the session whose failure it reports.
  Counter asked;
  const boost::weak_ptr<Session> weak = *session;
  const auto previous = zelcore::debug::Trace::SetSink([weak, &asked](const std::string& line) {
    if (line.find("256 MiB unread") == std::string::npos) return;
    if (const auto reported = weak.lock()) reported->IsOpen();
    asked.Add();
  });
  std::thread sender([session] {
    const std::string block(std::size_t{1} << 20, 'x');
    while ((*session)->Send(block.data(), block.size())) {
    }
  });
  const bool answered = asked.WaitFor(1, 30s);
  zelcore::debug::Trace::SetSink(previous);
  if (!answered) {
    sender.detach();
    FAIL() << "the sink could not call into the session";
  }
  sender.join();
  delete session;
}

}  // namespace
