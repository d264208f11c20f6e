#include "zelcore/CommonDirs.h"

#include <filesystem>
#include <system_error>

#include "zelcore/StringConversions.h"

namespace zelcore::filesupport::commondirs {

File MainExecutableFile() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? File() : File(utility::UTF8to16(path.string()));
}

Dir ExecutableDir() { return MainExecutableFile().Parent(); }

}  // namespace zelcore::filesupport::commondirs
