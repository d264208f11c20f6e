#include "LocalServer.h"

#include <algorithm>
#include <atomic>
#include <boost/make_shared.hpp>
#include <exception>
#include <mutex>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include "BinaryReferenceAvailable.h"
#include "Wire/CallBuilders.h"
#include "Wire/MethodNames.h"
#include "Wire/ReplyStep.h"
#include "orvella/OrvellaManager.h"
#include "processcoordination/MappedFileCache.h"
#include "zelcore/Assertions.h"
#include "zelcore/MemoryMappedFile.h"
#include "zelcore/Trace.h"
#include "zelmarshal/ErrorCode.h"
#include "zelmarshal/MessageRegistrar.h"
#include "zelmarshal/NotificationHandler.h"

namespace processcoordination {

using orvellamanager::processcoordinationprotocol::BinaryReferenceAvailable;
using orvellamanager::processcoordinationprotocol::BinaryReferenceDescription;
using zelcore::threads::RecursiveMutex;
using zelcore::utility::Guid;
namespace methods = orvella::methods::coordination;

ILocalServer::~ILocalServer() = default;

namespace {

inline constexpr orvella::ArgumentsOf<UTF8String, Guid, bool> MakeNameGuidAndBoolArguments;
inline constexpr orvella::ArgumentsOf<Guid, UTF8String, Guid> MakeGuidNameAndGuidArguments;
inline constexpr orvella::ArgumentsOf<Guid, std::int32_t> MakeGuidAndLongArguments;
inline constexpr orvella::ArgumentsOf<UTF8String, orvella::GuidVector> MakeNameAndGuidVectorArguments;
inline constexpr orvella::CallOf BuildCallWithNameGuidAndBool{MakeNameGuidAndBoolArguments};
inline constexpr orvella::CallOf BuildCallWithGuidNameAndGuid{MakeGuidNameAndGuidArguments};
inline constexpr orvella::CallOf BuildCallWithGuidAndLong{MakeGuidAndLongArguments};
inline constexpr orvella::CallOf BuildCallWithNameAndGuidVector{MakeNameAndGuidVectorArguments};

constexpr char kTraceChannel[] = "processcoordination";

// The local server a new client takes over, and the registration of the arrival handler, whose
// name is process-wide: a server going away must not unregister its successor's handler.
struct Registry {
  std::recursive_mutex mutex;  // guards current and every Register/UnRegister of the arrival handler
  boost::weak_ptr<LocalServer> current;
};

Registry& TheRegistry() {
  static Registry* const registry = new Registry;  // never destroyed: references die at exit too
  return *registry;
}

// Calls `arrived(entry)` for each entry of a "BinaryDataArrived" that can be read, in order, and
// `unreadable(identifier)` for one that cannot, when its identifier can be read.
template <typename Arrived, typename Unreadable>
void ForEachArrival(const zelcore::serialization::Value& arguments, Arrived arrived, Unreadable unreadable) {
  zelcore::serialization::Array entries;
  try {
    const auto& list = orvella::wire::AsArray(arguments);
    if (list.empty()) throw orvella::WireCastError("the entries");
    entries = orvella::wire::AsArray(list.front());
  } catch (const std::exception& error) {
    ZEL_TRACE(kTraceChannel, 0, "Unreadable BinaryDataArrived: " << error.what());
    return;
  }
  for (const auto& element : entries) {
    BinaryReferenceAvailable entry;
    try {
      entry = orvella::WireFormat<BinaryReferenceAvailable>::Read(element);
      if (entry.reference.result == kCoordinationSuccess && entry.reference.filename.empty()) {
        throw orvella::WireCastError("a block name");
      }
    } catch (const std::exception& error) {
      ZEL_TRACE(kTraceChannel, 0, "Unreadable BinaryDataArrived entry: " << error.what());
      try {
        unreadable(orvella::GetGuidPropertyInMap(orvella::wire::AsObject(element), "identifier"));
      } catch (const std::exception&) {
      }
      continue;
    }
    arrived(entry);
  }
}

// Stays registered when its local server goes while the broker session is still open: the broker
// still hands out the blocks of the waits sent through that server, and each hand-out is a hold of
// this process, which nothing here would ever give back.
class ArrivalHandler : public zelmarshal::NotificationHandler {
 public:
  ArrivalHandler(boost::weak_ptr<LocalServer> server, boost::weak_ptr<zeltransport::Session> session,
                 UTF16String clientName)
      : mServer(std::move(server)), mSession(std::move(session)), mClientName(std::move(clientName)) {}

