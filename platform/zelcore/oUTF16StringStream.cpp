/*
 * Appends converted UTF-8 text and formatted doubles to mText, widening each ASCII digit to
 * char16_t.
 */
#include "zelcore/oUTF16StringStream.h"

#include "zelcore/StringConversions.h"

namespace zelcore {

oUTF16StringStream& oUTF16StringStream::operator<<(std::string_view text) {
  mText += utility::UTF8to16(text);
  return *this;
}

oUTF16StringStream& oUTF16StringStream::operator<<(double value) {
  char digits[32];
  // The shortest form needs at most 24 characters, as in -2.2250738585072014e-308, so the buffer
  // always suffices.
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  mText.append(digits, end);
  return *this;
}

}  // namespace zelcore
