#include "zelcore/CurrentProcess.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace zelcore::threads {

std::uint32_t GetCurrentProcessID() { return static_cast<std::uint32_t>(::getpid()); }

std::uint32_t GetCurrentThreadID() {
  thread_local const auto id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
  return id;
}

}  // namespace zelcore::threads
