#include "ClientImpl.h"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "orvella/SharedObjects.h"
#include "zelcore/Trace.h"

namespace processcoordination {

using zelcore::threads::RecursiveMutex;
using zelcore::utility::Guid;

namespace {
constexpr char kTraceChannel[] = "processcoordination";
}

boost::shared_ptr<ClientImpl> ClientImpl::Create() {
  auto client = boost::make_shared<ClientImpl>();
  client->mSelf.Init(client);
  client->mLocalServer = LocalServer::CreateLocalServer(client.get());
  return client;
}

ClientImpl::ClientImpl() : mExecutor(orvella::GetSharedExecutor()), mDeliveries(mExecutor) {}

ClientImpl::~ClientImpl() { mDeliveries.Close(); }

void ClientImpl::Shutdown() {
  if (mSelf.Close()) return;
  boost::shared_ptr<LocalServer> localServer;
  {
    RecursiveMutex::ScopedLock lock(mMutex, "ClientImpl::Shutdown");
    localServer = std::move(mLocalServer);
  }
  // Once detached the local server reports nothing more, so nothing is queued after the Close.
  if (localServer) localServer->DetachOwner(this);
  // A delivery waited for below may itself wait for the broker, whose reply only the broker
  // session's reader can read, and this may run on that reader, or the reader may be held by a
  // host's callback that waits for this thread. Every wait for the broker therefore ends now,
  // wherever this runs, and those that start later at once: the client never waits for the broker
  // on its way out.
  mBrokerWaits.Abandon();
  mDeliveries.Close();
  std::multimap<Guid, BinaryAvailabilityCallback> dropped;
  {
    RecursiveMutex::ScopedLock lock(mMutex, "ClientImpl::Shutdown");
    dropped.swap(mWaiters);
  }
  // `dropped` and `localServer` are released here, outside every lock: the callbacks may hold
  // references whose release tells the broker.
}

bool ClientImpl::Reconnect() {
  std::lock_guard<std::mutex> guard(mReconnectMutex);
  const boost::shared_ptr<LocalServer> lost = Server();
  if (lost && lost->IsUsable()) return true;
  if (mSelf.IsClosing()) return false;
  const boost::shared_ptr<LocalServer> fresh = LocalServer::CreateLocalServer(this);
  if (!fresh) return false;
  // Detached first, so that a late report of its loss cannot reach the waits of the fresh one.
  if (lost) lost->DetachOwner(this);
  std::multimap<Guid, BinaryAvailabilityCallback> stranded;
  {
    RecursiveMutex::ScopedLock lock(mMutex, "ClientImpl::Reconnect");
    mLocalServer = fresh;
    ++mConnection;
    stranded.swap(mWaiters);
  }
  AnswerLost(stranded);
  return true;
}

CoordinationResult ClientImpl::BeginBinaryDataGeneration(const Guid&, bool) {
  return kCoordinationNotSupported;
}

boost::shared_ptr<LocalServer> ClientImpl::Server() {
  RecursiveMutex::ScopedLock lock(mMutex, "ClientImpl::Server");
  return mLocalServer;
}

CoordinationResult ClientImpl::GetWritableBinaryData(std::uint64_t size,
                                                     boost::shared_ptr<WritableBinaryReference>& out) {
  const boost::shared_ptr<LocalServer> localServer = Server();
  if (!localServer) return kCoordinationNotInitialized;
  return localServer->GetWritableBinaryData(size, out, mBrokerWaits);
}

CoordinationResult ClientImpl::PutCompletedBinaryData(const Guid& identifier,
                                                      const boost::shared_ptr<WritableBinaryReference>& data,
                                                      bool handOver) {
  const boost::shared_ptr<LocalServer> localServer = Server();
  if (!localServer) return kCoordinationNotInitialized;
  return localServer->AssociateWritableBinaryWithIdentifier(data, identifier, handOver);
}

CoordinationResult ClientImpl::PutBinaryDataGenerationError(const Guid& identifier,
                                                            CoordinationResult error) {
  const boost::shared_ptr<LocalServer> localServer = Server();
  if (!localServer) return kCoordinationNotInitialized;
  return localServer->PublishBinaryDataGenerationError(identifier, error);
}

CoordinationResult ClientImpl::GetBinaryDataIfAvailable(const Guid& identifier,
                                                        boost::shared_ptr<BinaryReference>& out) {
  out.reset();
  const boost::shared_ptr<LocalServer> localServer = Server();
  if (!localServer) return kCoordinationNotInitialized;
  return localServer->GetBinaryDataIfAvailable(identifier, out, mBrokerWaits);
}

CoordinationResult ClientImpl::GetBinaryDataOrRegisterNotification(const Guid& identifier,
                                                                   const BinaryAvailabilityCallback& callback,
                                                                   boost::shared_ptr<BinaryReference>& out,
                                                                   const SendFunction& send) {
  if (GetBinaryDataIfAvailable(identifier, out) == kCoordinationSuccess) return kCoordinationSuccess;
  return GetBinaryDataWithAsyncNotification(identifier, callback, send);
}

CoordinationResult ClientImpl::GetBinaryDataWithAsyncNotification(const Guid& identifier,
                                                                  const BinaryAvailabilityCallback& callback,
                                                                  const SendFunction& send) {
  if (callback.empty()) return kCoordinationEmptyArgument;
  boost::shared_ptr<LocalServer> localServer;
  {
    // Taken together, so that a reconnection answers every waiter of the server it replaces.
    RecursiveMutex::ScopedLock lock(mMutex, "ClientImpl::GetBinaryDataWithAsyncNotification");
    localServer = mLocalServer;
    if (!localServer) return kCoordinationNotInitialized;
    mWaiters.emplace(identifier, callback);  // after the identifier's earlier waiters
  }
  const CoordinationResult result =
      localServer->GetBinaryDataWhenAvailableAsync(identifier, send, mBrokerWaits);
  if (result != kCoordinationSuccess) NotifyBinaryAvailability(identifier, {}, kCoordinationFailed);
  return result;
}

CoordinationResult ClientImpl::IsBinaryDataCurrentlyAvailable(const Guid& identifier) {
  const boost::shared_ptr<LocalServer> localServer = Server();
  if (!localServer) return kCoordinationNotInitialized;
  return localServer->IsBinaryDataCurrentlyAvailable(identifier, mBrokerWaits);
}

CoordinationResult ClientImpl::IsBinaryDataCurrentlyWanted(const Guid& identifier) {
  const boost::shared_ptr<LocalServer> localServer = Server();
  if (!localServer) return kCoordinationNotInitialized;
  return localServer->IsBinaryDataCurrentlyWanted(identifier, mBrokerWaits);
}

CoordinationResult ClientImpl::MakeBinaryDataAlias(const Guid& source,
                                                   boost::shared_ptr<BinaryReference> data,
                                                   const Guid& alias) {
  const boost::shared_ptr<LocalServer> localServer = Server();
  if (!localServer) return kCoordinationNotInitialized;
  return localServer->CreateBinaryAlias(source, std::move(data), alias);
}

void ClientImpl::CancelAllOutstandingNotifications(const Guid& identifier, CoordinationResult result) {
  Deliver(identifier, {}, result, std::nullopt);
}

void ClientImpl::FlushAllNotifications() { mExecutor->Flush(); }

// A report of the local server concerns the waits sent through it, and a local server that was
// replaced reports nothing more (DetachOwner): the connection counted now is the report's.
void ClientImpl::NotifyBinaryAvailability(const Guid& identifier,
                                          boost::shared_ptr<BinaryReference> reference,
                                          CoordinationResult result) {
  std::uint64_t connection = 0;
  {
    RecursiveMutex::ScopedLock lock(mMutex, "ClientImpl::NotifyBinaryAvailability");
    connection = mConnection;
  }
  Deliver(identifier, std::move(reference), result, connection);
}

void ClientImpl::Deliver(const Guid& identifier, boost::shared_ptr<BinaryReference> reference,
                         CoordinationResult result, std::optional<std::uint64_t> connection) {
  // The task holds its own copy of the reference: the block stays referenced until it has run.
  mDeliveries.Post(
      mSelf.Bind([identifier, reference = std::move(reference), result, connection](ClientImpl& self) {
        self.DoNotifyBinaryAvailability(identifier, reference, result, connection);
      }));
}

// The waiters are taken now, not when a task runs: a wait registered after the loss is answered
// by the local server it went to.
void ClientImpl::NotifyLostConnection() {
  std::multimap<Guid, BinaryAvailabilityCallback> waiters;
  {
    RecursiveMutex::ScopedLock lock(mMutex, "ClientImpl::NotifyLostConnection");
    waiters.swap(mWaiters);
  }
  AnswerLost(waiters);
}

void ClientImpl::AnswerLost(std::multimap<Guid, BinaryAvailabilityCallback>& waiters) {
  // One delivery each, so that a callback that blocks holds up none of the others. The trace goes
  // there too: a loss is reported under the local server's owner lock, and a trace sink is a host's
  // callback.
  for (auto& [identifier, callback] : waiters) {
    mDeliveries.Post([callback = std::move(callback), identifier = identifier] {
      ZEL_TRACE(kTraceChannel, 10, "Async ID: " << identifier << " - Remote object is gone.");
      callback(identifier, {}, kCoordinationRemoteObjectGone);
    });
  }
}

void ClientImpl::DoNotifyBinaryAvailability(const Guid& identifier,
                                            const boost::shared_ptr<BinaryReference>& reference,
                                            CoordinationResult result,
                                            std::optional<std::uint64_t> connection) {
  ZEL_TRACE(kTraceChannel, 10, "Async ID: " << identifier << " CoordinationResult: " << result);
  // The callbacks are moved out of the waiters, not copied, and released after they have run,
  // outside the lock.
  std::vector<BinaryAvailabilityCallback> callbacks;
  {
    RecursiveMutex::ScopedLock lock(mMutex, "ClientImpl::DoNotifyBinaryAvailability");
    // Reconnect has answered the waiters of a replaced connection; those here now are the new one's.
    if (connection && *connection != mConnection) return;
    const auto [first, last] = mWaiters.equal_range(identifier);
    for (auto waiter = first; waiter != last; ++waiter) callbacks.push_back(std::move(waiter->second));
    mWaiters.erase(first, last);
  }
  for (const auto& callback : callbacks) {
    // A callback that was the client's last user leaves the others undelivered, as every waiter.
    if (mSelf.IsClosing()) break;
    try {
      callback(identifier, reference, result);
    } catch (...) {
      // One callback's failure must not cost the others their delivery.
      ZEL_TRACE(kTraceChannel, 0, "A delivery callback for " << identifier << " threw");
    }
  }
}

}  // namespace processcoordination
