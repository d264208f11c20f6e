#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>

namespace zeltransport {

class Session;

/// The protocol spoken on a session: it gets the bytes that the session's reader thread reads.
/// Every session gets one when it opens, from the factory installed with SetSessionReceiverFactory,
/// so that calls arriving on any session are served. Internal to the platform library.
class SessionReceiver {
 public:
  virtual ~SessionReceiver();

  /// Bytes read from the peer, in order; on the reader thread. `session` is empty once the last
  /// owner has let go. Returning false closes the session (the bytes were no valid input).
  virtual bool OnBytes(const char* data, std::size_t size, const boost::shared_ptr<Session>& session) = 0;

  /// The session closed and its close handlers have run; on the reader thread, once.
  virtual void OnClosed() = 0;
};

using SessionReceiverFactory = boost::shared_ptr<SessionReceiver> (*)();

/// Installs the factory that gives each new session its receiver; sessions made before get none.
void SetSessionReceiverFactory(SessionReceiverFactory factory);
SessionReceiverFactory GetSessionReceiverFactory();

}  // namespace zeltransport
