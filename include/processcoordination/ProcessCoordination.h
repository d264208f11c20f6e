#pragma once

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "orvella/Export.h"
#include "processcoordination/BinaryReference.h"
#include "zelcore/AsyncThreadedExecutor.h"
#include "zelcore/Guid.h"

/// Named shared-memory blocks exchanged between processes through the broker.
///
/// A process asks for a block by the Guid under which it was or will be published, waits for it
/// with a callback, allocates a writable block and publishes it under a Guid, reports that a block
/// cannot be produced, gives a block a second Guid, and cancels or flushes waiting callbacks.
///
/// Every function may be called from any thread and throws nothing. All of them except
/// InitializeClient need a client: call InitializeClient once before and UninitializeClient once
/// after using them; without a client they answer kClientNotInitialized (-5).
///
/// The calls marked "blocks" wait for the broker without a time limit, until the last
/// UninitializeClient; they must not be called on a thread on which the RPC library delivers the
/// broker's messages (a delivery callback of this client is fine).
///
/// A request that the broker refuses (an error reply of any code, -10002 from an older broker that
/// lacks the method included, -10001 while the session is still open too) fails that call alone.
/// Only the close of the broker session counts as a lost connection.
namespace processcoordination {

/// The result of every call and the third argument of every delivery.
using CoordinationResult = std::int32_t;

inline constexpr CoordinationResult kCoordinationSuccess = 0;
/// Refused or failed; also "nobody wants it" from IsBinaryDataCurrentlyWanted.
inline constexpr CoordinationResult kCoordinationFailed = -1;
inline constexpr CoordinationResult kCoordinationNotSupported = -2;
/// An empty callback or an empty reference.
inline constexpr CoordinationResult kCoordinationEmptyArgument = -3;
/// The broker could not be asked, or the connection to it was lost. After a loss every wait is
/// answered so until the next InitializeClient connects again.
inline constexpr CoordinationResult kCoordinationRemoteObjectGone = -4;
inline constexpr CoordinationResult kCoordinationNotInitialized = -5;
/// What callers pass to CancelAllOutstandingNotifications when they withdraw a request.
inline constexpr CoordinationResult kCoordinationCancelled = -6;

/// Called once per wait with the identifier, the block (empty unless the result is 0) and the
/// result. Runs on the delivery executor, never on the caller's stack and never under a lock of
/// this library; it may call every function here, UninitializeClient included.
using BinaryAvailabilityCallback =
    boost::function<void(const zelcore::utility::Guid& identifier,
                         boost::shared_ptr<BinaryReference> reference, CoordinationResult result)>;

/// The request that makes the block appear (for a renderer, its render request); may be empty.
using SendFunction = boost::function<void()>;

/// Counts one user in, creating the client when there is none: blocks while the broker is found or
/// launched (up to about 60 s). When the client exists but its broker connection was lost, it
/// looks for a broker the same way, and the client then serves every user again, those counted in
/// before the loss too. True when a client with a broker connection exists afterwards; false when
/// the broker was neither reachable nor launchable, in which case the user is counted out again.
/// Only this call waits for a broker search: users leaving meanwhile and every other call go on.
ORVELLA_API bool InitializeClient();

/// Counts one user out. The last one destroys the client: its waiters, and its deliveries not yet
/// started, are dropped without being called, and it waits for the client's deliveries that run on
/// other threads, for nothing else. No delivery of the client starts once it has returned. It runs
/// no task itself. From inside a delivery callback it returns without waiting for that callback,
/// and the waiters that the same delivery has not reached yet are dropped. References handed out
/// stay valid.
///
/// It never waits for the broker, so it may run on any thread, one that delivers the broker's
/// messages too: the client's calls that wait for the broker, on any thread, those under way and
/// those that start afterwards, return at once with the result of a failed request
/// (kCoordinationRemoteObjectGone; kCoordinationFailed from IsBinaryDataCurrentlyWanted; 0 from
/// GetBinaryDataWithAsyncNotification, whose waiter is dropped with the others). A block that the
/// broker hands out for such a call afterwards goes back to it.
ORVELLA_API void UninitializeClient();

/// The executor on which deliveries run (the process's shared executor); empty without a client.
ORVELLA_API boost::shared_ptr<zelcore::threads::AsyncThreadedExecutor> GetDeliveryExecutor();

/// Always kCoordinationNotSupported with a client: generation is not announced from a client.
ORVELLA_API CoordinationResult BeginBinaryDataGeneration(const zelcore::utility::Guid& identifier, bool flag);

/// Asks the broker for a new block of `size` bytes and, on 0, puts a writable reference to it in
/// `out` (whose GetSize is what the broker gave). Otherwise `out` is left as it was. Blocks.
ORVELLA_API CoordinationResult GetWritableBinaryData(std::uint64_t size,
                                                     boost::shared_ptr<WritableBinaryReference>& out);

/// Publishes the written block `data` under `identifier`. With `handOver` the broker takes the
/// process's hold on the block over: `data` is detached (its mappings are gone and its release
/// tells nobody). Without it the process keeps the block and finds it locally under `identifier`.
/// kCoordinationEmptyArgument for an empty `data`.
ORVELLA_API CoordinationResult PutCompletedBinaryData(const zelcore::utility::Guid& identifier,
                                                      const boost::shared_ptr<WritableBinaryReference>& data,
                                                      bool handOver);

/// Tells the broker that the block for `identifier` cannot be produced; its waiters everywhere
/// receive `error`. Traces "Error: <error>" on "processcoordination" at level 0 unless the error is
/// kCoordinationCancelled, with or without a client.
ORVELLA_API CoordinationResult PutBinaryDataGenerationError(const zelcore::utility::Guid& identifier,
                                                            CoordinationResult error);

/// Empties `out`, then gives 0 and the block when this process holds it or the broker has it;
/// otherwise the broker's answer, or kCoordinationRemoteObjectGone when it could not be asked or
/// refused the request.
/// Blocks unless the block is held here. Without a client `out` is left as it was.
ORVELLA_API CoordinationResult GetBinaryDataIfAvailable(const zelcore::utility::Guid& identifier,
                                                        boost::shared_ptr<BinaryReference>& out);

/// GetBinaryDataIfAvailable; when that gives no block, GetBinaryDataWithAsyncNotification.
/// Blocks in its first step.
ORVELLA_API CoordinationResult GetBinaryDataOrRegisterNotification(const zelcore::utility::Guid& identifier,
                                                                   const BinaryAvailabilityCallback& callback,
                                                                   boost::shared_ptr<BinaryReference>& out,
                                                                   const SendFunction& send);

/// Registers `callback` for `identifier` and asks the broker for the block. The callback is
/// registered before anything leaves the process. With a `send` function the call returns at once
/// and `send` runs (on an RPC thread) once the broker has accepted the wait; whatever it throws is
/// traced, and the wait stands. With an empty one the call blocks until the broker has answered.
/// 0 when the wait was started, also when the broker connection is already lost (the callback then
/// receives kCoordinationRemoteObjectGone); kCoordinationEmptyArgument for an empty callback.
///
/// The callback later receives the block, the producer's error, kCoordinationFailed when the broker
/// refused the wait, kCoordinationRemoteObjectGone when the connection is lost, or what
/// CancelAllOutstandingNotifications gives it.
ORVELLA_API CoordinationResult GetBinaryDataWithAsyncNotification(const zelcore::utility::Guid& identifier,
                                                                  const BinaryAvailabilityCallback& callback,
                                                                  const SendFunction& send);

/// 0 when this process holds the block; otherwise GetBinaryDataIfAvailable's answer (blocks).
ORVELLA_API CoordinationResult IsBinaryDataCurrentlyAvailable(const zelcore::utility::Guid& identifier);

/// 0 when some process waits for `identifier`, else kCoordinationFailed (also when the request
/// failed). Blocks.
ORVELLA_API CoordinationResult IsBinaryDataCurrentlyWanted(const zelcore::utility::Guid& identifier);

/// Makes the block of `data` available under `alias` too, here and at the broker.
/// kCoordinationEmptyArgument for an empty `data`.
ORVELLA_API CoordinationResult MakeBinaryDataAlias(const zelcore::utility::Guid& source,
                                                   boost::shared_ptr<BinaryReference> data,
                                                   const zelcore::utility::Guid& alias);

/// Completes every waiter of `identifier` with (identifier, empty reference, result) on the
/// delivery executor, also those registered before that delivery runs. The broker is not told.
ORVELLA_API void CancelAllOutstandingNotifications(const zelcore::utility::Guid& identifier,
                                                   CoordinationResult result);

/// Returns once the deliveries posted before the call have run (see AsyncThreadedExecutor::Flush).
ORVELLA_API void FlushAllNotifications();

}  // namespace processcoordination
