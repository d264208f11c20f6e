#pragma once

#include <charconv>
#include <concepts>
#include <string_view>
#include <type_traits>

#include "zelcore/Export.h"
#include "zelcore/Types.h"

namespace zelcore {

/// Builds a UTF-16 text piece by piece: UTF-16 and UTF-8 text, characters and numbers in decimal.
/// (A std::basic_ostringstream<char16_t> cannot write numbers: the standard locale has no numeric
/// facets for char16_t.) One thread at a time.
class ZEL_API oUTF16StringStream {
 public:
  oUTF16StringStream& operator<<(std::u16string_view text) {
    mText += text;
    return *this;
  }
  oUTF16StringStream& operator<<(char16_t c) {
    mText += c;
    return *this;
  }
  /// UTF-8 text, converted; ill-formed bytes become U+FFFD.
  oUTF16StringStream& operator<<(std::string_view text);
  /// One 7-bit character.
  oUTF16StringStream& operator<<(char c) {
    return *this << static_cast<char16_t>(static_cast<unsigned char>(c));
  }

  template <std::integral T>
  requires(!std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
           !std::is_same_v<T, char16_t>) oUTF16StringStream&
  operator<<(T value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    mText.append(digits, end);
    return *this;
  }
  /// The shortest decimal text that reads back as `value`.
  oUTF16StringStream& operator<<(double value);

  /// Nothing is buffered; there for writers that flush after each line.
  void flush() {}

  const UTF16String& str() const { return mText; }
  void str(UTF16String text) { mText = std::move(text); }

 private:
  UTF16String mText;
};

}  // namespace zelcore