  void HandleNotification(const zelcore::serialization::Value& arguments) override {
    if (const auto server = mServer.lock()) {
      server->BinaryDataArrived(arguments);
      return;
    }
    const auto session = mSession.lock();
    if (!session || !session->IsOpen()) return;
    // No reference of that server is left (they keep it alive): every block handed out is fresh.
    zelmarshal::RPCClient client(session, mClientName);
    ForEachArrival(
        arguments,
        [&client](const BinaryReferenceAvailable& entry) {
          if (entry.reference.result != kCoordinationSuccess) return;
          client.SendNotification(BuildCallWithNameAndGuidVector(methods::kDropReferenceToBinaryData2,
                                                                 entry.reference.filename,
                                                                 orvella::GuidVector{entry.identifier}));
        },
        [](const Guid&) {});
  }

 private:
  const boost::weak_ptr<LocalServer> mServer;
  const boost::weak_ptr<zeltransport::Session> mSession;
  const UTF16String mClientName;
};

// A description that names a block, or the initial result when the reply holds none.
BinaryReferenceDescription ReadDescription(const zelcore::serialization::Value& reply,
                                           const BinaryReferenceDescription& initial) {
  const zelcore::serialization::Value value =
      orvella::wire::IsNil(reply) ? zelcore::serialization::Value()
                                  : orvella::wire::Lookup(orvella::wire::AsObject(reply), "value");
  if (!value) return initial;
  BinaryReferenceDescription description = orvella::AnyToBinaryReferenceDescription(value);
  if (description.result == kCoordinationSuccess && description.filename.empty()) return initial;
  return description;
}

// Every request to the broker goes out here, with a reply step: what a step does after its reply
// was read (a host's send function, for one) then never counts as an unreadable reply, which would
// run the failure handler as well. With `waits` the caller waits for it as part of them; since they
// may be abandoned, the handlers keep what they use themselves.
void Ask(zelmarshal::RPCClient& client, const zelcore::serialization::Value& call,
         const orvella::ReplyStep& ok, const zelmarshal::FailureHandlerFunction& fail,
         zelmarshal::AbandonableWaits* waits) {
  if (waits != nullptr) {
    client.SendRequestAndWait(call, ok, fail, *waits);
  } else {
    client.SendRequest(call, ok, fail);
  }
}

// What a request for a block gives its caller, shared with the reply's handler, which makes the
// reference. A caller that stopped waiting leaves it to the handler, and the reference made for it
// goes with the handler: the broker then hears the drop of what it handed out.
template <typename Reference>
struct BlockOutcome {
  std::mutex mutex;  // guards both below
  CoordinationResult result = kCoordinationRemoteObjectGone;
  boost::shared_ptr<Reference> reference;
};

// For a blocking request whose caller keeps its initial result when the request fails.
void IgnoreFailure(std::int32_t, const UTF16String&, std::int64_t) {}

}  // namespace

// ---- references ---------------------------------------------------------------------------------

template <typename Interface, typename Address>
class LocalServer::LocalReference : public Interface {
 public:
  LocalReference(boost::shared_ptr<LocalServer> owner, std::string name, std::uint64_t size)
      : mOwner(std::move(owner)), mName(std::move(name)), mSize(size), mMappingSize(size) {}

  ~LocalReference() override {
    RecursiveMutex::ScopedLock lock(mOwner->mMutex, "LocalReference::~LocalReference");
    if (mName.empty()) return;
    GiveMappingBack();
    if constexpr (kWritable) {
      mOwner->WritableReferenceGoingAway(mName);
    } else {
      mOwner->ReferenceGoingAway(mName);
    }
  }

  std::uint64_t GetSize() override { return mSize; }

  Address MapIntoCurrentProcess() override {
    RecursiveMutex::ScopedLock lock(mOwner->mMutex, "LocalReference::MapIntoCurrentProcess");
    if (++mMapCount == 1) {
      ZEL_CONTRACT(mMemoryMappedFile == NULL);
      // Both kinds map writable: a reader may process a block in place (the audio reader's channel
      // pointers invite it), and a cached mapping then serves either kind.
      mMemoryMappedFile = mName.empty() ? nullptr : GetCachedMemoryMappedFile(mName, mMappingSize, true);
      if (mMemoryMappedFile == nullptr) {
        --mMapCount;
        return nullptr;
      }
    }
    return mMemoryMappedFile != nullptr ? mMemoryMappedFile->GetAddress() : nullptr;
  }

