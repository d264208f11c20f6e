#pragma once

#include <cstdint>
#include <utility>

#include "orvella/Export.h"
#include "zelcore/Types.h"

namespace memorybalancer {

/// How much an application wants to keep its memory when the budget is shared out. The values are
/// the broker's; the debug dump prints them as "None", "Low", "Normal" and "High".
enum MemoryPriority : std::int32_t {
  kMemoryPriorityNone = 0,
  kMemoryPriorityLow = 1,
  kMemoryPriorityNormal = 2,
  kMemoryPriorityHigh = 3,
};

/// One application that takes part in the memory budget, as the broker lists it. A plain value.
///
/// On the wire it is an object {"servername", "processid", "maximumallowedmemory",
/// "mimimummemoryneeded", "maximumusablememory", "currentmemoryusage", "memoryprioirty"}; the two
/// misspelt keys are the broker's and are meant.
class ORVELLA_API MemoryUser {
 public:
  MemoryUser(UTF16String serverName, std::uint32_t processId, std::uint64_t maximumAllowedMemory,
             std::uint64_t minimumMemoryNeeded, std::uint64_t maximumUsableMemory,
             std::uint64_t currentMemoryUsage, MemoryPriority memoryPriority)
      : mServerName(std::move(serverName)),
        mProcessID(processId),
        mMaximumAllowedMemory(maximumAllowedMemory),
        mMinimumMemoryNeeded(minimumMemoryNeeded),
        mMaximumUsableMemory(maximumUsableMemory),
        mCurrentMemoryUsage(currentMemoryUsage),
        mMemoryPriority(memoryPriority) {}

  /// The application's name as it registered.
  const UTF16String& GetServerName() const { return mServerName; }
  std::uint32_t GetProcessID() const { return mProcessID; }
  /// The most the broker lets the application use.
  std::uint64_t GetMaximumAllowedMemory() const { return mMaximumAllowedMemory; }
  std::uint64_t GetMinimumMemoryNeeded() const { return mMinimumMemoryNeeded; }
  std::uint64_t GetMaximumUsableMemory() const { return mMaximumUsableMemory; }
  std::uint64_t GetCurrentMemoryUsage() const { return mCurrentMemoryUsage; }
  /// Passed through unchanged: may hold a value that names no priority.
  MemoryPriority GetMemoryPriority() const { return mMemoryPriority; }

  void SetMinimumMemoryNeeded(std::uint64_t value) { mMinimumMemoryNeeded = value; }
  void SetMaximumUsableMemory(std::uint64_t value) { mMaximumUsableMemory = value; }
  void SetCurrentMemoryUsage(std::uint64_t value) { mCurrentMemoryUsage = value; }
  void SetMemoryPriority(MemoryPriority value) { mMemoryPriority = value; }

  friend bool operator==(const MemoryUser&, const MemoryUser&) = default;

 private:
  UTF16String mServerName;
  std::uint32_t mProcessID;
  std::uint64_t mMaximumAllowedMemory;
  std::uint64_t mMinimumMemoryNeeded;
  std::uint64_t mMaximumUsableMemory;
  std::uint64_t mCurrentMemoryUsage;
  MemoryPriority mMemoryPriority;
};

}  // namespace memorybalancer
