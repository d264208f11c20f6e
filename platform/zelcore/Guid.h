#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string_view>

#include "zelcore/Export.h"
#include "zelcore/Types.h"

namespace zelcore::utility {

/// A 16-byte identifier of frames, items, sessions and handlers. Its text form has 36 characters,
/// lower-case hex in the groups 8-4-4-4-12 ("0f8e5a3c-6d2b-4c1e-9a7f-3b5d1e2c4a6f"); it travels as
/// that text and names the handlers it identifies.
///
/// The default value is the all-zero Guid. A Guid is a plain value: copies are independent, and it
/// equals and orders by its bytes.
class ZEL_API Guid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  constexpr Guid() = default;
  constexpr explicit Guid(const Bytes& bytes) : mBytes(bytes) {}

  /// A fresh random (version 4) Guid. Safe to call from any number of threads at once.
  static Guid CreateUnique();

  /// Reads the first `length` characters of `text` (all of it when it is shorter). Unless exactly
  /// 36 characters in the 8-4-4-4-12 form (either letter case) are read, the result is the all-zero
  /// Guid; nothing is thrown.
  static Guid StringToGUID(std::string_view text, std::size_t length);

  /// The Guid whose text the first 36 characters of `text` are (either letter case); none unless
  /// they are one. The strict reading: only the all-zero text gives the all-zero Guid.
  static std::optional<Guid> FromText(std::string_view text);

  /// The 36-character text; StringToGUID reads it back.
  UTF8String AsUTF8String() const;

  const Bytes& GetBytes() const { return mBytes; }
  bool IsNull() const { return *this == Guid(); }

  friend constexpr bool operator==(const Guid&, const Guid&) = default;
  friend constexpr std::strong_ordering operator<=>(const Guid&, const Guid&) = default;

 private:
  Bytes mBytes{};
};

/// Writes the 36-character text.
ZEL_API std::ostream& operator<<(std::ostream& out, const Guid& guid);

}  // namespace zelcore::utility
