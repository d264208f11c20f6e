/*
 * Compares two values by walking both in step, recursing into lists and maps, and answers false at
 * the first difference.
 */
#include "RpcTestSupport.h"

namespace orvella::testsupport {

using zelcore::serialization::Array;
using zelcore::serialization::Object;

bool SameValue(const Value& a, const Value& b) {
  if (!a || !b) return !a && !b;
  // Past this point b holds the same type as a, so the casts of b below cannot throw.
  if (a->type() != b->type()) return false;
  if (auto* x = boost::any_cast<bool>(a.get())) return *x == boost::any_cast<bool>(*b);
  if (auto* x = boost::any_cast<std::int64_t>(a.get())) return *x == boost::any_cast<std::int64_t>(*b);
  if (auto* x = boost::any_cast<std::uint64_t>(a.get())) return *x == boost::any_cast<std::uint64_t>(*b);
  if (auto* x = boost::any_cast<double>(a.get())) return *x == boost::any_cast<double>(*b);
  if (auto* x = boost::any_cast<std::string>(a.get())) return *x == boost::any_cast<std::string>(*b);
  if (auto* x = boost::any_cast<Array>(a.get())) {
    const Array& y = boost::any_cast<const Array&>(*b);
    if (x->size() != y.size()) return false;
    for (std::size_t i = 0; i < x->size(); ++i)
      if (!SameValue((*x)[i], y[i])) return false;
    return true;
  }
  if (auto* x = boost::any_cast<Object>(a.get())) {
    const Object& y = boost::any_cast<const Object&>(*b);
    // Without the size check {a:1} would match {a:1, b:2}, since only the keys of x are looked up.
    if (x->size() != y.size()) return false;
    for (const auto& [key, value] : *x) {
      auto found = y.find(key);
      if (found == y.end() || !SameValue(value, found->second)) return false;
    }
    return true;
  }
  // A type with no branch above compares unequal, even to itself.
  return false;
}

}  // namespace orvella::testsupport
