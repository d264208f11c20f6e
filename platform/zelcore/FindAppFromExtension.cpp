#include "zelcore/FindAppFromExtension.h"

#include <algorithm>
#include <string_view>

#include "zelcore/ProductsFile.h"
#include "zelcore/StringConversions.h"

namespace zelcore::utility {
namespace {

std::string ExtensionKey(std::string_view extension) {
  if (!extension.empty() && extension.front() == '.') {
    extension.remove_prefix(1);
  }
  std::string key(extension);
  std::transform(key.begin(), key.end(), key.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return key;
}

}  // namespace

bool FindAppFromExtension(const UTF16String& extension, filesupport::File& application) {
  const std::string wanted = ExtensionKey(UTF16to8(extension));
  if (wanted.empty()) {
    return false;
  }
  try {
    const auto products = ProductsFile::Load();
    const ProductsFile::Section* extensions = products ? products->FindSection("extensions") : nullptr;
    if (extensions == nullptr) {
      return false;
    }
    for (const auto& [key, path] : *extensions) {
      if (ExtensionKey(key) == wanted && !path.empty()) {
        application = filesupport::File(UTF8to16(path));
        return true;
      }
    }
  } catch (const std::exception&) {  // out of memory: no application is known
  }
  return false;
}

}  // namespace zelcore::utility