  void UnmapFromCurrentProcess(Address inData) override {
    RecursiveMutex::ScopedLock lock(mOwner->mMutex, "LocalReference::UnmapFromCurrentProcess");
    ZEL_CONTRACT(mMemoryMappedFile != NULL);
    ZEL_CONTRACT(mMemoryMappedFile->GetAddress() == inData);
    if (--mMapCount == 0) GiveMappingBack();
  }

  /// Detaches the reference from its block: the mapping goes back, the tables forget it, and its
  /// release later tells nobody.
  void DropLocalReference() {
    RecursiveMutex::ScopedLock lock(mOwner->mMutex, "LocalReference::DropLocalReference");
    GiveMappingBack();
    if (mName.empty()) return;
    mOwner->HandedOver(mName);
    mName.clear();
  }

  bool IsDetached() {
    RecursiveMutex::ScopedLock lock(mOwner->mMutex, "LocalReference::IsDetached");
    return mName.empty();
  }

  const std::string& Name() const { return mName; }  // read under the owner's lock
  LocalServer& Owner() const { return *mOwner; }

 private:
  static constexpr bool kWritable = std::is_same_v<Interface, WritableBinaryReference>;

  void GiveMappingBack() {
    if (mMemoryMappedFile == nullptr) return;
    ReturnCachedMemoryMappedFile(mName, mMemoryMappedFile);
    mMemoryMappedFile = nullptr;
  }

  // Kept strongly: the tables and the broker client must outlive every reference.
  const boost::shared_ptr<LocalServer> mOwner;
  // The rest is guarded by the owner's lock.
  std::string mName;  // empty once detached
  const std::uint64_t mSize;
  const std::uint64_t mMappingSize;
  zelcore::MemoryMappedFile* mMemoryMappedFile = nullptr;  // set while mMapCount > 0
  std::int32_t mMapCount = 0;
};

bool IsHandedOver(WritableBinaryReference& reference) {
  auto* local = dynamic_cast<LocalServer::WriteReference*>(&reference);
  return local != nullptr && local->IsDetached();
}

// ---- creation and lifetime ----------------------------------------------------------------------

boost::shared_ptr<LocalServer> LocalServer::CreateLocalServer(IAsyncCompletionClient* owner) {
  boost::shared_ptr<zelmarshal::RPCClient> client;
  try {
    client = orvella::LaunchOrvellaManagerRPC();
  } catch (...) {
    ZEL_TRACE(kTraceChannel, 0, "The broker can be neither found nor launched");
  }
  if (!client) return {};
  const boost::shared_ptr<zeltransport::Session> session = client->GetSession();

  Registry& registry = TheRegistry();
  boost::shared_ptr<LocalServer> current;  // released after the guard: it may be the last owner
  std::lock_guard<std::recursive_mutex> guard(registry.mutex);
  if ((current = registry.current.lock())) {
    if (current->mClient->GetSession() == session && current->IsUsable()) {
      std::lock_guard<std::mutex> ownerGuard(current->mOwnerMutex);
      current->mOwner = owner;
      return current;
    }
  }
  auto server = boost::make_shared<LocalServer>(owner, client);
  server->mSelf.Init(server);
  if (!server->ProperlyInitialized()) return {};
  server->Start();
  registry.current = server;
  return server;
}

LocalServer::LocalServer(IAsyncCompletionClient* owner,
                         const boost::shared_ptr<zelmarshal::RPCClient>& client)
    : mOwner(owner), mClient(client), mSession(client ? client->GetSession() : nullptr) {}

// Called under the registry's lock.
void LocalServer::Start() {
  mArrivalHandler = boost::make_shared<ArrivalHandler>(mSelf.Weak(), mSession, mClient->GetName());
  // Only the broker hands out blocks: the same call from any other session is no such method.
  zelmarshal::MessageRegistrar::Instance()->Register(methods::kBinaryDataArrived, mArrivalHandler, mSession);
  RecursiveMutex::ScopedLock lock(mMutex, "LocalServer::Start");
  mCloseHandlerId =
      mSession->AddCloseHandler([self = mSelf.Weak()](const boost::shared_ptr<zeltransport::Session>&) {
        if (auto server = self.lock()) server->OnSessionClosed();
        return zeltransport::kTransportNoError;
      });
}

LocalServer::~LocalServer() {
  mSelf.Close();
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::recursive_mutex> guard(registry.mutex);
    auto* registrar = zelmarshal::MessageRegistrar::Instance();
    // While the session is open, the handler gives back what the broker still hands out.
    const bool open = mClient && mClient->GetSession() && mClient->GetSession()->IsOpen();
    if (mArrivalHandler && !open && registrar->Find(methods::kBinaryDataArrived) == mArrivalHandler) {
      registrar->UnRegister(methods::kBinaryDataArrived);
    }
  }
  if (mClient && mClient->GetSession()) mClient->GetSession()->RemoveCloseHandler(mCloseHandlerId);
}

