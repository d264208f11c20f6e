#pragma once

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstddef>

#include "zelcore/Export.h"
#include "zelcore/Guid.h"
#include "zeltransport/TransportError.h"

namespace zeltransport {

class SessionCore;
class SessionReceiver;
class Transporter;

/// One TCP connection. Made by SocketTransport (ClientStart, or a listener accepting); always held
/// by a boost::shared_ptr.
///
/// A reader thread of its own delivers everything that arrives, one message at a time, in order.
/// Writes go out straight from the sending thread and never wait: what the socket does not take at
/// once is queued and written by a flush thread. Every member may be called from any thread, also
/// from inside the session's own callbacks, and none calls back on the caller's stack.
///
/// When the last owner lets go, what was sent before still reaches the peer, the connection is
/// then shut down, no close handler runs, and the release does not wait for any of it. Once 10 s
/// (of HighPrecisionTime) pass in which the peer neither took any of those bytes nor hung up, the
/// connection is cut off.
class ZEL_API Session : public boost::enable_shared_from_this<Session> {
 public:
  /// Runs when the session closes; its result is traced when it is not kTransportNoError.
  using CloseHandler = boost::function<TransportError(boost::shared_ptr<Session>)>;

  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  /// Registers `handler` and returns its id. Handlers run once, on the reader thread, after the last
  /// message that arrived and before the session's pending requests fail; none runs when the last
  /// owner let go. A handler added after the session closed still runs, later, on another thread.
  zelcore::utility::Guid AddCloseHandler(const CloseHandler& handler);

  /// Removes the handler registered under `id`; an unknown id is ignored. A handler removed before
  /// its turn never runs, also when another close handler removes it. Does not wait for a handler
  /// that is running.
  void RemoveCloseHandler(const zelcore::utility::Guid& id);

  /// Queues `size` bytes for the peer, after everything sent before. Never waits and never calls
  /// back. Returns false when the session is closed (the bytes are dropped). When more than
  /// 256 MiB wait for a peer that does not read, the session closes.
  bool Send(const void* data, std::size_t size);

  /// Whether the session is still connected: false once the peer closed, the connection failed or
  /// Close was called.
  bool IsOpen() const;
  bool IsClosed() const { return !IsOpen(); }

  /// Closes the connection. Close handlers then run on the reader thread. Does not wait.
  void Close();

  /// Whether the calling thread is this session's reader, which alone delivers what arrives on it.
  bool IsReaderThread() const;

  /// The protocol attached to this session (internal to the platform library).
  boost::shared_ptr<SessionReceiver> Receiver() const;

  /// The transport that opened or accepted the session; empty once that transport is gone.
  boost::shared_ptr<Transporter> GetTransporter() const;

  /// Whether the readers of this process's sessions look for input for a moment before they sleep
  /// while their peer is in conversation (the default), so that a quick answer wakes nobody. A
  /// process that serves many peers and answers each at once, like a broker, turns it off: it
  /// then spends nothing between messages. Affects the readers' next waits; any thread, any time.
  static void SetReadersLookAhead(bool lookAhead);

  /// Wraps a connected socket and starts its reader thread (internal to the platform library).
  static boost::shared_ptr<Session> Adopt(int fd, const boost::weak_ptr<Transporter>& transporter);

 private:
  Session(boost::shared_ptr<SessionCore> core, boost::weak_ptr<Transporter> transporter);

  const boost::shared_ptr<SessionCore> mCore;
  const boost::weak_ptr<Transporter> mTransporter;
};

}  // namespace zeltransport
