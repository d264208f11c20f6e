#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "zelcore/DebugDatabase.h"
#include "zelcore/Types.h"

/// Small text helpers for trace output, literals and configuration. Reentrant; no state.
namespace orvella {

/// The 7-bit text up to its NUL, widened.
UTF16String AsciiCStringToUTF16(const char* text);

/// Decimal texts of 32-bit values.
std::string LongToStdString(std::int32_t value);
UTF16String LongToUTF16String(std::int32_t value);
UTF16String ULongToUTF16String(std::uint32_t value);

/// Writes `text` as UTF-8, up to its first NUL, flushes `stream` and returns it.
std::ostream& WriteUTF16StringAsUTF8(std::ostream& stream, const UTF16String& text);

/// The entry `key` of `database` read as a leading decimal number: `defaultValue` when the key is
/// not set, 0 when the text does not begin with a number, 12 for "12abc". A number beyond 32 bits
/// gives the nearest 32-bit value.
std::int32_t GetDebugDatabaseLong(const zelcore::debug::DebugDatabase& database, const std::string& key,
                                  std::int32_t defaultValue);

}  // namespace orvella
