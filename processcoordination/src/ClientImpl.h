#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "DeliveryQueue.h"
#include "ILocalServer.h"
#include "LocalServer.h"
#include "Utils/WeakSelf.h"
#include "zelcore/AsyncThreadedExecutor.h"
#include "zelcore/RecursiveMutex.h"

namespace processcoordination {

/// The process's one shared-memory client behind the exported functions: it keeps the callbacks
/// that wait for blocks and delivers every completion to them on the delivery executor (the shared
/// executor), never on the caller's stack, on an RPC thread or under a lock of this library.
///
/// A waiter is registered before the request that completes it leaves the process. Each waiter is
/// called once, by the first delivery for its identifier that runs after it was registered.
///
/// Any thread may call any member; the blocking ones are those of LocalServer, which wait until the
/// broker answers or Shutdown.
class ClientImpl : public ILocalServer::IAsyncCompletionClient {
 public:
  /// A client with its local server; HasLocalServer is false when the broker could be neither
  /// found nor launched (blocks up to about 60 s).
  static boost::shared_ptr<ClientImpl> Create();

  ClientImpl();
  ~ClientImpl() override;
  ClientImpl(const ClientImpl&) = delete;
  ClientImpl& operator=(const ClientImpl&) = delete;

  /// Ends the client: nothing reaches it any longer, its waiters and the deliveries not yet started
  /// are dropped without being called, its calls that wait for the broker return at once with
  /// their failure result, also those that start later, and it returns once none of its deliveries
  /// runs on another thread. It runs no task itself, waits for no other task of the executor and
  /// never for the broker, so it may run on the broker session's reader. May run inside a
  /// delivery, which then delivers to no further waiter. Call it once, under no lock.
  void Shutdown();

  bool HasLocalServer() const { return mLocalServer != nullptr; }

  /// When the broker connection was lost, a local server on a broker found or launched now replaces
  /// the lost one for every user, and the waits registered through the lost one are answered
  /// kCoordinationRemoteObjectGone. Blocks up to about 60 s while the broker is searched, never
  /// under a lock that another call of this client takes. True when the client is connected
  /// afterwards.
  bool Reconnect();
  boost::shared_ptr<zelcore::threads::AsyncThreadedExecutor> GetDeliveryExecutor() const { return mExecutor; }

  CoordinationResult BeginBinaryDataGeneration(const zelcore::utility::Guid& identifier, bool flag);
  CoordinationResult GetWritableBinaryData(std::uint64_t size,
                                           boost::shared_ptr<WritableBinaryReference>& out);
  CoordinationResult PutCompletedBinaryData(const zelcore::utility::Guid& identifier,
                                            const boost::shared_ptr<WritableBinaryReference>& data,
                                            bool handOver);
  CoordinationResult PutBinaryDataGenerationError(const zelcore::utility::Guid& identifier,
                                                  CoordinationResult error);
  CoordinationResult GetBinaryDataIfAvailable(const zelcore::utility::Guid& identifier,
                                              boost::shared_ptr<BinaryReference>& out);
  CoordinationResult GetBinaryDataOrRegisterNotification(const zelcore::utility::Guid& identifier,
                                                         const BinaryAvailabilityCallback& callback,
                                                         boost::shared_ptr<BinaryReference>& out,
                                                         const SendFunction& send);
  CoordinationResult GetBinaryDataWithAsyncNotification(const zelcore::utility::Guid& identifier,
                                                        const BinaryAvailabilityCallback& callback,
                                                        const SendFunction& send);
  CoordinationResult IsBinaryDataCurrentlyAvailable(const zelcore::utility::Guid& identifier);
  CoordinationResult IsBinaryDataCurrentlyWanted(const zelcore::utility::Guid& identifier);
  CoordinationResult MakeBinaryDataAlias(const zelcore::utility::Guid& source,
                                         boost::shared_ptr<BinaryReference> data,
                                         const zelcore::utility::Guid& alias);
  void CancelAllOutstandingNotifications(const zelcore::utility::Guid& identifier, CoordinationResult result);
  void FlushAllNotifications();

  // Reports of the local server; both only post to the delivery executor.
  void NotifyBinaryAvailability(const zelcore::utility::Guid& identifier,
                                boost::shared_ptr<BinaryReference> reference,
                                CoordinationResult result) override;
  void NotifyLostConnection() override;

 private:
  boost::shared_ptr<LocalServer> Server();
  /// Answers `waiters` with kCoordinationRemoteObjectGone, one delivery each.
  void AnswerLost(std::multimap<zelcore::utility::Guid, BinaryAvailabilityCallback>& waiters);
  /// Delivers to the identifier's waiters when the task runs: all of them, or with `connection`
  /// only while that is still the client's connection.
  void Deliver(const zelcore::utility::Guid& identifier, boost::shared_ptr<BinaryReference> reference,
               CoordinationResult result, std::optional<std::uint64_t> connection);
  void DoNotifyBinaryAvailability(const zelcore::utility::Guid& identifier,
                                  const boost::shared_ptr<BinaryReference>& reference,
                                  CoordinationResult result, std::optional<std::uint64_t> connection);

  std::mutex mReconnectMutex;  // serialises Reconnect; held while the broker is searched
  // Guards mWaiters, mLocalServer and mConnection; never held while calling out.
  zelcore::threads::RecursiveMutex mMutex;
  const boost::shared_ptr<zelcore::threads::AsyncThreadedExecutor> mExecutor;
  DeliveryQueue mDeliveries;  // every delivery of this client runs through it
  // Every wait of a caller for the broker; Shutdown abandons them.
  zelmarshal::AbandonableWaits mBrokerWaits;
  // Set by Create, replaced by Reconnect, released by Shutdown. Every waiter in mWaiters was
  // registered through the one set now.
  boost::shared_ptr<LocalServer> mLocalServer;
  std::uint64_t mConnection = 0;  // how many times Reconnect replaced mLocalServer
  std::multimap<zelcore::utility::Guid, BinaryAvailabilityCallback> mWaiters;
  orvella::utils::WeakSelf<ClientImpl> mSelf;
};

}  // namespace processcoordination
