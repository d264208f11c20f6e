#pragma once

#include <cstdint>

namespace zelmediatypes {

/// How the lines of a frame are split into fields. 32 bits wide; a value outside the list is
/// kept as it came.
enum FieldType : std::int32_t {
  kFieldType_Default = -1,  ///< render with the source's own field order
  kFieldType_Progressive = 0,
  kFieldType_UpperFirst = 1,
  kFieldType_LowerFirst = 2,
  kFieldType_Unknown = 3,      ///< the source has not said
  kFieldType_Unspecified = 4,  ///< no native order was recorded
};

}  // namespace zelmediatypes
