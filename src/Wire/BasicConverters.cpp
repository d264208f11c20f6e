#include "Wire/BasicConverters.h"

#include <cstring>
#include <limits>
#include <numeric>

#include "Wire/WireRationalError.h"
#include "zelcore/StringConversions.h"

namespace orvella {

using zelcore::serialization::MakeValue;

namespace wire {

std::uint64_t ReadIntegerBits(const Value& value) {
  if (value) {
    if (const auto* unsignedValue = boost::any_cast<std::uint64_t>(value.get())) return *unsignedValue;
  }
  return static_cast<std::uint64_t>(Held<std::int64_t>(value, "an integer"));
}

double ReadFloating(const Value& value) {
  if (value) {
    if (const auto* unsignedValue = boost::any_cast<std::uint64_t>(value.get())) {
      return static_cast<double>(*unsignedValue);
    }
    if (const auto* signedValue = boost::any_cast<std::int64_t>(value.get())) {
      return static_cast<double>(*signedValue);
    }
  }
  return Held<double>(value, "a number");
}

}  // namespace wire

namespace {

/// Element `index` of a [key, value] pair; a shorter array is no pair.
const Value& PairElement(const Array& pair, std::size_t index) {
  if (pair.size() < 2) throw WireCastError("a [key, value] pair");
  return pair[index];
}

/// Brings value/scale to lowest terms with a positive scale without leaving 64 bits, which
/// boost::rational's own normalisation does not promise (it divides INT64_MIN by -1).
Time NormalisedTime(std::int64_t numerator, std::int64_t denominator) {
  if (denominator == 0) throw WireRationalError();
  if (numerator == 0) return Time(0, 1);
  auto magnitude = [](std::int64_t v) {
    return v < 0 ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
  };
  const std::uint64_t divisor = std::gcd(magnitude(numerator), magnitude(denominator));
  const bool negative = (numerator < 0) != (denominator < 0);
  const std::uint64_t top = magnitude(numerator) / divisor;
  const std::uint64_t bottom = magnitude(denominator) / divisor;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (bottom > kMax || top > kMax + (negative ? 1 : 0)) {
    throw WireRationalError("bad rational: value out of range");
  }
  const std::int64_t signedTop =
      negative ? static_cast<std::int64_t>(~top + 1) : static_cast<std::int64_t>(top);
  // Already in lowest terms with a positive denominator, so boost's normalisation divides by 1.
  return Time(signedTop, static_cast<std::int64_t>(bottom));
}

}  // namespace

Value WireFormat<bool>::Write(bool value) { return MakeValue(value); }
bool WireFormat<bool>::Read(const Value& value) { return wire::Held<bool>(value, "a bool"); }

Value WireFormat<float>::Write(float value) { return MakeValue(static_cast<double>(value)); }
float WireFormat<float>::Read(const Value& value) { return static_cast<float>(wire::ReadFloating(value)); }

Value WireFormat<double>::Write(double value) { return MakeValue(value); }
double WireFormat<double>::Read(const Value& value) { return wire::ReadFloating(value); }

Value WireFormat<UTF8String>::Write(const UTF8String& value) { return MakeValue(value); }
UTF8String WireFormat<UTF8String>::Read(const Value& value) { return wire::AsString(value); }

Value WireFormat<UTF16String>::Write(const UTF16String& value) {
  return MakeValue(zelcore::utility::UTF16to8(value));
}
UTF16String WireFormat<UTF16String>::Read(const Value& value) {
  return zelcore::utility::UTF8to16(wire::AsString(value));
}

Value WireFormat<ImmutableString>::Write(const ImmutableString& value) {
  return MakeValue(UTF8String(value.c_str()));
}
ImmutableString WireFormat<ImmutableString>::Read(const Value& value) {
  return ImmutableString::CreateDynamic(wire::AsString(value));
}

Value WireFormat<Guid>::Write(const Guid& value) { return MakeValue(value.AsUTF8String()); }
Guid WireFormat<Guid>::Read(const Value& value) {
  const auto guid = Guid::FromText(wire::AsString(value));
  if (!guid) throw WireCastError("a Guid text");
  return *guid;
}

Value WireFormat<File>::Write(const File& value) {
  return MakeValue(zelcore::utility::UTF16to8(value.FullPath()));
}
File WireFormat<File>::Read(const Value& value) { return File(WireFormat<UTF16String>::Read(value)); }

Value WireFormat<Dir>::Write(const Dir& value) {
  return MakeValue(zelcore::utility::UTF16to8(value.FullPath()));
}

Value WireFormat<Time>::Write(const Time& value) {
  Value object = zelcore::serialization::MakeObject();
  AddToObject(object, "value", value.numerator());
  AddToObject(object, "scale", value.denominator());
  return object;
}
Time WireFormat<Time>::Read(const Value& value) {
  const Object& members = wire::AsObject(value);
  // The scale is read as 64 unsigned bits and kept as they are, so a negative scale stays negative.
  return NormalisedTime(GetInt64PropertyInMap(members, "value"),
                        static_cast<std::int64_t>(GetUInt64PropertyInMap(members, "scale")));
}

UTF16StringMap WireFormat<UTF16StringMap>::Read(const Value& value) {
  UTF16StringMap map;
  if (value && boost::any_cast<Object>(value.get()) != nullptr) {
    for (const auto& [key, member] : wire::AsObject(value)) {
      map.emplace(zelcore::utility::UTF8to16(key), AnyToUTF16String(member));
    }
    return map;
  }
  for (const Value& element : wire::AsArray(value)) {
    const Array& pair = wire::AsArray(element);
    map.emplace(AnyToUTF16String(PairElement(pair, 0)), AnyToUTF16String(PairElement(pair, 1)));
  }
  return map;
}

Value WireFormat<StringPairs>::Write(const StringPairs& value) {
  Array array;
  array.reserve(value.size());
  for (const auto& [key, text] : value) {
    Array pair{ImmutableStringToAny(key), ImmutableStringToAny(text)};
    array.push_back(MakeValue(std::move(pair)));
  }
  return MakeValue(std::move(array));
}
StringPairs WireFormat<StringPairs>::Read(const Value& value) {
  StringPairs map;
  for (const Value& element : wire::AsArray(value)) {
    const Array& pair = wire::AsArray(element);
    map.emplace(AnyToImmutableString(PairElement(pair, 0)), AnyToImmutableString(PairElement(pair, 1)));
  }
  return map;
}

Value StdStringToAny(const std::string& value) { return MakeValue(UTF8String(value.c_str())); }

}  // namespace orvella
