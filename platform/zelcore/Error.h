#pragma once

#include <cstdint>
#include <exception>
#include <string_view>
#include <vector>

#include "zelcore/Export.h"
#include "zelcore/ReplacementValue.h"
#include "zelcore/Types.h"

namespace zelcore::config {

/// The localisation string of a broken input contract (ZEL_CONTRACT).
inline constexpr const char* kInputContractViolationKey =
    "$$$/zelcore/utility/Error/Contract/InputContractViolation=An input contract violation has occurred!";

/// The error that the core library raises, see ThrowError. what() is its localised text in UTF-8.
class ZEL_API Error : public std::exception {
 public:
  /// The text is Localizer::Get of `key` ("$$$/...=default text") with `replacements`.
  Error(std::string_view key, const std::vector<ReplacementValue>& replacements);
  ~Error() override;

  const char* what() const noexcept override;

 private:
  UTF8String mWhat;
};

/// Throws Error with `key` (a localisation string, "$$$/...=default text") and the replacements.
/// `level`, `area`, `code` and `userVisible` classify the error for its callers; the error keeps
/// only its text.
[[noreturn]] ZEL_API void ThrowError(std::int32_t level, const UTF8String& key, std::int32_t area,
                                     std::int32_t code, bool userVisible, const ReplacementValue& r0 = {},
                                     const ReplacementValue& r1 = {}, const ReplacementValue& r2 = {},
                                     const ReplacementValue& r3 = {});

}  // namespace zelcore::config
