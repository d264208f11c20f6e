/*
 * Pairs each block request with a waiter registered under the same Guid, so that a block arriving
 * through shared memory finds its callback. SendWhenWaiting overlaps building the call with the
 * broker's answer, while SendAfterWaiting takes a finished call and does the steps in sequence;
 * both go out through Send. A failed request comes back to OnRenderFailed, which can end the
 * waiters with a mapped reason, and a wait that never began is answered by ReportNotStarted.
 */
#include "Model/BlockRequest.h"

#include <atomic>
#include <boost/make_shared.hpp>
#include <utility>

#include "orvella/SharedObjects.h"
#include "zelcore/AsyncThreadedExecutor.h"
#include "zelmarshal/ErrorCode.h"

namespace orvella {

using processcoordination::BinaryAvailabilityCallback;
using processcoordination::CoordinationResult;
using zelcore::utility::Guid;
using Value = zelcore::serialization::Value;

namespace {

// The server's call, made while the broker answers the wait. The call is sent by whichever comes
// second: the caller once it has built it, or the broker's acceptance of the wait.
struct CallWhenAccepted {
  CallWhenAccepted(ServerReconnect::Ptr c, const Guid& i) : connection(std::move(c)), id(i) {}
  const ServerReconnect::Ptr connection;
  const Guid id;
  Value call;
  std::atomic<int> arrived{0};
  // fetch_add returns the count before the increment: the first arrival reads 0 and gets false,
  // the second reads 1 and gets true, so one side alone sends. The acquire-release order lets the
  // broker's side, when it is second, see the call that the caller wrote before arriving.
  bool ArriveSecond() { return arrived.fetch_add(1, std::memory_order_acq_rel) == 1; }
};

}  // namespace

void BlockRequest::SendWhenWaiting(bool countedIn, const ServerReconnect::Ptr& connection,
                                   const boost::function<Value()>& build,
                                   const BinaryAvailabilityCallback& callback, const Guid& id) {
  if (!countedIn) {
    ReportNotStarted(callback, id, processcoordination::kCoordinationNotInitialized);
    return;
  }
  // The send function holds one pointer, so that it is copied without an allocation on its way.
  const auto pending = boost::make_shared<CallWhenAccepted>(connection, id);
  const CoordinationResult result =
      processcoordination::GetBinaryDataWithAsyncNotification(id, callback, [pending] {
        // The call is still empty if build threw, since the catch block below arrives without
        // having set it; an acceptance that comes second must then send nothing.
        if (pending->ArriveSecond() && pending->call) Send(pending->connection, pending->call, pending->id);
      });
  if (result != processcoordination::kCoordinationSuccess) {
    ReportNotStarted(callback, id, result);
    return;
  }
  try {
    pending->call = build();
  } catch (...) {
    // Nothing is sent, so nothing would ever answer the wait: it ends now, failed.
    pending->ArriveSecond();
    processcoordination::CancelAllOutstandingNotifications(id, processcoordination::kCoordinationFailed);
    throw;
  }
  // True when the acceptance came first and had no call to send yet. If it is still to come, the
  // send function above does the sending.
  if (pending->ArriveSecond()) Send(connection, pending->call, id);
}

void BlockRequest::SendAfterWaiting(bool countedIn, const ServerReconnect::Ptr& connection, Value call,
                                    const BinaryAvailabilityCallback& callback, const Guid& id) {
  if (!countedIn) {
    ReportNotStarted(callback, id, processcoordination::kCoordinationNotInitialized);
    return;
  }
  const CoordinationResult result = processcoordination::GetBinaryDataWithAsyncNotification(id, callback, {});
  if (result != processcoordination::kCoordinationSuccess) {
    ReportNotStarted(callback, id, result);
    return;
  }
  Send(connection, call, id);
}

CoordinationResult BlockRequest::ToNotificationCancelReason(std::int32_t code) {
  switch (code) {
    case zelmarshal::kErrorBadArguments:
      return processcoordination::kCoordinationEmptyArgument;
    case zelmarshal::kErrorHandlerFailed:
      return processcoordination::kCoordinationFailed;
    case zelmarshal::kErrorNoSuchMethod:
      return processcoordination::kCoordinationNotSupported;
    case zelmarshal::kErrorNoSession:
      return processcoordination::kCoordinationNotInitialized;
    default:
      return processcoordination::kCoordinationFailed;
  }
}

void BlockRequest::Send(const ServerReconnect::Ptr& connection, const Value& call, const Guid& id) {
  // The success reply is ignored because the block itself comes through shared memory. The failure
  // handler captures just the Guid, which is enough to find the waiters.
  connection->SendDirectRequest(
      call, [](const Value&, std::int64_t) {},
      [id](std::int32_t code, const UTF16String&, std::int64_t) { OnRenderFailed(id, code); }, false, 0);
}

void BlockRequest::OnRenderFailed(const Guid& id, std::int32_t code) {
  if (code == zelmarshal::kErrorCancelled) return;  // the waiter stays, as the header says
  processcoordination::CancelAllOutstandingNotifications(id, ToNotificationCancelReason(code));
}

void BlockRequest::ReportNotStarted(const BinaryAvailabilityCallback& callback, const Guid& id,
                                    CoordinationResult result) {
  if (!callback) return;
  auto executor = processcoordination::GetDeliveryExecutor();
  if (!executor) executor = GetSharedExecutor();
  executor->Post([callback, id, result] { callback(id, {}, result); });
}

}  // namespace orvella
