#pragma once

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "processcoordination/ProcessCoordination.h"
#include "zelmarshal/RPCClient.h"

namespace processcoordination {

/// This process's end of the shared-memory protocol with the broker (see LocalServer).
class ILocalServer {
 public:
  /// How the local server reports to the client that owns it. Both calls only queue work: they
  /// never block and never call back, so the local server may make them while it holds a lock.
  class IAsyncCompletionClient {
   public:
    /// A block arrived (`result` 0), a request for it failed, or its waiters are to be completed.
    virtual void NotifyBinaryAvailability(const zelcore::utility::Guid& identifier,
                                          boost::shared_ptr<BinaryReference> reference,
                                          CoordinationResult result) = 0;
    /// The connection to the broker is gone.
    virtual void NotifyLostConnection() = 0;

   protected:
    virtual ~IAsyncCompletionClient() = default;
  };

  // The calls that may wait for the broker do so as part of `waits`, the caller's: once it is
  // abandoned they return at once with their failure result.
  virtual CoordinationResult IsBinaryDataCurrentlyAvailable(const zelcore::utility::Guid& identifier,
                                                            zelmarshal::AbandonableWaits& waits) = 0;
  virtual CoordinationResult IsBinaryDataCurrentlyWanted(const zelcore::utility::Guid& identifier,
                                                         zelmarshal::AbandonableWaits& waits) = 0;
  virtual CoordinationResult GetBinaryDataIfAvailable(const zelcore::utility::Guid& identifier,
                                                      boost::shared_ptr<BinaryReference>& out,
                                                      zelmarshal::AbandonableWaits& waits) = 0;
  virtual CoordinationResult GetBinaryDataWhenAvailableAsync(const zelcore::utility::Guid& identifier,
                                                             const SendFunction& send,
                                                             zelmarshal::AbandonableWaits& waits) = 0;
  virtual CoordinationResult CreateBinaryAlias(const zelcore::utility::Guid& source,
                                               boost::shared_ptr<BinaryReference> data,
                                               const zelcore::utility::Guid& alias) = 0;
  virtual CoordinationResult GetWritableBinaryData(std::uint64_t size,
                                                   boost::shared_ptr<WritableBinaryReference>& out,
                                                   zelmarshal::AbandonableWaits& waits) = 0;
  virtual CoordinationResult AssociateWritableBinaryWithIdentifier(
      const boost::shared_ptr<WritableBinaryReference>& data, const zelcore::utility::Guid& identifier,
      bool handOver) = 0;
  virtual CoordinationResult PublishBinaryDataGenerationError(const zelcore::utility::Guid& identifier,
                                                              CoordinationResult error) = 0;
  virtual ~ILocalServer();
};

}  // namespace processcoordination
