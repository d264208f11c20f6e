#pragma once

#include "zelcore/Dir.h"
#include "zelcore/Export.h"
#include "zelcore/File.h"

/// The standard folders and files of the running process.
namespace zelcore::filesupport::commondirs {

/// The running program's executable (through /proc/self/exe, so symbolic links are resolved).
ZEL_API File MainExecutableFile();

/// The folder of the running program's executable; the same as Dir::AppDir.
ZEL_API Dir ExecutableDir();

}  // namespace zelcore::filesupport::commondirs