bool LocalServer::ProperlyInitialized() {
  RecursiveMutex::ScopedLock lock(mMutex, "LocalServer::ProperlyInitialized");
  return mOwner != nullptr && mSession != nullptr;
}

bool LocalServer::IsUsable() {
  RecursiveMutex::ScopedLock lock(mMutex, "LocalServer::IsUsable");
  return mSession && mSession->IsOpen();
}

void LocalServer::DetachOwner(IAsyncCompletionClient* owner) {
  std::lock_guard<std::mutex> guard(mOwnerMutex);
  if (mOwner == owner) mOwner = nullptr;
}

boost::shared_ptr<zeltransport::Session> LocalServer::CurrentSession() {
  RecursiveMutex::ScopedLock lock(mMutex, "LocalServer::CurrentSession");
  return mSession;
}

void LocalServer::OnSessionClosed() {
  bool wasUsable = false;
  {
    RecursiveMutex::ScopedLock lock(mMutex, "LocalServer::OnSessionClosed");
    wasUsable = mSession != nullptr;
    mSession.reset();
  }
  if (wasUsable) NotifyOwnerLost();
}

void LocalServer::NotifyOwner(const Guid& identifier, const boost::shared_ptr<BinaryReference>& reference,
                              CoordinationResult result) {
  std::lock_guard<std::mutex> guard(mOwnerMutex);
  if (mOwner != nullptr) mOwner->NotifyBinaryAvailability(identifier, reference, result);
}

void LocalServer::NotifyOwnerLost() {
  std::lock_guard<std::mutex> guard(mOwnerMutex);
  if (mOwner != nullptr) mOwner->NotifyLostConnection();
}

boost::shared_ptr<LocalServer> LocalServer::GetCurrentForTesting() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::recursive_mutex> guard(registry.mutex);
  return registry.current.lock();
}

LocalServer::TableSizes LocalServer::GetTableSizes() {
  RecursiveMutex::ScopedLock lock(mMutex, "LocalServer::GetTableSizes");
  return {mIdentifiers.size(), mNames.size(), mReadReferences.size(), mWritableReferences.size()};
}

// ---- tables -------------------------------------------------------------------------------------

CoordinationResult LocalServer::FindLocalReference(const Guid& identifier, const std::string& name,
                                                   boost::shared_ptr<BinaryReference>& out) {
  RecursiveMutex::ScopedLock lock(mMutex, "LocalServer::FindLocalReference");
  if (auto entry = mReadReferences.find(name); entry != mReadReferences.end()) {
    if (auto alive = entry->second.lock()) {
      out = alive;
      AssociateIdentifierWithName(name, identifier);
      return kCoordinationSuccess;
    }
  }
  if (auto entry = mWritableReferences.find(name); entry != mWritableReferences.end()) {
    if (auto alive = entry->second.lock()) {
      out = MakeLocalReference(identifier, name, alive->GetSize());
      return kCoordinationSuccess;
    }
  }
  return kCoordinationFailed;
}

// The reference held for the block `name`, else a new one. The broker gave a hold on that block,
// so it is the one delivered and later dropped, also when `identifier` is recorded for another.
boost::shared_ptr<BinaryReference> LocalServer::FindOrMakeLocalReference(const Guid& identifier,
                                                                         const std::string& name,
                                                                         std::uint64_t size) {
  boost::shared_ptr<BinaryReference> found;
  if (FindLocalReference(identifier, name, found) == kCoordinationSuccess) return found;
  return MakeLocalReference(identifier, name, size);
}

