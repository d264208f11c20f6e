#pragma once

#include <boost/rational.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "Wire/WireFormat.h"
#include "zelcore/Dir.h"
#include "zelcore/File.h"
#include "zelcore/Guid.h"
#include "zelcore/ImmutableString.h"

/// The forms of the plain types: numbers, texts, Guids, files and times.
///
/// Integers travel as 64-bit integers of their signedness; floats as doubles; texts as UTF-8;
/// a Guid as its 36-character text; a File or Dir as its full path; a time as
/// {"value": numerator, "scale": denominator}.
namespace orvella {

using zelcore::filesupport::Dir;
using zelcore::filesupport::File;
using zelcore::utility::Guid;
using zelcore::utility::ImmutableString;

/// Times and durations, kept in lowest terms with a positive denominator.
using Time = boost::rational<std::int64_t>;
using GuidVector = std::vector<Guid>;
using UTF16StringVector = std::vector<UTF16String>;
/// Extension to description, as a server lists the kinds of sources it opens.
using UTF16StringMap = std::map<UTF16String, UTF16String>;
using StringPairs = std::map<ImmutableString, ImmutableString>;

template <>
struct WireFormat<bool> {
  static Value Write(bool value);
  static bool Read(const Value& value);
};

/// Every integer width; an enum travels as its 32-bit signed value.
template <typename I>
struct WireFormat<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static Value Write(I value) {
    if constexpr (std::is_signed_v<I>) {
      return zelcore::serialization::MakeValue(static_cast<std::int64_t>(value));
    } else {
      return zelcore::serialization::MakeValue(static_cast<std::uint64_t>(value));
    }
  }
  static I Read(const Value& value) { return static_cast<I>(wire::ReadIntegerBits(value)); }
};

template <typename E>
struct WireFormat<E, std::enable_if_t<std::is_enum_v<E>>> {
  static Value Write(E value) { return WireFormat<std::int32_t>::Write(static_cast<std::int32_t>(value)); }
  static E Read(const Value& value) { return static_cast<E>(WireFormat<std::int32_t>::Read(value)); }
};

template <>
struct WireFormat<float> {
  static Value Write(float value);
  static float Read(const Value& value);
};

template <>
struct WireFormat<double> {
  static Value Write(double value);
  static double Read(const Value& value);
};

/// A UTF-8 text, copied whole, embedded NULs included.
template <>
struct WireFormat<UTF8String> {
  static Value Write(const UTF8String& value);
  static UTF8String Read(const Value& value);
};

/// Ill-formed text in either direction becomes U+FFFD without a report.
template <>
struct WireFormat<UTF16String> {
  static Value Write(const UTF16String& value);
  static UTF16String Read(const Value& value);
};

/// Written up to its first NUL. Absent, it reads as the null string.
template <>
struct WireFormat<ImmutableString> {
  static Value Write(const ImmutableString& value);
  static ImmutableString Read(const Value& value);
};

/// The first 36 characters are read; a text that names no Guid raises WireCastError.
template <>
struct WireFormat<Guid> {
  static Value Write(const Guid& value);
  static Guid Read(const Value& value);
};

template <>
struct WireFormat<File> {
  static Value Write(const File& value);
  static File Read(const Value& value);
};

template <>
struct WireFormat<Dir> {
  static Value Write(const Dir& value);
};

/// Read in lowest terms: a zero scale, or a value that has no lowest terms with a positive scale in
/// 64 bits ({"value": -2^63, "scale": -1}), raises WireRationalError.
template <>
struct WireFormat<Time> {
  static Value Write(const Time& value);
  static Time Read(const Value& value);
};

/// An array of the elements' forms, in order.
template <typename T>
struct WireFormat<std::vector<T>> {
  static Value Write(const std::vector<T>& values) {
    Array array;
    array.reserve(values.size());
    for (const T& value : values) array.push_back(WireFormat<T>::Write(value));
    return zelcore::serialization::MakeValue(std::move(array));
  }
  static std::vector<T> Read(const Value& value) {
    const Array& array = wire::AsArray(value);
    std::vector<T> values;
    values.reserve(array.size());
    for (const Value& element : array) values.push_back(WireFormat<T>::Read(element));
    return values;
  }
};

/// Read from an object {key: text} or from an array of [key, text] pairs; a repeated key keeps its
/// first value. Never written.
template <>
struct WireFormat<UTF16StringMap> {
  static UTF16StringMap Read(const Value& value);
};

/// An array of [key, value] text pairs in key order; a repeated key keeps its first value.
template <>
struct WireFormat<StringPairs> {
  static Value Write(const StringPairs& value);
  static StringPairs Read(const Value& value);
};

