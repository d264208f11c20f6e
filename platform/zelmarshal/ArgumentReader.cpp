/*
 * Reads a received value by asking for the exact type it holds; a null value or another kind ends
 * in BadValueCast. Only the integer and floating readers accept more than one held type.
 */
#include "zelmarshal/ArgumentReader.h"

#include <boost/locale/encoding_utf.hpp>

namespace zelmarshal {

using zelcore::serialization::Array;
using zelcore::serialization::Value;

namespace {

[[noreturn]] void WrongKind() { throw BadValueCast(); }

}  // namespace

bool ValueReaders::ReadBool(const Value& value) {
  const bool* held = value ? boost::any_cast<bool>(value.get()) : nullptr;
  if (!held) WrongKind();
  return *held;
}

std::uint64_t ValueReaders::ReadIntegerBits(const Value& value) {
  if (value) {
    if (auto* u = boost::any_cast<std::uint64_t>(value.get())) return *u;
    // A negative number keeps its two's complement bits: -1 becomes 64 one bits, which a cast to a
    // 32-bit signed type turns back into -1.
    if (auto* i = boost::any_cast<std::int64_t>(value.get())) return static_cast<std::uint64_t>(*i);
  }
  WrongKind();
}

double ValueReaders::ReadDouble(const Value& value) {
  if (value) {
    if (auto* d = boost::any_cast<double>(value.get())) return *d;
    // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    if (auto* u = boost::any_cast<std::uint64_t>(value.get())) return static_cast<double>(*u);
    if (auto* i = boost::any_cast<std::int64_t>(value.get())) return static_cast<double>(*i);
  }
  WrongKind();
}

// The reference points into the held value, so it must not outlive it.
const UTF8String& ValueReaders::ReadText(const Value& value) {
  const UTF8String* held = value ? boost::any_cast<UTF8String>(value.get()) : nullptr;
  if (!held) WrongKind();
  return *held;
}

UTF16String ValueReaders::ReadUTF16Text(const Value& value) {
  // By default utf_to_utf skips ill-formed bytes, so bad UTF-8 shortens the text instead of
  // refusing it.
  return boost::locale::conv::utf_to_utf<char16_t>(ReadText(value));
}

const Array& ValueReaders::ReadArray(const Value& value) {
  const Array* held = value ? boost::any_cast<Array>(value.get()) : nullptr;
  if (!held) WrongKind();
  return *held;
}

std::string ValueReaders::HeldTypeName(const Value& value) {
  if (!value || value->empty()) return "void";
  return boost::core::demangle(value->type().name());
}

}  // namespace zelmarshal