void LocalServer::AssociateIdentifierWithName(const std::string& name, const Guid& identifier) {
  mIdentifiers[identifier] = name;
  // Once each: a block found again and again while it is held must not grow the table.
  const auto [first, last] = mNames.equal_range(name);
  if (std::none_of(first, last, [&identifier](const auto& record) { return record.second == identifier; }))
    mNames.emplace(name, identifier);
}

boost::shared_ptr<BinaryReference> LocalServer::MakeLocalReference(const Guid& identifier,
                                                                   const std::string& name,
                                                                   std::uint64_t size) {
  auto reference = boost::make_shared<ReadReference>(shared_from_this(), name, size);
  mReadReferences[name] = reference;
  AssociateIdentifierWithName(name, identifier);
  return reference;
}

void LocalServer::ReferenceGoingAway(const std::string& name) {
  RecursiveMutex::ScopedLock lock(mMutex, "LocalServer::ReferenceGoingAway");
  auto entry = mReadReferences.find(name);
  if (entry == mReadReferences.end() || !entry->second.expired()) return;
  mReadReferences.erase(entry);
  if (mWritableReferences.count(name) == 0) SendDropReference(name);
}

void LocalServer::WritableReferenceGoingAway(const std::string& name) {
  RecursiveMutex::ScopedLock lock(mMutex, "LocalServer::WritableReferenceGoingAway");
  auto entry = mWritableReferences.find(name);
  if (entry == mWritableReferences.end() || !entry->second.expired()) return;
  mWritableReferences.erase(entry);
  if (mReadReferences.count(name) == 0) SendDropReference(name);
}

// The writable reference of `name` was handed over to the broker, and with it the process's hold
// on the block: the tables forget the block, so that no release here ever drops it. A read view of
// it that is still held stays readable, but is no longer found by its identifiers.
void LocalServer::HandedOver(const std::string& name) {
  RecursiveMutex::ScopedLock lock(mMutex, "LocalServer::HandedOver");
  mWritableReferences.erase(name);
  mReadReferences.erase(name);
  ForgetIdentifiers(name, nullptr);
}

void LocalServer::ForgetIdentifiers(const std::string& name, std::vector<Guid>* forgotten) {
  std::set<Guid> identifiers;
  const auto [first, last] = mNames.equal_range(name);
  for (auto record = first; record != last; ++record) identifiers.insert(record->second);
  mNames.erase(first, last);
  for (const Guid& identifier : identifiers) {
    auto recorded = mIdentifiers.find(identifier);
    if (recorded != mIdentifiers.end() && recorded->second == name) mIdentifiers.erase(recorded);
  }
  if (forgotten != nullptr) forgotten->assign(identifiers.begin(), identifiers.end());
}

// The process's last reference to the block went: the broker hears it, under the lock, so that a
// new reference of the block made meanwhile is announced only after this drop.
void LocalServer::SendDropReference(const std::string& name) {
  std::vector<Guid> identifiers;
  ForgetIdentifiers(name, &identifiers);
  mClient->SendNotification(
      BuildCallWithNameAndGuidVector(methods::kDropReferenceToBinaryData2, name, identifiers));
}

// ---- operations ---------------------------------------------------------------------------------

CoordinationResult LocalServer::IsBinaryDataCurrentlyAvailable(const Guid& identifier,
                                                               zelmarshal::AbandonableWaits& waits) {
  {
    RecursiveMutex::ScopedLock lock(mMutex, "LocalServer::IsBinaryDataCurrentlyAvailable");
    if (auto recorded = mIdentifiers.find(identifier); recorded != mIdentifiers.end()) {
      boost::shared_ptr<BinaryReference> found;
      if (FindLocalReference(identifier, recorded->second, found) == kCoordinationSuccess) {
        return kCoordinationSuccess;
      }
    }
  }
  boost::shared_ptr<BinaryReference> temporary;
  return GetBinaryDataIfAvailable(identifier, temporary, waits);
}

CoordinationResult LocalServer::IsBinaryDataCurrentlyWanted(const Guid& identifier,
                                                            zelmarshal::AbandonableWaits& waits) {
  const auto wanted = boost::make_shared<std::atomic<bool>>(false);
  Ask(*mClient, orvella::BuildCallWithGuid(methods::kIsBinaryDataCurrentlyWanted, identifier),
      orvella::ReplyStep(
          [](const zelcore::serialization::Value& reply) { return orvella::GetBoolProperty(reply, "value"); },
          [wanted](bool answer) { *wanted = answer; }),
      IgnoreFailure, &waits);
  return *wanted ? kCoordinationSuccess : kCoordinationFailed;
}

