#pragma once

#include <boost/shared_ptr.hpp>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "zelmarshal/MessageFramer.h"
#include "zelmarshal/RPCClient.h"
#include "zelmarshal/WireFormat.h"
#include "zeltransport/SessionReceiver.h"

namespace zelmarshal {

/// The RPC protocol on one session: frames and dispatches what arrives (requests and notifications
/// to the process's registry, replies to their pending requests) and keeps the pending requests.
/// Internal; every session gets one when it opens.
class Connection : public zeltransport::SessionReceiver {
 public:
  static boost::shared_ptr<zeltransport::SessionReceiver> Create();
  /// The connection of `session`; empty for a session that has none.
  static boost::shared_ptr<Connection> Of(const boost::shared_ptr<zeltransport::Session>& session);

  Connection();

  bool OnBytes(const char* data, std::size_t size,
               const boost::shared_ptr<zeltransport::Session>& session) override;
  void OnClosed() override;

  /// Records a request before it is written and returns its id: `preferred` unless it is 0 or
  /// still pending here, else a new id that is not pending here, so that no pending request is
  /// ever displaced. Returns 0 and records nothing once the session has finished.
  std::uint32_t Record(std::uint32_t preferred, const boost::shared_ptr<zeltransport::Session>& session,
                       const OKHandlerFunction& ok, const FailureHandlerFunction& fail);
  /// Forgets the pending request `id` and releases its handlers after the lock; false when it has
  /// already ended.
  bool Cancel(std::int64_t id);

 private:
  struct Pending {
    OKHandlerFunction ok;
    FailureHandlerFunction fail;
    boost::shared_ptr<zeltransport::Session> session;  // a pending request keeps its session
  };

  void Dispatch(const WireFormat::Message& message, const boost::shared_ptr<zeltransport::Session>& session);
  void OnRequest(std::uint32_t id, std::string_view method, const zelcore::serialization::Value& arguments,
                 const boost::shared_ptr<zeltransport::Session>& session);
  void OnNotification(std::string_view method, const zelcore::serialization::Value& arguments,
                      const boost::shared_ptr<zeltransport::Session>& session);
  void OnReply(std::uint32_t id, const zelcore::serialization::Value& error,
               const zelcore::serialization::Value& result);

  MessageFramer mFramer;  // used by the reader thread only

  mutable std::mutex mMutex;  // guards mPending and mFinished
  std::map<std::int64_t, Pending> mPending;
  bool mFinished = false;  // the pending requests have been failed; no new one is recorded
};

/// A new request id: never 0, within 1..2^31-1 so that it fits any 32-bit field, and unique in
/// the process until the counter wraps (Record skips the ids still pending).
std::uint32_t NewRequestId();

/// Delivers a failure on the deferring thread, never on the caller's stack.
void DeferFailure(const FailureHandlerFunction& fail, std::int32_t code, const UTF16String& message,
                  std::int64_t id);

/// Calls `fail`, tracing what it throws.
void CallFailure(const FailureHandlerFunction& fail, std::int32_t code, const UTF16String& message,
                 std::int64_t id);

}  // namespace zelmarshal
