#pragma once

#include <boost/function.hpp>
#include <cstdint>

#include "orvella/ServerReconnect.h"
#include "processcoordination/ProcessCoordination.h"
#include "zelcore/Guid.h"

namespace orvella {

/// How a renderer asks a server application for a block (a frame, a stretch of audio) that arrives
/// through shared memory: the host's callback becomes the waiter of the block's Guid, and the
/// server's request goes out on the renderer's connection. Shared by the video and audio renderers.
///
/// Whatever happens, the callback runs once on the delivery executor, never on the caller's stack:
/// with the block, the server's error, the mapped failure of the request, a cancellation, or the
/// reason the wait could not start. Without a shared-memory client there is no delivery executor
/// and the report of kCoordinationNotInitialized goes through the shared executor instead.
///
/// A caller that could not count in to the shared-memory client (its InitializeClient failed) is
/// answered kCoordinationNotInitialized and sends nothing, also while another user keeps a client:
/// that client goes with its last user, and its waiters with it, uncalled.
///
/// A request that the connection fails with -10005 (the server cancelled the work) completes
/// nothing: its waiter stays until the block arrives, the frame is cancelled or the broker
/// connection is lost. That is meant.
///
/// What is bound holds the connection and the callback, never the renderer.
class BlockRequest {
 public:
  using Value = zelcore::serialization::Value;

  /// Registers the waiter and returns at once; the call that `build` makes is sent once the broker
  /// has accepted the wait, and not at all when this process already holds the block. `build` runs
  /// once, on the calling thread, before this returns, while the broker answers the wait.
  /// `countedIn`: whether the caller holds a user's count of the shared-memory client.
  static void SendWhenWaiting(bool countedIn, const ServerReconnect::Ptr& connection,
                              const boost::function<Value()>& build,
                              const processcoordination::BinaryAvailabilityCallback& callback,
                              const zelcore::utility::Guid& id);

  /// Registers the waiter, blocks until the broker has answered (unless the block is held here),
  /// then sends `call` in any case, also when the block was already delivered.
  static void SendAfterWaiting(bool countedIn, const ServerReconnect::Ptr& connection, Value call,
                               const processcoordination::BinaryAvailabilityCallback& callback,
                               const zelcore::utility::Guid& id);

  /// The result that the waiters of a request failed by the connection with `code` receive:
  /// -10004 gives -3, -10003 -1, -10002 -2, -10001 -5, any other code -1.
  static processcoordination::CoordinationResult ToNotificationCancelReason(std::int32_t code);

 private:
  /// Sends `call` without bypassing a reconnection's queue; a failure completes the waiters of `id`.
  static void Send(const ServerReconnect::Ptr& connection, const Value& call,
                   const zelcore::utility::Guid& id);
  static void OnRenderFailed(const zelcore::utility::Guid& id, std::int32_t code);
  /// Reports a wait that could not start; nothing for an empty callback, which nobody would hear.
  static void ReportNotStarted(const processcoordination::BinaryAvailabilityCallback& callback,
                               const zelcore::utility::Guid& id,
                               processcoordination::CoordinationResult result);
};

}  // namespace orvella
