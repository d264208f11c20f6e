#pragma once

#include <cstdint>

namespace zelmediatypes {

/// How much care a renderer takes, lowest first. 32 bits wide; a value outside the list is kept
/// as it came.
enum RenderQuality : std::int32_t {
  kRenderQuality_Draft = 0,
  kRenderQuality_Low = 1,
  kRenderQuality_Medium = 2,
  kRenderQuality_High = 3,
  kRenderQuality_Max = 4,
};

}  // namespace zelmediatypes
