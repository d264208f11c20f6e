#pragma once

#include <string_view>

#include "zelcore/Export.h"
#include "zelcore/Types.h"

namespace zelcore::config {

/// A text put into a localised message in place of "@0", "@1", ... A default value is empty and
/// replaces its marker with nothing.
class ZEL_API ReplacementValue {
 public:
  ReplacementValue() = default;
  // Implicit, so that a text stands where a replacement value is asked for.
  ReplacementValue(UTF16String text) : mText(std::move(text)) {}
  ReplacementValue(const char16_t* text) : mText(text) {}

  const UTF16String& GetText() const { return mText; }
  bool IsEmpty() const { return mText.empty(); }

 private:
  UTF16String mText;
};

}  // namespace zelcore::config
