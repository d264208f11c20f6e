#pragma once

#include <cstdint>

#include "zelcore/Export.h"

/// Identity of the running process and thread, as the operating system numbers them.
namespace zelcore::threads {

/// The process id; what other processes see (the broker's port file carries it in its name).
ZEL_API std::uint32_t GetCurrentProcessID();

/// The kernel's id of the calling thread: unique among the live threads of the system, and the
/// number that `ps -L` and a debugger show. Trace lines carry it.
ZEL_API std::uint32_t GetCurrentThreadID();

}  // namespace zelcore::threads
