#pragma once

#include <cstdint>

namespace zelmediatypes {

/// How a frame's alpha channel is to be read. 32 bits wide; a value outside the list is kept as
/// it came.
enum AlphaChannel : std::int32_t {
  kAlphaChannel_None = 0,
  kAlphaChannel_Straight = 1,
  kAlphaChannel_Premultiplied = 2,
  kAlphaChannel_Ignore = 3,
};

}  // namespace zelmediatypes
