/*
 * Lets one test process stand on both sides of the shared-memory protocol: a scripted peer acts as
 * the broker while the real client runs against it. The value helpers build replies for the peer
 * and read what it received. ShmPeerTest starts and stops the client around each test and owns the
 * memory blocks that replies name. What the client delivers lands in Deliveries, where a test
 * waits for a count and then reads a copy.
 */
#pragma once

#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LocalServer.h"
#include "processcoordination/ProcessCoordination.h"
#include "src/Utils/BrokerPeer.h"
#include "zelcore/MemoryMappedFile.h"
#include "zelcore/Serialization.h"

namespace processcoordination::testing {

using orvella::peers::Bool;
using orvella::peers::Int;
using orvella::peers::List;
using orvella::peers::Obj;
using orvella::peers::Reply;
using orvella::peers::Text;
using orvella::peers::UInt;
using orvella::testing::WaitUntil;
using zelcore::serialization::Value;
using zelcore::utility::Guid;
using namespace std::chrono_literals;

// These are matched as whole strings against the calls that the peer received, as
// DropsAfterRoundTrip does with kDrop.
inline constexpr char kIfAvailable[] = "com.quenlor.processcoordination.GetBinaryDataIfAvailable";
inline constexpr char kWhenAvailable[] = "com.quenlor.processcoordination.GetBinaryDataWhenAvailable";
inline constexpr char kAllocate[] = "com.quenlor.processcoordination.AllocateBinaryData";
inline constexpr char kArrived[] = "com.quenlor.processcoordination.BinaryDataArrived";
inline constexpr char kPublish[] = "com.quenlor.processcoordination.PublishBinaryData2";
inline constexpr char kAlias[] = "com.quenlor.processcoordination.CreateBinaryDataAlias2";
inline constexpr char kGenerationError[] =
    "com.quenlor.processcoordination.PublishBinaryDataGenerationError2";
inline constexpr char kDrop[] = "com.quenlor.processcoordination.DropReferenceToBinaryData2";
inline constexpr char kWanted[] = "com.quenlor.processcoordination.IsBinaryDataCurrentlyWanted";

// Description(0, "blk0", 1000) gives {result: 0, filename: "blk0", size: 1000}. The result is
// signed, so that negative codes fit, and the size unsigned.
inline Value Description(std::int64_t result, const std::string& name, std::uint64_t size) {
  return Obj({{"result", Int(result)}, {"filename", Text(name)}, {"size", UInt(size)}});
}

// The reference is nested as given, so a value from Description can be passed straight in.
inline Value Entry(const Guid& identifier, const Value& reference) {
  return Obj({{"identifier", Text(identifier.AsUTF8String())}, {"reference", reference}});
}

// A value of another type makes the cast throw boost::bad_any_cast. This one returns a copy, while
// ArrayOf returns a reference that is valid only as long as the held array.
inline std::string TextOf(const Value& value) { return boost::any_cast<std::string>(*value); }
inline const zelcore::serialization::Array& ArrayOf(const Value& value) {
  return boost::any_cast<const zelcore::serialization::Array&>(*value);
}

/// What the delivery callbacks received, in order.
class Deliveries {
 public:
  struct Delivery {
    Guid identifier;
    boost::shared_ptr<BinaryReference> reference;
    CoordinationResult result;
  };

  // The callback keeps a pointer to this object, which must therefore outlive every registration
  // made with it. The tag tells several registrations apart: Tags()[i] belongs to Take()[i].
  BinaryAvailabilityCallback Callback(int tag = 0) {
    return [this, tag](const Guid& identifier, boost::shared_ptr<BinaryReference> reference,
                       CoordinationResult result) {
      std::lock_guard<std::mutex> guard(mMutex);
      mDeliveries.push_back({identifier, std::move(reference), result});
      mTags.push_back(tag);
      mChanged.notify_all();
    };
  }
  // The count is the total since the last Clear, not the number of new arrivals: with two already
  // stored, WaitFor(3) waits for one more. More than `count` also satisfies it, and false means
  // the time ran out.
  bool WaitFor(std::size_t count, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, timeout, [&] { return mDeliveries.size() >= count; });
  }
  // Copies the list and leaves it in place, so a second call returns the same deliveries again.
  std::vector<Delivery> Take() {
    std::lock_guard<std::mutex> guard(mMutex);
    return mDeliveries;
  }
  std::vector<int> Tags() {
    std::lock_guard<std::mutex> guard(mMutex);
    return mTags;
  }
  // Stored deliveries share ownership of their references. A test that wants a block dropped must
  // call this and also let go of its copies from Take.
  void Clear() {
    std::lock_guard<std::mutex> guard(mMutex);
    mDeliveries.clear();
    mTags.clear();
  }

 private:
  // Guards both vectors, which the callbacks fill together so that their indexes stay in step.
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<Delivery> mDeliveries;
  std::vector<int> mTags;
};

/// This test process plays the broker through a scripted peer and holds an initialised client.
/// Blocks are real shared memory that the test makes.
class ShmPeerTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so tests can rely on an initialised
  // client.
  void SetUp() override { ASSERT_TRUE(InitializeClient()); }
  // The client ends here and not in the destructor, while `deliveries` and `broker` still exist
  // for late callbacks and calls.
  void TearDown() override {
    FlushAllNotifications();
    UninitializeClient();
  }
  ~ShmPeerTest() override {
    for (const auto& [name, block] : mBlocks) zelcore::MemoryMappedFile::Unlink(name);
  }

  /// A block of `size` bytes whose bytes count up from `seed`.
  std::string MakeBlock(std::uint64_t size, std::uint8_t seed = 1) {
    // RemakeBlock erases and inserts under the same name, so remaking a block leaves the count,
    // and thus the next name, unchanged.
    const std::string name = "blk" + std::to_string(mBlocks.size());
    RemakeBlock(name, size, seed);
    return name;
  }
  /// What a broker may do with a freed block: remove its name and make a new object under it.
  void RemakeBlock(const std::string& name, std::uint64_t size, std::uint8_t seed) {
    mBlocks.erase(name);
    // The old name has to go before Create, so that the new block is a separate object and not the
    // old one under the same name.
    zelcore::MemoryMappedFile::Unlink(name);
    auto block = zelcore::MemoryMappedFile::Create(name, size);
    auto* bytes = static_cast<std::uint8_t*>(block->GetAddress());
    // The cast wraps at 256: with seed 1, byte 254 holds 255 and byte 255 holds 0.
    for (std::uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i);
    mBlocks[name] = std::move(block);
  }
  // An unknown name throws std::out_of_range. The pointer is good only until RemakeBlock replaces
  // that block.
  std::uint8_t* BytesOf(const std::string& name) {
    return static_cast<std::uint8_t*>(mBlocks.at(name)->GetAddress());
  }

  /// Waits for the drops so far to reach `count`, then proves no further one is on its way by a
  /// request that travels behind it.
  std::vector<orvella::peers::ReceivedCall> DropsAfterRoundTrip() {
    IsBinaryDataCurrentlyWanted(Guid::CreateUnique());
    return broker.peer.Calls(kDrop);
  }

  static LocalServer::TableSizes Tables() {
    const auto server = LocalServer::GetCurrentForTesting();
    // Without a current server the result is a default TableSizes, so callers need no null check.
    return server ? server->GetTableSizes() : LocalServer::TableSizes{};
  }

  orvella::testing::BrokerPeer broker;
  std::map<std::string, std::unique_ptr<zelcore::MemoryMappedFile>> mBlocks;
  Deliveries deliveries;
};

}  // namespace processcoordination::testing
