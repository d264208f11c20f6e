#include "zelcore/ProductsFile.h"

#include <cstdlib>
#include <fstream>

#include "zelcore/SettingsText.h"

namespace zelcore::utility {
using settingstext::Trim;

std::string ProductsFile::Path() {
  // Hosts and tests set the variable before any lookup, never during one.
  const char* path = std::getenv("ZEL_PRODUCTS");  // NOLINT(concurrency-mt-unsafe)
  return path != nullptr && *path != '\0' ? std::string(path) : std::string("/etc/quenlor/products.ini");
}

std::optional<ProductsFile> ProductsFile::Load() {
  std::ifstream in(Path(), std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) {
    return std::nullopt;
  }
  return Parse(text);
}

ProductsFile ProductsFile::Parse(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    text.remove_prefix(3);
  }
  ProductsFile file;
  Section* current = nullptr;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    line = Trim(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') {
      continue;
    }
    if (line.front() == '[' && line.back() == ']') {
      current = &file.mSections[std::string(Trim(line.substr(1, line.size() - 2)))];
      continue;
    }
    const auto equals = line.find('=');
    if (current != nullptr && equals != std::string_view::npos && !Trim(line.substr(0, equals)).empty()) {
      (*current)[std::string(Trim(line.substr(0, equals)))] = std::string(Trim(line.substr(equals + 1)));
    }
  }
  return file;
}

const ProductsFile::Section* ProductsFile::FindSection(std::string_view name) const {
  const auto it = mSections.find(name);
  return it != mSections.end() ? &it->second : nullptr;
}

const std::string* ProductsFile::Find(std::string_view section, std::string_view key) const {
  const Section* found = FindSection(section);
  if (found == nullptr) {
    return nullptr;
  }
  const auto it = found->find(key);
  return it != found->end() ? &it->second : nullptr;
}

}  // namespace zelcore::utility
