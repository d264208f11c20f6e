#include "processcoordination/ProcessCoordination.h"

#include <mutex>

#include "ClientImpl.h"
#include "zelcore/Trace.h"

namespace processcoordination {

using zelcore::utility::Guid;

namespace {

// The one client of the process and the count of its users.
struct ClientState {
  // Serialises creating and destroying the client and every change of the count. Never held
  // while a client shuts down, since that waits for deliveries that may call in here.
  std::mutex lifecycle;
  std::int32_t users = 0;  // guarded by lifecycle
  // Guards `client` alone, so that the forwarding calls never wait for a creation under way.
  std::mutex pointer;
  boost::shared_ptr<ClientImpl> client;
};

ClientState& State() {
  static ClientState* const state = new ClientState;  // never destroyed: hosts may leave at exit
  return *state;
}

boost::shared_ptr<ClientImpl> CurrentClient() {
  ClientState& state = State();
  std::lock_guard<std::mutex> guard(state.pointer);
  return state.client;
}

void SetClient(boost::shared_ptr<ClientImpl> client) {
  ClientState& state = State();
  std::lock_guard<std::mutex> guard(state.pointer);
  state.client.swap(client);
}

}  // namespace

bool InitializeClient() {
  ClientState& state = State();
  boost::shared_ptr<ClientImpl> existing;
  {
    std::lock_guard<std::mutex> guard(state.lifecycle);
    ++state.users;
    existing = CurrentClient();
    if (!existing) {
      // A client without a local server has posted nothing, so it goes without a shutdown.
      auto client = ClientImpl::Create();  // keeps the shared executor while it lives
      if (client->HasLocalServer()) {
        SetClient(client);
        return true;
      }
      --state.users;
      return false;
    }
  }
  // A client whose broker went away looks for one again. Outside the lock, so that users leaving
  // meanwhile never wait for the search; the user counted in keeps the client alive.
  if (existing->Reconnect()) return true;
  UninitializeClient();
  return false;
}

void UninitializeClient() {
  ClientState& state = State();
  boost::shared_ptr<ClientImpl> leaving;
  {
    std::lock_guard<std::mutex> guard(state.lifecycle);
    if (state.users <= 0) return;
    if (--state.users == 0) {
      leaving = CurrentClient();
      SetClient(nullptr);
    }
  }
  if (leaving) leaving->Shutdown();
}

boost::shared_ptr<zelcore::threads::AsyncThreadedExecutor> GetDeliveryExecutor() {
  const auto client = CurrentClient();
  return client ? client->GetDeliveryExecutor() : nullptr;
}

CoordinationResult BeginBinaryDataGeneration(const Guid& identifier, bool flag) {
  const auto client = CurrentClient();
  return client ? client->BeginBinaryDataGeneration(identifier, flag) : kCoordinationNotInitialized;
}

CoordinationResult GetWritableBinaryData(std::uint64_t size,
                                         boost::shared_ptr<WritableBinaryReference>& out) {
  const auto client = CurrentClient();
  return client ? client->GetWritableBinaryData(size, out) : kCoordinationNotInitialized;
}

CoordinationResult PutCompletedBinaryData(const Guid& identifier,
                                          const boost::shared_ptr<WritableBinaryReference>& data,
                                          bool handOver) {
  const auto client = CurrentClient();
  return client ? client->PutCompletedBinaryData(identifier, data, handOver) : kCoordinationNotInitialized;
}

CoordinationResult PutBinaryDataGenerationError(const Guid& identifier, CoordinationResult error) {
  if (error != kCoordinationCancelled) ZEL_TRACE("processcoordination", 0, "Error: " << error);
  const auto client = CurrentClient();
  return client ? client->PutBinaryDataGenerationError(identifier, error) : kCoordinationNotInitialized;
}

CoordinationResult GetBinaryDataIfAvailable(const Guid& identifier, boost::shared_ptr<BinaryReference>& out) {
  const auto client = CurrentClient();
  return client ? client->GetBinaryDataIfAvailable(identifier, out) : kCoordinationNotInitialized;
}

CoordinationResult GetBinaryDataOrRegisterNotification(const Guid& identifier,
                                                       const BinaryAvailabilityCallback& callback,
                                                       boost::shared_ptr<BinaryReference>& out,
                                                       const SendFunction& send) {
  const auto client = CurrentClient();
  return client ? client->GetBinaryDataOrRegisterNotification(identifier, callback, out, send)
                : kCoordinationNotInitialized;
}

CoordinationResult GetBinaryDataWithAsyncNotification(const Guid& identifier,
                                                      const BinaryAvailabilityCallback& callback,
                                                      const SendFunction& send) {
  const auto client = CurrentClient();
  return client ? client->GetBinaryDataWithAsyncNotification(identifier, callback, send)
                : kCoordinationNotInitialized;
}

CoordinationResult IsBinaryDataCurrentlyAvailable(const Guid& identifier) {
  const auto client = CurrentClient();
  return client ? client->IsBinaryDataCurrentlyAvailable(identifier) : kCoordinationNotInitialized;
}

CoordinationResult IsBinaryDataCurrentlyWanted(const Guid& identifier) {
  const auto client = CurrentClient();
  return client ? client->IsBinaryDataCurrentlyWanted(identifier) : kCoordinationNotInitialized;
}

CoordinationResult MakeBinaryDataAlias(const Guid& source, boost::shared_ptr<BinaryReference> data,
                                       const Guid& alias) {
  const auto client = CurrentClient();
  return client ? client->MakeBinaryDataAlias(source, std::move(data), alias) : kCoordinationNotInitialized;
}

void CancelAllOutstandingNotifications(const Guid& identifier, CoordinationResult result) {
  if (const auto client = CurrentClient()) client->CancelAllOutstandingNotifications(identifier, result);
}

void FlushAllNotifications() {
  if (const auto client = CurrentClient()) client->FlushAllNotifications();
}

}  // namespace processcoordination
