#pragma once

#include <filesystem>
#include <string>

#include "zelcore/Dir.h"
#include "zelcore/Export.h"
#include "zelcore/File.h"

/// The standard folders and files of the running process.
namespace zelcore::filesupport::commondirs {

/// The running program's executable (through /proc/self/exe, so symbolic links are resolved). A
/// program whose file was replaced while it runs (upgraded in place) is still named by its path.
ZEL_API File MainExecutableFile();

/// The folder of the running program's executable; the same as Dir::AppDir.
ZEL_API Dir ExecutableDir();

/// The executable of the process whose /proc folder is `processFolder` ("/proc/self",
/// "/proc/4711"), as its "exe" link names it, less the " (deleted)" that the kernel adds once the
/// file has been removed or replaced; empty when the link cannot be read. Internal to the platform
/// library.
std::filesystem::path ExecutableOfProcess(const std::string& processFolder);

}  // namespace zelcore::filesupport::commondirs
