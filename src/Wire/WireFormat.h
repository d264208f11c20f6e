#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "Wire/WireCastError.h"
#include "zelcore/Serialization.h"

/// How a program value becomes a serialization value and back.
///
/// Each type the library sends or reads has one `WireFormat<T>` with `Write(const T&) -> Value` and
/// `Read(const Value&) -> T`, and, when an absent property does not read as `T{}`, `Default()`.
/// Every converter, getter, argument builder and call builder is an instance of one of the family
/// templates below over such a type, so each named converter is one line.
///
/// The converters keep no state, lock nothing and run on the calling thread. Writers return a new
/// value that the caller owns. Readers raise WireCastError (a boost::bad_any_cast) for a value of
/// the wrong kind or a nil value where one is required, and never catch anything.
namespace orvella {

using zelcore::serialization::Array;
using zelcore::serialization::Object;
using zelcore::serialization::Value;

template <typename T, typename Enable = void>
struct WireFormat;

namespace wire {

/// Nil on the wire: an empty pointer, or a value that holds nothing.
inline bool IsNil(const Value& value) { return !value || value->empty(); }

/// The held `T`, or WireCastError naming `expected`.
template <typename T>
const T& Held(const Value& value, const char* expected) {
  const T* held = value ? boost::any_cast<T>(value.get()) : nullptr;
  if (held == nullptr) throw WireCastError(expected);
  return *held;
}

inline const Object& AsObject(const Value& value) { return Held<Object>(value, "an object"); }
inline const Array& AsArray(const Value& value) { return Held<Array>(value, "an array"); }
inline const UTF8String& AsString(const Value& value) { return Held<UTF8String>(value, "a string"); }

/// The 64 bits of an integer of either kind: an unsigned one as it is, a signed one as its two's
/// complement. The readers keep the low bits of their width from this without a range check, so a
/// signed -1 reads as 4294967295 into 32 unsigned bits and an unsigned 4294967301 as 5 into 32
/// signed bits; peers rely on that.
std::uint64_t ReadIntegerBits(const Value& value);

/// An integer of either kind as the nearest double, or the double held.
double ReadFloating(const Value& value);

/// The property under `key`, or an empty pointer when it is absent or nil.
inline Value Lookup(const Object& members, const UTF8String& key) {
  Value value = zelcore::serialization::GetVariantInObject(members, key);
  return IsNil(value) ? Value() : value;
}

template <typename T>
T DefaultOf() {
  if constexpr (requires { WireFormat<T>::Default(); }) {
    return WireFormat<T>::Default();
  } else {
    return T{};
  }
}

}  // namespace wire

/// `TypeToAny`: the value's form on the wire.
template <typename T>
struct WriterOf {
  Value operator()(const T& value) const { return WireFormat<T>::Write(value); }
};

/// `AnyToType`: the program value read from a bare value.
template <typename T>
struct ReaderOf {
  T operator()(const Value& value) const { return WireFormat<T>::Read(value); }
};

/// `GetTypePropertyInMap`: the property under a key of an object's members, or the type's default
/// (`fallback`) when the key is absent or nil.
template <typename T>
struct PropertyInMapGetterOf {
  T (*fallback)() = &wire::DefaultOf<T>;

  T operator()(const Object& members, const UTF8String& key) const {
    const Value value = wire::Lookup(members, key);
    return value ? WireFormat<T>::Read(value) : fallback();
  }
};

/// `GetTypeProperty`: as PropertyInMapGetterOf, on a whole value such as a reply. A nil value has
/// no properties and gives the default; any other value must hold an object.
template <typename T>
struct PropertyGetterOf {
  T operator()(const Value& object, const UTF8String& key) const {
    if (wire::IsNil(object)) return wire::DefaultOf<T>();
    return PropertyInMapGetterOf<T>{}(wire::AsObject(object), key);
  }
};

/// `ReadTypePropertyInMap`: assigns the getter's result, so an absent key leaves the default.
template <typename T>
struct PropertyInMapReaderOf {
  void operator()(const Object& members, const UTF8String& key, T& target) const {
    target = PropertyInMapGetterOf<T>{}(members, key);
  }
};

/// `ReadTypePropertyInMapIfPresent`: assigns only when the key is present, so that a record from an
/// older peer keeps the receiver's value for a key added later.
template <typename T>
struct PropertyInMapIfPresentReaderOf {
  void operator()(const Object& members, const UTF8String& key, T& target) const {
    if (const Value value = wire::Lookup(members, key)) target = WireFormat<T>::Read(value);
  }
};

/// `MakeTypesArguments`: a new argument array holding each argument's form, in parameter order.
template <typename... Ts>
struct ArgumentsOf {
  Value operator()(Ts... arguments) const {
    Array array;
    array.reserve(sizeof...(Ts));
    (array.push_back(WireFormat<Ts>::Write(arguments)), ...);
    return zelcore::serialization::MakeValue(std::move(array));
  }
};

/// `BuildCallWithTypes`: the call [method, arguments] made with one argument builder.
template <typename Arguments>
struct CallOf;

template <typename... Ts>
struct CallOf<ArgumentsOf<Ts...>> {
  ArgumentsOf<Ts...> makeArguments;

  Value operator()(const std::string& method, Ts... arguments) const {
    return zelcore::serialization::BuildCall(method, makeArguments(std::move(arguments)...));
  }
};

template <typename... Ts>
CallOf(ArgumentsOf<Ts...>) -> CallOf<ArgumentsOf<Ts...>>;

/// Adds `value`, in its form, to the object under `key`. Record writers add each key once.
using zelcore::serialization::AddToObject;

template <typename T>
void AddToObject(const Value& object, const UTF8String& key, const T& value) {
  zelcore::serialization::AddToObject(object, key, WireFormat<T>::Write(value));
}

}  // namespace orvella
