#pragma once

#include <boost/shared_ptr.hpp>

#include "zelcore/Serialization.h"
#include "zelmarshal/Responder.h"
#include "zeltransport/Session.h"

/// The broker's side of the shared-memory protocol, on real POSIX shared memory.
///
/// - AllocateBinaryData creates a block (or reuses a freed one of the same size) and gives the
///   client its hold on it; PublishBinaryData2 names it by a Guid (with the hand-over flag the
///   publication takes the client's hold over), CreateBinaryDataAlias2 by a further Guid.
/// - GetBinaryDataIfAvailable hands a published block out at once; GetBinaryDataWhenAvailable
///   registers the client as a waiter, and each waiter gets one BinaryDataArrived when the block,
///   an alias of it or a generation error for its Guid arrives. The latest 4096 generation errors
///   are kept for clients that ask after they arrived; older ones are forgotten.
/// - DropReferenceToBinaryData2 ends the client's hold. A drop that crosses a hand-out (sent before
///   the client saw the block again) is told apart by its identifiers: each hand-out is counted
///   under the Guid it was made for, and a drop takes one of each Guid it names.
/// - A block with no holder goes back to the free list, its Guids forgotten; a published block
///   nobody has fetched yet survives its publisher. The holds and waits of a client whose session
///   closes are taken back. At exit every block is removed.
///
/// Clients are told apart by the reader thread of their session, on which all their calls arrive.
namespace orvellamanager::sharedmemory {

/// A session was accepted / closed (from the session's close handler).
void OnAccepted(const boost::shared_ptr<zeltransport::Session>& session);
void OnClosed(const boost::shared_ptr<zeltransport::Session>& session);

/// Removes blocks that a killed broker of this namespace left, and, at exit, all of this one's.
void RemoveStaleBlocks();
void RemoveAllBlocks();

void OnAllocateBinaryData(zelmarshal::Responder& responder, const zelcore::serialization::Value& arguments);
void OnPublishBinaryData2(zelmarshal::Responder& responder, const zelcore::serialization::Value& arguments);
void OnCreateBinaryDataAlias2(zelmarshal::Responder& responder,
                              const zelcore::serialization::Value& arguments);
void OnPublishBinaryDataGenerationError2(zelmarshal::Responder& responder,
                                         const zelcore::serialization::Value& arguments);
void OnDropReferenceToBinaryData2(zelmarshal::Responder& responder,
                                  const zelcore::serialization::Value& arguments);
void OnGetBinaryDataIfAvailable(zelmarshal::Responder& responder,
                                const zelcore::serialization::Value& arguments);
void OnGetBinaryDataWhenAvailable(zelmarshal::Responder& responder,
                                  const zelcore::serialization::Value& arguments);
void OnIsBinaryDataCurrentlyWanted(zelmarshal::Responder& responder,
                                   const zelcore::serialization::Value& arguments);

}  // namespace orvellamanager::sharedmemory
