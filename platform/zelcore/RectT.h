#pragma once

#include "zelcore/PointT.h"

namespace zelcore::geom {

/// A rectangle as its top-left corner and its size: `RectT<std::int32_t>{10, 20, 1920, 1080}`
/// starts at (10, 20) and is 1920 wide. No value is checked; a negative size is kept as given.
template <typename T>
struct RectT {
  T left{};
  T top{};
  T width{};
  T height{};

  static constexpr RectT FromPoints(PointT<T> topLeft, PointT<T> size) {
    return RectT{topLeft.x, topLeft.y, size.x, size.y};
  }
  constexpr PointT<T> TopLeft() const { return {left, top}; }
  constexpr PointT<T> Size() const { return {width, height}; }

  constexpr bool operator==(const RectT&) const = default;
};

}  // namespace zelcore::geom
