#include "Wire/TextUtilities.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>

#include "zelcore/StringConversions.h"

namespace orvella {

UTF16String AsciiCStringToUTF16(const char* text) {
  return zelcore::utility::AsciiToUTF16(text, std::strlen(text));
}

std::string LongToStdString(std::int32_t value) { return std::to_string(value); }

UTF16String LongToUTF16String(std::int32_t value) {
  return AsciiCStringToUTF16(std::to_string(value).c_str());
}

UTF16String ULongToUTF16String(std::uint32_t value) {
  return AsciiCStringToUTF16(std::to_string(value).c_str());
}

std::ostream& WriteUTF16StringAsUTF8(std::ostream& stream, const UTF16String& text) {
  const UTF8String utf8 = zelcore::utility::UTF16to8(text);
  stream << utf8.c_str();
  return stream.flush();
}

std::int32_t GetDebugDatabaseLong(const zelcore::debug::DebugDatabase& database, const std::string& key,
                                  std::int32_t defaultValue) {
  const UTF8String text = database.GetEntry(key, LongToStdString(defaultValue));
  // A number beyond 32 bits saturates, as a 32-bit strtol does: cutting it to its low bits would
  // turn a large limit into 0, or into a negative one that means no limit at all.
  const long long number = std::strtoll(text.c_str(), nullptr, 10);
  return static_cast<std::int32_t>(std::clamp<long long>(number, std::numeric_limits<std::int32_t>::min(),
                                                         std::numeric_limits<std::int32_t>::max()));
}

}  // namespace orvella
