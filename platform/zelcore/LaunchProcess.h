#pragma once

#include <vector>

#include "zelcore/Export.h"
#include "zelcore/Types.h"

namespace zelcore::utility {

/// Starts the program at `path` with `arguments`, and returns at once without waiting for it. The
/// path is a full path, a drive-letter one as `filesupport::File` maps it; a name ending in ".exe"
/// keeps it.
///
/// No shell takes part: each argument reaches the program as one word, unchanged. The program
/// inherits the environment, the working folder and standard input, output and error, but no
/// other descriptor, no blocked or ignored signal, and is not this process's child: it is never
/// left a zombie and lives on after this process ends. With `ownSession` it also gets a session
/// of its own, so that signals sent to this process's terminal or group do not reach it.
///
/// False when the program could not be started (no such file, not executable, not a program).
/// Blocks until the program has been started or has failed to; never throws on such failures.
ZEL_API bool LaunchProcess(const UTF16String& path, const std::vector<UTF16String>& arguments,
                           bool ownSession);

}  // namespace zelcore::utility
