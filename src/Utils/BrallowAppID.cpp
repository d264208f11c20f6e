#include "Utils/BrallowAppID.h"

#include <cstddef>
#include <string_view>

namespace orvella::platformutils {

namespace {

// The maker's code, which pads every application id to its fixed length.
constexpr std::string_view kMakerCode = "QNLR";
constexpr std::size_t kAppIDLength = 38;

}  // namespace

std::string BuildBrallowAppID(const std::string& code, int major, int minor, int patch) {
  std::string id = "{" + code + "-" + std::to_string(major) + "." + std::to_string(minor) + "." +
                   std::to_string(patch) + "-64-";
  if (id.size() > kAppIDLength - 1) {
    return {};
  }
  for (std::size_t k = 0; id.size() < kAppIDLength - 1; ++k) {
    id += kMakerCode[k % kMakerCode.size()];
  }
  id += '}';
  return id;
}

}  // namespace orvella::platformutils
