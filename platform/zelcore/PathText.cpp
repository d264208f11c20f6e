#include "zelcore/PathText.h"

#include <system_error>

#include "zelcore/StringConversions.h"

namespace zelcore::filesupport::pathtext {
namespace {

bool IsSeparator(const UTF16String& text, char16_t c) {
  return c == u'/' || (c == u'\\' && IsDrivePath(text));
}

// Length of the root ("/" or "C:\"), 0 when the text has none.
std::size_t RootLength(const UTF16String& text) {
  if (IsDrivePath(text)) {
    return text.size() >= 3 ? 3 : 2;
  }
  return !text.empty() && text[0] == u'/' ? 1 : 0;
}

std::size_t LastSeparator(const UTF16String& text) {
  for (std::size_t i = text.size(); i > 0; --i) {
    if (IsSeparator(text, text[i - 1])) {
      return i - 1;
    }
  }
  return UTF16String::npos;
}

bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char16_t c) {
      return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool IsDrivePath(const UTF16String& text) {
  const bool letter =
      !text.empty() && ((text[0] >= u'A' && text[0] <= u'Z') || (text[0] >= u'a' && text[0] <= u'z'));
  return letter && text.size() >= 2 && text[1] == u':' &&
         (text.size() == 2 || text[2] == u'\\' || text[2] == u'/');
}

UTF16String Normalise(const UTF16String& text) {
  if (text.empty()) {
    return text;
  }
  UTF16String result = text;
  if (!IsDrivePath(result) && result[0] != u'/') {
    std::error_code error;
    const auto current = std::filesystem::current_path(error);
    if (!error) {
      result = Child(utility::UTF8to16(current.string()), result);
    }
  }
  const std::size_t root = RootLength(result);
  while (result.size() > root && IsSeparator(result, result.back())) {
    result.pop_back();
  }
  return result;
}

std::filesystem::path OnDisk(const UTF16String& text) {
  if (!IsDrivePath(text)) {
    return std::filesystem::path(utility::UTF16to8(text));
  }
  std::filesystem::path result("/");
  bool first = true;
  std::size_t start = 3;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size() && text[end] != u'\\' && text[end] != u'/') {
      ++end;
    }
    const std::u16string_view component(text.data() + start, end - start);
    if (!component.empty()) {
      if (first && (EqualsIgnoringAsciiCase(component, u"Program Files") ||
                    EqualsIgnoringAsciiCase(component, u"Program Files (x86)"))) {
        result = "/opt";
      } else {
        result /= utility::UTF16to8(component);
      }
      first = false;
    }
    start = end + 1;
  }
  return result;
}

UTF16String Parent(const UTF16String& text) {
  const std::size_t root = RootLength(text);
  const std::size_t separator = LastSeparator(text);
  if (separator == UTF16String::npos) {
    return root > 0 ? text : UTF16String();
  }
  return text.substr(0, separator < root ? root : separator);
}

UTF16String Name(const UTF16String& text) {
  const std::size_t root = RootLength(text);
  if (text.size() <= root) {
    return {};
  }
  const std::size_t separator = LastSeparator(text);
  return separator == UTF16String::npos ? text.substr(root) : text.substr(separator + 1);
}

UTF16String Child(const UTF16String& folder, const UTF16String& name) {
  if (folder.empty()) {
    return {};
  }
  const char16_t separator = IsDrivePath(folder) ? u'\\' : u'/';
  if (IsSeparator(folder, folder.back())) {
    return folder + name;
  }
  return folder + separator + name;
}

}  // namespace zelcore::filesupport::pathtext
