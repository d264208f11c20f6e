#pragma once

#include <cstdint>
#include <exception>
#include <vector>

#include "zelcore/Export.h"
#include "zelcore/ReplacementValue.h"
#include "zelcore/Types.h"

namespace zelcore::config {

/// The localisation string of a broken input contract (ZEL_CONTRACT).
inline constexpr const char* kInputContractViolationKey =
    "$$$/zelcore/utility/Error/Contract/InputContractViolation=An input contract violation has occurred!";

/// The error that the core library raises, see ThrowError. what() is the message in UTF-8.
class ZEL_API Error : public std::exception {
 public:
  Error(std::int32_t level, UTF8String key, std::int32_t area, std::int32_t code, bool userVisible,
        std::vector<ReplacementValue> replacements);
  ~Error() override;

  const char* what() const noexcept override;

  std::int32_t GetLevel() const { return mLevel; }
  /// The whole localisation string given to ThrowError, key and default text.
  const UTF8String& GetKey() const { return mKey; }
  std::int32_t GetArea() const { return mArea; }
  std::int32_t GetCode() const { return mCode; }
  bool IsUserVisible() const { return mUserVisible; }
  const std::vector<ReplacementValue>& GetReplacements() const { return mReplacements; }
  /// The localised text (Localizer::Get of the key with the replacements).
  const UTF16String& GetMessage() const { return mMessage; }

 private:
  std::int32_t mLevel;
  UTF8String mKey;
  std::int32_t mArea;
  std::int32_t mCode;
  bool mUserVisible;
  std::vector<ReplacementValue> mReplacements;
  UTF16String mMessage;
  UTF8String mWhat;
};

/// Throws Error with these values. `level`, `area`, `code` and `userVisible` are only carried to
/// whoever catches it; `key` is a localisation string ("$$$/...=default text").
[[noreturn]] ZEL_API void ThrowError(std::int32_t level, const UTF8String& key, std::int32_t area,
                                     std::int32_t code, bool userVisible, const ReplacementValue& r0 = {},
                                     const ReplacementValue& r1 = {}, const ReplacementValue& r2 = {},
                                     const ReplacementValue& r3 = {});

}  // namespace zelcore::config
