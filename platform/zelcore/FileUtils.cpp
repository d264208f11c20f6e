#include "zelcore/FileUtils.h"

#include <filesystem>
#include <system_error>

#include "zelcore/File.h"
#include "zelcore/StringConversions.h"

namespace zelcore::utility {

std::int32_t FileUtils::ResolveIT(const UTF16String& shortcut, UTF16String& target) {
  namespace fs = std::filesystem;
  constexpr int kMostLinks = 40;  // as many as the kernel follows in one path
  std::error_code error;
  if (shortcut.empty()) {
    return kResolveNotAShortcut;
  }
  fs::path path = fs::absolute(filesupport::File(shortcut).OnDisk(), error);
  if (error || !fs::is_symlink(fs::symlink_status(path, error))) {
    return kResolveNotAShortcut;
  }
  for (int links = 0; links < kMostLinks; ++links) {
    const fs::path next = fs::read_symlink(path, error);
    if (error) {
      return kResolveFailed;
    }
    path = (path.parent_path() / next).lexically_normal();
    const auto status = fs::symlink_status(path, error);
    if (!fs::is_symlink(status)) {
      target = UTF8to16(path.string());
      return kResolveOK;
    }
  }
  return kResolveFailed;
}

}  // namespace zelcore::utility
