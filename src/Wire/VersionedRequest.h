#pragma once

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "Wire/ReplyStep.h"
#include "zelmarshal/RPCClient.h"

namespace orvella {

/// A handshake that a newer peer answers in its versioned form ("...WithVersion") and an older one
/// only in its plain form: the versioned request is sent first and, when it fails for any reason
/// (a reply that `ok` cannot read included), the plain request once, under the same request id, so
/// that the caller's one id names whichever is pending. There is no third attempt.
///
/// `ok` runs with the reply of whichever request succeeded; `fail` only with the plain request's
/// failure (the versioned failure's code and message are dropped). Both run on the RPC client's
/// delivery threads, never inside Send, and at most one of them once per call. `ok` is a ReplyStep,
/// so nothing that it does after reading, its host's callback included, can make the versioned
/// request count as failed and send the plain one after the step has acted.
///
/// `fallBack`, when given, decides whether the plain request still goes out: it receives the send
/// and either runs it (for example under the caller's own lock, so that a cancel cannot slip
/// between its test and the send) or drops it, and the request then ends with no handler called.
/// Without it the plain request is always sent. The client is held weakly: when it is gone by then,
/// `fail` runs with -10001. Sending never waits and never calls back, so a
/// caller may hold its locks around Send and inside `fallBack`.
class VersionedRequest {
 public:
  using PlainSend = boost::function<void()>;
  using FallBack = boost::function<void(const PlainSend& send)>;

  /// Sends `versionedCall` on `client` with `id` (0 for a new one) and returns its id.
  static std::int64_t Send(const boost::shared_ptr<zelmarshal::RPCClient>& client,
                           const zelcore::serialization::Value& versionedCall,
                           const zelcore::serialization::Value& plainCall, const ReplyStep& ok,
                           const zelmarshal::FailureHandlerFunction& fail, std::int64_t id = 0,
                           const FallBack& fallBack = FallBack());
};

}  // namespace orvella
