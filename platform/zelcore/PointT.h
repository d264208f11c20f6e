#pragma once

namespace zelcore::geom {

/// A point, or a size as a width and a height. The library uses `PointT<std::int32_t>`.
template <typename T>
struct PointT {
  T x{};
  T y{};

  constexpr bool operator==(const PointT&) const = default;
};

}  // namespace zelcore::geom
