#pragma once

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "ILocalServer.h"
#include "Utils/WeakSelf.h"
#include "zelcore/RecursiveMutex.h"
#include "zelcore/Serialization.h"
#include "zelmarshal/MessageHandler.h"
#include "zelmarshal/RPCClient.h"
#include "zeltransport/Session.h"

namespace zelcore {
class MemoryMappedFile;
}

namespace processcoordination {

/// This process's end of the shared-memory protocol with the broker, over the broker client of
/// LaunchOrvellaManagerRPC, and the tables of the blocks the process references.
///
/// One LocalServer serves one broker session. The block references it hands out keep it alive, so
/// a reference that outlives the client stays readable and still tells the broker when the process
/// lets go of its block; a client made later on the same, still usable session takes the same
/// LocalServer over (CreateLocalServer), so that each block is dropped once, when the process's
/// last reference to it goes.
///
/// Any thread may call any member. The blocking calls (IsBinaryDataCurrentlyWanted,
/// GetBinaryDataIfAvailable when the block is not held here, GetWritableBinaryData,
/// GetBinaryDataWhenAvailableAsync with an empty send function) wait for the broker without a time
/// limit, until the caller's waits are abandoned, and must not run on a thread that delivers the
/// broker's messages. Replies, arrivals and the session's close reach this object only while it
/// lives; a reply that a caller stopped waiting for keeps it alive until it has been handled. A block
/// that the broker hands out after it went, for a wait sent through it, is given back at once while
/// the session is open.
class LocalServer : public ILocalServer, public boost::enable_shared_from_this<LocalServer> {
 public:
  template <typename Interface, typename Address>
  class LocalReference;
  using ReadReference = LocalReference<BinaryReference, void const*>;
  using WriteReference = LocalReference<WritableBinaryReference, void*>;

  /// The local server for the process's broker session with `owner` as its owner: the one that
  /// exists when it serves the same session and still finds it usable, else a new one. Null when
  /// the broker can be neither found nor launched (blocks up to about 60 s while it is searched).
  static boost::shared_ptr<LocalServer> CreateLocalServer(IAsyncCompletionClient* owner);

  LocalServer(IAsyncCompletionClient* owner, const boost::shared_ptr<zelmarshal::RPCClient>& client);
  ~LocalServer() override;
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  /// From now on `owner` (when it is still the owner) is told nothing. Returns once no report to
  /// it is under way.
  void DetachOwner(IAsyncCompletionClient* owner);

  /// Whether the broker session is open and was never judged lost.
  bool IsUsable();

  CoordinationResult IsBinaryDataCurrentlyAvailable(const zelcore::utility::Guid& identifier,
                                                    zelmarshal::AbandonableWaits& waits) override;
  CoordinationResult IsBinaryDataCurrentlyWanted(const zelcore::utility::Guid& identifier,
                                                 zelmarshal::AbandonableWaits& waits) override;
  CoordinationResult GetBinaryDataIfAvailable(const zelcore::utility::Guid& identifier,
                                              boost::shared_ptr<BinaryReference>& out,
                                              zelmarshal::AbandonableWaits& waits) override;
  CoordinationResult GetBinaryDataWhenAvailableAsync(const zelcore::utility::Guid& identifier,
                                                     const SendFunction& send,
                                                     zelmarshal::AbandonableWaits& waits) override;
  CoordinationResult CreateBinaryAlias(const zelcore::utility::Guid& source,
                                       boost::shared_ptr<BinaryReference> data,
                                       const zelcore::utility::Guid& alias) override;
  CoordinationResult GetWritableBinaryData(std::uint64_t size,
                                           boost::shared_ptr<WritableBinaryReference>& out,
                                           zelmarshal::AbandonableWaits& waits) override;
  CoordinationResult AssociateWritableBinaryWithIdentifier(
      const boost::shared_ptr<WritableBinaryReference>& data, const zelcore::utility::Guid& identifier,
      bool handOver) override;
  CoordinationResult PublishBinaryDataGenerationError(const zelcore::utility::Guid& identifier,
                                                      CoordinationResult error) override;

