// Asio's scheduler, inlined here, trips this warning in code that is not ours.
#pragma GCC diagnostic ignored "-Wnull-dereference"
// Its fences are not understood by the thread sanitizer; here it runs on the calling thread only.
#pragma GCC diagnostic ignored "-Wtsan"

#include <utility>

#include "zeltransport/SocketTransport.h"

#include <sys/socket.h>
#include <unistd.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/make_shared.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "zelcore/Trace.h"

namespace zeltransport {

namespace {

using boost::asio::ip::tcp;

// One budget for all endpoints of a ClientStart call, not one for each.
constexpr auto kConnectTimeout = std::chrono::seconds(5);

// Sets close-on-exec in the call that makes the descriptor, so a process started meanwhile by
// another thread cannot inherit it. The caller owns the result.
int NewSocket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw boost::system::system_error(errno, boost::system::system_category(), "socket");
  return fd;
}

}  // namespace

// Shared by the Server handle and the detached accepting thread. The descriptor is closed only
// when the last of them lets go, so the thread never accepts on a number that has been closed and
// reused.
struct SocketTransport::Server::State : boost::enable_shared_from_this<SocketTransport::Server::State> {
  int fd = -1;
  std::uint16_t port = 0;
  std::mutex mutex;  // guards stopped and sessions
  bool stopped = false;
  std::set<boost::shared_ptr<Session>> sessions;
  // Weak, so a running listener does not keep its transport alive.
  boost::weak_ptr<Transporter> transporter;

  ~State() {
    if (fd >= 0) ::close(fd);
  }

  // Runs until accept fails with `stopped` set; Stop causes that failure by shutting the socket
  // down.
  void AcceptLoop() {
    for (;;) {
      const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        // These concern one call or one connection, not the listener, so accepting resumes at
        // once.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (stopped) return;
        }
        ZEL_TRACE("zeltransport", 0,
                  std::string("accepting failed: ") + std::system_category().message(errno).c_str());
        // Keeps a lasting failure, such as running out of descriptors, from becoming a busy loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      // An exception leaving a detached thread would end the process, so a failure here costs only
      // this connection.
      try {
        Serve(client);
      } catch (const std::exception& error) {
        ZEL_TRACE("zeltransport", 0, std::string("could not serve an accepted connection: ") + error.what());
      }
    }
  }

  // Keeps the accepted session, and lets go of those that have closed since the last accept.
  void Serve(int accepted) {
    const boost::shared_ptr<Session> session = Session::Adopt(accepted, transporter);
    // Declared before the lock, as `session` is, so destruction in reverse order unlocks first and
    // session teardown never runs under the mutex.
    std::vector<boost::shared_ptr<Session>> closed;  // released after the lock
    std::lock_guard<std::mutex> lock(mutex);
    // Stop has already emptied the set, so a session added now would outlive the listener's
    // handle.
    if (stopped) return;
    for (auto it = sessions.begin(); it != sessions.end();) {
      if ((*it)->IsOpen()) {
        ++it;
      } else {
        closed.push_back(*it);
        it = sessions.erase(it);
      }
    }
    sessions.insert(session);
  }

  // Sets the flag and shuts the socket down under one lock, so the woken thread finds `stopped`
  // true. It does not wait for that thread.
  void Stop() {
    std::set<boost::shared_ptr<Session>> released;  // released after the lock
    std::lock_guard<std::mutex> lock(mutex);
    stopped = true;
    ::shutdown(fd, SHUT_RDWR);  // wakes the accepting thread
    released.swap(sessions);
  }
};

SocketTransport::Server::Server(boost::shared_ptr<State> state) : mState(std::move(state)) {}

SocketTransport::Server::~Server() { mState->Stop(); }

std::string SocketTransport::Server::GetAddress() const { return "127.0.0.1"; }

std::uint16_t SocketTransport::Server::GetPort() const { return mState->port; }

SocketTransport::SocketTransport(zelcore::threads::ExecutorPtr executor) : mExecutor(std::move(executor)) {}

SocketTransport::~SocketTransport() = default;

boost::shared_ptr<SocketTransport> SocketTransport::Create(const zelcore::threads::ExecutorPtr& executor) {
  return boost::shared_ptr<SocketTransport>(new SocketTransport(executor));
}

zelcore::threads::ExecutorPtr SocketTransport::GetExecutor() const { return mExecutor; }

boost::shared_ptr<Session> SocketTransport::ClientStart(const std::string& address, std::uint16_t port) {
  try {
    boost::asio::io_context context;
    tcp::resolver resolver(context);
    boost::system::error_code error;
    // Only IPv4 results are asked for, because NewSocket makes IPv4 sockets.
    auto endpoints = resolver.resolve(tcp::v4(), address, std::to_string(port), error);
    if (error) return {};
    // One endpoint at a time, each on a socket of our own: Asio's range connect would reopen the
    // socket without close-on-exec.
    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    for (const auto& entry : endpoints) {
      tcp::socket socket(context);
      socket.assign(tcp::v4(), NewSocket());
      bool connected = false;
      boost::asio::steady_timer timer(context, deadline);
      // The connect and the timer race, and whichever completes first cancels the other. Both
      // handlers capture locals by reference, which is sound because run() returns only after both
      // have been called.
      socket.async_connect(entry.endpoint(), [&](const boost::system::error_code& result) {
        connected = !result;
        timer.cancel();
      });
      timer.async_wait([&](const boost::system::error_code& result) {
        // No error means the deadline passed; a timer cancelled by the connect handler arrives
        // with an error and leaves the socket alone.
        if (!result) socket.cancel();
      });
      // The previous run() left the context stopped for lack of work; without this the next
      // endpoint's run() would return at once.
      context.restart();
      context.run();
      // release() gives the descriptor up to the session; a socket that failed to connect still
      // owns its own and closes it at the end of the iteration.
      if (connected) return Session::Adopt(socket.release(), shared_from_this());
      // If the first endpoint takes 3 seconds to refuse, the second gets the remaining 2; once
      // nothing remains, further endpoints are not tried.
      if (std::chrono::steady_clock::now() >= deadline) break;
    }
    return {};
  } catch (const std::exception& error) {
    ZEL_TRACE("zeltransport", 0, std::string("connecting failed: ") + error.what());
    return {};
  }
}

boost::shared_ptr<SocketTransport::Server> SocketTransport::ServerStart(std::uint16_t port,
                                                                        bool /*localOnly*/) {
  boost::asio::io_context context;
  tcp::acceptor acceptor(context);
  acceptor.assign(tcp::v4(), NewSocket());
  // Must precede bind to have effect; it lets a restarted listener take a port whose old
  // connections are still winding down.
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.set_option(tcp::no_delay(true));  // accepted sockets inherit it
  acceptor.bind(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
  acceptor.listen(boost::asio::socket_base::max_listen_connections);
  auto state = boost::make_shared<Server::State>();
  // Read back after binding, since port 0 is replaced by the system's choice, and before
  // release(), after which the acceptor has no socket to ask.
  state->port = acceptor.local_endpoint().port();
  // Until here a throw closes the socket through the acceptor; from here State's destructor does
  // it.
  state->fd = acceptor.release();
  state->transporter = shared_from_this();
  std::thread([state] { state->AcceptLoop(); }).detach();
  return boost::shared_ptr<Server>(new Server(state));
}

}  // namespace zeltransport
