/*
 * Holds a snapshot of one project container and checks it against the server when the connection
 * reports success again. The constructor registers a status handler, Init fills the snapshot and
 * lets that handler act, and the getters return copies under the state's mutex. When the container
 * fetched again differs, the host receives it as a new Container, while this object keeps its old
 * values.
 */
#include "orvella/Container.h"

#include <mutex>
#include <utility>

#include "Records/RecordConverters.h"
#include "Utils/WeakSelf.h"
#include "Wire/CallBuilders.h"
#include "Wire/MethodNames.h"
#include "Wire/OKHandler.h"
#include "orvella/ServerReconnect.h"

namespace orvella {

/// What the status handler reaches: it holds it weakly, so a report for a Container that is being
/// or has been destroyed is dropped.
struct Container::State {
  State(boost::shared_ptr<ServerReconnect> link, const ContainerCallback& hostCallback)
      : reconnect(std::move(link)), callback(hostCallback) {}

  void OnStatus(ConnectionStatus status, const zelcore::filesupport::File& file);

  const boost::shared_ptr<ServerReconnect> reconnect;
  const ContainerCallback callback;
  utils::WeakSelf<State> self;

  mutable std::mutex mutex;  // guards the five values below
  bool initialised = false;
  zelcore::filesupport::File projectFile;
  UTF16String name;
  zelcore::utility::Guid id;
  std::vector<ItemInfo> items;
};

namespace {

bool SameContainer(const projectprotocol::ContainerInfo& fetched, const UTF16String& name,
                   const zelcore::utility::Guid& id, const std::vector<ItemInfo>& items) {
  // Vector equality depends on order, so the same items in another order count as a change.
  return fetched.item.GetName() == name && fetched.item.GetID() == id && fetched.containedItems == items;
}

}  // namespace

void Container::State::OnStatus(ConnectionStatus status, const zelcore::filesupport::File& file) {
  std::unique_lock lock(mutex);
  // Before Init there is no snapshot to compare with, so the report is ignored.
  if (!initialised) return;
  if (status == kConnectionStatusFailure) {
    // The mutex is not recursive, so it is released before the host runs: a callback that calls
    // GetName on this container would otherwise deadlock.
    lock.unlock();
    callback(kConnectionStatusFailure, Ptr());
  } else if (status == kConnectionStatusSuccess) {
    // Copied under the lock because the reply is handled later, without it. The reply handler
    // captures these copies and not the State, so it does not depend on this Container still
    // existing.
    UTF16String oldName = name;
    zelcore::utility::Guid oldID = id;
    std::vector<ItemInfo> oldItems = items;
    lock.unlock();
    reconnect->SendDirectRequest(
        BuildCallWithFileAndGuid(methods::kGetContainer, file, oldID),
        ReplyStep(ValueOf<projectprotocol::ContainerInfo>(),
                  [callback = callback, oldName, oldID, oldItems, link = reconnect,
                   reopened = file](const projectprotocol::ContainerInfo& fetched) {
                    if (SameContainer(fetched, oldName, oldID, oldItems)) return;
                    // The new container gets the same connection and callback, so it registers a
                    // handler of its own and can report later changes.
                    auto renewed = boost::make_shared<Container>(link, callback);
                    renewed->Init(reopened, fetched.item, fetched.containedItems);
                    callback(kConnectionStatusSuccess, renewed);
                  }),
        [callback = callback](std::int32_t, const UTF16String&, std::int64_t) {
          callback(kConnectionStatusFailure, Ptr());
        },
        false, 0);
  }
}

Container::Container(boost::shared_ptr<ServerReconnect> reconnect, const ContainerCallback& callback)
    : mState(boost::make_shared<State>(std::move(reconnect), callback)) {
  // The weak self needs a shared_ptr that already owns the State, so it is set here and not in
  // State's constructor, and before Bind uses it.
  mState->self.Init(mState);
  mStatusCallbackID = mState->reconnect->AddStatusCallback(
      mState->self.Bind([](State& state, ConnectionStatus status, const UTF16String&,
                           const zelcore::filesupport::File& file) { state.OnStatus(status, file); }));
}

Container::Container(const Container& other)
    : mState(boost::make_shared<State>(other.mState->reconnect, other.mState->callback)),
      mStatusCallbackID(other.mStatusCallbackID) {
  std::lock_guard lock(other.mState->mutex);
  mState->initialised = other.mState->initialised;
  mState->projectFile = other.mState->projectFile;
  mState->name = other.mState->name;
  mState->id = other.mState->id;
  mState->items = other.mState->items;
}

Container::~Container() {
  // Closed before the handler is removed, so that a report arriving between the two steps is
  // dropped.
  mState->self.Close();
  mState->reconnect->RemoveStatusCallback(mStatusCallbackID);
}

void Container::Init(const zelcore::filesupport::File& project, const ItemInfo& container,
                     const std::vector<ItemInfo>& items) {
  std::lock_guard lock(mState->mutex);
  mState->projectFile = project;
  mState->name = container.GetName();
  mState->id = container.GetID();
  mState->items = items;
  // Set under the same lock as the values, so OnStatus cannot see a half-filled snapshot.
  mState->initialised = true;
}

zelcore::utility::Guid Container::GetID() const {
  std::lock_guard lock(mState->mutex);
  return mState->id;
}

UTF16String Container::GetName() const {
  std::lock_guard lock(mState->mutex);
  return mState->name;
}

std::vector<ItemInfo> Container::GetContainedItems() const {
  std::lock_guard lock(mState->mutex);
  return mState->items;
}

}  // namespace orvella