inline constexpr WriterOf<bool> BoolToAny;
inline constexpr WriterOf<std::int32_t> LongToAny;
inline constexpr WriterOf<std::uint32_t> ULongToAny;
inline constexpr WriterOf<std::uint16_t> UShortToAny;
inline constexpr WriterOf<std::int64_t> Int64ToAny;
inline constexpr WriterOf<std::uint64_t> UInt64ToAny;
inline constexpr WriterOf<float> FloatToAny;
inline constexpr WriterOf<double> DoubleToAny;
inline constexpr WriterOf<UTF8String> UTF8StringToAny;
inline constexpr WriterOf<UTF16String> UTF16StringToAny;
inline constexpr WriterOf<ImmutableString> ImmutableStringToAny;
inline constexpr WriterOf<Guid> GuidToAny;
inline constexpr WriterOf<File> FileToAny;
inline constexpr WriterOf<Dir> DirToAny;
inline constexpr WriterOf<Time> RationalToAny;
inline constexpr WriterOf<GuidVector> GuidVectorToAny;
inline constexpr WriterOf<StringPairs> StringPairsToAny;

/// A narrow text up to its first NUL; AnyToStdString reads a text back whole.
Value StdStringToAny(const std::string& value);

/// Low 32 bits, for signed and unsigned 32-bit values alike.
inline constexpr ReaderOf<std::int32_t> AnyToLong;
inline constexpr ReaderOf<std::uint16_t> AnyToUShort;
/// All 64 bits, for signed and unsigned 64-bit values alike.
inline constexpr ReaderOf<std::int64_t> AnyToInt64;
inline constexpr ReaderOf<float> AnyToFloat;
inline constexpr ReaderOf<double> AnyToDouble;
inline constexpr ReaderOf<std::string> AnyToStdString;
inline constexpr ReaderOf<UTF16String> AnyToUTF16String;
inline constexpr ReaderOf<ImmutableString> AnyToImmutableString;
inline constexpr ReaderOf<Guid> AnyToGuid;
inline constexpr ReaderOf<File> AnyToFile;
inline constexpr ReaderOf<Time> AnyToRational;
inline constexpr ReaderOf<UTF16StringMap> AnyToUTF16StringMap;
inline constexpr ReaderOf<StringPairs> AnyToStringPairs;
inline constexpr ReaderOf<UTF16StringVector> AnyToUTF16StringVector;

inline constexpr PropertyInMapGetterOf<bool> GetBoolPropertyInMap;
inline constexpr PropertyInMapGetterOf<std::int32_t> GetLongPropertyInMap;
inline constexpr PropertyInMapGetterOf<std::uint32_t> GetULongPropertyInMap;
inline constexpr PropertyInMapGetterOf<std::uint16_t> GetUShortPropertyInMap;
inline constexpr PropertyInMapGetterOf<std::int64_t> GetInt64PropertyInMap;
inline constexpr PropertyInMapGetterOf<std::uint64_t> GetUInt64PropertyInMap;
inline constexpr PropertyInMapGetterOf<float> GetFloatPropertyInMap;
inline constexpr PropertyInMapGetterOf<UTF8String> GetUTF8StringPropertyInMap;
inline constexpr PropertyInMapGetterOf<UTF16String> GetUTF16StringPropertyInMap;
inline constexpr PropertyInMapGetterOf<ImmutableString> GetImmutableStringPropertyInMap;
inline constexpr PropertyInMapGetterOf<Guid> GetGuidPropertyInMap;
inline constexpr PropertyInMapGetterOf<File> GetFilePropertyInMap;
inline constexpr PropertyInMapGetterOf<Time> GetRationalPropertyInMap;
inline constexpr PropertyInMapGetterOf<StringPairs> GetStringPairsPropertyInMap;

inline constexpr PropertyGetterOf<bool> GetBoolProperty;
inline constexpr PropertyGetterOf<std::uint32_t> GetULongProperty;
inline constexpr PropertyGetterOf<UTF8String> GetUTF8StringProperty;
inline constexpr PropertyGetterOf<UTF16String> GetUTF16StringProperty;
inline constexpr PropertyGetterOf<Guid> GetGuidProperty;

inline constexpr PropertyInMapReaderOf<UTF16String> ReadUTF16StringPropertyInMap;
inline constexpr PropertyInMapReaderOf<ImmutableString> ReadImmutableStringPropertyInMap;

inline constexpr PropertyInMapIfPresentReaderOf<UTF16String> ReadUTF16StringPropertyInMapIfPresent;
inline constexpr PropertyInMapIfPresentReaderOf<UTF8String> ReadUTF8StringPropertyInMapIfPresent;
inline constexpr PropertyInMapIfPresentReaderOf<StringPairs> ReadStringPairsPropertyInMapIfPresent;

}  // namespace orvella
