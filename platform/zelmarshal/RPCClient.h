#pragma once

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "zelcore/Export.h"
#include "zelcore/Serialization.h"
#include "zelcore/Types.h"
#include "zeltransport/Session.h"
#include "zeltransport/Transporter.h"

namespace zelmarshal {

/// Runs with the reply object (whose "value" holds the result) and the request's id.
using OKHandlerFunction = boost::function<void(const boost::shared_ptr<boost::any>& reply, std::int64_t id)>;
/// Runs with the failure's code (see ErrorCode), a message that is never empty, and the request's id.
using FailureHandlerFunction =
    boost::function<void(std::int32_t code, const UTF16String& message, std::int64_t id)>;

/// Waits of SendRequestAndWait that their owner may give up all at once, before the requests end:
/// a client that goes away ends its callers' waits without waiting for the peer.
///
/// Once Abandon has been called, every wait made with this object ends at once, those under way and
/// those that start later. Any member may be called from any thread; the object must outlive the
/// waits made with it.
class ZEL_API AbandonableWaits {
 public:
  AbandonableWaits();
  ~AbandonableWaits();
  AbandonableWaits(const AbandonableWaits&) = delete;
  AbandonableWaits& operator=(const AbandonableWaits&) = delete;

  /// Ends the waits under way and every later one. Never blocks and calls no handler.
  void Abandon();
  bool IsAbandoned() const;

 private:
  friend class RPCClient;
  struct State;
  const boost::shared_ptr<State> mState;
};

/// Sends requests and notifications on one session. Several clients may share a session; dropping
/// one leaves the session open.
///
/// A request ends in exactly one call of its OK or its failure handler, on the reader thread of the
/// session (or, when the failure is known at once, on a thread of the transport's), never inside
/// SendRequest. A pending request keeps its session alive, also after the client is gone. Handlers
/// are released when the request ends, outside every lock. An exception from a handler is traced;
/// one that marks an unreadable reply (see ReadError) from the OK handler makes the request fail
/// with kErrorBadArguments instead. Every member may be called from any thread, also from inside
/// the handlers, and the client may be released from inside them.
class ZEL_API RPCClient {
 public:
  /// `session` may be empty: every request then fails with kErrorNoSession.
  RPCClient(const boost::shared_ptr<zeltransport::Session>& session, const UTF16String& name);
  ~RPCClient();
  RPCClient(const RPCClient&) = delete;
  RPCClient& operator=(const RPCClient&) = delete;

  /// Sends `call` ([method, arguments], see BuildCall) as a request and returns its id: `id` when
  /// it is not 0 (a finished request's id may be used again), else a new one that is unique in the
  /// process, never 0 and within 32 bits. An id still pending on this session is never taken
  /// again: a new one is used instead. Never waits; no handler runs inside the call. A call that
  /// cannot be written (a value of no wire kind, or a message beyond the limits that the peer's
  /// reader applies: 64 MiB, 1,048,576 values, 64 levels) is not sent and fails with
  /// kErrorBadArguments alone; the session stays open.
  std::int64_t SendRequest(const zelcore::serialization::Value& call, const OKHandlerFunction& ok,
                           const FailureHandlerFunction& fail, std::int64_t id = 0);

  /// Sends `call` like SendRequest, then blocks, without a time limit, until the request has ended:
  /// its OK or failure handler has run and returned, or it was cancelled, and its handlers are
  /// released. The handlers run where they would for SendRequest (the session's reader thread, in
  /// order with everything else that arrives), except that a failure known at once (no session, a
  /// finished one, a call that cannot be written) runs on the calling thread before the call
  /// returns. Returns the request's id, which another thread may cancel (pass `id` to know it in
  /// advance). The handlers must not need a lock that the caller holds. Throws nothing of its own.
  ///
  /// The caller looks for the end for a moment before it sleeps, so a quick answer needs no thread
  /// to be woken. Called on this session's own reader thread, where the reply could never be read,
  /// it sends nothing and fails the request with kErrorNoSession at once instead of waiting for ever.
  std::int64_t SendRequestAndWait(const zelcore::serialization::Value& call, const OKHandlerFunction& ok,
                                  const FailureHandlerFunction& fail, std::int64_t id = 0);

  /// SendRequestAndWait, except that the wait also ends once `waits` is abandoned. When it already
  /// was, nothing is sent and both handlers are released uncalled before the call returns. When it
  /// is abandoned while the request is out, the call returns at once and the request stays
  /// pending: its handlers run when it ends, where they would have, after the caller has gone on.
  /// They must then not use the caller's frame, and what they make for the caller is theirs to
  /// hand over or give back.
  std::int64_t SendRequestAndWait(const zelcore::serialization::Value& call, const OKHandlerFunction& ok,
                                  const FailureHandlerFunction& fail, AbandonableWaits& waits,
                                  std::int64_t id = 0);

  /// Sends `call` as a notification; nothing is answered. Dropped when the session is closed, and
  /// dropped with a trace line when it cannot be written, as a request would fail.
  void SendNotification(const zelcore::serialization::Value& call);

  /// Forgets the pending request `id`: neither of its handlers runs, and both are released (the
  /// flag is accepted for the callers that pass it). A request that already ended is ignored.
  void CancelRequest(std::int64_t id, bool releaseHandlers = true);

  boost::shared_ptr<zeltransport::Session> GetSession() const;
  /// The transport that opened the session; empty without a session.
  boost::shared_ptr<zeltransport::Transporter> GetTransporter() const;
  const UTF16String& GetName() const;

 private:
  using ImmediateFailure =
      boost::function<void(std::int32_t code, const UTF16String& message, std::int64_t id)>;
  /// Records and writes the request; a failure known at once goes to `failNow`.
  std::int64_t Start(const zelcore::serialization::Value& call, const OKHandlerFunction& ok,
                     const FailureHandlerFunction& fail, std::int64_t id, const ImmediateFailure& failNow);
  std::int64_t Wait(const zelcore::serialization::Value& call, const OKHandlerFunction& ok,
                    const FailureHandlerFunction& fail, AbandonableWaits* waits, std::int64_t id);

  const boost::shared_ptr<zeltransport::Session> mSession;
  const UTF16String mName;
};

}  // namespace zelmarshal
