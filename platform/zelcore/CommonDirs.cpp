#include "zelcore/CommonDirs.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "zelcore/StringConversions.h"

namespace zelcore::filesupport::commondirs {

std::filesystem::path ExecutableOfProcess(const std::string& processFolder) {
  constexpr std::string_view kRemoved = " (deleted)";
  std::error_code error;
  std::string path = std::filesystem::read_symlink(processFolder + "/exe", error).string();
  if (error) {
    return {};
  }
  if (path.size() > kRemoved.size() &&
      std::string_view(path).substr(path.size() - kRemoved.size()) == kRemoved) {
    path.resize(path.size() - kRemoved.size());
  }
  return path;
}

File MainExecutableFile() {
  const auto path = ExecutableOfProcess("/proc/self");
  return path.empty() ? File() : File(utility::UTF8to16(path.string()));
}

Dir ExecutableDir() { return MainExecutableFile().Parent(); }

}  // namespace zelcore::filesupport::commondirs
