#include "Model/BlockRequest.h"

#include "orvella/SharedObjects.h"
#include "zelcore/AsyncThreadedExecutor.h"
#include "zelmarshal/ErrorCode.h"

namespace orvella {

using processcoordination::BinaryAvailabilityCallback;
using processcoordination::CoordinationResult;
using zelcore::utility::Guid;
using Value = zelcore::serialization::Value;

void BlockRequest::SendWhenWaiting(const ServerReconnect::Ptr& connection, Value call,
                                   const BinaryAvailabilityCallback& callback, const Guid& id) {
  const CoordinationResult result = processcoordination::GetBinaryDataWithAsyncNotification(
      id, callback, [connection, call = std::move(call), id] { Send(connection, call, id); });
  if (result != processcoordination::kCoordinationSuccess) ReportNotStarted(callback, id, result);
}

void BlockRequest::SendAfterWaiting(const ServerReconnect::Ptr& connection, Value call,
                                    const BinaryAvailabilityCallback& callback, const Guid& id) {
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
