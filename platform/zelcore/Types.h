#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zelcore {

/// Text on the wire is UTF-8; names and paths inside the program are UTF-16.
using UTF8String = std::string;
using UTF16String = std::u16string;

namespace utility {

/// The small-block containers of the core library are the standard ones.
struct SmallBlockAllocator {
  template <typename T>
  using vector = std::vector<T>;
  template <typename K, typename V>
  using map = std::map<K, V>;
};

}  // namespace utility
}  // namespace zelcore

using zelcore::UTF16String;
using zelcore::UTF8String;
