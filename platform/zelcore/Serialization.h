#pragma once

#include <boost/any.hpp>
#include <boost/shared_ptr.hpp>
#include <string>

#include "zelcore/Export.h"
#include "zelcore/Types.h"

/// The serialization model: a value is a `boost::any` behind a shared pointer, and holds one of
/// seven kinds: bool, std::int64_t, std::uint64_t, double, UTF8String, Array or Object. An empty
/// pointer is "no value" (nil on the wire).
namespace zelcore::serialization {

using Value = boost::shared_ptr<boost::any>;
using Array = utility::SmallBlockAllocator::vector<Value>;
using Object = utility::SmallBlockAllocator::map<UTF8String, Value>;

/// Wraps `held` (moved from) in a value whose pointer's count and `boost::any` share one allocation.
ZEL_API Value WrapAny(boost::any&& held);

/// Wraps a held value of one of the seven kinds.
template <typename T>
Value MakeValue(T held) {
  return WrapAny(boost::any(std::move(held)));
}

ZEL_API Value MakeArray();
ZEL_API Value MakeObject();

/// [method, arguments]: the call that an RPC client sends. `arguments` must hold an Array.
ZEL_API Value BuildCall(const std::string& method, const Value& arguments);

/// Appends `element` to the array held by `array`; throws boost::bad_any_cast when it holds none.
ZEL_API void AppendToArray(const Value& array, const Value& element);

/// Adds (or replaces) `key` in the object held by `object`; throws boost::bad_any_cast when it holds none.
ZEL_API void AddToObject(const Value& object, const UTF8String& key, const Value& value);

/// The value under `key`, or an empty pointer when the key is absent. The first form throws
/// boost::bad_any_cast when `object` holds no object; an empty `object` gives an empty pointer.
ZEL_API Value GetVariantInObject(const Value& object, const UTF8String& key);
ZEL_API Value GetVariantInObject(const Object& members, const UTF8String& key);

/// Whether `members` has `key`. With `acceptNil` false, a key whose value is nil counts as absent.
ZEL_API bool ObjectHasProperty(const Object& members, const UTF8String& key, bool acceptNil);

/// JSON text of a value; `pretty` indents it. Unsigned and signed integers keep their sign.
ZEL_API UTF16String GetJSONString(const Value& value, bool pretty);

}  // namespace zelcore::serialization