  /// Handles "BinaryDataArrived" (argument 0: the entries). An entry that cannot be read fails
  /// alone: its identifier's waiters get kCoordinationFailed when the identifier can be read.
  void BinaryDataArrived(const zelcore::serialization::Value& arguments);

  /// Entries of the four tables, for tests: identifiers, name records, read and writable refs.
  struct TableSizes {
    std::size_t identifiers = 0, names = 0, readReferences = 0, writableReferences = 0;
    friend bool operator==(const TableSizes&, const TableSizes&) = default;
  };
  TableSizes GetTableSizes();
  /// The local server that a new client would take over, if any (for tests).
  static boost::shared_ptr<LocalServer> GetCurrentForTesting();

 private:
  template <typename Interface, typename Address>
  friend class LocalReference;

  void Start();
  bool ProperlyInitialized();
  void OnSessionClosed();
  boost::shared_ptr<zeltransport::Session> CurrentSession();
  void NotifyOwner(const zelcore::utility::Guid& identifier,
                   const boost::shared_ptr<BinaryReference>& reference, CoordinationResult result);
  void NotifyOwnerLost();
  /// Asks the broker for a block with `call` and waits as part of `waits`; `make(*this,
  /// description)` enters the block in the tables and returns its reference.
  template <typename Reference, typename Make>
  CoordinationResult RequestBlock(const zelcore::serialization::Value& call,
                                  zelmarshal::AbandonableWaits& waits, boost::shared_ptr<Reference>& out,
                                  Make make);
  void DeliverArrivedReference(const zelcore::utility::Guid& identifier, const std::string& name,
                               std::uint64_t size, CoordinationResult result);

  // The table steps; all run under mMutex.
  CoordinationResult FindLocalReference(const zelcore::utility::Guid& identifier, const std::string& name,
                                        boost::shared_ptr<BinaryReference>& out);
  boost::shared_ptr<BinaryReference> FindOrMakeLocalReference(const zelcore::utility::Guid& identifier,
                                                              const std::string& name, std::uint64_t size);
  void AssociateIdentifierWithName(const std::string& name, const zelcore::utility::Guid& identifier);
  boost::shared_ptr<BinaryReference> MakeLocalReference(const zelcore::utility::Guid& identifier,
                                                        const std::string& name, std::uint64_t size);
  void ReferenceGoingAway(const std::string& name);
  void WritableReferenceGoingAway(const std::string& name);
  void HandedOver(const std::string& name);
  void ForgetIdentifiers(const std::string& name, std::vector<zelcore::utility::Guid>* forgotten);
  void SendDropReference(const std::string& name);

  // Guards the tables and mSession; the block references of this server lock it too. Taken before
  // the mapping cache's lock, never after.
  zelcore::threads::RecursiveMutex mMutex;
  // Guards mOwner; held while the owner is told something (which only queues work).
  std::mutex mOwnerMutex;
  IAsyncCompletionClient* mOwner;
  const boost::shared_ptr<zelmarshal::RPCClient> mClient;
  // The broker session while it is thought usable; emptied once it closed.
  boost::shared_ptr<zeltransport::Session> mSession;
  zelcore::utility::Guid mCloseHandlerId;
  boost::shared_ptr<zelmarshal::MessageHandler> mArrivalHandler;
  orvella::utils::WeakSelf<LocalServer> mSelf;

  std::map<zelcore::utility::Guid, std::string> mIdentifiers;  // identifier -> block
  std::multimap<std::string, zelcore::utility::Guid> mNames;   // block -> identifiers
  std::map<std::string, boost::weak_ptr<ReadReference>> mReadReferences;
  std::map<std::string, boost::weak_ptr<WriteReference>> mWritableReferences;
};

/// Whether `reference` was handed over to the broker (its mapping is gone, its release tells
/// nobody). False for a reference this library did not make.
bool IsHandedOver(WritableBinaryReference& reference);

}  // namespace processcoordination
