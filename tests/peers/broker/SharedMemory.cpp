/*
 * Keeps the broker's books on shared-memory blocks: who holds each one, under which Guids it is
 * published, and who waits for a Guid. A block is allocated, published, handed out and dropped
 * through the request handlers, and moves to a free list once nobody holds it. All of this lives
 * in one State behind one mutex; the handlers take the lock, and the helpers that receive a State
 * expect it to be held. Clients are known by the thread that reads their session, so the handlers
 * must run on that thread. OnAccepted and OnClosed tie a session to that key and undo its claims.
 */
#include "SharedMemory.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "zelcore/Guid.h"
#include "zelcore/MemoryMappedFile.h"
#include "zelmarshal/RPCClient.h"

namespace orvellamanager::sharedmemory {

namespace {

namespace serialization = zelcore::serialization;
using serialization::Array;
using serialization::Value;
using zelcore::MemoryMappedFile;
using zelcore::utility::Guid;
using ClientKey = std::thread::id;

constexpr char kArrived[] = "com.quenlor.processcoordination.BinaryDataArrived";
constexpr char kAskBack[] = "com.quenlor.processcoordination.CancelPollForAvailableData";
constexpr std::int64_t kNotAvailable = -1;
// Generation errors kept for clients that ask after the error arrived; older ones are forgotten.
constexpr std::size_t kKeptErrors = 4096;

// ---- reading arguments ----

const Array& Arguments(const Value& arguments) { return boost::any_cast<const Array&>(*arguments); }
// The reference points into the argument array and is good only as long as `arguments` lives.
const Value& At(const Value& arguments, std::size_t index) {
  const Array& array = Arguments(arguments);
  if (index >= array.size()) throw std::invalid_argument("missing argument");
  return array[index];
}
const std::string& Text(const Value& value) { return boost::any_cast<const std::string&>(*value); }
// The text form of a Guid has 36 characters: 32 hexadecimal digits and 4 hyphens.
Guid GuidOf(const Value& value) { return Guid::StringToGUID(Text(value), 36); }
// Takes a signed or an unsigned number, as the decoded message may hold either; another type
// throws bad_any_cast. An unsigned value beyond the signed range comes out negative, and
// OnAllocateBinaryData gets it back by casting to unsigned again.
std::int64_t Integer(const Value& value) {
  if (const auto* i = boost::any_cast<std::int64_t>(value.get())) return *i;
  return static_cast<std::int64_t>(boost::any_cast<std::uint64_t>(*value));
}

// One shape serves three answers: result 0 with the name and size of a block, kNotAvailable, or a
// generation error; the last two come with an empty name and size 0.
Value Description(std::int64_t result, const std::string& name, std::uint64_t size) {
  const Value object = serialization::MakeObject();
  serialization::AddToObject(object, "result", serialization::MakeValue(result));
  serialization::AddToObject(object, "filename", serialization::MakeValue(name));
  serialization::AddToObject(object, "size", serialization::MakeValue(size));
  return object;
}

void Answer(zelmarshal::Responder& responder, const Value& value) {
  const Value reply = serialization::MakeObject();
  serialization::AddToObject(reply, "value", value);
  responder.SendGeneralResult(reply);
}

// ---- state ----

struct Holding {
  bool allocated = false;                  // the client made the block and has not let go
  std::map<Guid, std::int32_t> handedOut;  // hand-outs per Guid not yet matched by a drop
  // Works only because a count that reaches zero is erased from the map and not left there as 0.
  bool Empty() const { return !allocated && handedOut.empty(); }
};

// A block in use. It sits either in State::blocks or in State::freeBlocks, never in both, and
// takes its mapping and description along when it moves.
struct Block {
  std::string name;
  std::uint64_t size = 0;
  std::unique_ptr<MemoryMappedFile> memory;  // keeps the object while the broker has it
  Value description;                         // {0, name, size}: the same for every answer
  std::map<ClientKey, Holding> holders;
  std::set<Guid> published;  // the Guids it is published under
  bool unfetched = false;    // published and not yet handed to anyone: survives its publisher
};

struct Client {
  boost::shared_ptr<zeltransport::Session> session;
  boost::shared_ptr<zelmarshal::RPCClient> rpc;  // set once the reader thread is known
  std::vector<Value> queued;                     // arrivals waiting for that
};

// The maps refer to each other by name and Guid, not by pointer, so a change to one often needs
// its counterpart: a name in `published` must be a key of `blocks`, and `errors` and `errorOrder`
// hold the same Guids.
struct State {
  std::mutex mutex;  // guards everything below
  std::map<std::string, Block> blocks;
  std::multimap<std::uint64_t, Block> freeBlocks;  // by size
  std::map<Guid, std::string> published;           // Guid -> block
  std::map<Guid, std::int64_t> errors;             // Guid -> generation error
  std::deque<Guid> errorOrder;                     // the Guids of `errors`, oldest first
  // A set, so a client that asks twice before the arrival is served once. The set can be empty
  // after a client has closed.
  std::map<Guid, std::set<ClientKey>> waiters;
  std::map<ClientKey, Client> clients;
  // The pointer serves only as a lookup key. It lets OnClosed find the client even when it runs on
  // a thread other than the reader.
  std::map<zeltransport::Session*, ClientKey> keys;
  std::uint64_t nextBlock = 0;
};

State& S() {
  static State* const state = new State;  // never destroyed: reader threads may still call in
  return *state;
}

ClientKey Me() { return std::this_thread::get_id(); }

// Process 812 names its blocks "ovm812blk0", "ovm812blk1" and so on. RemoveStaleBlocks recognises
// blocks by this pattern, so the two must change together.
std::string NewBlockName(State& state) {
  return "ovm" + std::to_string(::getpid()) + "blk" + std::to_string(state.nextBlock++);
}

// Sends an arrival, or queues it when the client's reader thread is not known yet. The lookup
// creates the Client if there is none, and OnAccepted later sends the queue in order.
void Send(State& state, ClientKey key, const Value& entries) {
  const Value arguments = serialization::MakeValue(Array{entries});
  const Value call = serialization::BuildCall(kArrived, arguments);
  Client& client = state.clients[key];
  if (client.rpc) {
    client.rpc->SendNotification(call);
  } else {
    client.queued.push_back(call);
  }
}

Value Entry(const Guid& identifier, const Value& reference) {
  const Value entry = serialization::MakeObject();
  serialization::AddToObject(entry, "identifier", serialization::MakeValue(identifier.AsUTF8String()));
  serialization::AddToObject(entry, "reference", reference);
  return entry;
}

// Counts one more hand-out under this Guid, to be matched by one drop that names it. From here on
// the holder keeps the block alive, so the protection for an unfetched block ends.
void HandOut(Block& block, ClientKey key, const Guid& identifier) {
  ++block.holders[key].handedOut[identifier];
  block.unfetched = false;
}

// Gives the block back to the free list when nobody holds it any longer.
void FreeIfUnheld(State& state, const std::string& name) {
  auto found = state.blocks.find(name);
  if (found == state.blocks.end()) return;
  Block& block = found->second;
  // Holdings without a claim are removed first, so that an empty map means that nobody holds the
  // block.
  for (auto holder = block.holders.begin(); holder != block.holders.end();) {
    holder = holder->second.Empty() ? block.holders.erase(holder) : std::next(holder);
  }
  if (!block.holders.empty() || block.unfetched) return;
  for (const Guid& identifier : block.published) {
    // A Guid published again for another block since belongs to that one now.
    if (auto entry = state.published.find(identifier);
        entry != state.published.end() && entry->second == name)
      state.published.erase(entry);
  }
  block.published.clear();
  block.unfetched = false;
  const std::uint64_t size = block.size;
  // The mapping stays open on the free list, so a later request for exactly this size needs no new
  // shared memory.
  state.freeBlocks.emplace(size, std::move(block));
  state.blocks.erase(found);
}

// Hands the block named for `identifier` to every client waiting for it.
void ServeWaiters(State& state, const Guid& identifier) {
  auto waiting = state.waiters.find(identifier);
  if (waiting == state.waiters.end()) return;
  // The set is taken out before anyone is served, so each waiter gets one arrival per request and
  // has to ask again for another.
  const std::set<ClientKey> clients = std::move(waiting->second);
  state.waiters.erase(waiting);
  Value reference;
  if (auto named = state.published.find(identifier); named != state.published.end()) {
    Block& block = state.blocks.at(named->second);
    // All hand-outs are counted before the first message goes out, so a quick drop by one client
    // cannot free the block under the others.
    for (ClientKey key : clients) HandOut(block, key, identifier);
    reference = block.description;
  } else {
    // Callers make sure that the Guid is either published or has an error; with neither, at()
    // throws.
    reference = Description(state.errors.at(identifier), "", 0);
  }
  for (ClientKey key : clients)
    Send(state, key, serialization::MakeValue(Array{Entry(identifier, reference)}));
}

// A repeated error for a Guid replaces the code but keeps its place in the order, so no Guid is
// queued twice. With 4096 errors kept, one for a new Guid pushes out the oldest.
void RecordError(State& state, const Guid& identifier, std::int64_t error) {
  if (state.errors.insert_or_assign(identifier, error).second) state.errorOrder.push_back(identifier);
  while (state.errors.size() > kKeptErrors) {
    state.errors.erase(state.errorOrder.front());
    state.errorOrder.pop_front();
  }
}

void ForgetError(State& state, const Guid& identifier) {
  // Most publications have no earlier error, and this return spares them the linear search through
  // the order.
  if (state.errors.erase(identifier) == 0) return;
  state.errorOrder.erase(std::find(state.errorOrder.begin(), state.errorOrder.end(), identifier));
}

// The Guid has to be in `published` before the waiters are served, since ServeWaiters looks the
// block up there. Publishing a Guid again moves it to the new block; the old block still lists it,
// which is why FreeIfUnheld compares names before it erases. The block must be in use, or at()
// throws.
void Publish(State& state, const Guid& identifier, const std::string& name) {
  state.published[identifier] = name;
  state.blocks.at(name).published.insert(identifier);
  ForgetError(state, identifier);
  ServeWaiters(state, identifier);
}

}  // namespace

void OnAccepted(const boost::shared_ptr<zeltransport::Session>& session) {
  // Asked back once: the failure arrives on the session's reader thread, which names the client.
  auto rpc = boost::make_shared<zelmarshal::RPCClient>(session, u"BrokerClient");
  // One handler serves success and failure alike, as only the thread it runs on matters. It holds
  // the session weakly, so a pending request does not itself keep a closed session alive, and it
  // registers nothing once the session is gone.
  auto known = [rpc, weak = boost::weak_ptr<zeltransport::Session>(session)](auto&&...) {
    State& state = S();
    std::lock_guard<std::mutex> guard(state.mutex);
    const auto alive = weak.lock();
    if (!alive) return;
    Client& client = state.clients[Me()];
    client.session = alive;
    client.rpc = rpc;
    state.keys[alive.get()] = Me();
    // Sent under the lock, so that an arrival made meanwhile cannot overtake the queued ones.
    for (const Value& call : client.queued) rpc->SendNotification(call);
    client.queued.clear();
  };
  rpc->SendRequest(serialization::BuildCall(kAskBack, serialization::MakeArray()), known, known);
}

// Withdraws every claim of the client: its waits, its own allocations and its uncounted drops.
// Blocks that are then unheld go to the free list, except those published and not yet fetched.
void OnClosed(const boost::shared_ptr<zeltransport::Session>& session) {
  State& state = S();
  std::lock_guard<std::mutex> guard(state.mutex);
  ClientKey key = Me();
  if (auto known = state.keys.find(session.get()); known != state.keys.end()) {
    key = known->second;
    state.keys.erase(known);
  }
  state.clients.erase(key);
  for (auto& [identifier, clients] : state.waiters) clients.erase(key);
  // The names are copied first because FreeIfUnheld erases from `blocks`, which would break the
  // loop over it.
  std::vector<std::string> names;
  for (auto& [name, block] : state.blocks) {
    block.holders.erase(key);
    names.push_back(name);
  }
  for (const auto& name : names) FreeIfUnheld(state, name);
}

// With the namespace "t1" and process 812, the file "t1ovm700blk0" matches the prefix "t1ovm",
// becomes "ovm700blk0" without the namespace and is removed, while "t1ovm812blk0" belongs to this
// process and stays. The names are gathered first, so the folder does not change while it is read.
void RemoveStaleBlocks() {
  const char* ns = std::getenv("ZEL_IPC_NAMESPACE");
  const std::string prefix = std::string(ns == nullptr ? "" : ns) + "ovm";
  const std::string mine = "ovm" + std::to_string(::getpid()) + "blk";
  std::vector<std::string> stale;
  if (DIR* folder = ::opendir("/dev/shm")) {
    while (const dirent* entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      if (name.compare(0, prefix.size(), prefix) != 0 || name.find("blk", prefix.size()) == std::string::npos)
        continue;
      // Drops the namespace but keeps the three letters "ovm", which gives the form of name that
      // Create is called with.
      const std::string local = name.substr(prefix.size() - 3);
      if (local.compare(0, mine.size(), mine) != 0) stale.push_back(local);
    }
    ::closedir(folder);
  }
  // One broker serves a namespace: blocks of any other are left over.
  for (const auto& name : stale) MemoryMappedFile::Unlink(name);
}

// Unlinking removes only the names; under POSIX, a client that has a block mapped can go on using
// it until it unmaps it.
void RemoveAllBlocks() {
  State& state = S();
  std::lock_guard<std::mutex> guard(state.mutex);
  for (const auto& [name, block] : state.blocks) MemoryMappedFile::Unlink(name);
  for (const auto& [size, block] : state.freeBlocks) MemoryMappedFile::Unlink(block.name);
}

// Reuses a free block of exactly the requested size before it creates one. The broker does not
// clear a reused block. Size 0 has no block to give and is answered with kNotAvailable.
void OnAllocateBinaryData(zelmarshal::Responder& responder, const Value& arguments) {
  const auto size = static_cast<std::uint64_t>(Integer(At(arguments, 0)));
  State& state = S();
  std::lock_guard<std::mutex> guard(state.mutex);
  Block block;
  if (auto reusable = state.freeBlocks.find(size); reusable != state.freeBlocks.end()) {
    block = std::move(reusable->second);
    state.freeBlocks.erase(reusable);
  } else if (size == 0) {
    Answer(responder, Description(kNotAvailable, "", 0));
    return;
  } else {
    block.name = NewBlockName(state);
    block.size = size;
    block.memory = MemoryMappedFile::Create(block.name, size);
    block.description = Description(0, block.name, size);
  }
  block.holders[Me()].allocated = true;
  // Both are copied out because the next step moves the block into the map.
  const std::string name = block.name;
  const Value description = block.description;
  state.blocks[name] = std::move(block);
  Answer(responder, description);
}

void OnPublishBinaryData2(zelmarshal::Responder&, const Value& arguments) {
  const std::string& name = Text(At(arguments, 0));
  const Guid identifier = GuidOf(At(arguments, 1));
  const bool handOver = boost::any_cast<bool>(*At(arguments, 2));
  State& state = S();
  std::lock_guard<std::mutex> guard(state.mutex);
  auto found = state.blocks.find(name);
  if (found == state.blocks.end()) return;
  // Set before Publish, so that a waiter served there can clear it again; set afterwards, it would
  // keep a block that has been fetched already from ever being freed.
  found->second.unfetched = true;
  if (handOver) found->second.holders[Me()].allocated = false;
  Publish(state, identifier, name);
  // Clears out the publisher's holding if the hand-over left it empty. The block itself stays,
  // being either unfetched or held by the waiters just served.
  FreeIfUnheld(state, name);
}

void OnCreateBinaryDataAlias2(zelmarshal::Responder&, const Value& arguments) {
  const std::string& name = Text(At(arguments, 1));
  const Guid alias = GuidOf(At(arguments, 2));
  State& state = S();
  std::lock_guard<std::mutex> guard(state.mutex);
  // A name that is not in use is ignored, and as a notification-like call this sends no answer.
  // Argument 0 is not read.
  if (state.blocks.count(name) == 0) return;
  Publish(state, alias, name);
}

void OnPublishBinaryDataGenerationError2(zelmarshal::Responder&, const Value& arguments) {
  const Guid identifier = GuidOf(At(arguments, 0));
  const std::int64_t error = Integer(At(arguments, 1));
  State& state = S();
  std::lock_guard<std::mutex> guard(state.mutex);
  if (state.published.count(identifier) != 0) return;  // the block is there already
  // Recorded before the waiters are served, because ServeWaiters reads the code from `errors`.
  RecordError(state, identifier, error);
  ServeWaiters(state, identifier);
}

void OnDropReferenceToBinaryData2(zelmarshal::Responder&, const Value& arguments) {
  const std::string& name = Text(At(arguments, 0));
  std::vector<Guid> identifiers;
  // All Guids are read before the lock is taken, so an unreadable one throws before any count has
  // changed.
  for (const Value& identifier : Arguments(At(arguments, 1))) identifiers.push_back(GuidOf(identifier));
  State& state = S();
  std::lock_guard<std::mutex> guard(state.mutex);
  auto found = state.blocks.find(name);
  if (found == state.blocks.end()) return;
  auto holder = found->second.holders.find(Me());
  if (holder == found->second.holders.end()) return;
  Holding& holding = holder->second;
  // Each drop ends the allocation claim, even if it names no Guid. A hand-out needs its own drop:
  // a Guid handed out twice and named once goes from 2 to 1, and the block stays held.
  holding.allocated = false;
  for (const Guid& identifier : identifiers) {
    auto count = holding.handedOut.find(identifier);
    if (count != holding.handedOut.end() && --count->second <= 0) holding.handedOut.erase(count);
  }
  // Hand-outs under Guids the drop does not name crossed it: the client holds the block again.
  FreeIfUnheld(state, name);
}

void OnGetBinaryDataIfAvailable(zelmarshal::Responder& responder, const Value& arguments) {
  const Guid identifier = GuidOf(At(arguments, 0));
  State& state = S();
  std::lock_guard<std::mutex> guard(state.mutex);
  // A published block goes before an error. With neither, the client is told kNotAvailable and is
  // not entered as a waiter.
  if (auto named = state.published.find(identifier); named != state.published.end()) {
    Block& block = state.blocks.at(named->second);
    HandOut(block, Me(), identifier);
    Answer(responder, block.description);
  } else if (auto error = state.errors.find(identifier); error != state.errors.end()) {
    Answer(responder, Description(error->second, "", 0));
  } else {
    Answer(responder, Description(kNotAvailable, "", 0));
  }
}

void OnGetBinaryDataWhenAvailable(zelmarshal::Responder& responder, const Value& arguments) {
  const Guid identifier = GuidOf(At(arguments, 0));
  State& state = S();
  std::lock_guard<std::mutex> guard(state.mutex);
  state.waiters[identifier].insert(Me());
  Answer(responder, Value());  // accepted first: the arrival follows the answer
  // The block or the error may have come before the request; nothing else would trigger the
  // arrival then, so it is sent at once.
  if (state.published.count(identifier) != 0 || state.errors.count(identifier) != 0) {
    ServeWaiters(state, identifier);
  }
}

void OnIsBinaryDataCurrentlyWanted(zelmarshal::Responder& responder, const Value& arguments) {
  const Guid identifier = GuidOf(At(arguments, 0));
  State& state = S();
  std::lock_guard<std::mutex> guard(state.mutex);
  const auto waiting = state.waiters.find(identifier);
  // The set has to be checked as well, since OnClosed removes clients but leaves their empty sets
  // behind.
  Answer(responder, serialization::MakeValue(waiting != state.waiters.end() && !waiting->second.empty()));
}

}  // namespace orvellamanager::sharedmemory