// The reply's handler makes the reference on the thread that reads the reply, so that a reply that
// comes after its caller stopped waiting still gives back the block. The caller takes the
// reference when the handler made it before the wait ended.
template <typename Reference, typename Make>
CoordinationResult LocalServer::RequestBlock(const zelcore::serialization::Value& call,
                                             zelmarshal::AbandonableWaits& waits,
                                             boost::shared_ptr<Reference>& out, Make make) {
  const auto outcome = boost::make_shared<BlockOutcome<Reference>>();
  Ask(*mClient, call,
      orvella::ReplyStep(
          [](const zelcore::serialization::Value& reply) {
            return ReadDescription(reply, BinaryReferenceDescription{kCoordinationRemoteObjectGone, "", 0});
          },
          [outcome, self = shared_from_this(), make](const BinaryReferenceDescription& description) {
            boost::shared_ptr<Reference> made;
            if (description.result == kCoordinationSuccess) made = make(*self, description);
            const std::lock_guard<std::mutex> guard(outcome->mutex);
            outcome->result = description.result;
            outcome->reference = std::move(made);
          }),
      IgnoreFailure, &waits);
  const std::lock_guard<std::mutex> guard(outcome->mutex);
  if (outcome->result != kCoordinationSuccess) return outcome->result;
  out = std::move(outcome->reference);
  return kCoordinationSuccess;
}

CoordinationResult LocalServer::GetBinaryDataIfAvailable(const Guid& identifier,
                                                         boost::shared_ptr<BinaryReference>& out,
                                                         zelmarshal::AbandonableWaits& waits) {
  {
    RecursiveMutex::ScopedLock lock(mMutex, "LocalServer::GetBinaryDataIfAvailable");
    if (auto recorded = mIdentifiers.find(identifier); recorded != mIdentifiers.end()) {
      if (FindLocalReference(identifier, recorded->second, out) == kCoordinationSuccess) {
        return kCoordinationSuccess;
      }
    }
  }
  // The second look covers a block that arrived or was made meanwhile: one read reference per block.
  return RequestBlock(
      orvella::BuildCallWithGuid(methods::kGetBinaryDataIfAvailable, identifier), waits, out,
      [identifier](LocalServer& self, const BinaryReferenceDescription& description) {
        RecursiveMutex::ScopedLock lock(self.mMutex, "LocalServer::GetBinaryDataIfAvailable2");
        return self.FindOrMakeLocalReference(identifier, description.filename, description.size);
      });
}

CoordinationResult LocalServer::GetWritableBinaryData(std::uint64_t size,
                                                      boost::shared_ptr<WritableBinaryReference>& out,
                                                      zelmarshal::AbandonableWaits& waits) {
  return RequestBlock(orvella::BuildCallWithUInt64(methods::kAllocateBinaryData, size), waits, out,
                      [](LocalServer& self, const BinaryReferenceDescription& description) {
                        RecursiveMutex::ScopedLock lock(self.mMutex, "LocalServer::GetWritableBinaryData");
                        auto reference = boost::make_shared<WriteReference>(
                            self.shared_from_this(), description.filename, description.size);
                        self.mWritableReferences[description.filename] = reference;
                        return reference;
                      });
}

CoordinationResult LocalServer::GetBinaryDataWhenAvailableAsync(const Guid& identifier,
                                                                const SendFunction& send,
                                                                zelmarshal::AbandonableWaits& waits) {
  ZEL_TRACE(kTraceChannel, 10, "Request binary ID: " << identifier);
  boost::shared_ptr<BinaryReference> found;
  boost::shared_ptr<zeltransport::Session> session;
  {
    RecursiveMutex::ScopedLock lock(mMutex, "LocalServer::GetBinaryDataWhenAvailableAsync");
    if (auto recorded = mIdentifiers.find(identifier); recorded != mIdentifiers.end()) {
      FindLocalReference(identifier, recorded->second, found);
    }
    session = mSession;
  }
  if (found) {
    NotifyOwner(identifier, found, kCoordinationSuccess);
    return kCoordinationSuccess;
  }
  if (!session || session->IsClosed()) {
    // Nobody would ever answer this wait: the waiter hears so, once, through its callback.
    NotifyOwner(identifier, {}, kCoordinationRemoteObjectGone);
    return kCoordinationSuccess;
  }
  const zelcore::serialization::Value call =
      orvella::BuildCallWithGuid(methods::kGetBinaryDataWhenAvailable, identifier);
  const orvella::ReplyStep accepted(orvella::IgnoreReply(), [session, send] {
    if (session->IsOpen() && !send.empty()) send();
  });
  const zelmarshal::FailureHandlerFunction refused = [session, identifier, self = mSelf.Weak()](
                                                         std::int32_t, const UTF16String&, std::int64_t) {
    if (session->IsOpen()) {
      if (auto server = self.lock()) server->NotifyOwner(identifier, {}, kCoordinationFailed);
    }
  };
  // Without a send function the caller sends its own request once the broker has answered.
  Ask(*mClient, call, accepted, refused, send.empty() ? &waits : nullptr);
  return kCoordinationSuccess;
}

