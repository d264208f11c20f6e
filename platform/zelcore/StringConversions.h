#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zelcore/Export.h"
#include "zelcore/Types.h"

/// Conversions between the program's UTF-16 text and the UTF-8 text of the wire and of file names.
///
/// Ill-formed input never throws: each ill-formed sequence (a stray continuation byte, a truncated or
/// overlong sequence, an encoded surrogate, a lone surrogate in UTF-16) becomes one U+FFFD, and the
/// well-formed text around it is kept. All functions are reentrant and keep no state.
namespace zelcore::utility {

ZEL_API UTF8String UTF16to8(std::u16string_view text);
ZEL_API UTF16String UTF8to16(std::string_view text);

/// Widens `count` bytes of 7-bit text; a byte above 0x7F becomes U+FFFD. `text` may hold NULs.
ZEL_API UTF16String AsciiToUTF16(const char* text, std::size_t count);

/// A readable size: below 1024 bytes "512 bytes", else the value in the largest unit that keeps it
/// at 1 or more, with `decimals` digits (0 to 9) after the point: "1.50 KB", "3.25 GB". Units step by 1024;
/// with `decimalUnits` they step by 1000.
ZEL_API UTF16String NumberToMemoryString(std::uint64_t bytes, std::int32_t decimals, bool decimalUnits);

}  // namespace zelcore::utility
