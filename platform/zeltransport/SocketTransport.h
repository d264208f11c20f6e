#pragma once

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "zelcore/AsyncThreadedExecutor.h"
#include "zelcore/Export.h"
#include "zeltransport/Session.h"
#include "zeltransport/Transporter.h"

namespace zeltransport {

/// TCP on the local machine: opens client sessions and starts listeners.
///
/// Sessions do not use the executor for their deliveries: each has a reader thread of its own, so a
/// handler that blocks stalls only its own session. Sockets are close-on-exec, use TCP_NODELAY and
/// never raise SIGPIPE. Every member may be called from any thread.
class ZEL_API SocketTransport : public Transporter, public boost::enable_shared_from_this<SocketTransport> {
 public:
  /// A listener on 127.0.0.1. Every session it accepts is served (calls on it reach the process's
  /// handler registry) and kept while the listener lives; a closed one is let go at the next accept.
  /// Accepting runs on a thread of its own; releasing the listener stops it without waiting.
  class ZEL_API Server {
   public:
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    /// "127.0.0.1".
    std::string GetAddress() const;
    /// The port it listens on (the one the system chose when started with port 0).
    std::uint16_t GetPort() const;

    struct ZEL_HIDDEN State;

   private:
    friend class SocketTransport;
    explicit Server(boost::shared_ptr<State> state);
    boost::shared_ptr<State> mState;
  };

  static boost::shared_ptr<SocketTransport> Create(const zelcore::threads::ExecutorPtr& executor);

  ~SocketTransport() override;

  zelcore::threads::ExecutorPtr GetExecutor() const override;

  /// Connects to `address` (a name or dotted address) and `port`. Blocks the caller for at most
  /// about five seconds; returns an empty pointer when it cannot connect.
  boost::shared_ptr<Session> ClientStart(const std::string& address, std::uint16_t port);

  /// Starts listening on `port` of 127.0.0.1 (0: a port the system picks). `localOnly` is accepted
  /// for the callers that pass it; the listener binds the loopback address whatever its value.
  /// Throws boost::system::system_error when the port cannot be bound.
  boost::shared_ptr<Server> ServerStart(std::uint16_t port, bool localOnly);

 private:
  explicit SocketTransport(zelcore::threads::ExecutorPtr executor);

  const zelcore::threads::ExecutorPtr mExecutor;
};

}  // namespace zeltransport
