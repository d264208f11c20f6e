#pragma once

#include <string_view>
#include <vector>

#include "zelcore/Export.h"
#include "zelcore/ReplacementValue.h"
#include "zelcore/Types.h"

namespace zelcore::config {

/// Turns localisation strings into the text a user reads.
///
/// A localisation string is a key, "=" and the default text: "$$$/area/Name=Could not open @0.".
/// No translations are installed, so the text is always the default one. Reentrant.
class ZEL_API Localizer {
 public:
  /// The default text after the first "=" of a string that starts with "$$$/" (any other text is
  /// taken whole), with each "@N" (N one digit) replaced by `replacements[N]`. A marker without a
  /// replacement stays as written; replaced texts are not searched again for markers.
  static UTF16String Get(std::string_view localisationString,
                         const std::vector<ReplacementValue>& replacements = {});
};

}  // namespace zelcore::config
