#pragma once

#include <boost/core/demangle.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "zelcore/Export.h"
#include "zelcore/Guid.h"
#include "zelcore/Serialization.h"
#include "zelcore/Types.h"
#include "zelmarshal/ReadError.h"

namespace zelmarshal {

/// Converts a received argument to a parameter type of a handler's function. Read(value) returns
/// the converted value and throws boost::bad_any_cast (or a subclass, such as BadValueCast) when the
/// value is of another kind. Specialise it for further types:
///
///   template <> struct zelmarshal::ArgumentReader<SourceInfo> {
///     static SourceInfo Read(const zelcore::serialization::Value& value) { return AnyToSourceInfo(value); }
///   };
template <typename T, typename Enable = void>
struct ArgumentReader;

/// The readers of the model's kinds, shared by the specialisations below.
struct ZEL_API ValueReaders {
  static bool ReadBool(const zelcore::serialization::Value& value);
  /// The 64 bits of an integer of either kind; a caller keeps the low bits it needs.
  static std::uint64_t ReadIntegerBits(const zelcore::serialization::Value& value);
  /// A floating value, or an integer of either kind converted.
  static double ReadDouble(const zelcore::serialization::Value& value);
  static const UTF8String& ReadText(const zelcore::serialization::Value& value);
  static UTF16String ReadUTF16Text(const zelcore::serialization::Value& value);
  static const zelcore::serialization::Array& ReadArray(const zelcore::serialization::Value& value);
  /// The name of the kind `value` holds; "void" for nil.
  static std::string HeldTypeName(const zelcore::serialization::Value& value);
};

template <>
struct ArgumentReader<bool> {
  static bool Read(const zelcore::serialization::Value& value) { return ValueReaders::ReadBool(value); }
};

/// Integers of any width keep the low bits of what came, with no range check.
template <typename T>
struct ArgumentReader<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static T Read(const zelcore::serialization::Value& value) {
    return static_cast<T>(ValueReaders::ReadIntegerBits(value));
  }
};

template <typename T>
struct ArgumentReader<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static T Read(const zelcore::serialization::Value& value) {
    return static_cast<T>(ValueReaders::ReadDouble(value));
  }
};

/// UTF8String and the narrow std::string: the whole text.
template <>
struct ArgumentReader<std::string> {
  static std::string Read(const zelcore::serialization::Value& value) {
    return ValueReaders::ReadText(value);
  }
};

template <>
struct ArgumentReader<UTF16String> {
  static UTF16String Read(const zelcore::serialization::Value& value) {
    return ValueReaders::ReadUTF16Text(value);
  }
};

/// A Guid from its text (the first 36 characters); a text that is no Guid is of the wrong kind, so
/// that a request naming none is refused and a notification dropped, never served for the
/// all-zero Guid.
template <>
struct ArgumentReader<zelcore::utility::Guid> {
  static zelcore::utility::Guid Read(const zelcore::serialization::Value& value) {
    if (const auto guid = zelcore::utility::Guid::FromText(ValueReaders::ReadText(value))) return *guid;
    throw BadValueCast("a text that is no Guid");
  }
};

/// The raw value, whatever it holds (nil included).
template <>
struct ArgumentReader<zelcore::serialization::Value> {
  static zelcore::serialization::Value Read(const zelcore::serialization::Value& value) { return value; }
};

/// An array, element by element.
template <typename T>
struct ArgumentReader<std::vector<T>> {
  static std::vector<T> Read(const zelcore::serialization::Value& value) {
    std::vector<T> out;
    for (const auto& element : ValueReaders::ReadArray(value))
      out.push_back(ArgumentReader<T>::Read(element));
    return out;
  }
};

/// Readable name of T, for messages.
template <typename T>
std::string TypeName() {
  return boost::core::demangle(typeid(T).name());
}

}  // namespace zelmarshal
