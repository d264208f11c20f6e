#include "zelcore/Error.h"

#include "zelcore/Localizer.h"
#include "zelcore/StringConversions.h"

namespace zelcore::config {

Error::Error(std::string_view key, const std::vector<ReplacementValue>& replacements)
    : mWhat(utility::UTF16to8(Localizer::Get(key, replacements))) {}

Error::~Error() = default;

const char* Error::what() const noexcept { return mWhat.c_str(); }

void ThrowError(std::int32_t /*level*/, const UTF8String& key, std::int32_t /*area*/, std::int32_t /*code*/,
                bool /*userVisible*/, const ReplacementValue& r0, const ReplacementValue& r1,
                const ReplacementValue& r2, const ReplacementValue& r3) {
  throw Error(key, {r0, r1, r2, r3});
}

}  // namespace zelcore::config
