#pragma once

#include <cstdint>
#include <vector>

#include "Wire/BasicConverters.h"
#include "Wire/ServerConnectionConverters.h"
#include "memorybalancer/MemoryUser.h"
#include "zelmarshal/ArgumentReader.h"

/// The forms of the memory balancer's messages: the memory users that the broker lists, and the
/// argument lists of the balancer's registration and state report.
namespace orvella {

using memorybalancer::MemoryPriority;
using memorybalancer::MemoryUser;
using MemoryUserVector = std::vector<MemoryUser>;

/// {"servername", "processid", "maximumallowedmemory", "mimimummemoryneeded",
/// "maximumusablememory", "currentmemoryusage", "memoryprioirty"}, with the broker's spelling.
/// A missing key reads as an empty name or 0; the process id and the priority keep the low 32 bits
/// of their integer. Only read: the library never sends a memory user.
template <>
struct WireFormat<MemoryUser> {
  static MemoryUser Read(const Value& value);
};

inline constexpr ReaderOf<MemoryUser> AnyToMemoryUser;
inline constexpr ReaderOf<MemoryUserVector> AnyToMemoryUserVector;

/// Registration: application name, process id (zero-extended to 64 bits), the name of the
/// notification handler, the process's callback endpoint.
inline constexpr ArgumentsOf<UTF16String, std::uint32_t, UTF8String, ServerConnection>
    MakeUTF16StringULongUTF8StringAndServerConnectionArguments;
/// State report: minimum needed, maximum usable, current usage, priority (a signed integer).
inline constexpr ArgumentsOf<std::uint64_t, std::uint64_t, std::uint64_t, MemoryPriority>
    MakeThreeUInt64sAndMemoryPriorityArguments;

inline constexpr CallOf BuildCallWithUTF16StringULongUTF8StringAndServerConnection{
    MakeUTF16StringULongUTF8StringAndServerConnectionArguments};
inline constexpr CallOf BuildCallWithThreeUInt64sAndMemoryPriority{
    MakeThreeUInt64sAndMemoryPriorityArguments};

}  // namespace orvella

/// Lets the broker's memory notification hand its list of users to a typed handler.
template <>
struct zelmarshal::ArgumentReader<memorybalancer::MemoryUser> {
  static memorybalancer::MemoryUser Read(const zelcore::serialization::Value& value) {
    return orvella::AnyToMemoryUser(value);
  }
};
