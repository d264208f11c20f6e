#pragma once

#include <boost/any.hpp>
#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>

#include "zelcore/Serialization.h"

/// Literal wire values for tests, and a compact text of a value that shows each integer's kind:
/// signed 5 is "5", unsigned 5 is "5u", the double 5 is "5.0".
namespace wiretest {

using zelcore::serialization::Array;
using zelcore::serialization::MakeValue;
using zelcore::serialization::Object;
using zelcore::serialization::Value;

inline Value I(std::int64_t v) { return MakeValue(v); }
inline Value U(std::uint64_t v) { return MakeValue(v); }
inline Value D(double v) { return MakeValue(v); }
inline Value B(bool v) { return MakeValue(v); }
inline Value S(std::string v) { return MakeValue(std::move(v)); }
inline Value Nil() { return Value(); }
inline Value A(std::initializer_list<Value> elements) { return MakeValue(Array(elements)); }
inline Value O(std::initializer_list<std::pair<const char*, Value>> members) {
  Object object;
  for (const auto& [key, value] : members) object[key] = value;
  return MakeValue(std::move(object));
}

inline std::string Dump(const Value& value) {
  if (!value || value->empty()) return "nil";
  const boost::any& held = *value;
  std::ostringstream out;
  if (const auto* b = boost::any_cast<bool>(&held)) {
    out << (*b ? "true" : "false");
  } else if (const auto* i = boost::any_cast<std::int64_t>(&held)) {
    out << *i;
  } else if (const auto* u = boost::any_cast<std::uint64_t>(&held)) {
    out << *u << 'u';
  } else if (const auto* d = boost::any_cast<double>(&held)) {
    std::ostringstream number;
    number << *d;
    out << number.str() << (number.str().find_first_of(".en") == std::string::npos ? ".0" : "");
  } else if (const auto* s = boost::any_cast<std::string>(&held)) {
    out << '"' << *s << '"';
  } else if (const auto* a = boost::any_cast<Array>(&held)) {
    out << '[';
    for (std::size_t n = 0; n < a->size(); ++n) out << (n ? "," : "") << Dump((*a)[n]);
    out << ']';
  } else if (const auto* o = boost::any_cast<Object>(&held)) {
    out << '{';
    bool first = true;
    for (const auto& [key, member] : *o) {
      out << (first ? "" : ",") << '"' << key << "\":" << Dump(member);
      first = false;
    }
    out << '}';
  } else {
    out << "?";
  }
  return out.str();
}

/// The members of an object value; the test fails with bad_any_cast otherwise.
inline const Object& Members(const Value& value) { return boost::any_cast<const Object&>(*value); }

}  // namespace wiretest
