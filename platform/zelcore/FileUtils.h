#pragma once

#include <cstdint>

#include "zelcore/Export.h"
#include "zelcore/Types.h"

namespace zelcore::utility {

/// File operations that have no place on `filesupport::File`.
class ZEL_API FileUtils {
 public:
  /// Results of `ResolveIT`; success is 0, every failure negative.
  static constexpr std::int32_t kResolveOK = 0;
  static constexpr std::int32_t kResolveNotAShortcut = -1;  ///< missing, or not a symbolic link
  static constexpr std::int32_t kResolveFailed = -2;        ///< unreadable, or links in a loop

  /// A shortcut is a symbolic link; `shortcut` may be a drive-letter path, as `filesupport::File`
  /// maps it. Puts the absolute path of the file that the shortcut at
  /// `shortcut` leads to, following further links, into `target`; a relative link is taken from
  /// the folder that holds it. Whether the last target exists is not checked. `target` is left
  /// unchanged on failure. Never throws.
  static std::int32_t ResolveIT(const UTF16String& shortcut, UTF16String& target);
};

}  // namespace zelcore::utility