CoordinationResult LocalServer::CreateBinaryAlias(const Guid& source, boost::shared_ptr<BinaryReference> data,
                                                  const Guid& alias) {
  if (!data) return kCoordinationEmptyArgument;
  auto* local = dynamic_cast<ReadReference*>(data.get());
  if (local == nullptr || &local->Owner() != this) return kCoordinationFailed;
  std::string name;
  {
    RecursiveMutex::ScopedLock lock(mMutex, "LocalServer::CreateBinaryAlias");
    name = local->Name();
    if (name.empty()) return kCoordinationFailed;
    // A view that the tables no longer hold (its block was handed over) is found by no identifier;
    // recorded, the alias would find the next reference of that name, to whatever the block holds then.
    const auto held = mReadReferences.find(name);
    if (held != mReadReferences.end() && held->second.lock().get() == local) {
      AssociateIdentifierWithName(name, alias);
    }
  }
  mClient->SendNotification(
      BuildCallWithGuidNameAndGuid(methods::kCreateBinaryDataAlias2, source, name, alias));
  return kCoordinationSuccess;
}

CoordinationResult LocalServer::AssociateWritableBinaryWithIdentifier(
    const boost::shared_ptr<WritableBinaryReference>& data, const Guid& identifier, bool handOver) {
  if (!data) return kCoordinationEmptyArgument;
  auto* local = dynamic_cast<WriteReference*>(data.get());
  if (local == nullptr || &local->Owner() != this) return kCoordinationFailed;
  std::string name;
  {
    RecursiveMutex::ScopedLock lock(mMutex, "LocalServer::AssociateWritableBinaryWithIdentifier");
    name = local->Name();
    if (name.empty()) return kCoordinationFailed;  // handed over already
    if (handOver) {
      local->DropLocalReference();
    } else {
      AssociateIdentifierWithName(name, identifier);
    }
  }
  ZEL_TRACE(kTraceChannel, 10, "Publishing binary ID: " << identifier);
  mClient->SendNotification(
      BuildCallWithNameGuidAndBool(methods::kPublishBinaryData2, name, identifier, handOver));
  return kCoordinationSuccess;
}

CoordinationResult LocalServer::PublishBinaryDataGenerationError(const Guid& identifier,
                                                                 CoordinationResult error) {
  ZEL_TRACE(kTraceChannel, 10,
            "Binary data generation error for binary ID: " << identifier << " GenerationError: " << error);
  mClient->SendNotification(
      BuildCallWithGuidAndLong(methods::kPublishBinaryDataGenerationError2, identifier, error));
  return kCoordinationSuccess;
}

void LocalServer::BinaryDataArrived(const zelcore::serialization::Value& arguments) {
  ForEachArrival(
      arguments,
      [this](const BinaryReferenceAvailable& entry) {
        DeliverArrivedReference(entry.identifier, entry.reference.filename, entry.reference.size,
                                entry.reference.result);
      },
      [this](const Guid& identifier) { NotifyOwner(identifier, {}, kCoordinationFailed); });
}

void LocalServer::DeliverArrivedReference(const Guid& identifier, const std::string& name, std::uint64_t size,
                                          CoordinationResult result) {
  boost::shared_ptr<BinaryReference> reference;
  if (result == kCoordinationSuccess) {
    RecursiveMutex::ScopedLock lock(mMutex, "LocalServer::ReferenceGoingAway");
    reference = FindOrMakeLocalReference(identifier, name, size);
  }
  NotifyOwner(identifier, reference, result);
}

}  // namespace processcoordination
