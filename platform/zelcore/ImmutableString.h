#pragma once

#include <boost/shared_ptr.hpp>
#include <compare>
#include <string_view>

#include "zelcore/Export.h"
#include "zelcore/Types.h"

namespace zelcore::utility {

/// A UTF-8 text that never changes once made; copies share it, so copying costs a reference count.
///
/// A default-constructed string is the null string: it reads as "" but stays distinct from an empty
/// string made by CreateDynamic (IsNull tells them apart, and it orders before every other string).
/// Otherwise strings compare and order by their bytes, so they can key a std::map. Any thread may
/// read a string; assigning to one object from two threads needs the caller's lock.
class ZEL_API ImmutableString {
 public:
  ImmutableString() = default;

  /// Copies `text`.
  static ImmutableString CreateDynamic(std::string_view text);

  bool IsNull() const { return !mText; }
  /// The text; "" for the null string. Valid while this string or a copy of it lives.
  const UTF8String& str() const;
  const char* c_str() const { return str().c_str(); }
  std::string_view view() const { return str(); }

  friend bool operator==(const ImmutableString& a, const ImmutableString& b) {
    return a.IsNull() == b.IsNull() && a.view() == b.view();
  }
  friend std::strong_ordering operator<=>(const ImmutableString& a, const ImmutableString& b) {
    if (a.IsNull() || b.IsNull()) {
      return !a.IsNull() <=> !b.IsNull();
    }
    return a.view() <=> b.view();
  }

 private:
  boost::shared_ptr<const UTF8String> mText;
};

}  // namespace zelcore::utility
